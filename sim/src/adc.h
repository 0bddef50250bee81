// SPDX-License-Identifier: MIT
// The analog-to-digital converter on the SPI port: 16 channels of 12 bits. A control byte starts
// a conversion of one channel; the following reads return the result bytes in a fixed order.
#pragma once

#include <array>
#include <functional>

namespace kelsim {

class Adc {
 public:
  static constexpr int kChannels = 16;
  using Waveform = std::function<int(double seconds)>;

  void SetConstant(int channel, int value12);
  void SetWaveform(int channel, Waveform f);

  // "PWS<b>": channel = b >> 4, 12-bit mode when (b & 12) == 12; samples the channel at once.
  void WriteControl(int controlByte, double seconds);
  // "PRS": 8-bit value, high byte, low byte, then 0 until the next control byte.
  int ReadByte();
  int PeekByte() const;  // what ReadByte would return, without moving on
  // Port C bit 6 driven high holds the converter in reset: reads give 0 and any pending
  // conversion is forgotten.
  void SetHeldInReset(bool held);

  int Sample(int channel, double seconds) const;  // 0..4095

 private:
  int ByteAt(int index) const;

  std::array<int, kChannels> constant_{};
  std::array<Waveform, kChannels> waveform_{};
  bool held_ = false;
  bool pending_ = false;
  bool twelveBit_ = false;
  int value12_ = 0;
  int readIndex_ = 0;
};

}  // namespace kelsim
