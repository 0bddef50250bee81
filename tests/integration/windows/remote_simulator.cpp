// SPDX-License-Identifier: MIT
#include "windows/remote_simulator.h"

#include "windows/windows_test_support.h"  // before windows.h: it includes winsock2.h

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "escapes.h"

namespace kel::testing {
namespace {

constexpr std::chrono::milliseconds kControlTimeout{5000};
constexpr DWORD kPollMs = 5;

// Text the simulator wrote with its escapes (the log, the answers), as bytes; as it is when it is
// not well formed.
std::string Unescape(const std::string& escaped) {
  return kelsim::Unescape(escaped).value_or(escaped);
}

// Bytes as one word of a control command: everything but letters and digits as \xHH.
std::string Escape(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

// A regular expression as one word of a control command: the empty pattern, which matches only
// the empty line, as "^$", and blanks as \xHH.
std::string RegexWord(const std::string& regex) {
  if (regex.empty()) return "^$";
  std::string out;
  for (const char c : regex) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string ReplyList(const std::vector<kelsim::Reply>& replies) {
  std::string list;
  for (const kelsim::Reply& reply : replies) list += (list.empty() ? "" : ";") + reply.Spelling();
  return list;
}

std::vector<int> CommaList(const std::string& text) {
  std::vector<int> values;
  std::istringstream in(text);
  for (std::string value; std::getline(in, value, ',');) values.push_back(std::atoi(value.c_str()));
  return values;
}

// The words of an answer, "key=value ...", in order.
std::vector<std::pair<std::string, std::string>> Fields(const std::string& answer) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::istringstream in(answer);
  for (std::string word; in >> word;) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos) continue;
    fields.emplace_back(word.substr(0, equals), word.substr(equals + 1));
  }
  return fields;
}

int gSyncCount = 0;

// Unique to this process: the simulator's stderr and answers file outlive one test process, and
// Wine gives the next process the same small pid.
const std::string& ProcessToken() {
  static const std::string token =
      std::to_string(GetCurrentProcessId()) + "-" +
      std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  return token;
}

}  // namespace

}  // namespace kel::testing

namespace kelsim {
Reply Reply::Bytes(const std::string& raw) {
  return Reply(Kind::Bytes, "raw:" + kel::testing::Escape(raw));
}
}  // namespace kelsim

namespace kel::testing {

std::vector<std::string> RemoteSimulator::Send(const std::vector<std::string>& commands) {
  const std::string marker =
      "kel900-gtest-sync-" + std::to_string(++gSyncCount) + "-" + ProcessToken();
  std::string text;
  for (const std::string& command : commands) text += command + "\n";
  text += marker + "\n";
  const std::string control = EnvironmentValue("KEL900_SIM_CONTROL");
  if (control.empty()) {
    ADD_FAILURE() << "KEL900_SIM_CONTROL names no simulator";
    return commands;
  }
  // Only what the simulator reports from here on answers these commands.
  const std::string errors = EnvironmentValue("KEL900_SIM_ERRORS");
  const size_t reportedBefore = ReadWholeFile(errors).size();
  std::FILE* fifo = std::fopen(WinePath(control).c_str(), "wb");
  if (fifo == nullptr) {
    ADD_FAILURE() << "cannot open the simulator's control FIFO";
    return commands;
  }
  std::fwrite(text.data(), 1, text.size(), fifo);
  std::fclose(fifo);
  // The simulator reports every line it does not understand, in order: once the marker is there,
  // every command before it was applied.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const std::string all = ReadWholeFile(errors);
    const std::string seen = all.size() > reportedBefore ? all.substr(reportedBefore) : "";
    if (seen.find(marker) != std::string::npos) {
      std::vector<std::string> refused;
      for (const std::string& command : commands) {
        if (seen.find(": " + command + "\n") != std::string::npos) refused.push_back(command);
      }
      return refused;
    }
    if (std::chrono::steady_clock::now() - start >= kControlTimeout) {
      ADD_FAILURE() << "the simulator did not take the knobs: " << text;
      return commands;
    }
    Sleep(kPollMs);
  }
}

void RemoteSimulator::Control(const std::vector<std::string>& commands) {
  for (const std::string& refused : Send(commands)) {
    ADD_FAILURE() << "the simulator refused: " << refused;
  }
}

void RemoteSimulator::SetPortInputs(char port, int value) {
  Control({std::string("inputs ") + port + " " + std::to_string(value)});
}
void RemoteSimulator::SetSilent(bool on) { Control({on ? "silent on" : "silent off"}); }
void RemoteSimulator::SilenceNextLines(int n) { Control({"silence " + std::to_string(n)}); }
void RemoteSimulator::SetReplyDelay(std::chrono::milliseconds delay) {
  Control({"delay " + std::to_string(delay.count())});
}
void RemoteSimulator::SetChunking(size_t chunkBytes, std::chrono::milliseconds gap) {
  Control({"chunk " + std::to_string(chunkBytes) + " " + std::to_string(gap.count())});
}
void RemoteSimulator::SetNoise(const std::string& bytesBeforeEachReply) {
  Control({bytesBeforeEachReply.empty() ? "noise" : "noise " + Escape(bytesBeforeEachReply)});
}
void RemoteSimulator::ScriptNext(const kelsim::Reply& reply) {
  Control({"next " + reply.Spelling()});
}
void RemoteSimulator::ScriptMatching(const std::string& regex,
                                     const std::vector<kelsim::Reply>& replies) {
  Control({"script " + RegexWord(regex) + " " + ReplyList(replies)});
}
void RemoteSimulator::ClearScripts() { Control({"clearscripts"}); }
void RemoteSimulator::SetAdcChannel(int channel, int value12) {
  Control({"adc " + std::to_string(channel) + " " + std::to_string(value12)});
}
void RemoteSimulator::SetMotorChipPosition(int m, long long position) {
  Control({"motor-position " + std::to_string(m) + " " + std::to_string(position)});
}
void RemoteSimulator::SetTimeScale(double scale) {
  char text[64];
  std::snprintf(text, sizeof text, "time-scale %.17g", scale);
  Control({text});
}
void RemoteSimulator::SetChipNeverReady(bool on) {
  Control({on ? "chip never-ready on" : "chip never-ready off"});
}
void RemoteSimulator::SetChipNeverAcknowledges(bool on) {
  Control({on ? "chip never-ack on" : "chip never-ack off"});
}
void RemoteSimulator::SetChipSlowAcknowledge(std::chrono::milliseconds delay) {
  Control({"chip slow-ack " + std::to_string(delay.count())});
}
void RemoteSimulator::HangUp() { Control({"hangup"}); }
bool RemoteSimulator::Reconnect() { return Send({"reconnect"}).empty(); }

void RemoteSimulator::PowerOnWithoutFaults() {
  Control(
      {"power-on", "silent off", "delay 0", "chunk 0 0", "noise", "overlong 0", "clearscripts"});
}

void RemoteSimulator::ClearLog() {
  Control({"clearlog"});
  logMark_ = ReadWholeFile(EnvironmentValue("KEL900_SIM_LOG")).size();
}

bool RemoteSimulator::WaitForLines(size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Lines().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(kPollMs);
  }
  return true;
}

std::string RemoteSimulator::Query(const std::string& what) {
  const std::string tag = "q" + std::to_string(++gSyncCount) + "-" + ProcessToken();
  Control({"query " + tag + " " + what});
  // Answered before the sync marker was reported, so it is in the file now.
  const std::string answers = ReadWholeFile(EnvironmentValue("KEL900_SIM_ANSWERS"));
  const size_t at = answers.find(tag + " ");
  if (at == std::string::npos || (at > 0 && answers[at - 1] != '\n')) {
    ADD_FAILURE() << "no answer to the query " << what << " (KEL900_SIM_ANSWERS)";
    return "";
  }
  const size_t start = at + tag.size() + 1;
  const std::string value = answers.substr(start, answers.find('\n', start) - start);
  if (!value.empty() && value[0] == '?') ADD_FAILURE() << "the query " << what << ": " << value;
  return value;
}

std::string RemoteSimulator::RawReceived() { return Unescape(Query("raw")); }
int RemoteSimulator::ReadPort(char port) {
  return std::atoi(Query(std::string("read ") + port).c_str());
}
int RemoteSimulator::PortLatch(char port) {
  return std::atoi(Query(std::string("latch ") + port).c_str());
}
int RemoteSimulator::PortDirection(char port) {
  return std::atoi(Query(std::string("direction ") + port).c_str());
}
int RemoteSimulator::BaudRate() { return std::atoi(Query("baud").c_str()); }
int RemoteSimulator::TriggerMask() { return std::atoi(Query("trigger-mask").c_str()); }
std::vector<int> RemoteSimulator::PcsaValues() { return CommaList(Query("pcsa")); }
std::vector<int> RemoteSimulator::KelnetWrites() { return CommaList(Query("kelnet-writes")); }
int RemoteSimulator::LineRate() { return std::atoi(Query("line-rate").c_str()); }

kelsim::KelnetSelection RemoteSimulator::Kelnet() {
  kelsim::KelnetSelection selection{0, 0, 0, false};
  for (const auto& [key, value] : Fields(Query("kelnet"))) {
    const int number = std::atoi(value.c_str());
    if (key == "valid") selection.valid = number != 0;
    if (key == "address") selection.address = number;
    if (key == "ic") selection.ic = number;
    if (key == "broadcast") selection.broadcast = number;
  }
  return selection;
}

kelsim::MotorState RemoteSimulator::Motor(int m) {
  kelsim::MotorState motor{};
  for (const auto& [key, value] : Fields(Query("motor " + std::to_string(m)))) {
    const long long number = std::atoll(value.c_str());
    if (key == "position") motor.chipPosition = number;
    if (key == "moving") motor.moving = number != 0;
    if (key == "jogging") motor.jogging = number != 0;
    if (key == "powered") motor.powered = number != 0;
    if (key == "steps") motor.stepCount = static_cast<int>(number);
    if (key == "prescale") motor.prescale = static_cast<int>(number);
    if (key == "rate") motor.rate = static_cast<int>(number);
    if (key == "second-rate") motor.secondRate = static_cast<int>(number);
    if (key == "positive") motor.directionPositive = number != 0;
    if (key == "bytes") motor.bytes = CommaList(value);
    if (key == "command") motor.commands.push_back(Unescape(value));
  }
  return motor;
}

std::vector<std::string> RemoteSimulator::Lines() const {
  std::vector<std::string> lines;
  for (kelsim::LoggedLine& line : Log()) lines.push_back(std::move(line.text));
  return lines;
}

// Each log line is `<ms since the simulator started> "<text with C escapes>"`.
std::vector<kelsim::LoggedLine> RemoteSimulator::Log() const {
  const std::string log = ReadWholeFile(EnvironmentValue("KEL900_SIM_LOG"));
  std::vector<kelsim::LoggedLine> lines;
  std::istringstream in(log.size() > logMark_ ? log.substr(logMark_) : "");
  for (std::string line; std::getline(in, line);) {
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    if (open == std::string::npos || close == open) continue;
    const std::chrono::milliseconds ms(std::atoll(line.substr(0, open).c_str()));
    lines.push_back({std::chrono::steady_clock::time_point(ms),
                     Unescape(line.substr(open + 1, close - open - 1))});
  }
  return lines;
}

}  // namespace kel::testing
