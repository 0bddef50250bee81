// SPDX-License-Identifier: MIT
// The panel's request handling: arbitrary method, path, token query and JSON body through
// ApiRouter (access checks, body parsing, path parsing). Invariants: no crash, no exception out of
// Handle, every reply a status with a JSON body that parses (or the page's own file).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api_router.h"

namespace {

const panel::AccessGuard kGuard("0123456789abcdef0123456789abcdef", "127.0.0.1", 8900);

const panel::ApiRouter& Router() {
  static const panel::ApiRouter router(
      kGuard,
      [](const panel::Worker::Job&) {
        return panel::JsonReply(200, {{"ok", true}});
      },
      [] { return std::string("{}"); }, [](const panel::AnalogSettings&) {});
  return router;
}

}  // namespace

// Input: method NUL path NUL body; the Host and the token are right, so that the routes are
// reached.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\0');
  const size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
  panel::HttpRequest request;
  request.method = input.substr(0, first);
  if (first != std::string::npos) request.path = input.substr(first + 1, second - first - 1);
  if (second != std::string::npos) request.body = input.substr(second + 1);
  request.host = "127.0.0.1:8900";
  request.tokenHeader = kGuard.Token();
  request.contentType = "application/json";
  const panel::HttpReply reply = Router().Handle(request);
  if (reply.status < 200 || reply.status > 599) std::abort();
  if (reply.contentType == "application/json" && !reply.eventStream &&
      nlohmann::json::parse(reply.body, nullptr, false).is_discarded())
    std::abort();
  return 0;
}
