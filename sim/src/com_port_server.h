// SPDX-License-Identifier: MIT
// The server's side of a Telnet connection with the COM-PORT option (RFC 2217), as a device server
// speaks it: it agrees to COM-PORT-OPTION, BINARY and SUPPRESS-GO-AHEAD, refuses every other
// option, answers each COM-PORT request (its code + 100, the value it now has) and takes the data
// out of the stream. It tells the modem lines (NOTIFY-MODEMSTATE) once COM-PORT is agreed, when
// they change, and when the client polls them; the controller's cable ties DSR and CD to our DTR
// and CTS to our RTS, RI is never on. Bytes only: the TCP server feeds it what it receives and
// sends what it gives.
#pragma once

#include <cstdint>
#include <string>

namespace kelsim {

class ComPortServer {
 public:
  // Takes received bytes; returns the data in them (IAC IAC as one 0xFF, commands removed) and
  // appends to `answers` what goes back to the client.
  std::string Receive(const char* bytes, size_t length, std::string* answers);
  // Data for the client, with each 0xFF doubled.
  static std::string Escape(const std::string& data);

  int BaudRate() const { return baudRate_; }
  int DataSize() const { return dataSize_; }
  int Parity() const { return parity_; }  // 1 none, 2 odd, 3 even, 4 mark, 5 space
  int StopSize() const { return stopSize_; }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  int Purges() const { return purges_; }

 private:
  void Negotiate(unsigned char verb, unsigned char option, std::string* answers);
  void Request(std::string* answers);
  // CD, RI, DSR, CTS in bits 7..4; `changed` the delta bits 3..0 (RI's trailing edge never).
  uint8_t ModemState() const;
  void NotifyModemState(uint8_t changed, std::string* answers) const;

  enum class State { Data, Command, Option, Sub, SubCommand };
  State state_ = State::Data;
  unsigned char verb_ = 0;
  std::string sub_;       // the subnegotiation so far (the option byte first)
  bool afterCr_ = false;  // NVT: a NUL after CR is padding while the client sends in text mode
  // The options each side has on (ours: WILL; the client's: DO from us), so that an agreement
  // is answered once (RFC 1143's rule against loops).
  bool ours_[256] = {};
  bool theirs_[256] = {};

  int baudRate_ = 9600;
  int dataSize_ = 8;
  int parity_ = 1;
  int stopSize_ = 1;
  int flow_ = 1;  // SET-CONTROL 1: none, 2: XON/XOFF, 3: hardware
  bool dtr_ = true, rts_ = true, breakOn_ = false;
  int purges_ = 0;
  uint8_t lineStateMask_ = 0, modemStateMask_ = 255;
};

}  // namespace kelsim
