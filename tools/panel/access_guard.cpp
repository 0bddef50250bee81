// SPDX-License-Identifier: MIT
#include "access_guard.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "panel_system.h"

namespace panel {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool IsIpLiteral(const std::string& text) {
  if (sys::IsIpAddress(text, false)) return true;
  return text.size() > 2 && text.front() == '[' && text.back() == ']' &&
         sys::IsIpAddress(text.substr(1, text.size() - 2), true);
}

}  // namespace

std::string NewToken() {
  unsigned char bytes[16];
  sys::RandomBytes(bytes, sizeof bytes);
  std::string token;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

AccessGuard::AccessGuard(std::string token, std::string listenAddress, int port)
    : token_(std::move(token)), listenAddress_(std::move(listenAddress)), port_(port) {
  ipv6_ = listenAddress_.find(':') != std::string::npos;
  wildcard_ = listenAddress_ == "0.0.0.0" || listenAddress_ == "::";
  loopback_ = listenAddress_.rfind("127.", 0) == 0 || listenAddress_ == "::1";
}

std::string AccessGuard::Url() const {
  // A wildcard is reached on this machine's loopback address of its own family (a "::" socket
  // takes IPv6 only).
  const std::string host = listenAddress_ == "::"        ? "[::1]"
                           : listenAddress_ == "0.0.0.0" ? "127.0.0.1"
                           : ipv6_                       ? "[" + listenAddress_ + "]"
                                                         : listenAddress_;
  std::lock_guard<std::mutex> lock(entryMutex_);
  return "http://" + host + ":" + std::to_string(port_) + "/?entry=" + entry_;
}

std::optional<std::string> AccessGuard::TradeEntry(const std::string& entry) const {
  std::lock_guard<std::mutex> lock(entryMutex_);
  if (entry.size() != entry_.size() || entrySpent_) return std::nullopt;
  unsigned char difference = 0;
  for (size_t i = 0; i < entry_.size(); ++i)
    difference |= static_cast<unsigned char>(entry[i] ^ entry_[i]);
  if (difference != 0) return std::nullopt;
  entrySpent_ = true;
  return token_;
}

std::string AccessGuard::RenewEntry() const {
  {
    std::lock_guard<std::mutex> lock(entryMutex_);
    entry_ = NewToken();
    entrySpent_ = false;
  }
  return Url();
}

bool AccessGuard::HostAllowed(const std::string& rawHost) const {
  const std::string host = Lower(rawHost);
  const std::string portSuffix = ":" + std::to_string(port_);
  if (host.size() <= portSuffix.size() ||
      host.compare(host.size() - portSuffix.size(), portSuffix.size(), portSuffix) != 0) {
    return false;
  }
  const std::string name = host.substr(0, host.size() - portSuffix.size());
  if (wildcard_)
    return name == "localhost" || IsIpLiteral(name);  // a name could be rebound; an address cannot
  if (loopback_ && name == "localhost") return true;
  return name == Lower(ipv6_ ? "[" + listenAddress_ + "]" : listenAddress_);
}

bool AccessGuard::OriginAllowed(const std::string& origin, const std::string& host) const {
  return origin.empty() || Lower(origin) == "http://" + Lower(host);
}

bool AccessGuard::TokenMatches(const std::string& candidate) const {
  if (candidate.size() != token_.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < token_.size(); ++i)
    difference |= static_cast<unsigned char>(candidate[i] ^ token_[i]);
  return difference == 0;
}

bool AccessGuard::Authorised(const std::string& authorization,
                             const std::string& tokenHeader) const {
  const std::string bearer = "Bearer ";
  if (authorization.rfind(bearer, 0) == 0 && TokenMatches(authorization.substr(bearer.size())))
    return true;
  return !tokenHeader.empty() && TokenMatches(tokenHeader);
}

}  // namespace panel
