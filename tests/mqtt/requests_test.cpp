// SPDX-License-Identifier: MIT
// The request rules that need no broker: where answers may go, what counts as an answer, and what
// get/command takes.
#include <gtest/gtest.h>

#include <variant>

#include "requests.h"

namespace mqtt_gateway {
namespace {

TEST(ResponseTopic, OnlyOurRepliesOrTopicsOutsideEveryGatewayAndTheDiscoveryPrefix) {
  const struct {
    const char* topic;
    bool allowed;
  } cases[] = {
      {"replies/me/1", true},
      {"kel900", true},  // a one-level topic is no gateway's
      {"kel900x/A/set/porta", true},
      {"kel900/A/reply/get/porta", true},
      {"kel900/A/reply", false},  // the folder itself is no answer topic
      {"kel900/B/reply/get/porta", false},
      {"kel900/B/set/porta", false},
      {"kel900/A/set/porta", false},
      {"kel900/A/get/command", false},
      {"kel900/B/status", false},
      {"kel900//set/porta", false},
      {"ha/switch/kel900_A/porta_output_0/config", false},
      {"ha", false},
      {"hax/y", true},
      {"replies/+/1", false},
      {"replies/#", false},
      {"$SYS/broker", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResponseTopicAllowed(c.topic, "kel900/A/", "ha"), c.allowed) << c.topic;
  EXPECT_TRUE(ResponseTopicAllowed("ha/x", "kel900/A/", ""));
  // Home Assistant's default prefix is kept whatever the gateway's own.
  EXPECT_FALSE(ResponseTopicAllowed("homeassistant/switch/x/config", "kel900/A/", ""));
  EXPECT_FALSE(ResponseTopicAllowed("homeassistant/switch/x/config", "kel900/A/", "ha"));
  EXPECT_TRUE(ResponseTopicAllowed("homeassistantx/y", "kel900/A/", ""));
}

TEST(ResponseTopic, AnAnswerIsAJsonObjectWithOk) {
  EXPECT_TRUE(LooksLikeAnswer(R"({"ok":true,"value":77,"code":-1,"message":""})"));
  EXPECT_TRUE(LooksLikeAnswer(" {\"ok\":false}\n"));
  EXPECT_FALSE(LooksLikeAnswer(R"({"value":77})"));
  EXPECT_FALSE(LooksLikeAnswer("77"));
  EXPECT_FALSE(LooksLikeAnswer("{\"ok\":"));
  EXPECT_FALSE(LooksLikeAnswer(R"(["ok"])"));
}

TEST(GetCommand, TakesPortReadsOnly) {
  for (const char* read : {"PRA", "prb", "PrC", " PRD\n", "PRS"}) {
    const Parsed parsed = ParseRequest("get/command", read);
    ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << read;
    EXPECT_EQ(std::get<Request>(parsed).operation, Operation::kRawCommand);
  }
  for (const char* other : {"PCA255", "PWA99", "B1200", "PRE", "PR", "PRAA", "PRA\rPWA1", ""}) {
    const Parsed parsed = ParseRequest("get/command", other);
    ASSERT_TRUE(std::holds_alternative<Refusal>(parsed)) << other;
    EXPECT_EQ(std::get<Refusal>(parsed).field, "command");
  }
  EXPECT_TRUE(std::holds_alternative<Request>(ParseRequest("set/command", "PWA99")));
}

}  // namespace
}  // namespace mqtt_gateway
