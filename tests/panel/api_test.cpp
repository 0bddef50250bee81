// SPDX-License-Identifier: MIT
// The panel's JSON API against the simulator: refused inputs never reach the library, accepted
// ones reach the controller as the right lines, and the worker keeps requests ahead of polling.
#include <future>

#include "panel_fixture.h"

namespace panel_test {
namespace {

// One bad request and the blame it must earn. The row's name becomes part of the test's name, so
// it has to be unique and made of letters and digits.
struct RefusedInput {
  const char* name;
  const char* path;
  const char* body;
  // Empty in the last two rows, where the body as a whole is unusable and no single field is at
  // fault.
  const char* field;  // the field the error names
};

// Where a body has several fields, one is wrong and the rest are acceptable, so the error can name
// just that one. Many values sit right at a limit: 256 is one past a byte, and 2147483648 is one
// past the largest signed 32-bit number. 18446744073709551615 is the largest unsigned 64-bit
// number, which would turn into -1 if it were narrowed to a signed one before the range check.
const RefusedInput kRefusedInputs[] = {
    {"CommandTooLong", "/api/command",
     R"({"line": "PWA1_______________________________________________________________"})", "line"},
    {"CommandWithCarriageReturn", "/api/command", "{\"line\": \"PWA1\\rPWA2\"}", "line"},
    {"CommandNotText", "/api/command", R"({"line": 5})", "line"},
    {"CommandMissing", "/api/command", R"({})", "line"},
    {"BaudNotStandard", "/api/baud", R"({"baud": 14400})", "baud"},
    {"AnalogResolution", "/api/analog/read", R"({"resolution": 9, "channel": 0})", "resolution"},
    {"AnalogChannelHigh", "/api/analog/read", R"({"resolution": 12, "channel": 16})", "channel"},
    {"AnalogChannelText", "/api/analog/read", R"({"resolution": 12, "channel": "3"})", "channel"},
    {"AnalogChannelFraction", "/api/analog/read", R"({"resolution": 12, "channel": 3.5})",
     "channel"},
    {"AnalogChannelsRepeated", "/api/analog/settings",
     R"({"resolution": 12, "channels": [1, 1], "intervalMs": 10, "running": true})", "channels"},
    {"AnalogIntervalNegative", "/api/analog/settings",
     R"({"resolution": 12, "channels": [1], "intervalMs": -1, "running": true})", "intervalMs"},
    {"AnalogRunningNotBoolean", "/api/analog/settings",
     R"({"resolution": 12, "channels": [1], "intervalMs": 10, "running": 1})", "running"},
    {"PortAWriteAboveByte", "/api/porta/write", R"({"value": 256})", "value"},
    {"PortAWriteNegative", "/api/porta/write", R"({"value": -1})", "value"},
    {"PortADirectionHuge", "/api/porta/direction", R"({"mask": 18446744073709551615})", "mask"},
    {"KelnetAddress", "/api/kelnet/address", R"({"address": 32, "ic": 1, "broadcast": false})",
     "address"},
    {"KelnetIcZero", "/api/kelnet/address", R"({"address": 0, "ic": 0, "broadcast": false})", "ic"},
    {"KelnetBroadcastNumber", "/api/kelnet/address", R"({"address": 0, "ic": 1, "broadcast": 1})",
     "broadcast"},
    {"MotorIndexFour", "/api/motors/4/go", "{}", "motor"},
    {"MotorIndexNegative", "/api/motors/-1/go", "{}", "motor"},
    {"MotorIndexName", "/api/motors/x/go", "{}", "motor"},
    {"MotorSpeedZero", "/api/motors/0/speed", R"({"speed": 0, "divisor": 0, "factor": 4})",
     "speed"},
    {"MotorSpeedText", "/api/motors/0/speed", R"({"speed": "fast", "divisor": 0, "factor": 4})",
     "speed"},
    {"MotorDivisor", "/api/motors/0/speed", R"({"speed": 100, "divisor": 256, "factor": 4})",
     "divisor"},
    {"MotorStepsBeyond32Bits", "/api/motors/1/steps", R"({"steps": 2147483648})", "steps"},
    {"MotorDirectionWord", "/api/motors/2/direction", R"({"direction": "up"})", "direction"},
    {"MotorTriggerIndex", "/api/motors/trigger", R"({"enables": [4]})", "enables"},
    {"ConnectNoPort", "/api/connect", R"({"port": "", "baud": 9600})", "port"},
    {"ConnectPortWithNewline", "/api/connect", "{\"port\": \"/dev/tty\\nX\", \"baud\": 9600}",
     "port"},
    {"ConnectBaudNotStandard", "/api/connect", R"({"port": "simulator", "baud": 1920})", "baud"},
    {"BodyNotJson", "/api/porta/write", "{value: 1", ""},
    {"BodyNotObject", "/api/porta/write", "[1]", ""},
};

// GoogleTest builds a new fixture object for each row, which is why the test can expect an empty
// line log and an empty transaction list.
class RefusedInputTest : public PanelFixture, public ::testing::WithParamInterface<RefusedInput> {};

// Checks a refusal from both ends: the reply must blame the right field, and neither the
// simulator's log nor the panel's own record may show a trace of the call.
TEST_P(RefusedInputTest, AnswersWithTheFieldAndSendsNothing) {
  const RefusedInput& input = GetParam();
  // The body goes out as text and not as a json value, since rows such as BodyNotJson could not be
  // built as one.
  const Reply reply = Post(input.path, std::string(input.body));
  EXPECT_EQ(reply.status, 400);
  // Has to stop the test here, because value() throws on anything but an object.
  ASSERT_TRUE(reply.body.is_object());
  EXPECT_FALSE(reply.body.value("error", "").empty());
  // The default makes a missing field read as "", so the body rows pass whether the reply leaves
  // the field out or sends it empty.
  EXPECT_EQ(reply.body.value("field", ""), input.field);
  // Nothing reached the library: no line at the controller and no transaction recorded.
  EXPECT_EQ(sim.Lines(), std::vector<std::string>{});
  // This also shows that reading the state is not itself recorded as a transaction.
  EXPECT_TRUE(Get("/api/state").body["transactions"].empty());
}

INSTANTIATE_TEST_SUITE_P(Api, RefusedInputTest, ::testing::ValuesIn(kRefusedInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// One good request and the lines it must cause. An empty list of lines means that the wire is not
// compared, not that silence is expected.
struct AcceptedCall {
  const char* name;
  const char* path;
  const char* body;
  std::vector<std::string> lines;  // what the controller receives
};

// Bodies are kept as raw text so that they reach the API exactly as written.
// KelnetAddressBroadcast is the row where one call puts two lines on the wire, the second of them
// empty.
const AcceptedCall kAcceptedCalls[] = {
    {"PortAWrite", "/api/porta/write", R"({"value": 5})", {"PWA5"}},
    {"PortADirection", "/api/porta/direction", R"({"mask": 15})", {"PCA15"}},
    {"KelnetAddressBroadcast",
     "/api/kelnet/address",
     R"({"address": 3, "ic": 2, "broadcast": true})",
     {"PWA195", ""}},
    {"Command", "/api/command", R"({"line": "PRB"})", {"PRB"}},
    {"MotorSteps",
     "/api/motors/1/steps",
     R"({"steps": -5})",
     {}},  // handed to the chip byte by byte
};

class AcceptedCallTest : public PanelFixture, public ::testing::WithParamInterface<AcceptedCall> {};

// Follows one call through the reply, the controller's log and the transaction list, which must
// all agree.
TEST_P(AcceptedCallTest, ReachesTheControllerAndIsListed) {
  const AcceptedCall& call = GetParam();
  const Reply reply = Post(call.path, std::string(call.body));
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["ok"], true) << reply.body.dump();
  // Success is -1, not 0; failed calls in the tests below carry positive codes such as 1, 25 and
  // 26.
  EXPECT_EQ(reply.body["code"], -1);
  // MotorSteps has no lines to compare, so it is judged by its reply and its transaction alone.
  if (!call.lines.empty()) {
    EXPECT_EQ(sim.Lines(), call.lines);
  }
  // Transactions count calls and not lines: the KELNET row sends two lines and must still be
  // listed once. The size is asserted first because indexing an empty const array is undefined.
  const json transactions = Get("/api/state").body["transactions"];
  ASSERT_EQ(transactions.size(), 1u);
  EXPECT_EQ(transactions[0]["call"], reply.body["call"]);
}

INSTANTIATE_TEST_SUITE_P(Api, AcceptedCallTest, ::testing::ValuesIn(kAcceptedCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// Separates two kinds of failure: an HTTP status tells whether the request was acceptable, while
// ok and code tell how the controller answered it.
TEST_F(PanelFixture, CommandRepliesCarryTheValueOrTheControllerError) {
  sim.SetPortInputs('A', 0x42);
  Reply read = Post("/api/command", json{{"line", "PRA"}});
  EXPECT_EQ(read.body["ok"], true);
  EXPECT_EQ(read.body["value"], 0x42);

  Reply refused = Post("/api/command", json{{"line", "XYZ"}});
  EXPECT_EQ(refused.status, 200);  // the request was fine; the controller said no
  EXPECT_EQ(refused.body["ok"], false);
  EXPECT_EQ(refused.body["code"], 1);
  EXPECT_EQ(refused.body["message"], "KEL900-X reports error: Syntax error");
  // Reading the state must leave lastCall alone, or the error would be gone by the time a page
  // asked for it.
  EXPECT_EQ(Get("/api/state").body["connection"]["lastCall"]["code"], 1);
}

// Sets up and starts a whole move through the API, then compares two separate positions: the
// library's bookkeeping in the state and the simulated chip's own counter.
TEST_F(PanelFixture, MotorMoveRunsToItsEndAndMovesThePosition) {
  ASSERT_EQ(Post("/api/motors/init").body["ok"], true);
  ASSERT_EQ(Post("/api/motors/trigger", json{{"enables", {0}}}).body["ok"], true);
  ASSERT_EQ(
      Post("/api/motors/0/speed", json{{"speed", 400}, {"divisor", 0}, {"factor", 4}}).body["ok"],
      true);
  // The count is positive and the direction is set on its own, so 120 steps with "-" must end at
  // -120 in both positions.
  ASSERT_EQ(Post("/api/motors/0/steps", json{{"steps", 120}}).body["ok"], true);
  ASSERT_EQ(Post("/api/motors/0/direction", json{{"direction", "-"}}).body["ok"], true);
  ASSERT_EQ(Post("/api/motors/0/go").body["ok"], true);

  // Read straight after the start, while the move is still under way; a move short enough to end
  // before this request would fail the next check.
  const json moving = Get("/api/state").body["motors"][0];
  EXPECT_EQ(moving["moving"], true);
  EXPECT_EQ(moving["position"], -120);  // the library's bookkeeping jumps to the target at once
  // Waits for the state to show the end of the move instead of sleeping for a guessed time.
  const json ended =
      StateWhen([](const json& s) { return s["motors"][0]["moving"] == false; })["motors"][0];
  EXPECT_EQ(ended["moving"], false);
  EXPECT_EQ(ended["ready"], 1);
  EXPECT_TRUE(ended["progress"].is_null());
  EXPECT_EQ(sim.Motor(0).chipPosition, -120);
  EXPECT_FALSE(sim.Motor(0).moving);
}

// Runs the same two inputs through each resolution and checks the values on the event stream, not
// those in a reply.
TEST_F(PanelFixture, AnalogSamplesStreamAtTheChosenResolution) {
  sim.SetAdcChannel(3, 1234);
  sim.SetAdcChannel(5, 4095);
  // The simulator holds 12-bit values, and a lower resolution drops the low bits: 1234 / 4 gives
  // 308 at 10 bits and 1234 / 16 gives 77 at 8 bits, both rounded down. Full scale 4095 becomes
  // 1023 and 255.
  for (const auto& [bits, expected3, expected5] :
       {std::tuple{12, 1234, 4095}, {10, 308, 1023}, {8, 77, 255}}) {
    const int resolution = bits;  // a variable, for the lambda below to capture
    SCOPED_TRACE(resolution);
    // The stream is opened before the settings are posted, so that the first batches at the new
    // resolution are not missed. The lambda tells it when enough has arrived.
    StreamReader stream(NewClient(), [resolution](const std::string& text) {
      size_t samples = 0;  // the last batch of the previous resolution may come first
      // Sampling runs from the start (channels 0-2 at 12 bits), and the last batch of the
      // previous settings may come first: only the chosen channels at this resolution count.
      for (const json& e : EventsNamed(text, "analog")) {
        if (e["resolution"] != resolution) continue;
        for (const json& sample : e["samples"]) {
          // In a sample, index 1 is the channel and index 2, checked further down, is the value.
          const int channel = sample[1].get<int>();
          if (channel == 3 || channel == 5) ++samples;
        }
      }
      return samples >= 10;
    });
    ASSERT_EQ(Post("/api/analog/settings", json{{"resolution", resolution},
                                                {"channels", {3, 5}},
                                                {"intervalMs", 0},
                                                {"running", true}})
                  .status,
              200);
    // Collect first and stop sampling afterwards; the other way round the ten samples might never
    // arrive.
    const std::string text = stream.Wait();
    Post("/api/analog/settings", json{{"resolution", resolution},
                                      {"channels", {3, 5}},
                                      {"intervalMs", 0},
                                      {"running", false}});
    // Counts the values really compared. Without it, a stream that held no matching sample would
    // pass, because the loops below would check nothing.
    size_t checked = 0;
    for (const json& e : EventsNamed(text, "analog")) {
      if (e["resolution"] != resolution) continue;
      for (const json& s : e["samples"]) {
        const int channel = s[1].get<int>();
        if (channel != 3 && channel != 5) continue;
        EXPECT_EQ(s[2], s[1] == 3 ? expected3 : expected5) << s.dump();
        ++checked;
      }
    }
    EXPECT_GE(checked, 10u);
  }
}

// Measures priority by position in the controller's log instead of by time, so a slow machine does
// not change the result.
TEST_F(PanelFixture, RequestsGoAheadOfContinuousSampling) {
  // The condition is never met, so the stream keeps reading while the rounds below run.
  StreamReader stream(NewClient(), [](const std::string&) { return false; });
  ASSERT_EQ(Post("/api/analog/settings", json{{"resolution", 12},
                                              {"channels", {0, 1, 2, 3}},
                                              {"intervalMs", 0},
                                              {"running", true}})
                .status,
            200);
  // A conversion here is four lines, so 40 lines are about ten conversions.
  ASSERT_TRUE(sim.WaitForLines(40, std::chrono::seconds(10)));  // sampling is under way

  for (int round = 0; round < 5; ++round) {
    // Taken before the command is submitted, so lines sampled in between count against the limit
    // too. With 40 lines before, PRB may be at index 44 at the latest. Searching from here also
    // skips the PRB of earlier rounds.
    const size_t before = sim.Lines().size();
    // Goes to the worker directly, which leaves HTTP handling out of the measured distance.
    const json reply = worker.Submit([](panel::Controller& c) { return c.Command("PRB"); })->get();
    ASSERT_EQ(reply["ok"], true);
    const std::vector<std::string> lines = sim.Lines();
    size_t at = before;
    while (at < lines.size() && lines[at] != "PRB") ++at;
    ASSERT_LT(at, lines.size());
    // At most the conversion under way (PWS and three PRS) finishes first.
    EXPECT_LE(at - before, 4u) << "round " << round;
  }
}

// With the worker stuck on a call that gets no reply, the state must still be served, so that
// request may not wait for the worker.
TEST_F(PanelFixture, SilentControllerLeavesTheHttpSideAnswering) {
  sim.SetSilent(true);
  // Uses a client and a thread of its own, because the call blocks until the time-out while this
  // thread asks for the state.
  auto slow = std::async(std::launch::async, [this] {
    auto c = NewClient();
    auto r = c->Post("/api/command", R"({"line": "PRA"})", "application/json");
    return r ? json::parse(r->body, nullptr, false) : json();
  });
  ASSERT_TRUE(sim.WaitForLines(1, std::chrono::seconds(5)));  // the worker is waiting for a reply
  const Reply state = Get("/api/state");
  EXPECT_EQ(state.status, 200);
  // Looks at the future without waiting, after the state has arrived: a command still pending
  // proves that the state overtook it.
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the state waited for the command";
  const json timedOut = slow.get();
  EXPECT_EQ(timedOut["ok"], false);
  // A time-out has its own code, distinct from the 1 of a command the controller rejects.
  EXPECT_EQ(timedOut["code"], 26);
}

// Checks the simulator's rate, the panel's reported rate and then a real exchange, since the two
// sides can talk only if both have moved.
TEST_F(PanelFixture, BaudChangeMovesBothSides) {
  const Reply reply = Post("/api/baud", json{{"baud", 19200}});
  ASSERT_EQ(reply.body["ok"], true) << reply.body.dump();
  EXPECT_EQ(sim.BaudRate(), 19200);
  EXPECT_EQ(Get("/api/state").body["connection"]["baud"], 19200);
  EXPECT_EQ(Post("/api/command", json{{"line", "PRA"}}).body["ok"],
            true);  // still talking, at the new rate
}

// The port picker lists what kelctl ports lists, with the simulator; Disconnect closes the port for
// good (no automatic reconnect), Connect opens it again.
TEST_F(PanelFixture, PortsDisconnectAndConnect) {
  const Reply ports = Get("/api/ports");
  ASSERT_EQ(ports.status, 200);
  ASSERT_FALSE(ports.body["ports"].empty());
  EXPECT_EQ(ports.body["ports"][0]["port"], "simulator");

  EXPECT_EQ(Post("/api/disconnect").body["ok"], true);
  json state = Get("/api/state").body;
  EXPECT_EQ(state["connection"]["link"], "disconnected");
  EXPECT_EQ(state["connection"]["reconnecting"], false);
  EXPECT_EQ(Post("/api/command", json{{"line", "PRA"}}).body["code"], 25);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past the first reconnect's time
  EXPECT_EQ(Get("/api/state").body["connection"]["link"], "disconnected");

  // Takes the same name that the port list gave as its first entry.
  const Reply connected = Post("/api/connect", json{{"port", "simulator"}, {"baud", 9600}});
  EXPECT_EQ(connected.body["ok"], true) << connected.body;
  EXPECT_EQ(Get("/api/state").body["connection"]["link"], "live");
  EXPECT_EQ(Post("/api/command", json{{"line", "PRA"}}).body["ok"], true);
}

// Connect opens only the machine's serial ports, the simulator and what --allow names: a page
// cannot point the panel at any path or address (nor use up a COM number for each).
TEST_F(PanelFixture, ConnectOpensOnlyListedOrAllowedPorts) {
  for (const char* port : {"/etc/passwd", "socket://10.0.0.1:23", "rfc2217://example.org:1"}) {
    const Reply refused = Post("/api/connect", json{{"port", port}, {"baud", 9600}});
    EXPECT_EQ(refused.body["ok"], false) << port;
    EXPECT_NE(refused.body["message"].get<std::string>().find("--allow"), std::string::npos);
  }
  EXPECT_EQ(Get("/api/state").body["connection"]["link"], "live");  // the open port untouched
  EXPECT_EQ(Post("/api/connect", json{{"port", "simulator"}, {"baud", 1920}}).status, 400);
}

// Every motor the panel set going stops when it lets go of the controller (the end, Ctrl-C,
// SIGTERM), also one started by a raw write to port B or C; and after the controller went silent
// and answers again, the motors still in motion are stopped.
TEST_F(PanelFixture, MotorsThePanelSetGoingStopWhenItLetsGo) {
  sim.SetTimeScale(0.01);  // the moves outlast the test
  ASSERT_EQ(Post("/api/motors/init").body["ok"], true);
  ASSERT_EQ(Post("/api/motors/trigger", json{{"enables", {0, 1, 2, 3}}}).body["ok"], true);
  ASSERT_EQ(Post("/api/motors/0/steps", json{{"steps", 100000}}).body["ok"], true);
  ASSERT_EQ(Post("/api/motors/0/go").body["ok"], true);
  ASSERT_TRUE(sim.Motor(0).moving);

  sim.SetSilent(true);
  Post("/api/command", json{{"line", "PRA"}});  // times out: the controller is lost
  json lost = StateWhen([](const json& s) { return s["connection"]["link"] != "live"; });
  EXPECT_EQ(lost["transactions"][0]["call"], "controller lost");
  EXPECT_EQ(lost["motors"][0]["moving"], false);  // nothing is known of it while it is gone
  EXPECT_TRUE(sim.Motor(0).moving);               // the try to stop it found nobody
  sim.SetSilent(false);
  StateWhen([](const json& s) { return s["connection"]["link"] == "live"; });
  EXPECT_FALSE(sim.Motor(0).moving);  // stopped once the controller answered again

  ASSERT_EQ(Post("/api/motors/1/jog").body["ok"], true);
  ASSERT_TRUE(sim.Motor(1).jogging);
  const json ended = worker.Submit([](panel::Controller& c) { return c.Shutdown(); })->get();
  EXPECT_EQ(ended["stopped"], "motor 1 stopped") << ended;
  EXPECT_FALSE(sim.Motor(1).jogging);
}

// Uses a command that fails, so that code 1 can only come from this call and not from an earlier
// success, which would read -1.
TEST_F(PanelFixture, StatusFamilyReportsTheLastCall) {
  Post("/api/command", json{{"line", "XYZ"}});
  const Reply status = Get("/api/status");
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.body["code"], 1);
  EXPECT_EQ(status.body["port"], 7);
  EXPECT_EQ(status.body["baud"], 9600);
}

}  // namespace
}  // namespace panel_test
