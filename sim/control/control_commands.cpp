// SPDX-License-Identifier: MIT
#include "control_commands.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "escapes.h"

namespace kelsim {
namespace {

using std::chrono::milliseconds;

std::optional<long long> Integer(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return std::nullopt;
  return value;
}

std::optional<long long> NonNegative(const std::string& text) {
  const auto value = Integer(text);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

std::optional<bool> OnOff(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

std::optional<Reply> ParseReply(const std::string& text) {
  if (text == "prompt") return Reply::Prompt();
  if (text == "silence") return Reply::Silence();
  if (text == "model") return Reply::Model();
  if (text.rfind("error:", 0) == 0 && text.size() == 7) return Reply::Error(text[6]);
  if (text.rfind("value:", 0) == 0 && text.size() >= 9 && text[7] == ':') {
    const auto value = Integer(text.substr(8));
    if (value && *value >= INT32_MIN && *value <= INT32_MAX) {
      return Reply::Value(text[6], static_cast<int>(*value));
    }
    return std::nullopt;
  }
  if (text.rfind("raw:", 0) == 0) {
    auto bytes = Unescape(text.substr(4));
    if (bytes) return Reply::Bytes(std::move(*bytes));
  }
  return std::nullopt;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

const std::string kBadArguments = "bad arguments";

std::string CommaList(const std::vector<int>& values) {
  std::string text;
  for (const int v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

// One word of an answer: escaped, and blanks and commas as \xHH too.
std::string AnswerWord(const std::string& bytes) {
  std::string word;
  for (const char c : Escape(bytes)) {
    if (c == ' ') {
      word += "\\x20";
    } else if (c == ',') {
      word += "\\x2c";
    } else {
      word += c;
    }
  }
  return word;
}

// "position=P moving=0|1 jogging= powered= steps= prescale= rate= second-rate= positive= bytes=B,..
// command=TEXT ...": one command= field per completed text, in order.
std::string DescribeMotor(const MotorState& m) {
  std::string text =
      "position=" + std::to_string(m.chipPosition) + " moving=" + std::to_string(int{m.moving}) +
      " jogging=" + std::to_string(int{m.jogging}) + " powered=" + std::to_string(int{m.powered}) +
      " steps=" + std::to_string(m.stepCount) + " prescale=" + std::to_string(m.prescale) +
      " rate=" + std::to_string(m.rate) + " second-rate=" + std::to_string(m.secondRate) +
      " positive=" + std::to_string(int{m.directionPositive}) + " bytes=" + CommaList(m.bytes);
  for (const std::string& command : m.commands) text += " command=" + AnswerWord(command);
  return text;
}

}  // namespace

std::optional<std::vector<Reply>> ParseReplyList(const std::string& text) {
  std::vector<Reply> replies;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(';', start);
    const auto reply = ParseReply(text.substr(start, end - start));
    if (!reply) return std::nullopt;
    replies.push_back(*reply);
    if (end == std::string::npos) return replies;
    start = end + 1;
  }
}

std::optional<std::string> AnswerControlQuery(const Simulator& sim, const std::string& line) {
  const std::vector<std::string> w = Words(line);
  if (w.size() < 2 || w[0] != "query") return std::nullopt;
  const std::string& tag = w[1];
  const size_t n = w.size();
  const std::string what = n > 2 ? w[2] : "";
  const bool portGiven = n == 4 && w[3].size() == 1;
  const char port =
      portGiven ? static_cast<char>(std::toupper(static_cast<unsigned char>(w[3][0]))) : '\0';
  const bool pinPort = port >= 'A' && port <= 'D';
  std::string value;
  if (what == "read" && (pinPort || port == 'S')) {
    value = std::to_string(sim.ReadPort(port));
  } else if (what == "latch" && pinPort) {
    value = std::to_string(sim.PortLatch(port));
  } else if (what == "direction" && pinPort) {
    value = std::to_string(sim.PortDirection(port));
  } else if (what == "baud" && n == 3) {
    value = std::to_string(sim.BaudRate());
  } else if (what == "trigger-mask" && n == 3) {
    value = std::to_string(sim.TriggerMask());
  } else if (what == "raw" && n == 3) {
    value = Escape(sim.RawReceived());
  } else if (what == "motor" && n == 4 && w[3].size() == 1 && w[3][0] >= '0' && w[3][0] <= '3') {
    value = DescribeMotor(sim.Motor(w[3][0] - '0'));
  } else if (what == "kelnet" && n == 3) {
    const KelnetSelection k = sim.Kelnet();
    value = "valid=" + std::to_string(int{k.valid}) + " address=" + std::to_string(k.address) +
            " ic=" + std::to_string(k.ic) + " broadcast=" + std::to_string(k.broadcast);
  } else if (what == "kelnet-writes" && n == 3) {
    value = CommaList(sim.KelnetWrites());
  } else if (what == "pcsa" && n == 3) {
    value = CommaList(sim.PcsaValues());
  } else if (what == "line-rate" && n == 3) {
    value = std::to_string(sim.LineRate());
  } else {
    value = "?" + kBadArguments;
  }
  return tag + " " + value;
}

std::optional<std::string> ApplyControlCommand(Simulator& sim, const std::string& line) {
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return std::nullopt;  // blank lines are allowed
  const std::string& verb = w[0];
  const size_t n = w.size();

  if (verb == "silent" && n == 2) {
    const auto on = OnOff(w[1]);
    if (!on) return kBadArguments;
    sim.SetSilent(*on);
  } else if (verb == "silence" && n == 2) {
    const auto count = NonNegative(w[1]);
    if (!count || *count > INT32_MAX) return kBadArguments;
    sim.SilenceNextLines(static_cast<int>(*count));
  } else if (verb == "delay" && n == 2) {
    const auto ms = NonNegative(w[1]);
    if (!ms) return kBadArguments;
    sim.SetReplyDelay(milliseconds(*ms));
  } else if (verb == "chunk" && n == 3) {
    const auto bytes = NonNegative(w[1]);
    const auto ms = NonNegative(w[2]);
    if (!bytes || !ms) return kBadArguments;
    sim.SetChunking(static_cast<size_t>(*bytes), milliseconds(*ms));
  } else if (verb == "noise" && n <= 2) {
    const auto bytes = Unescape(n == 2 ? w[1] : "");
    if (!bytes) return kBadArguments;
    sim.SetNoise(*bytes);
  } else if (verb == "overlong" && n == 2) {
    const auto count = NonNegative(w[1]);
    if (!count) return kBadArguments;
    sim.SetOverlong(static_cast<size_t>(*count));
  } else if (verb == "next" && n == 2) {
    const auto replies = ParseReplyList(w[1]);
    if (!replies) return kBadArguments;
    for (const Reply& r : *replies) sim.ScriptNext(r);
  } else if (verb == "script" && n == 3) {
    const auto replies = ParseReplyList(w[2]);
    if (!replies) return kBadArguments;
    try {
      sim.ScriptMatching(w[1], *replies);
    } catch (const std::regex_error&) {
      return "bad regex";
    }
  } else if (verb == "clearscripts" && n == 1) {
    sim.ClearScripts();
  } else if (verb == "hangup" && n == 1) {
    sim.HangUp();
  } else if (verb == "reconnect" && n == 1) {
    if (!sim.Reconnect()) return "reconnect failed";
  } else if (verb == "adc" && n == 3) {
    const auto channel = Integer(w[1]);
    const auto value = Integer(w[2]);
    if (!channel || !value || *channel < 0 || *channel > 15 || *value < 0 || *value > 4095) {
      return kBadArguments;
    }
    sim.SetAdcChannel(static_cast<int>(*channel), static_cast<int>(*value));
  } else if (verb == "inputs" && n == 3 && w[1].size() == 1) {
    const auto value = Integer(w[2]);
    const char port = static_cast<char>(std::toupper(static_cast<unsigned char>(w[1][0])));
    const bool knownPort = std::string("ABCD").find(port) != std::string::npos;
    if (!value || *value < 0 || *value > 255 || !knownPort) return kBadArguments;
    sim.SetPortInputs(port, static_cast<int>(*value));
  } else if (verb == "chip" && n == 3 && w[1] == "slow-ack") {
    const auto ms = NonNegative(w[2]);
    if (!ms) return kBadArguments;
    sim.SetChipSlowAcknowledge(milliseconds(*ms));
  } else if (verb == "chip" && n == 3 && (w[1] == "never-ready" || w[1] == "never-ack")) {
    const auto on = OnOff(w[2]);
    if (!on) return kBadArguments;
    if (w[1] == "never-ready") {
      sim.SetChipNeverReady(*on);
    } else {
      sim.SetChipNeverAcknowledges(*on);
    }
  } else if (verb == "motor-position" && n == 3) {
    const auto motor = Integer(w[1]);
    const auto position = Integer(w[2]);
    if (!motor || !position || *motor < 0 || *motor > 3) return kBadArguments;
    sim.SetMotorChipPosition(static_cast<int>(*motor), *position);
  } else if (verb == "time-scale" && n == 2) {
    char* end = nullptr;
    const double scale = std::strtod(w[1].c_str(), &end);
    if (*end != '\0' || !(scale > 0)) return kBadArguments;
    sim.SetTimeScale(scale);
  } else if (verb == "power-on" && n == 1) {
    sim.PowerOn();
  } else if (verb == "clearlog" && n == 1) {
    sim.ClearLog();
  } else {
    return "unknown command";
  }
  return std::nullopt;
}

}  // namespace kelsim
