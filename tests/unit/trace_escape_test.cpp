// SPDX-License-Identifier: MIT
// The line trace's JSON string escaping: every byte the controller may send stays readable and the
// line stays valid JSON, also when the line buffer runs out.
#include <gtest/gtest.h>

#include <string>

#include "link/trace.h"

namespace kel::link {
namespace {

std::string Escaped(const std::string& bytes, size_t size = 256) {
  std::string out(size, 'z');
  const size_t used = AppendJsonEscaped(out.data(), size, 0, bytes.data(), bytes.size());
  EXPECT_EQ(out[used], '\0');
  return out.substr(0, used);
}

TEST(TraceEscaping, EscapesQuotesBackslashesAndEveryByteOutsidePrintableAscii) {
  const struct {
    std::string bytes;
    std::string escaped;
  } cases[] = {
      {"\r\nA=37\r\n>", R"(\r\nA=37\r\n>)"},
      {"say \"hi\" \\", R"(say \"hi\" \\)"},
      {std::string("\0\a\t\x7f\xff", 5), R"(\u0000\u0007\t\u007f\u00ff)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Escaped(c.bytes), c.escaped);
}

TEST(TraceEscaping, StopsBeforeAnEscapeThatDoesNotFit) {
  EXPECT_EQ(Escaped("ab\x01", 6), "ab");  // "\u0001" needs six more and the NUL
  EXPECT_EQ(Escaped("abc", 3), "ab");
}

}  // namespace
}  // namespace kel::link
