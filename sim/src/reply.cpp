// SPDX-License-Identifier: MIT
#include <utility>

#include "kelsim/simulator.h"
#include "reply_text.h"

namespace kelsim {

Reply Reply::Bytes(std::string raw) { return Reply{Kind::Bytes, std::move(raw)}; }
Reply Reply::Silence() { return Reply{Kind::Silence, {}}; }
Reply Reply::Model() { return Reply{Kind::Model, {}}; }
Reply Reply::Error(char code) { return Bytes(ErrorText(code)); }
Reply Reply::Value(char port, int value) { return Bytes(ValueText(port, value)); }
Reply Reply::Prompt() { return Bytes(PromptText()); }

}  // namespace kelsim
