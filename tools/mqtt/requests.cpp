// SPDX-License-Identifier: MIT
#include "requests.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

namespace mqtt_gateway {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    parts.push_back(
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<int64_t> DecimalInteger(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> DecimalNumber(std::string_view text) {
  if (text.empty() || text.size() > 40) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// A payload is a plain value ("12", "ON") or a JSON object whose fields carry the values.
class Payload {
 public:
  explicit Payload(std::string_view bytes) : text_(Trim(bytes)) {
    if (!text_.empty() && text_.front() == '{') {
      object_ = json::parse(text_.begin(), text_.end(), nullptr, false);
      if (object_.is_discarded() || !object_.is_object()) {
        malformed_ = true;
        object_ = json::object();
      }
    }
  }
  bool Malformed() const { return malformed_; }
  bool IsObject() const { return object_.is_object(); }
  std::string_view Text() const { return text_; }
  const json* Field(const std::string& name) const {
    if (!object_.is_object()) return nullptr;
    const auto found = object_.find(name);
    return found == object_.end() ? nullptr : &*found;
  }

 private:
  std::string_view text_;
  json object_;
  bool malformed_ = false;
};

Refusal Malformed() { return {"payload", "payload: not a JSON object"}; }

std::string Range(int64_t low, int64_t high) {
  return std::to_string(low) + ".." + std::to_string(high);
}

// The integer in `field` of an object payload (or in "value"), or the whole plain payload.
std::variant<int64_t, Refusal> Integer(const Payload& payload, const std::string& field,
                                       int64_t low, int64_t high) {
  const Refusal refusal{field, field + ": expected an integer in " + Range(low, high)};
  if (payload.Malformed()) return Malformed();
  std::optional<int64_t> value;
  if (payload.IsObject()) {
    const json* item = payload.Field(field);
    if (item == nullptr) item = payload.Field("value");
    if (item == nullptr) return Refusal{field, field + ": missing"};
    // An unsigned beyond int64 would wrap into range: 18446744073709551611 is not -5.
    const bool tooLarge =
        item->is_number_unsigned() && item->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX);
    if (item->is_number_integer() && !tooLarge) value = item->get<int64_t>();
    if (item->is_string()) value = DecimalInteger(Trim(item->get_ref<const std::string&>()));
  } else {
    value = DecimalInteger(payload.Text());
  }
  if (!value || *value < low || *value > high) return refusal;
  return *value;
}

std::variant<double, Refusal> Number(const Payload& payload, const std::string& field,
                                     bool required) {
  const Refusal refusal{field, field + ": expected a finite number"};
  const json* item = payload.Field(field);
  if (item == nullptr) {
    if (required) return Refusal{field, field + ": missing"};
    return std::nan("");
  }
  if (item->is_number()) {
    const double value = item->get<double>();
    if (std::isfinite(value)) return value;
    return refusal;
  }
  if (item->is_string()) {
    if (auto value = DecimalNumber(Trim(item->get_ref<const std::string&>()))) return *value;
  }
  return refusal;
}

std::variant<bool, Refusal> OnOff(const Payload& payload, const std::string& field) {
  const Refusal refusal{field, field + ": expected 0, 1, ON, OFF, true or false"};
  if (payload.Malformed()) return Malformed();
  std::string_view text = payload.Text();
  if (payload.IsObject()) {
    const json* item = payload.Field(field);
    if (item == nullptr) item = payload.Field("value");
    if (item == nullptr) return Refusal{field, field + ": missing"};
    if (item->is_boolean()) return item->get<bool>();
    if (item->is_number_integer()) {
      const auto number = item->get<int64_t>();
      if (number == 0 || number == 1) return number == 1;
      return refusal;
    }
    if (!item->is_string()) return refusal;
    text = Trim(item->get_ref<const std::string&>());
  }
  for (const char* word : {"1", "ON", "true"})
    if (EqualsIgnoringCase(text, word)) return true;
  for (const char* word : {"0", "OFF", "false"})
    if (EqualsIgnoringCase(text, word)) return false;
  return refusal;
}

std::variant<std::vector<int>, Refusal> Channels(const Payload& payload) {
  const Refusal refusal{"channels", "channels: expected distinct channels in " +
                                        Range(0, kAnalogChannels - 1) +
                                        ", as [0,1] or 0,1 (empty for none)"};
  std::vector<int64_t> numbers;
  const std::string_view text = payload.Text();
  if (!text.empty() && (text.front() == '[' || text.front() == '{')) {
    json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_object() && document.contains("channels")) document = document["channels"];
    if (document.is_discarded() || !document.is_array()) return refusal;
    for (const json& item : document) {
      if (!item.is_number_integer()) return refusal;
      numbers.push_back(item.get<int64_t>());
    }
  } else if (!text.empty()) {
    size_t start = 0;
    while (start <= text.size()) {
      const size_t comma = text.find(',', start);
      const auto item = DecimalInteger(
          Trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start)));
      if (!item) return refusal;
      numbers.push_back(*item);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  std::vector<int> channels;
  for (const int64_t number : numbers) {
    if (number < 0 || number >= kAnalogChannels) return refusal;
    if (std::find(channels.begin(), channels.end(), number) != channels.end()) return refusal;
    channels.push_back(static_cast<int>(number));
  }
  return channels;
}

// "2" -> 2 for a path index in 0..count-1 (plain decimal digits only).
std::optional<int> Index(std::string_view text, int count) {
  if (text.empty() || text.size() > 2 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (text.size() == 2 && text.front() == '0') return std::nullopt;
  const int value = std::stoi(std::string(text));
  if (value >= count) return std::nullopt;
  return value;
}

template <typename T>
bool Take(std::variant<T, Refusal>&& parsed, T* out, Refusal* refusal) {
  if (auto* failure = std::get_if<Refusal>(&parsed)) {
    *refusal = std::move(*failure);
    return false;
  }
  *out = std::get<T>(parsed);
  return true;
}

// PR<port>: the read of port A, B, C, D or S, in either case.
bool IsPortRead(std::string_view text) {
  return text.size() == 3 && (text[0] == 'P' || text[0] == 'p') &&
         (text[1] == 'R' || text[1] == 'r') &&
         std::string_view("ABCDSabcds").find(text[2]) != std::string_view::npos;
}

Refusal UnknownTopic(std::string_view path) {
  std::string shown(path.substr(0, 80));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  return {"topic", "topic: no such request: " + shown};
}

Parsed ParsePortA(bool set, const std::vector<std::string_view>& parts, const Payload& payload,
                  std::string_view path) {
  Request request;
  Refusal refusal;
  if (parts.size() == 2) {
    if (!set) return Request{.operation = Operation::kPortARead};
    request.operation = Operation::kPortAWrite;
    if (!Take(Integer(payload, "value", 0, 255), &request.number, &refusal)) return refusal;
    return request;
  }
  if (parts.size() == 3 && parts[2] == "direction") {
    if (!set) return Request{.operation = Operation::kPortADirectionGet};
    request.operation = Operation::kPortADirection;
    if (!Take(Integer(payload, "mask", 0, 255), &request.number, &refusal)) return refusal;
    return request;
  }
  if (parts.size() == 4 && parts[2] == "bit") {
    const auto bit = Index(parts[3], kPortABits);
    if (!bit) return Refusal{"bit", "bit: expected " + Range(0, kPortABits - 1)};
    request.index = *bit;
    if (!set) {
      request.operation = Operation::kPortABitRead;
      return request;
    }
    request.operation = Operation::kPortABitWrite;
    bool on = false;
    if (!Take(OnOff(payload, "value"), &on, &refusal)) return refusal;
    request.number = on ? 1 : 0;
    return request;
  }
  return UnknownTopic(path);
}

Parsed ParseAnalog(bool set, const std::vector<std::string_view>& parts, const Payload& payload,
                   std::string_view path) {
  Request request;
  Refusal refusal;
  if (!set) {
    if (parts.size() == 2) return Request{.operation = Operation::kAnalogSettings};
    if (parts.size() != 3) return UnknownTopic(path);
    const auto channel = Index(parts[2], kAnalogChannels);
    if (!channel) return Refusal{"channel", "channel: expected " + Range(0, kAnalogChannels - 1)};
    request.operation = Operation::kAnalogRead;
    request.index = *channel;
    return request;
  }
  if (parts.size() != 3) return UnknownTopic(path);
  const std::string_view what = parts[2];
  if (what == "resolution") {
    request.operation = Operation::kAnalogResolution;
    if (!Take(Integer(payload, "resolution", 8, 12), &request.number, &refusal)) return refusal;
    if (request.number != 8 && request.number != 10 && request.number != 12)
      return Refusal{"resolution", "resolution: expected 8, 10 or 12"};
    return request;
  }
  if (what == "channels") {
    request.operation = Operation::kAnalogChannels;
    if (!Take(Channels(payload), &request.channels, &refusal)) return refusal;
    return request;
  }
  if (what == "interval") {
    request.operation = Operation::kAnalogInterval;
    if (!Take(Integer(payload, "interval", 0, 3600000), &request.number, &refusal)) return refusal;
    return request;
  }
  if (what == "reset") return Request{.operation = Operation::kAnalogReset};
  return UnknownTopic(path);
}

Parsed ParseKelnet(bool set, const std::vector<std::string_view>& parts, const Payload& payload,
                   std::string_view path) {
  if (!set) {
    if (parts.size() == 2) return Request{.operation = Operation::kKelnetGet};
    return UnknownTopic(path);
  }
  if (parts.size() != 3) return UnknownTopic(path);
  if (parts[2] == "init") return Request{.operation = Operation::kKelnetInit};
  if (parts[2] != "address") return UnknownTopic(path);
  // The library checks the ranges itself (codes 30, 31, 32); the gateway only wants integers.
  if (payload.Malformed() || !payload.IsObject())
    return Refusal{"payload", "payload: expected {\"address\":A,\"ic\":I,\"broadcast\":0|1}"};
  Request request{.operation = Operation::kKelnetAddress};
  Refusal refusal;
  int64_t address = 0, ic = 1;
  if (!Take(Integer(payload, "address", INT32_MIN, INT32_MAX), &address, &refusal)) return refusal;
  if (payload.Field("ic") != nullptr &&
      !Take(Integer(payload, "ic", INT32_MIN, INT32_MAX), &ic, &refusal))
    return refusal;
  request.address = static_cast<int>(address);
  request.ic = static_cast<int>(ic);
  if (payload.Field("broadcast") != nullptr &&
      !Take(OnOff(payload, "broadcast"), &request.broadcast, &refusal))
    return refusal;
  return request;
}

Parsed ParseMotor(bool set, const std::vector<std::string_view>& parts, const Payload& payload,
                  std::string_view path) {
  Request request;
  Refusal refusal;
  if (parts.size() == 3 && parts[2] == "trigger") {
    if (!set) return Request{.operation = Operation::kMotorTriggerGet};
    request.operation = Operation::kMotorTrigger;
    if (!Take(Integer(payload, "mask", 0, 15), &request.number, &refusal)) return refusal;
    return request;
  }
  if (set && parts.size() == 3 && parts[2] == "init")
    return Request{.operation = Operation::kMotorsInit};
  if (set && parts.size() == 3 && parts[2] == "stop-all")
    return Request{.operation = Operation::kMotorsStopAll};
  if (parts.size() < 3 || parts.size() > 4) return UnknownTopic(path);
  const auto motor = Index(parts[2], kMotors);
  if (!motor) return Refusal{"motor", "motor: expected " + Range(0, kMotors - 1)};
  request.index = *motor;
  if (!set) {
    if (parts.size() == 3) {
      request.operation = Operation::kMotorGet;
      return request;
    }
    const std::string_view what = parts[3];
    if (what == "position")
      request.operation = Operation::kMotorPosition;
    else if (what == "ready")
      request.operation = Operation::kMotorReady;
    else if (what == "home")
      request.operation = Operation::kMotorHome;
    else
      return UnknownTopic(path);
    return request;
  }
  if (parts.size() != 4) return UnknownTopic(path);
  const std::string_view what = parts[3];
  if (what == "speed") {
    request.operation = Operation::kMotorSpeed;
    if (payload.Malformed()) return Malformed();
    if (!payload.IsObject()) {
      const auto speed = DecimalNumber(payload.Text());
      if (!speed) return Refusal{"speed", "speed: expected a finite number"};
      request.speed = *speed;
      return request;
    }
    if (!Take(Number(payload, "speed", true), &request.speed, &refusal)) return refusal;
    double factor = 0;
    if (!Take(Number(payload, "factor", false), &factor, &refusal)) return refusal;
    if (!std::isnan(factor)) request.factor = factor;
    int64_t divisor = 0;
    if (payload.Field("divisor") != nullptr &&
        !Take(Integer(payload, "divisor", INT32_MIN, INT32_MAX), &divisor, &refusal))
      return refusal;
    request.divisor = static_cast<int32_t>(divisor);
    return request;
  }
  if (what == "steps") {
    request.operation = Operation::kMotorSteps;
    if (!Take(Integer(payload, "steps", INT32_MIN, INT32_MAX), &request.number, &refusal))
      return refusal;
    return request;
  }
  if (what == "direction") {
    request.operation = Operation::kMotorDirection;
    if (payload.Malformed()) return Malformed();
    std::string_view text = payload.Text();
    if (const json* item = payload.Field("direction"); item != nullptr && item->is_string())
      text = Trim(item->get_ref<const std::string&>());
    if (text == "+" || EqualsIgnoringCase(text, "positive"))
      request.number = 1;
    else if (text == "-" || EqualsIgnoringCase(text, "negative"))
      request.number = 0;
    else
      return Refusal{"direction", "direction: expected +, -, positive or negative"};
    return request;
  }
  if (what == "power") {
    request.operation = Operation::kMotorPower;
    bool on = false;
    if (!Take(OnOff(payload, "power"), &on, &refusal)) return refusal;
    request.number = on ? 1 : 0;
    return request;
  }
  if (what == "go")
    request.operation = Operation::kMotorGo;
  else if (what == "jog")
    request.operation = Operation::kMotorJog;
  else if (what == "stop")
    request.operation = Operation::kMotorStop;
  else if (what == "abort")
    request.operation = Operation::kMotorAbort;
  else if (what == "reset")
    request.operation = Operation::kMotorReset;
  else
    return UnknownTopic(path);
  return request;
}

}  // namespace

Parsed ParseRequest(std::string_view path, std::string_view payloadBytes) {
  const std::vector<std::string_view> parts = Split(path);
  if (parts.size() < 2 || (parts[0] != "set" && parts[0] != "get")) return UnknownTopic(path);
  const bool set = parts[0] == "set";
  // No request needs more; a broker may hand over megabytes, which would only be parsed to be
  // refused.
  if (payloadBytes.size() > kMaxPayloadBytes)
    return Refusal{"payload",
                   "payload: longer than " + std::to_string(kMaxPayloadBytes) + " bytes"};
  const Payload payload(payloadBytes);
  const std::string_view family = parts[1];
  if (family == "porta") return ParsePortA(set, parts, payload, path);
  if (family == "analog") return ParseAnalog(set, parts, payload, path);
  if (family == "kelnet") return ParseKelnet(set, parts, payload, path);
  if (family == "motor") return ParseMotor(set, parts, payload, path);
  if (parts.size() != 2) return UnknownTopic(path);
  if (family == "command") {
    // The library refuses what it cannot send (too long, line breaks, help texts); a NUL would cut
    // the text short unseen.
    if (payloadBytes.find('\0') != std::string_view::npos)
      return Refusal{"command", "command: contains a NUL byte"};
    Request request{.operation = Operation::kRawCommand};
    request.text = std::string(set ? payloadBytes : Trim(payloadBytes));
    // Whoever may only read must not write through get/: there it takes a port read and nothing
    // else.
    if (!set && !IsPortRead(request.text))
      return Refusal{"command",
                     "command: get/command takes a port read only (PRA, PRB, PRC, PRD or PRS); "
                     "other commands go to set/command"};
    return request;
  }
  if (!set && family == "status") return Request{.operation = Operation::kStatusGet};
  if (!set && family == "state") return Request{.operation = Operation::kStateGet};
  return UnknownTopic(path);
}

bool IsStop(Operation operation) {
  return operation == Operation::kMotorStop || operation == Operation::kMotorAbort ||
         operation == Operation::kMotorsStopAll;
}

bool ResponseTopicAllowed(std::string_view topic, std::string_view base,
                          std::string_view discoveryPrefix) {
  if (topic.empty() || topic.front() == '$' ||
      topic.find_first_of("+#") != std::string_view::npos ||
      topic.find('\0') != std::string_view::npos)
    return false;
  const auto under = [&](std::string_view prefix) {
    return !prefix.empty() && topic.size() > prefix.size() && topic.rfind(prefix, 0) == 0 &&
           (prefix.back() == '/' || topic[prefix.size()] == '/');
  };
  if (under(std::string(base) + "reply")) return true;
  // kel900/<id>/...: requests, retained state and availability of every gateway, ours included.
  if (under("kel900")) return false;
  // Home Assistant reads configurations there, ours or not: its default prefix is always kept.
  for (const std::string_view prefix : {discoveryPrefix, std::string_view("homeassistant")})
    if (under(prefix) || (!prefix.empty() && topic == prefix)) return false;
  return true;
}

bool LooksLikeAnswer(std::string_view payload) {
  const std::string_view text = Trim(payload);
  if (text.empty() || text.front() != '{' || text.size() > kMaxPayloadBytes) return false;
  const json document = json::parse(text.begin(), text.end(), nullptr, false);
  return document.is_object() && document.contains("ok");
}

json ToJson(const Answer& answer) {
  json document = {{"ok", answer.ok},
                   {"value", answer.value},
                   {"code", answer.code},
                   {"message", answer.message}};
  if (!answer.field.empty()) document["field"] = answer.field;
  return document;
}

Answer AnswerFor(const Refusal& refusal) {
  return Answer{.ok = false,
                .value = nullptr,
                .code = kCodeRefused,
                .message = refusal.message,
                .field = refusal.field};
}

std::string Dump(const json& document) {
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace mqtt_gateway
