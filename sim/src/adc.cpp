// SPDX-License-Identifier: MIT
#include "adc.h"

#include <algorithm>
#include <utility>

namespace kelsim {
namespace {
int Clamp12(int v) { return std::clamp(v, 0, 4095); }
bool ValidChannel(int channel) { return channel >= 0 && channel < Adc::kChannels; }
}  // namespace

void Adc::SetConstant(int channel, int value12) {
  if (!ValidChannel(channel)) return;
  constant_[channel] = Clamp12(value12);
  waveform_[channel] = nullptr;
}

void Adc::SetWaveform(int channel, Waveform f) {
  if (ValidChannel(channel)) waveform_[channel] = std::move(f);
}

int Adc::Sample(int channel, double seconds) const {
  if (!ValidChannel(channel)) return 0;
  return waveform_[channel] ? Clamp12(waveform_[channel](seconds)) : constant_[channel];
}

void Adc::WriteControl(int controlByte, double seconds) {
  if (held_) return;
  const int b = controlByte & 0xFF;
  pending_ = true;
  twelveBit_ = (b & 12) == 12;
  value12_ = Sample(b >> 4, seconds);
  readIndex_ = 0;
}

int Adc::ByteAt(int index) const {
  if (held_ || !pending_) return 0;
  if (index == 0) return value12_ >> 4;
  if (twelveBit_) {
    if (index == 1) return value12_ >> 4;
    if (index == 2) return (value12_ & 15) << 4;
  } else {
    const int v10 = value12_ >> 2;
    if (index == 1) return v10 >> 2;
    if (index == 2) return (v10 & 3) << 6;
  }
  return 0;
}

int Adc::PeekByte() const { return ByteAt(readIndex_); }

int Adc::ReadByte() {
  const int value = ByteAt(readIndex_);
  if (readIndex_ < 3) ++readIndex_;
  return value;
}

void Adc::SetHeldInReset(bool held) {
  held_ = held;
  if (held) pending_ = false;
}

}  // namespace kelsim
