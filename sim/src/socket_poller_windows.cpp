// SPDX-License-Identifier: MIT
// Winsock: the listener and the client each signal an event of their own (WSAEventSelect), waited
// on with the wake-up event.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>  // SIO_KEEPALIVE_VALS

#include "socket_poller.h"

namespace kelsim {

struct SocketPoller::Impl {
  bool started = false;
  SOCKET listener = INVALID_SOCKET;
  SOCKET client = INVALID_SOCKET;
  WSAEVENT listenerEvent = WSA_INVALID_EVENT;
  WSAEVENT clientEvent = WSA_INVALID_EVENT;
  WSAEVENT wake = WSA_INVALID_EVENT;
};

SocketPoller::SocketPoller() : impl_(std::make_unique<Impl>()) {
  WSADATA data{};
  impl_->started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  impl_->listenerEvent = WSACreateEvent();
  impl_->clientEvent = WSACreateEvent();
  impl_->wake = WSACreateEvent();
}

SocketPoller::~SocketPoller() {
  CloseClient();
  CloseListener();
  for (WSAEVENT event : {impl_->listenerEvent, impl_->clientEvent, impl_->wake}) {
    if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
  }
  if (impl_->started) WSACleanup();
}

bool SocketPoller::Listen(const std::string& host, int port, std::string* error) {
  CloseListener();
  if (!impl_->started || impl_->wake == WSA_INVALID_EVENT) {
    *error = "Winsock did not start";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
    *error = "cannot resolve " + host;
    return false;
  }
  int reason = 0;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    // A port in use is refused, as on Linux without SO_REUSEADDR's Windows meaning.
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 && ::listen(s, 4) == 0 &&
        WSAEventSelect(s, impl_->listenerEvent, FD_ACCEPT) == 0) {
      impl_->listener = s;
      break;
    }
    reason = WSAGetLastError();
    closesocket(s);
  }
  freeaddrinfo(found);
  if (impl_->listener == INVALID_SOCKET) {
    *error = "cannot listen on " + host + ":" + service + " (Winsock error " +
             std::to_string(reason) + ")";
  }
  return impl_->listener != INVALID_SOCKET;
}

int SocketPoller::BoundPort() const {
  sockaddr_storage address{};
  int length = sizeof address;
  if (impl_->listener == INVALID_SOCKET ||
      getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

void SocketPoller::CloseListener() {
  if (impl_->listener != INVALID_SOCKET) closesocket(impl_->listener);
  impl_->listener = INVALID_SOCKET;
  WSAResetEvent(impl_->listenerEvent);
}

bool SocketPoller::Listening() const { return impl_->listener != INVALID_SOCKET; }

SocketPoller::Ready SocketPoller::Wait(bool wantWrite, int timeoutMs) {
  WSAEVENT events[3] = {impl_->wake};
  DWORD count = 1;
  if (impl_->client != INVALID_SOCKET) events[count++] = impl_->clientEvent;
  if (impl_->listener != INVALID_SOCKET) events[count++] = impl_->listenerEvent;
  const DWORD timeout = timeoutMs < 0 ? WSA_INFINITE : static_cast<DWORD>(timeoutMs);
  Ready ready;
  if (WSAWaitForMultipleEvents(count, events, FALSE, timeout, FALSE) == WSA_WAIT_TIMEOUT) {
    return ready;
  }
  ready.woken = WaitForSingleObject(impl_->wake, 0) == WAIT_OBJECT_0;
  WSANETWORKEVENTS happened{};
  if (impl_->client != INVALID_SOCKET &&
      WSAEnumNetworkEvents(impl_->client, impl_->clientEvent, &happened) == 0) {
    ready.readable = (happened.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0;
    // FD_WRITE comes once after a send that would have blocked: report it whenever wanted, since
    // the caller tries its output after every wait anyway.
    ready.writable = (happened.lNetworkEvents & FD_WRITE) != 0 || wantWrite;
  }
  happened = {};
  if (impl_->listener != INVALID_SOCKET &&
      WSAEnumNetworkEvents(impl_->listener, impl_->listenerEvent, &happened) == 0) {
    ready.connection = (happened.lNetworkEvents & FD_ACCEPT) != 0;
  }
  return ready;
}

bool SocketPoller::Accept() {
  if (impl_->listener == INVALID_SOCKET || impl_->client != INVALID_SOCKET) return false;
  SOCKET s = ::accept(impl_->listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) return false;
  // The accepted socket inherits the listener's event selection: give it its own.
  if (WSAEventSelect(s, impl_->clientEvent, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    closesocket(s);
    return false;
  }
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  tcp_keepalive keepalive{1, 5000, 2000};
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned, nullptr,
           nullptr);
  impl_->client = s;
  return true;
}

void SocketPoller::Refuse(const std::string& message) {
  SOCKET s = ::accept(impl_->listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) return;
  WSAEventSelect(s, nullptr, 0);
  (void)::send(s, message.data(), static_cast<int>(message.size()), 0);
  closesocket(s);
}

bool SocketPoller::HasClient() const { return impl_->client != INVALID_SOCKET; }

long SocketPoller::Receive(char* buffer, size_t size) {
  const int n = ::recv(impl_->client, buffer, static_cast<int>(size), 0);
  if (n > 0) return n;
  if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return kWouldBlock;
  return kClosed;
}

long SocketPoller::Send(const char* bytes, size_t length) {
  const int n = ::send(impl_->client, bytes, static_cast<int>(length), 0);
  if (n >= 0) return n;
  if (WSAGetLastError() == WSAEWOULDBLOCK) return kWouldBlock;
  return kClosed;
}

void SocketPoller::CloseClient() {
  if (impl_->client != INVALID_SOCKET) closesocket(impl_->client);
  impl_->client = INVALID_SOCKET;
  WSAResetEvent(impl_->clientEvent);
}

void SocketPoller::Wake() { WSASetEvent(impl_->wake); }
void SocketPoller::ClearWake() { WSAResetEvent(impl_->wake); }

}  // namespace kelsim
