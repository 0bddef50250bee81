// SPDX-License-Identifier: MIT
// Several controllers in one process through the context API: each handle has its own line, ledger
// and status, calls on one handle are taken in turn, and calls on different handles run at once.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller/controller.h"
#include "controller/handle.h"
#include "kel900.h"
#include "kel900/controller.h"
#include "kel900/controller.hpp"
#include "kelsim/simulator.h"
#include "transport/loop/loop.h"

namespace kel::testing {
namespace {

constexpr int kControllers = 4;
constexpr int kThreads = 4;

// Simulators on ptys of their own, one per controller.
class SimulatorSet {
 public:
  explicit SimulatorSet(int count) {
    char dir[] = "/tmp/kel900-controllers-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    for (int i = 0; i < count; ++i) {
      sims_.push_back(std::make_unique<kelsim::Simulator>());
      paths_.push_back(dir_ + "/com" + std::to_string(i));
      started_ = sims_.back()->Start(paths_.back()) && (i == 0 || started_);
    }
  }
  ~SimulatorSet() {
    for (auto& sim : sims_) sim->Stop();
    for (const std::string& path : paths_) unlink(path.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  bool Started() const { return started_; }
  kelsim::Simulator& Sim(int i) { return *sims_[static_cast<size_t>(i)]; }
  const std::string& Path(int i) const { return paths_[static_cast<size_t>(i)]; }

 private:
  std::string dir_;
  std::vector<std::unique_ptr<kelsim::Simulator>> sims_;
  std::vector<std::string> paths_;
  bool started_ = false;
};

// A loop:// controller whose every read is answered with its own number.
class NumberedController final : public transport::loop::Script {
 public:
  explicit NumberedController(int number) : number_(number) {}
  void Heard(const std::string& line, uint32_t now, transport::loop::Controller& port) override {
    if (line.rfind("PR", 0) == 0) {
      port.Send("\r\nN=" + std::to_string(number_) + "\r\n>", now);
    } else {
      port.Send("\r\n>", now);
    }
  }

 private:
  const int number_;
};

class Controllers : public ::testing::Test {
 protected:
  void SetUp() override { controller::ReturnToLoadState(); }
  void TearDown() override {
    for (kel_controller* handle : handles_) EXPECT_EQ(kel_close(handle), KEL_OK);
    controller::ReturnToLoadState();
  }
  kel_controller* Open(const std::string& name, transport::loop::Script* script = nullptr) {
    kel_controller* handle = nullptr;
    const int32_t result = controller::OpenHandle(name.c_str(), 9600, {script}, &handle);
    EXPECT_EQ(result, KEL_OK) << name;
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
  }
  // From kThreads threads at once, `rounds` reads each, thread t starting at handle t and moving
  // one handle on after every read, so that every handle takes calls from several threads. The
  // reads whose value is not their handle's.
  int ReadFromEveryThread(int rounds, const char* how) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < rounds; ++i) {
          const int h = (t + i) % kControllers;
          int32_t value = -1;
          const int32_t result = std::string(how) == "query"
                                     ? kel_query(handles_[static_cast<size_t>(h)], "PRA", &value)
                                     : kel_port_a_read(handles_[static_cast<size_t>(h)], &value);
          if (result != KEL_OK || value != Expected(h)) ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    return wrong.load();
  }
  static int Expected(int h) { return 11 * (h + 1); }

  std::vector<std::unique_ptr<NumberedController>> scripts_;  // outlive the handles they play
  std::vector<kel_controller*> handles_;
};

TEST_F(Controllers, FourSimulatorsFromFourThreadsEachAnswerWithTheirOwnValue) {
  SimulatorSet sims(kControllers);
  ASSERT_TRUE(sims.Started());
  for (int h = 0; h < kControllers; ++h) {
    sims.Sim(h).SetPortInputs('A', Expected(h));
    ASSERT_NE(Open(sims.Path(h)), nullptr);
    ASSERT_EQ(kel_port_a_configure(handles_[static_cast<size_t>(h)], 0), KEL_OK);
    sims.Sim(h).ClearLog();
  }
  constexpr int kRounds = 500;
  EXPECT_EQ(ReadFromEveryThread(kRounds, "port A"), 0);
  // Each controller heard only its own calls, every line whole.
  for (int h = 0; h < kControllers; ++h) {
    const std::vector<std::string> lines = sims.Sim(h).Lines();
    EXPECT_EQ(lines.size(), static_cast<size_t>(kRounds * kThreads / kControllers)) << h;
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l == "PRA"; }));
  }
  // The default controller was never touched.
  EXPECT_EQ(KelGetError(), 0);
}

TEST_F(Controllers, FourLoopControllersFromFourThreadsEachAnswerWithTheirOwnValue) {
  for (int h = 0; h < kControllers; ++h) {
    scripts_.push_back(std::make_unique<NumberedController>(Expected(h)));
    ASSERT_NE(Open("loop://", scripts_.back().get()), nullptr);
  }
  EXPECT_EQ(ReadFromEveryThread(1000, "query"), 0);
}

TEST_F(Controllers, EachHandleKeepsItsOwnStatusAndMessage) {
  SimulatorSet sims(2);
  ASSERT_TRUE(sims.Started());
  kel_controller* quiet = Open(sims.Path(0));
  kel_controller* talking = Open(sims.Path(1));
  ASSERT_TRUE(quiet != nullptr && talking != nullptr);
  sims.Sim(0).SetSilent(true);
  int32_t value = 0;
  EXPECT_EQ(kel_query(quiet, "PRA", &value), KEL_E_TIMED_OUT);
  EXPECT_EQ(KEL_STATUS_CODE(KEL_E_TIMED_OUT), 26);
  EXPECT_EQ(kel_command(talking, "PCA0", nullptr), KEL_OK);
  EXPECT_STREQ(kel_message(quiet), "COM port timed out");
  EXPECT_EQ(kel_error(quiet), 26);
  EXPECT_STREQ(kel_message(talking), "");
  EXPECT_EQ(kel_error(talking), -1);
  // A refused text goes nowhere and has no code.
  EXPECT_EQ(kel_command(talking, "help", nullptr), KEL_E_REFUSED);
  EXPECT_EQ(kel_motor_position(talking, 4, &value), KEL_E_ARGUMENT);
  EXPECT_EQ(kel_command(nullptr, "PRA", nullptr), KEL_E_ARGUMENT);
}

TEST_F(Controllers, APortIsHeldByOneControllerOfTheProcess) {
  SimulatorSet sims(1);
  ASSERT_TRUE(sims.Started());
  setenv("KEL900_COM7", sims.Path(0).c_str(), 1);
  ASSERT_EQ(PortOpen(7), 1);
  kel_controller* second = nullptr;
  EXPECT_EQ(kel_open(sims.Path(0).c_str(), 9600, &second), KEL_E_CANNOT_OPEN);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(kel_open("COM7", 9600, &second), KEL_E_CANNOT_OPEN);  // the same port by its number
  ASSERT_EQ(PortClose(), 1);
  // A handle opened by its COM number traces as that port.
  const std::string trace = sims.Path(0) + ".trace";
  setenv("KEL900_TRACE", trace.c_str(), 1);
  kel_controller* handle = Open("com7");
  unsetenv("KEL900_TRACE");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(PortOpen(7), 0);  // and the other way round
  EXPECT_EQ(KelGetError(), 36);
  unsetenv("KEL900_COM7");
  std::ifstream traced(trace);
  const std::string text((std::istreambuf_iterator<char>(traced)),
                         std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(R"("call":"kel_open","event":"open","port":7,)"), std::string::npos) << text;
  unlink(trace.c_str());
}

TEST_F(Controllers, CallsOnOneHandleAreTakenInTheOrderTheyArrive) {
  kel_controller* handle = Open("loop://");
  ASSERT_NE(handle, nullptr);
  // One thread calls in a tight loop; the other's calls still get their turn at once.
  std::atomic<bool> stop{false};
  std::thread hammer([&] {
    while (!stop.load()) (void)kel_command(handle, "PWA0", nullptr);
  });
  long long longestMs = 0;
  for (int i = 0; i < 50; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kel_command(handle, "PWA1", nullptr), KEL_OK);
    longestMs =
        std::max<long long>(longestMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count());
  }
  stop.store(true);
  hammer.join();
  EXPECT_LT(longestMs, 2000);  // a turn or two of the other thread, not its whole run
}

TEST_F(Controllers, TheCppOwnerClosesItsControllerWhenItGoes) {
  SimulatorSet sims(1);
  ASSERT_TRUE(sims.Started());
  sims.Sim(0).SetPortInputs('A', 9);
  {
    kel900::Controller first(sims.Path(0).c_str(), 9600);
    ASSERT_TRUE(first) << first.result();
    kel900::Controller second(sims.Path(0).c_str(), 9600);  // the port is held
    EXPECT_FALSE(second);
    EXPECT_EQ(second.result(), KEL_E_CANNOT_OPEN);
    kel900::Controller owner(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from owner is empty
    int32_t value = 0;
    EXPECT_EQ(owner.portAConfigure(0), KEL_OK);
    EXPECT_EQ(owner.portARead(value), KEL_OK);
    EXPECT_EQ(value, 9);
  }
  kel900::Controller again(sims.Path(0).c_str(), 9600);  // released with its owner
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace kel::testing
