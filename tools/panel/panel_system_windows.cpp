// SPDX-License-Identifier: MIT
#include <winsock2.h>
#include <ws2tcpip.h>
// After Winsock: windows.h alone would bring in the old winsock.h.
#include <bcrypt.h>
#include <windows.h>

#include <mutex>
#include <random>

#include "panel_system.h"

namespace panel::sys {

namespace {

HANDLE gStop = nullptr;

SOCKET Handle(Socket socket) { return static_cast<SOCKET>(socket); }

// Winsock is started once for the process and left running: libmicrohttpd starts it again for
// itself, and the library's socket:// ports for theirs.
void StartWinsock() {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string SystemMessage(int code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length != 0 && text ? std::string(text, length) : "";
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "Winsock error " + std::to_string(code) : message;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  SetEvent(gStop);
  return TRUE;  // handled: the main thread closes the port and returns from main
}

}  // namespace

bool IsIpAddress(const std::string& text, bool ipv6) {
  StartWinsock();
  unsigned char buffer[16];
  return inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), buffer) == 1;
}

void RandomBytes(unsigned char* bytes, size_t count) {
  const NTSTATUS status =
      BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status >= 0) return;
  std::random_device device;  // the C runtime's rand_s with mingw-w64
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(device());
}

bool Listen(const std::string& address, int port, Socket& socket, int& boundPort,
            std::string& error) {
  StartWinsock();
  sockaddr_storage storage{};
  int length = 0;
  const bool ipv6 = address.find(':') != std::string::npos;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1)
      return error = address + " is not an IP address", false;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1)
      return error = address + " is not an IP address", false;
    length = sizeof *a;
  }
  const SOCKET s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const BOOL on = TRUE;
  // Neither SO_REUSEADDR, which on Windows would let a second panel bind a port in use and take
  // half its requests, nor SO_EXCLUSIVEADDRUSE, which would keep a restarted panel off its port
  // while the old connections linger: by default Windows refuses the first and allows the second.
  const bool listening =
      s != INVALID_SOCKET &&
      (!ipv6 || setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on),
                           sizeof on) == 0) &&
      bind(s, reinterpret_cast<sockaddr*>(&storage), length) == 0 && listen(s, 128) == 0;
  if (!listening) {
    const int code = WSAGetLastError();
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + SystemMessage(code);
    if (s != INVALID_SOCKET) closesocket(s);
    return false;
  }
  getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length);
  boundPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  socket = static_cast<Socket>(s);
  return true;
}

void DisableDelay(Socket socket) {
  const BOOL on = TRUE;
  setsockopt(Handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
             sizeof on);
}

void ShutDown(Socket socket) { shutdown(Handle(socket), SD_BOTH); }

void SendLastWords(Socket socket, const std::string& bytes) {
  send(Handle(socket), bytes.data(), static_cast<int>(bytes.size()), 0);
  shutdown(Handle(socket), SD_SEND);
}

void Close(Socket socket) { closesocket(Handle(socket)); }

void CatchStopRequests() {
  gStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

void WaitForStopRequest() { WaitForSingleObject(gStop, INFINITE); }

void RequestStop() { SetEvent(gStop); }

}  // namespace panel::sys
