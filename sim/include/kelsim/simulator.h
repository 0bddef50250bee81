// SPDX-License-Identifier: MIT
// kelsim: a model of the KEL900-X controller and the devices behind it (ADC on SPI, KELNET
// addressing on port A, the motor control chip on ports B and C), served on a Linux
// pseudo-terminal. Tests use it in-process; the kel900-sim program serves it standalone.
//
// Every method is thread-safe: tests call them from their own thread while the server thread
// answers the library. All model state sits behind one mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelsim {

struct LoggedLine {
  std::chrono::steady_clock::time_point at;  // when the line's CR (or the lone '@') arrived
  std::string text;                          // without its CR; the empty line is ""
};

// One scripted reply. Scripted replies pass through the same fault knobs (delay, chunking, noise,
// overlong) as the model's own replies. A scripted reply other than Model() is not executed by the
// model: "ScriptNext(Reply::Error('5'))" for "PWA3" leaves port A alone.
struct Reply {
  enum class Kind { Bytes, Silence, Model };

  static Reply Bytes(std::string raw);
  static Reply Silence();
  static Reply Model();                      // answer (and execute) as the model would
  static Reply Error(char code);             // "\r\n?<code>\r\n>"
  static Reply Value(char port, int value);  // "\r\n<port>=<value>\r\n>"
  static Reply Prompt();                     // "\r\n>"

  Kind kind = Kind::Model;
  std::string bytes;  // for Kind::Bytes
};

// The module selection decoded from the last port A write in KELNET mode.
struct KelnetSelection {
  int address;    // b & 31
  int ic;         // (b >> 5) & 3
  int broadcast;  // b >> 7
  bool valid;     // false until a port A write has been made in KELNET mode
};

// The chip's view of one motor.
struct MotorState {
  long long chipPosition;  // where the motor really is; 0 = home
  bool moving, jogging, powered;
  int stepCount, prescale, rate, secondRate;  // last N, F, R, S values
  bool directionPositive;
  std::vector<std::string> commands;  // completed command texts, in order (without the CR)
  std::vector<int> bytes;             // every byte taken (port B bits 0-6), in order
};

class Simulator {
 public:
  Simulator();
  ~Simulator();  // stops the server, closes the pty and removes the link
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens a pty (slave in raw mode) and starts the server thread. With a link path, a symlink
  // there points to the slave (an old symlink is replaced; any other file makes Start fail).
  // False when already running, when the pty or the link cannot be made, and on systems without
  // ptys (Windows: StartTcp serves there).
  bool Start(const std::string& linkPath = "");
  // Serves TCP instead, one client at a time on host:port (port 0: a free one), as raw bytes or as
  // an RFC 2217 device server; host is a numeric address or a name. DevicePath() is then the port
  // name for KEL900_COM<n> (socket://host:port, rfc2217://host:port), SlavePath() host:port;
  // HangUp closes the client and refuses connections until Reconnect. False with `error` set
  // when it cannot listen.
  bool StartTcp(const std::string& host, int port, bool rfc2217, std::string* error);
  // The speed the host's line is set to in bit/s: the pty's, an RFC 2217 client's SET-BAUDRATE,
  // 9600 on a raw TCP port; 0 when unknown.
  int LineRate() const;
  // Line time: on a pty, the bytes go both ways no faster than LineRate() carries them, 10 bits a
  // byte, so that a line is heard once its last byte would have arrived and a reply reaches the
  // host a byte time per byte. Off at construction; kept across Start, Stop and Reconnect. A TCP
  // server ignores it.
  void SetLineTime(bool on);
  void Stop();  // idempotent; removes the link if it still points to our slave
  bool Running() const;
  std::string SlavePath() const;   // /dev/pts/N
  std::string DevicePath() const;  // the link path if given, else SlavePath()
  // Both act only while running. After HangUp, SlavePath() still names the old slave.
  void HangUp();     // closes the master: the device is unplugged
  bool Reconnect();  // a new pty, link re-pointed; model state and log kept

  // Log of received lines.
  // The log keeps the newest kLoggedLines lines and RawReceived() the newest kRawBytes bytes: a
  // simulator serving for days, or a client flooding it, holds no more. What was dropped is
  // counted (since the last ClearLog).
  static constexpr size_t kLoggedLines = size_t{1} << 18;  // 10 s of the fastest polling
  static constexpr size_t kRawBytes = size_t{1} << 20;
  std::vector<std::string> Lines() const;
  std::vector<LoggedLine> Log() const;
  void ClearLog();  // also clears RawReceived()
  // Blocks until at least `count` lines have been logged since the last ClearLog.
  bool WaitForLines(size_t count, std::chrono::milliseconds timeout) const;
  std::string RawReceived() const;  // the bytes received, as received
  size_t DroppedLines() const;      // logged, then dropped for the bound
  size_t DroppedRawBytes() const;
  // Called on the server thread for each line, after it is logged (not under the model lock).
  // It may call the getters and knobs, but not Stop, HangUp or Reconnect.
  void SetLineObserver(std::function<void(const LoggedLine&)> observer);

  // Faults. Silenced lines are logged but neither executed nor answered.
  void SetSilent(bool on);
  void SilenceNextLines(int n);
  void SetReplyDelay(std::chrono::milliseconds d);
  void SetChunking(size_t chunkBytes, std::chrono::milliseconds gap);  // 0 bytes = off
  void SetNoise(std::string bytesBeforeEachReply);
  void SetOverlong(size_t fillerChars);  // 'x' characters inserted before the final '>'
  void ScriptNext(Reply r);              // queued: each answers the next line, in order
  // Each following line that std::regex_match-es `regex` takes the next of `replies`; the script
  // is dropped once they are used up. ScriptNext replies come first, then scripts in the order
  // they were added. Throws std::regex_error for a bad pattern.
  void ScriptMatching(const std::string& regex, std::vector<Reply> replies);
  void ClearScripts();
  // Asked first for every received line (on the server thread, under the model lock: it must not
  // call the simulator); the fault knobs and scripts decide only for a line it answers with
  // nothing. --replay answers from a trace this way.
  void SetReplySource(std::function<std::optional<Reply>(const std::string& line)> source);

  // Model: ports.
  int PortLatch(char port) const;
  int PortDirection(char port) const;
  int ReadPort(char port) const;  // what "PR<port>" would answer now (S: not consumed)
  // External inputs of A and D; of B and C only the bits the motor chip does not drive.
  void SetPortInputs(char port, int value);
  // ADC.
  void SetAdcChannel(int channel, int value12);  // channel 0..15; value clamped to 0..4095
  // The value at `seconds` since construction, sampled when the control byte arrives.
  void SetAdcWaveform(int channel, std::function<int(double seconds)> f);
  // SPI special configuration and KELNET.
  std::vector<int> PcsaValues() const;
  KelnetSelection Kelnet() const;
  std::vector<int> KelnetWrites() const;  // port A bytes written in KELNET mode
  int BaudRate() const;                   // the controller's rate; 9600 at power-on
  // Motor chip.
  MotorState Motor(int m) const;
  int TriggerMask() const;  // bit i set: motor i's trigger disabled (moves paused); 0 at power-on
  void SetMotorChipPosition(int m, long long pos);
  // The controller as at power-on again (ports, converter, KELNET, motor chip, rate); the faults,
  // scripts and log stay.
  void PowerOn();
  void SetTimeScale(double s);          // motion runs s times faster; s must be > 0
  void SetChipNeverReady(bool);         // the ready flag stays 0; no byte is taken
  void SetChipNeverAcknowledges(bool);  // ready stays 1 through a strobe; the byte is not taken
  void SetChipSlowAcknowledge(std::chrono::milliseconds d);  // ready rises d after the release

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelsim
