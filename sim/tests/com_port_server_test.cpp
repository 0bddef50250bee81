// SPDX-License-Identifier: MIT
// The RFC 2217 server side: option agreement, request answers and the data taken out of the
// Telnet stream, byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "com_port_server.h"

namespace kelsim {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

struct Exchange {
  const char* name;
  std::string in;
  std::string data;     // what reaches the controller
  std::string answers;  // what goes back
};

class ComPortExchange : public ::testing::TestWithParam<Exchange> {};

TEST_P(ComPortExchange, AnswersAndData) {
  ComPortServer server;
  std::string answers;
  // Fed one byte at a time: a request split across reads must come out the same.
  std::string data;
  for (const char c : GetParam().in) data += server.Receive(&c, 1, &answers);
  EXPECT_EQ(data, GetParam().data);
  EXPECT_EQ(answers, GetParam().answers);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ComPortExchange,
    ::testing::Values(
        Exchange{"PlainData", "PRA\r", "PRA\r", ""},
        Exchange{"DoubledIacIsOneDataByte", Bytes({'a', IAC, IAC, 'b'}), Bytes({'a', IAC, 'b'}),
                 ""},
        // Once COM-PORT is agreed, the modem lines as they are: CD, DSR (DTR on) and CTS (RTS on).
        Exchange{"ComPortBinaryAndSgaAgreedOnce",
                 Bytes({IAC, WILL, 44, IAC, WILL, 0, IAC, DO, 0, IAC, DO, 3, IAC, WILL, 44}), "",
                 Bytes({IAC, DO, 44, IAC, SB, 44, 107, 0xB0, IAC, SE, IAC, DO, 0, IAC, WILL, 0, IAC,
                        WILL, 3})},
        // Polls for the modem and the line state are answered with the state.
        Exchange{"ModemAndLineStatePolled",
                 Bytes({IAC, SB, 44, 7, IAC, SE, IAC, SB, 44, 6, IAC, SE}), "",
                 Bytes({IAC, SB, 44, 107, 0xB0, IAC, SE, IAC, SB, 44, 106, 0, IAC, SE})},
        Exchange{"OtherOptionsRefused", Bytes({IAC, DO, 1, IAC, WILL, 24, IAC, DO, 44}), "",
                 Bytes({IAC, WONT, 1, IAC, DONT, 24, IAC, WONT, 44})},
        Exchange{"OffOnlyAnsweredWhenOn", Bytes({IAC, WONT, 5, IAC, WILL, 0, IAC, WONT, 0}), "",
                 Bytes({IAC, DO, 0, IAC, DONT, 0})},
        Exchange{"SetBaudRateAnswered", Bytes({IAC, SB, 44, 1, 0, 0, 0x4B, 0, IAC, SE, 'x'}), "x",
                 Bytes({IAC, SB, 44, 101, 0, 0, 0x4B, 0, IAC, SE})},
        Exchange{"BaudRateZeroAsksForTheRate", Bytes({IAC, SB, 44, 1, 0, 0, 0, 0, IAC, SE}), "",
                 Bytes({IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE})},
        // DTR off: DSR and CD go with it, told with their delta bits.
        Exchange{"ControlDtrAndDataSize",
                 Bytes({IAC, SB, 44, 5, 9, IAC, SE, IAC, SB, 44, 2, 7, IAC, SE}), "",
                 Bytes({IAC,  SB,  44, 105, 9,  IAC, SE,  IAC, SB,  44, 107,
                        0x1A, IAC, SE, IAC, SB, 44,  102, 7,   IAC, SE})},
        Exchange{"IacInsideARequestValue", Bytes({IAC, SB, 44, 12, IAC, IAC, IAC, SE}), "",
                 Bytes({IAC, SB, 44, 112, IAC, IAC, IAC, SE})},
        Exchange{"NulAfterCrIsPaddingInTextMode", Bytes({'A', '\r', 0, 'B'}), "A\rB", ""},
        Exchange{"NulAfterCrIsDataInBinaryMode", Bytes({IAC, WILL, 0, '\r', 0}),
                 std::string("\r\0", 2), Bytes({IAC, DO, 0})},
        Exchange{"NopIgnored", Bytes({'a', IAC, 241, 'b'}), "ab", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComPortServer, KeepsTheLineSettingsAndEscapesOutput) {
  ComPortServer server;
  std::string answers;
  const std::string in = Bytes({IAC, SB,  44, 1,  0, 1, 0xC2, 0,  IAC, SE, IAC, SB, 44, 3,   3, IAC,
                                SE,  IAC, SB, 44, 4, 2, IAC,  SE, IAC, SB, 44,  5,  12, IAC, SE});
  server.Receive(in.data(), in.size(), &answers);
  EXPECT_EQ(server.BaudRate(), 115200);
  EXPECT_EQ(server.Parity(), 3);
  EXPECT_EQ(server.StopSize(), 2);
  EXPECT_FALSE(server.Rts());
  EXPECT_TRUE(server.Dtr());
  EXPECT_EQ(ComPortServer::Escape(Bytes({'>', IAC, 0})), Bytes({'>', IAC, IAC, 0}));
}

}  // namespace
}  // namespace kelsim
