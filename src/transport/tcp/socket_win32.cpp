// SPDX-License-Identifier: MIT
// The socket layer on Windows: Winsock, non-blocking sockets, and WSAEventSelect so that the
// receive thread waits on the socket's network event and the wake event together.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "transport/tcp/bounded_lookup.h"
#include "transport/tcp/socket.h"

namespace kel::transport::tcp {
namespace {

constexpr ULONG kKeepAliveIdleMs = 10000;
constexpr ULONG kKeepAliveIntervalMs = 5000;

// Winsock is started at the first connect and left running: stopping it at unload could pull it
// from under the application's own sockets.
bool StartWinsock() {
  static LONG started = 0;
  if (InterlockedCompareExchange(&started, 1, 0) != 0) return true;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) == 0) return true;
  InterlockedExchange(&started, 0);
  return false;
}

// Winsock reports FD_CLOSE once. Once it has been seen the socket stays readable (the rest of the
// data, then the end of stream) until Receive meets the end: a wait must not sleep through it
// (Socket::closeReported).

SOCKET ToSocket(PortHandle id) {
  return static_cast<SOCKET>(static_cast<uintptr_t>(static_cast<uint32_t>(id)));
}
HANDLE WakeEvent(const Socket& socket) { return reinterpret_cast<HANDLE>(socket.wakeRead); }
HANDLE NetworkEvent(const Socket& socket) { return reinterpret_cast<HANDLE>(socket.wakeWrite); }

void DescribeError(int error, char* reason, size_t capacity, const char* lead) {
  char text[256] = "";
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
    text[--length] = '\0';
  std::snprintf(reason, capacity, "%s: %s (error %d)", lead, text, error);
}

void TuneConnectedSocket(SOCKET s) {
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  tcp_keepalive values = {1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

// One address: a non-blocking connect awaited until `deadline` (a GetTickCount value).
SOCKET ConnectOne(const addrinfo& address, DWORD deadline, int* error) {
  SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) {
    *error = WSAGetLastError();
    return INVALID_SOCKET;
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return s;
  *error = WSAGetLastError();
  if (*error != WSAEWOULDBLOCK) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  const int left = static_cast<int>(deadline - GetTickCount());
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval wait = {left > 0 ? left / 1000 : 0, left > 0 ? (left % 1000) * 1000 : 0};
  const int ready = select(0, nullptr, &writable, &failed, &wait);
  if (ready > 0 && FD_ISSET(s, &writable)) return s;
  if (ready == 0) {
    *error = WSAETIMEDOUT;
  } else {
    int soError = 0;
    int length = sizeof soError;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
    *error = soError != 0 ? soError : WSAGetLastError();
  }
  closesocket(s);
  return INVALID_SOCKET;
}

}  // namespace

bool Connect(Socket& socket, const char* host, uint16_t tcpPort, uint32_t boundMs, char* reason,
             size_t reasonCapacity) {
  socket.id = kInvalidPort;
  socket.wakeRead = socket.wakeWrite = 0;
  socket.peerGone.store(false);
  if (!StartWinsock()) {
    std::snprintf(reason, reasonCapacity, "Winsock did not start");
    return false;
  }
  const DWORD deadline = GetTickCount() + boundMs;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(tcpPort));
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct Resolved {
    int status;
    addrinfo* addresses;
  };
  Resolved resolved{WSATRY_AGAIN, nullptr};
  const auto lookup = [name = std::string(host), port = std::string(service), hints] {
    Resolved found{0, nullptr};
    found.status = getaddrinfo(name.c_str(), port.c_str(), &hints, &found.addresses);
    return found;
  };
  const auto release = [](const Resolved& late) {
    if (late.status == 0) freeaddrinfo(late.addresses);
  };
  if (!LookUpWithin(boundMs, lookup, release, &resolved)) {
    std::snprintf(reason, reasonCapacity, "cannot resolve %s: no answer within %u ms", host,
                  static_cast<unsigned>(boundMs));
    return false;
  }
  if (resolved.status != 0) {
    DescribeError(resolved.status, reason, reasonCapacity, "cannot resolve the host");
    return false;
  }
  addrinfo* addresses = resolved.addresses;
  SOCKET s = INVALID_SOCKET;
  int error = 0;
  for (const addrinfo* address = addresses; address != nullptr && s == INVALID_SOCKET;
       address = address->ai_next) {
    s = ConnectOne(*address, deadline, &error);
  }
  freeaddrinfo(addresses);
  if (s == INVALID_SOCKET) {
    DescribeError(error, reason, reasonCapacity, "cannot connect");
    return false;
  }
  HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE network = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr || network == nullptr ||
      WSAEventSelect(s, network, FD_READ | FD_CLOSE) != 0) {
    DescribeError(static_cast<int>(GetLastError()), reason, reasonCapacity, "no network event");
    if (wake != nullptr) CloseHandle(wake);
    if (network != nullptr) CloseHandle(network);
    closesocket(s);
    return false;
  }
  TuneConnectedSocket(s);
  // Socket handles are kernel handles: 32 significant bits, also in 64-bit processes.
  socket.id = static_cast<PortHandle>(static_cast<uint32_t>(s));
  socket.wakeRead = reinterpret_cast<intptr_t>(wake);
  socket.wakeWrite = reinterpret_cast<intptr_t>(network);
  return true;
}

WriteOutcome Send(Socket& socket, const uint8_t* data, int32_t length, int32_t* written) {
  *written = 0;
  if (length <= 0) return WriteOutcome::CompletedAtOnce;
  const SOCKET s = ToSocket(socket.id);
  int n = send(s, reinterpret_cast<const char*>(data), length, 0);
  if (n == length) {
    *written = length;
    return WriteOutcome::CompletedAtOnce;
  }
  if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return WriteOutcome::FailedToStart;
  int32_t total = n > 0 ? n : 0;
  const DWORD deadline = GetTickCount() + socket.write.msPerByte * static_cast<DWORD>(length) +
                         socket.write.constantMs;
  while (total < length) {
    const int left = static_cast<int>(deadline - GetTickCount());
    if (left <= 0) break;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval wait = {left / 1000, (left % 1000) * 1000};
    if (select(0, nullptr, &writable, nullptr, &wait) <= 0) break;
    n = send(s, reinterpret_cast<const char*>(data + total), length - total, 0);
    if (n > 0) {
      total += n;
    } else if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
      break;
    }
  }
  *written = total;
  return WriteOutcome::Pended;
}

int32_t SendNow(Socket& socket, const uint8_t* data, int32_t length) {
  if (length <= 0) return 0;
  const int n = send(ToSocket(socket.id), reinterpret_cast<const char*>(data), length, 0);
  if (n != SOCKET_ERROR) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void Disconnect(Socket& socket) {
  socket.peerGone.store(true);
  if (socket.id != kInvalidPort) (void)shutdown(ToSocket(socket.id), SD_BOTH);
}

Readiness WaitReadable(Socket& socket, int32_t timeoutMs, WakeUp wake) {
  const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  HANDLE events[2];
  DWORD count = 0;
  if (wake == WakeUp::Ends) events[count++] = WakeEvent(socket);
  const bool watchSocket = !socket.peerGone.load();
  if (watchSocket && socket.closeReported.load()) return Readiness::Readable;
  if (watchSocket) events[count++] = NetworkEvent(socket);
  if (count == 0 && wake == WakeUp::MessagesEnd) {
    return MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout, QS_ALLINPUT) == WAIT_OBJECT_0
               ? Readiness::Woken
               : Readiness::TimedOut;
  }
  if (count == 0) {
    Sleep(timeout == INFINITE ? 0 : timeout);
    return Readiness::TimedOut;
  }
  const DWORD result = wake == WakeUp::MessagesEnd
                           ? MsgWaitForMultipleObjects(count, events, FALSE, timeout, QS_ALLINPUT)
                           : WaitForMultipleObjects(count, events, FALSE, timeout);
  if (result == WAIT_TIMEOUT) return Readiness::TimedOut;
  if (wake == WakeUp::Ends && result == WAIT_OBJECT_0) {
    ResetEvent(WakeEvent(socket));  // the receive thread looks at its flags after every Woken
    return Readiness::Woken;
  }
  if (!watchSocket || result != WAIT_OBJECT_0 + count - 1) return Readiness::Woken;
  WSANETWORKEVENTS happened = {};
  WSAEnumNetworkEvents(ToSocket(socket.id), NetworkEvent(socket), &happened);  // resets the event
  if ((happened.lNetworkEvents & FD_CLOSE) != 0) socket.closeReported.store(true);
  return Readiness::Readable;
}

int32_t Receive(Socket& socket, uint8_t* destination, uint32_t most) {
  const int n =
      recv(ToSocket(socket.id), reinterpret_cast<char*>(destination), static_cast<int>(most), 0);
  if (n > 0) return n;
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
  socket.peerGone.store(true);
  return -1;
}

void Wake(Socket& socket) { SetEvent(WakeEvent(socket)); }

const bool kCallerMayRead = true;
void Nudge(Socket& socket) { Wake(socket); }

void Close(Socket& socket) {
  socket.closeReported.store(false);
  if (socket.id != kInvalidPort) closesocket(ToSocket(socket.id));
  if (socket.wakeRead != 0) CloseHandle(WakeEvent(socket));
  if (socket.wakeWrite != 0) CloseHandle(NetworkEvent(socket));
  socket.id = kInvalidPort;
  socket.wakeRead = socket.wakeWrite = 0;
}

// Windows has no fork: every process that holds the socket opened it.
void Forget(Socket& socket) { Close(socket); }

}  // namespace kel::transport::tcp
