// SPDX-License-Identifier: MIT
// Fuzzes what a broker may hand kel900-mqtt: a topic below kel900/<id>/ and any payload bytes.
// Input: the path up to the first newline, the payload after it. Checks that parsing never throws,
// that a refusal names its field, that requests keep their fields in range, and that every answer
// is JSON that reads back (controller texts and topics with invalid UTF-8 included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "requests.h"

using namespace mqtt_gateway;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckAnswerReadsBack(const Answer& answer) {
  const std::string text = Dump(ToJson(answer));
  const json back = json::parse(text, nullptr, false);
  Check(!back.is_discarded() && back.is_object() && back.contains("ok") && back.contains("code"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view path = input.substr(0, newline);
  const std::string_view payload =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const Parsed parsed = ParseRequest(path, payload);
  if (const auto* refusal = std::get_if<Refusal>(&parsed)) {
    Check(!refusal->field.empty() && refusal->message.rfind(refusal->field + ":", 0) == 0);
    CheckAnswerReadsBack(AnswerFor(*refusal));
    return 0;
  }
  const Request& request = std::get<Request>(parsed);
  Check(request.index >= 0 && request.index < kAnalogChannels);
  Check(request.channels.size() <= static_cast<size_t>(kAnalogChannels));
  for (const int channel : request.channels) Check(channel >= 0 && channel < kAnalogChannels);
  Check(request.text.find('\0') == std::string::npos);
  // An answer that echoes the request's text (as a raw command's reply might) still reads back.
  CheckAnswerReadsBack(Answer{.ok = true, .value = request.text, .message = request.text});
  return 0;
}
