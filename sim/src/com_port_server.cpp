// SPDX-License-Identifier: MIT
#include "com_port_server.h"

namespace kelsim {
namespace {

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                        kSe = 240;
constexpr unsigned char kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
constexpr unsigned char kAnswerOffset = 100;
enum : unsigned char {
  kSignature = 0,
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};

bool Agreed(unsigned char option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

void AppendCommand(std::string* out, unsigned char verb, unsigned char option) {
  out->push_back(static_cast<char>(kIac));
  out->push_back(static_cast<char>(verb));
  out->push_back(static_cast<char>(option));
}

constexpr uint8_t kCd = 0x80, kDsr = 0x20, kCts = 0x10, kDeltaCd = 0x08, kDeltaDsr = 0x02,
                  kDeltaCts = 0x01;
constexpr uint8_t kTransmitterEmpty = 0x60;  // holding and shift registers: nothing waits to go

}  // namespace

namespace {

void AppendSubnegotiation(std::string* out, unsigned char code, const std::string& value) {
  std::string sub{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                  static_cast<char>(code + kAnswerOffset)};
  sub += ComPortServer::Escape(value);
  sub.push_back(static_cast<char>(kIac));
  sub.push_back(static_cast<char>(kSe));
  out->append(sub);
}

}  // namespace

uint8_t ComPortServer::ModemState() const {
  return static_cast<uint8_t>((dtr_ ? kCd | kDsr : 0) | (rts_ ? kCts : 0));
}

void ComPortServer::NotifyModemState(uint8_t changed, std::string* answers) const {
  const uint8_t state = static_cast<uint8_t>((ModemState() | changed) & modemStateMask_);
  AppendSubnegotiation(answers, kNotifyModemState, std::string(1, static_cast<char>(state)));
}

std::string ComPortServer::Escape(const std::string& data) {
  std::string out;
  out.reserve(data.size());
  for (const char c : data) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == kIac) out.push_back(c);
  }
  return out;
}

std::string ComPortServer::Receive(const char* bytes, size_t length, std::string* answers) {
  std::string data;
  for (size_t i = 0; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    switch (state_) {
      case State::Data:
        if (b == kIac) {
          state_ = State::Command;
        } else if (!(b == 0 && afterCr_ && !theirs_[kBinary])) {
          data.push_back(static_cast<char>(b));
        }
        afterCr_ = b == '\r';
        break;
      case State::Command:
        state_ = State::Data;
        if (b == kIac) {
          data.push_back(static_cast<char>(kIac));
          afterCr_ = false;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          state_ = State::Option;
        } else if (b == kSb) {
          sub_.clear();
          state_ = State::Sub;
        }  // NOP, GA and the other commands mean nothing on a serial line
        break;
      case State::Option:
        Negotiate(verb_, b, answers);
        state_ = State::Data;
        break;
      case State::Sub:
        if (b == kIac) {
          state_ = State::SubCommand;
        } else {
          sub_.push_back(static_cast<char>(b));
        }
        break;
      case State::SubCommand:
        if (b == kIac) {
          sub_.push_back(static_cast<char>(kIac));
          state_ = State::Sub;
        } else {
          if (b == kSe) Request(answers);
          state_ = State::Data;  // IAC SE ends it; anything else drops a malformed one
        }
        break;
    }
  }
  return data;
}

void ComPortServer::Negotiate(unsigned char verb, unsigned char option, std::string* answers) {
  switch (verb) {
    case kWill:  // the client offers to use the option
      if (!theirs_[option]) {
        theirs_[option] = Agreed(option);
        AppendCommand(answers, Agreed(option) ? kDo : kDont, option);
        // As a device server does: the lines as they are, once the client speaks COM-PORT.
        if (option == kComPort) NotifyModemState(0, answers);
      }
      break;
    case kWont:
      if (theirs_[option]) {
        theirs_[option] = false;
        AppendCommand(answers, kDont, option);
      }
      break;
    case kDo:  // the client asks us to use it
      if (!ours_[option]) {
        ours_[option] = Agreed(option) && option != kComPort;  // the client is the COM-PORT one
        AppendCommand(answers, ours_[option] ? kWill : kWont, option);
      }
      break;
    case kDont:
      if (ours_[option]) {
        ours_[option] = false;
        AppendCommand(answers, kWont, option);
      }
      break;
  }
}

void ComPortServer::Request(std::string* answers) {
  if (sub_.size() < 2 || static_cast<unsigned char>(sub_[0]) != kComPort) return;
  const auto code = static_cast<unsigned char>(sub_[1]);
  std::string value = sub_.substr(2);
  const auto byte = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
  const uint8_t linesBefore = ModemState();
  switch (code) {
    case kSignature:
      value = "kel900-sim";
      break;
    case kSetBaudRate:
      if (value.size() == 4) {
        uint32_t rate = 0;
        for (const char c : value) rate = (rate << 8) | static_cast<unsigned char>(c);
        if (rate != 0) baudRate_ = static_cast<int>(rate);  // 0 asks for the rate
      }
      value.clear();
      for (int shift = 24; shift >= 0; shift -= 8) {
        value.push_back(static_cast<char>((static_cast<uint32_t>(baudRate_) >> shift) & 0xFF));
      }
      break;
    case kSetDataSize:
      if (byte >= 5 && byte <= 8) dataSize_ = byte;
      value = std::string(1, static_cast<char>(dataSize_));
      break;
    case kSetParity:
      if (byte >= 1 && byte <= 5) parity_ = byte;
      value = std::string(1, static_cast<char>(parity_));
      break;
    case kSetStopSize:
      if (byte >= 1 && byte <= 3) stopSize_ = byte;
      value = std::string(1, static_cast<char>(stopSize_));
      break;
    case kSetControl: {
      unsigned char now = byte;
      if (byte == 0 || (byte >= 1 && byte <= 3)) {
        if (byte != 0) flow_ = byte;
        now = static_cast<unsigned char>(flow_);
      } else if (byte == 4 || byte == 5 || byte == 6) {
        if (byte != 4) breakOn_ = byte == 5;
        now = breakOn_ ? 5 : 6;
      } else if (byte == 7 || byte == 8 || byte == 9) {
        if (byte != 7) dtr_ = byte == 8;
        now = dtr_ ? 8 : 9;
      } else if (byte == 10 || byte == 11 || byte == 12) {
        if (byte != 10) rts_ = byte == 11;
        now = rts_ ? 11 : 12;
      }
      value = std::string(1, static_cast<char>(now));
      break;
    }
    case kNotifyLineState:  // a poll
      value = std::string(1, static_cast<char>(kTransmitterEmpty & lineStateMask_));
      break;
    case kNotifyModemState:  // a poll
      value = std::string(1, static_cast<char>(ModemState() & modemStateMask_));
      break;
    case kSetLineStateMask:
      lineStateMask_ = byte;
      break;
    case kSetModemStateMask:
      modemStateMask_ = byte;
      break;
    case kPurgeData:
      ++purges_;
      break;
    default:
      break;  // flow-control suspend and resume, and any later code: acknowledged as sent
  }
  AppendSubnegotiation(answers, code, value);
  // DTR or RTS switched: the lines tied to them change too.
  const uint8_t changedLines = linesBefore ^ ModemState();
  if (changedLines != 0) {
    NotifyModemState(static_cast<uint8_t>(((changedLines & kCd) ? kDeltaCd : 0) |
                                          ((changedLines & kDsr) ? kDeltaDsr : 0) |
                                          ((changedLines & kCts) ? kDeltaCts : 0)),
                     answers);
  }
}

}  // namespace kelsim
