// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "transport/kinds.h"
#include "transport/port_name.h"

namespace kel::transport {
namespace {

struct NameCase {
  const char* text;
  PortKind kind;
  const char* host;
  uint16_t tcpPort;
};

class PortNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNames, NameTheirKindHostAndPort) {
  PortName name;
  const char* reason = nullptr;
  ASSERT_TRUE(ParsePortName(GetParam().text, &name, &reason)) << reason;
  EXPECT_EQ(name.kind, GetParam().kind);
  EXPECT_STREQ(name.host, GetParam().host);
  EXPECT_EQ(name.tcpPort, GetParam().tcpPort);
  // The scheme's one row gives the kind's operations with it.
  const Kind* operations = GetParam().kind == PortKind::RawTcp    ? &kRawTcp
                           : GetParam().kind == PortKind::Rfc2217 ? &kRfc2217
                           : GetParam().kind == PortKind::Loop    ? &kLoop
                                                                  : &kSerialDevice;
  EXPECT_EQ(name.operations, operations);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PortNames,
    ::testing::Values(NameCase{"/dev/ttyUSB0", PortKind::SerialDevice, "", 0},
                      NameCase{"\\\\.\\COM12", PortKind::SerialDevice, "", 0},
                      NameCase{"socket://127.0.0.1:4001", PortKind::RawTcp, "127.0.0.1", 4001},
                      NameCase{"SOCKET://device-server.lab_1:65535", PortKind::RawTcp,
                               "device-server.lab_1", 65535},
                      NameCase{"rfc2217://[::1]:2217", PortKind::Rfc2217, "::1", 2217},
                      NameCase{"rfc2217://localhost:1", PortKind::Rfc2217, "localhost", 1},
                      NameCase{"loop://", PortKind::Loop, "", 0},
                      NameCase{"LOOP://", PortKind::Loop, "", 0}),
    [](const auto& info) { return "n" + std::to_string(info.index); });

class MalformedPortNames : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedPortNames, AreRefusedWithAReason) {
  PortName name;
  const char* reason = nullptr;
  EXPECT_FALSE(ParsePortName(GetParam(), &name, &reason));
  ASSERT_NE(reason, nullptr);
  EXPECT_GT(std::strlen(reason), 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, MalformedPortNames,
                         ::testing::Values("socket://", "socket://host",
                                           "socket://host:", "socket://host:0",
                                           "socket://host:65536", "socket://host:123456",
                                           "socket://host:12x", "socket://host:12/",
                                           "socket://ho st:1", "socket://[::1:1", "socket://[]:1",
                                           "rfc2217://:1", "ftp://host:1", "socket://`id`:1",
                                           "loop://x", "loop://host:1"),
                         [](const auto& info) { return "n" + std::to_string(info.index); });

}  // namespace
}  // namespace kel::transport
