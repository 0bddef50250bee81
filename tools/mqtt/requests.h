// SPDX-License-Identifier: MIT
// The gateway's request language: a topic below kel900/<id>/ (set/... or get/...) and its payload
// become one Request, or a refusal that names the field at fault. Pure text handling, no library
// calls and no broker, so the fuzz target and the tests drive it directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace mqtt_gateway {

using nlohmann::json;

constexpr int kMotors = 4;
constexpr int kAnalogChannels = 16;
constexpr int kPortABits = 8;
constexpr size_t kMaxPayloadBytes = 4096;

enum class Operation {
  kPortAWrite,         // set/porta                N (0..255)
  kPortADirection,     // set/porta/direction      N (0..255, set bit = output)
  kPortABitWrite,      // set/porta/bit/<b>        0|1|ON|OFF|true|false
  kPortARead,          // get/porta
  kPortABitRead,       // get/porta/bit/<b>
  kPortADirectionGet,  // get/porta/direction      (the mask the gateway set)
  kAnalogResolution,   // set/analog/resolution    8|10|12
  kAnalogChannels,     // set/analog/channels      [0,1] or "0,1" or "" (none)
  kAnalogInterval,     // set/analog/interval      ms (0..3600000; 0 = back to back)
  kAnalogReset,        // set/analog/reset
  kAnalogRead,         // get/analog/<ch>          (at the chosen resolution)
  kAnalogSettings,     // get/analog
  kKelnetInit,         // set/kelnet/init
  kKelnetAddress,      // set/kelnet/address       {"address":A,"ic":I,"broadcast":B}
  kKelnetGet,          // get/kelnet               (the last address the gateway set)
  kMotorsInit,         // set/motor/init
  kMotorsStopAll,      // set/motor/stop-all
  kMotorTrigger,       // set/motor/trigger        mask 0..15 (bit m: motor m enabled)
  kMotorTriggerGet,    // get/motor/trigger
  kMotorSpeed,         // set/motor/<m>/speed      S or {"speed":S,"divisor":D,"factor":F}
  kMotorSteps,         // set/motor/<m>/steps      N
  kMotorDirection,     // set/motor/<m>/direction  +|-|positive|negative
  kMotorGo,            // set/motor/<m>/go
  kMotorJog,           // set/motor/<m>/jog
  kMotorStop,          // set/motor/<m>/stop
  kMotorAbort,         // set/motor/<m>/abort
  kMotorReset,         // set/motor/<m>/reset
  kMotorPower,         // set/motor/<m>/power      ON|OFF
  kMotorPosition,      // get/motor/<m>/position
  kMotorReady,         // get/motor/<m>/ready
  kMotorHome,          // get/motor/<m>/home       (at home this zeroes the position)
  kMotorGet,           // get/motor/<m>            (the gateway's view of the motor)
  kRawCommand,         // set/command TEXT, or get/command PRA|PRB|PRC|PRD|PRS (reads only)
  kStatusGet,          // get/status               (the library's status)
  kStateGet,           // get/state                (the state document, now)
};

struct Request {
  Operation operation = Operation::kStateGet;
  int index = 0;       // motor, port A bit or analog channel
  int64_t number = 0;  // value, mask, steps, resolution, interval, 0/1
  double speed = 0;
  int32_t divisor = 0;
  double factor = 4;
  int address = 0, ic = 1;
  bool broadcast = false;
  std::vector<int> channels;
  std::string text;
};

// Why a request was not run: the field at fault ("topic" for an unknown topic) and what it takes.
struct Refusal {
  std::string field;
  std::string message;
};

using Parsed = std::variant<Request, Refusal>;

// `path` is the topic below kel900/<id>/, for example "set/motor/2/steps"; `payload` the bytes.
Parsed ParseRequest(std::string_view path, std::string_view payload);

// Stops are run before anything else queued.
bool IsStop(Operation operation);

// Where an answer may go: this gateway's own reply/ topics (below `base`, kel900/<id>/), or a topic
// outside every gateway's tree (kel900/<any id>/...) and outside the Home Assistant discovery
// prefix (empty: none) and its default, homeassistant/. A topic with a wildcard, an empty one or a
// $ topic is no place either.
bool ResponseTopicAllowed(std::string_view topic, std::string_view base,
                          std::string_view discoveryPrefix);

// A payload shaped as one of our answers ({"ok":...}): an answer, never a request, whoever sent it.
bool LooksLikeAnswer(std::string_view payload);
// The user property every answer carries, so that another gateway knows one when it sees one.
constexpr const char* kAnswerProperty = "kel900-answer";

// The one answer shape: {ok, value, code, message} (and "field" for a refused request).
// Codes: the library's status codes; kCodeRefused for a request refused before any library call,
// kCodeExpired for one whose MQTT message expiry passed while it waited, kCodeBusy when the
// gateway's queue is full.
constexpr int kCodeRefused = 400;
constexpr int kCodeExpired = 408;
constexpr int kCodeBusy = 503;
struct Answer {
  bool ok = false;
  json value;  // null when the call has no reading
  int code = -1;
  std::string message;
  std::string field;
};
json ToJson(const Answer& answer);
Answer AnswerFor(const Refusal& refusal);

// JSON text that never throws: invalid UTF-8 in a string (a controller's reply) is replaced.
std::string Dump(const json& document);

}  // namespace mqtt_gateway
