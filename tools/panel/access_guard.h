// SPDX-License-Identifier: MIT
// AccessGuard: who may talk to the panel. Every request must name the panel by the address it
// listens on (no DNS rebinding), must not come from a foreign page (Origin), and, apart from the
// page's own files, must carry the token in a header: "Authorization: Bearer <token>" or
// "X-Kel900-Token: <token>". No cookie: a browser sends cookies to every port of a host, and with
// any request another page makes; a header it sends only when the panel's own page adds it.
#pragma once

#include <string>
#include <vector>

namespace panel {

std::string NewToken();  // 32 hex digits from the system's random source

class AccessGuard {
 public:
  // `listenAddress` as given to --listen (127.0.0.1, ::1, 192.168.1.5, 0.0.0.0, ::).
  AccessGuard(std::string token, std::string listenAddress, int port);

  const std::string& Token() const { return token_; }
  std::string Url() const;  // what the user opens: http://host:port/?token=...

  bool HostAllowed(const std::string& host) const;
  // An absent Origin is allowed (a typed address, curl); "null" and any other origin are not.
  bool OriginAllowed(const std::string& origin, const std::string& host) const;
  bool TokenMatches(const std::string& candidate) const;  // constant time
  // The token from the Authorization or the X-Kel900-Token header value.
  bool Authorised(const std::string& authorization, const std::string& tokenHeader) const;

 private:
  std::string token_;
  std::string listenAddress_;
  int port_;
  bool wildcard_ = false, loopback_ = false, ipv6_ = false;
};

}  // namespace panel
