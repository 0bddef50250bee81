// SPDX-License-Identifier: MIT
// The context API in the DLL: handles on several threads at once, each with its own port (the
// Win32 receiver's event and wait record, the reply event and the start record are per open), and
// the default controller's port held apart from a handle's.
#include <atomic>
#include <thread>
#include <vector>

#include "kel900/controller.h"
#include "sim_fixture.h"

namespace kel::testing {
namespace {

using ContextApi = SimulatorTest;

TEST_F(ContextApi, FourLoopHandlesBesideAHandleOnTheSimulatorFromFiveThreads) {
  sim.SetPortInputs('A', 37);
  kel_controller* device = nullptr;
  ASSERT_EQ(kel_open("COM7", 9600, &device), KEL_OK);
  ASSERT_EQ(kel_port_a_configure(device, 0), KEL_OK);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      int32_t value = -1;
      if (kel_port_a_read(device, &value) != KEL_OK || value != 37) ++wrong;
    }
  });
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      kel_controller* loop = nullptr;
      if (kel_open("loop://", 9600, &loop) != KEL_OK) {
        ++wrong;
        return;
      }
      for (int i = 0; i < 200; ++i) {
        if (kel_command(loop, "PWA1", nullptr) != KEL_OK) ++wrong;
      }
      if (kel_close(loop) != KEL_OK) ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // The default controller cannot open the port the handle holds, and can once it is closed.
  EXPECT_EQ(PortOpen(kSimPort), 0);
  EXPECT_EQ(KelGetError(), 36);
  EXPECT_EQ(kel_close(device), KEL_OK);
  EXPECT_EQ(PortOpen(kSimPort), 1);
  kel_controller* second = nullptr;
  EXPECT_EQ(kel_open("COM7", 9600, &second), KEL_E_CANNOT_OPEN);
}

}  // namespace
}  // namespace kel::testing
