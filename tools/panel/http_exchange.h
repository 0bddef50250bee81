// SPDX-License-Identifier: MIT
// One HTTP request as the panel sees it, and the reply it makes: plain values, so that the routes
// (ApiRouter) run without a socket, in the tests and the fuzz target alike.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace panel {

struct HttpRequest {
  std::string method;
  std::string path;  // percent-decoded, without the query (which no route reads): any bytes
  std::string host, origin, authorization, tokenHeader, entryHeader, contentType;
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool eventStream = false;  // the server streams the hub's events instead of `body`
};

// JSON text of `value`; bytes that are not UTF-8 become U+FFFD instead of throwing.
inline std::string JsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace panel
