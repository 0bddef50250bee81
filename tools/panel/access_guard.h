// SPDX-License-Identifier: MIT
// AccessGuard: who may talk to the panel. Every request must name the panel by the address it
// listens on (no DNS rebinding), must not come from a foreign page (Origin), and, apart from the
// page's own files, must carry the token in a header: "Authorization: Bearer <token>" or
// "X-Kel900-Token: <token>". No cookie: a browser sends cookies to every port of a host, and with
// any request another page makes; a header it sends only when the panel's own page adds it.
// The address the panel prints carries a one-time entry token instead, which the page trades for
// the token (POST /api/session with "X-Kel900-Entry: <entry>"): the browser's history keeps only a
// spent one.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace panel {

std::string NewToken();  // 32 hex digits from the system's random source

class AccessGuard {
 public:
  // `listenAddress` as given to --listen (127.0.0.1, ::1, 192.168.1.5, 0.0.0.0, ::).
  AccessGuard(std::string token, std::string listenAddress, int port);

  const std::string& Token() const { return token_; }
  // What the user opens: http://host:port/?entry=..., reachable on the listening address.
  std::string Url() const;
  // The token, for the first request that brings the entry token; nullopt for any other (a wrong
  // one, or the right one again).
  std::optional<std::string> TradeEntry(const std::string& entry) const;
  // A new entry address (for another tab; POST /api/entry with the token); the old one is spent.
  std::string RenewEntry() const;

  bool HostAllowed(const std::string& host) const;
  // An absent Origin is allowed (a typed address, curl); "null" and any other origin are not.
  bool OriginAllowed(const std::string& origin, const std::string& host) const;
  bool TokenMatches(const std::string& candidate) const;  // constant time
  // The token from the Authorization or the X-Kel900-Token header value.
  bool Authorised(const std::string& authorization, const std::string& tokenHeader) const;

 private:
  std::string token_;
  mutable std::mutex entryMutex_;
  mutable std::string entry_ = NewToken();
  mutable bool entrySpent_ = false;
  std::string listenAddress_;
  int port_;
  bool wildcard_ = false, loopback_ = false, ipv6_ = false;
};

}  // namespace panel
