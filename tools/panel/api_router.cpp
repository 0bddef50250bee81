// SPDX-License-Identifier: MIT
#include "api_router.h"

#include <algorithm>
#include <array>

#include "request_body.h"
#include "tool_limits.h"
#include "web_assets.h"

namespace panel {

namespace {

constexpr size_t kLongestCommand = 62;  // what KelCommand sends
constexpr size_t kLongestPortName = 256;
int BaudRate(const RequestBody& body) {
  const std::vector<int>& rates = toolcore::LineRates();
  const int baud = static_cast<int>(body.Integer("baud", rates.front(), rates.back()));
  if (!toolcore::IsLineRate(baud))
    throw InputError(
        "baud", toolcore::OneOfRefusal("baud", toolcore::LineRateList(), std::to_string(baud)));
  return baud;
}

int Resolution(const RequestBody& body) {
  const int resolution = static_cast<int>(body.Integer("resolution", 8, 12));
  if (!toolcore::IsAnalogResolution(resolution))
    throw InputError("resolution",
                     toolcore::OneOfRefusal("resolution", "8, 10, 12", std::to_string(resolution)));
  return resolution;
}

const WebAsset* AssetAt(const std::string& path) {
  for (size_t i = 0; i < kWebAssetCount; ++i) {
    if (path == kWebAssets[i].path) return &kWebAssets[i];
  }
  return nullptr;
}

}  // namespace

HttpReply JsonReply(int status, const nlohmann::json& body) {
  HttpReply reply;
  reply.status = status;
  reply.body = JsonText(body);
  return reply;
}

HttpReply ErrorReply(int status, const std::string& message, const std::string& field) {
  nlohmann::json body = {{"error", message}};
  if (!field.empty()) body["field"] = field;
  return JsonReply(status, body);
}

ApiRouter::ApiRouter(const AccessGuard& guard, Dispatcher dispatch, TextSource state,
                     std::function<void(const AnalogSettings&)> setAnalog)
    : guard_(guard),
      dispatch_(std::move(dispatch)),
      state_(std::move(state)),
      setAnalog_(std::move(setAnalog)) {}

HttpReply ApiRouter::Handle(const HttpRequest& request) const {
  try {
    if (std::optional<HttpReply> refused = Screen(request)) return *refused;
    return Route(request);
  } catch (const InputError& e) {
    return ErrorReply(400, e.what(), e.field);
  } catch (...) {
    // What went wrong stays here: its text could carry the request's bytes.
    HttpReply reply;
    reply.status = 500;
    reply.body = R"({"error":"the panel could not handle this request"})";
    return reply;
  }
}

std::optional<HttpReply> ApiRouter::Refusal(const HttpRequest& request) const {
  try {
    return Screen(request);
  } catch (...) {
    return ErrorReply(500, "the panel could not handle this request");
  }
}

// The page's own files are public (they hold no secret, and <script src> cannot send a header);
// every /api/ call needs the token in a header, which another page cannot make a browser send.
std::optional<HttpReply> ApiRouter::Screen(const HttpRequest& request) const {
  if (!guard_.HostAllowed(request.host))
    return ErrorReply(403, "Host \"" + request.host + "\" is not this panel's address");
  if (!guard_.OriginAllowed(request.origin, request.host))
    return ErrorReply(403, "requests from another origin are refused");
  if (request.path.rfind("/api/", 0) != 0) return std::nullopt;
  // The entry token's trade: it takes no body, and the entry token is its authorisation.
  if (request.path == "/api/session" && request.method == "POST") return std::nullopt;
  if (!guard_.Authorised(request.authorization, request.tokenHeader))
    return ErrorReply(401, "the panel's token is missing or wrong");
  // A JSON content type cannot be sent by a plain form: one more wall against cross-site posts.
  if (request.method == "POST" && request.contentType.rfind("application/json", 0) != 0)
    return ErrorReply(415, "requests must be sent as application/json");
  return std::nullopt;
}

HttpReply ApiRouter::Route(const HttpRequest& request) const {
  if (request.method == "GET" || request.method == "HEAD") {
    if (const WebAsset* asset = AssetAt(request.path)) {
      HttpReply reply;
      reply.contentType = asset->contentType;
      reply.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
      return reply;
    }
    if (request.path == "/api/state") {
      HttpReply reply;
      reply.body = state_();
      return reply;
    }
    // On the worker: the list reads the KEL900_COM<n> variables that connecting sets.
    if (request.path == "/api/ports") return dispatch_([](Controller& c) { return c.Ports(); });
    if (request.path == "/api/status") return dispatch_([](Controller& c) { return c.Status(); });
    if (request.path == "/api/events") {
      HttpReply reply;
      reply.eventStream = true;
      return reply;
    }
  } else if (request.method == "POST") {
    if (request.path == "/api/session") {
      if (!request.body.empty()) return ErrorReply(413, "this request takes no body");
      if (const std::optional<std::string> token = guard_.TradeEntry(request.entryHeader))
        return JsonReply(200, {{"token", *token}});
      return ErrorReply(401,
                        "this entry address has been used: each opens one tab. Open the panel's "
                        "address in the tab that has it, or give this tab the token");
    }
    return Post(request.path, request.body);
  }
  return ErrorReply(404, "no such page or call: " + request.method + " " + request.path);
}

HttpReply ApiRouter::Post(const std::string& path, const std::string& text) const {
  const RequestBody body(text);
  if (path == "/api/command") {
    const std::string line = body.Text("line", kLongestCommand);
    return dispatch_([line](Controller& c) { return c.Command(line); });
  }
  if (path == "/api/baud") {
    const int baud = BaudRate(body);
    return dispatch_([baud](Controller& c) { return c.ChangeBaudRate(baud); });
  }
  if (path == "/api/connect") {
    const std::string port = body.Text("port", kLongestPortName);
    if (port.empty())
      throw InputError("port", "port names a device, a COM number or \"simulator\"");
    const int baud = BaudRate(body);
    return dispatch_([port, baud](Controller& c) { return c.Connect(port, baud); });
  }
  if (path == "/api/disconnect") return dispatch_([](Controller& c) { return c.Disconnect(); });
  if (path == "/api/entry") return JsonReply(200, {{"url", guard_.RenewEntry()}});
  if (path == "/api/analog/settings") {
    AnalogSettings s;
    s.resolution = Resolution(body);
    s.channels =
        body.IntegerSet("channels", 0, toolcore::kAnalogChannels - 1, toolcore::kAnalogChannels);
    s.intervalMs = static_cast<int>(body.Integer("intervalMs", 0, 60000));
    s.running = body.Boolean("running");
    setAnalog_(s);
    // Not a library call; queued all the same so that the state the worker publishes next shows it.
    return dispatch_([s](Controller&) { return ToJson(s); });
  }
  if (path == "/api/analog/read") {
    const int resolution = Resolution(body);
    const int channel = static_cast<int>(body.Integer("channel", 0, toolcore::kAnalogChannels - 1));
    return dispatch_([=](Controller& c) { return c.AnalogRead(resolution, channel); });
  }
  if (path == "/api/analog/reset") return dispatch_([](Controller& c) { return c.ResetAdc(); });
  if (path == "/api/porta/direction") {
    const int mask = static_cast<int>(body.Integer("mask", 0, 255));
    return dispatch_([mask](Controller& c) { return c.PortADirection(mask); });
  }
  if (path == "/api/porta/write") {
    const int value = static_cast<int>(body.Integer("value", 0, 255));
    return dispatch_([value](Controller& c) { return c.PortAWrite(value); });
  }
  if (path == "/api/porta/read") return dispatch_([](Controller& c) { return c.PortARead(); });
  if (path == "/api/kelnet/init")
    return dispatch_([](Controller& c) { return c.KelnetInitialize(); });
  if (path == "/api/kelnet/address") {
    const int address = static_cast<int>(body.Integer("address", 0, 31));
    const int ic = static_cast<int>(body.Integer("ic", 1, 3));
    const bool broadcast = body.Boolean("broadcast");
    return dispatch_([=](Controller& c) { return c.KelnetAddress(address, ic, broadcast); });
  }
  if (path == "/api/motors/init")
    return dispatch_([](Controller& c) { return c.MotorsInitialize(); });
  if (path == "/api/motors/stop-all") return dispatch_([](Controller& c) { return c.StopAll(); });
  if (path == "/api/motors/trigger") {
    std::array<bool, Controller::kMotors> enables{};
    const std::vector<int> enabled =
        body.IntegerSet("enables", 0, Controller::kMotors - 1, Controller::kMotors);
    for (int m : enabled) enables[m] = true;
    return dispatch_([enables](Controller& c) { return c.MotorsTrigger(enables); });
  }
  // /api/motors/<motor>/<action>, split by hand: a regex's recursion grows with the path's length.
  const std::string motorPrefix = "/api/motors/";
  const size_t slash = path.find('/', motorPrefix.size());
  if (path.rfind(motorPrefix, 0) == 0 && slash != std::string::npos &&
      path.find('/', slash + 1) == std::string::npos) {
    const int m = PathInteger(path.substr(motorPrefix.size(), slash - motorPrefix.size()), "motor",
                              0, Controller::kMotors - 1);
    const std::string action = path.substr(slash + 1);
    if (action == "speed") {
      const double speed = body.Number("speed", 0, 1e6);
      const int divisor = static_cast<int>(body.Integer("divisor", 0, 255));
      const double factor = body.Number("factor", 0, 1e6);
      return dispatch_([=](Controller& c) { return c.MotorSpeed(m, speed, divisor, factor); });
    }
    if (action == "steps") {
      const int32_t steps = static_cast<int32_t>(body.Integer("steps", INT32_MIN, INT32_MAX));
      return dispatch_([=](Controller& c) { return c.MotorSteps(m, steps); });
    }
    if (action == "direction") {
      const std::string direction = body.Text("direction", 1);
      if (direction != "+" && direction != "-")
        throw InputError("direction", "direction must be \"+\" or \"-\"");
      return dispatch_([=](Controller& c) { return c.MotorDirection(m, direction == "+"); });
    }
    if (action == "power") {
      const bool on = body.Boolean("on");
      return dispatch_([=](Controller& c) { return c.MotorPower(m, on); });
    }
    using Action = json (Controller::*)(int);
    static const std::pair<const char*, Action> simple[] = {
        {"go", &Controller::MotorGo},       {"jog", &Controller::MotorJog},
        {"stop", &Controller::MotorStop},   {"abort", &Controller::MotorAbort},
        {"reset", &Controller::MotorReset}, {"flags", &Controller::MotorReadFlags}};
    for (const auto& [name, method] : simple) {
      const Action call = method;  // a variable, for the lambda to capture
      if (action == name) return dispatch_([m, call](Controller& c) { return (c.*call)(m); });
    }
    return ErrorReply(404, "no motor action \"" + action + "\"");
  }
  return ErrorReply(404, "no such page or call: POST " + path);
}

}  // namespace panel
