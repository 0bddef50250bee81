// SPDX-License-Identifier: MIT
// Port management through the DLL: open, configure, close, port numbers above 9, DTR.
#include "test_support.h"

namespace kelwin {
namespace {

constexpr int kAbsentPort = 200;
constexpr long kSettlePauseMs = 300;

TEST_CASE(Ports, PortOpenConfigureAndClose) {
  RequireSimulator();
  Library kel;
  int closed = 1;
  const long refusedCloseMs = MillisecondsOf([&] { closed = kel.PortClose(); });
  CHECK_EQ(closed, 0);
  CHECK_EQ(kel.KelGetError(), 35);
  CHECK(refusedCloseMs < kSettlePauseMs);  // no pause when nothing is open

  CHECK_EQ(kel.PortOpen(kAbsentPort), 0);
  CHECK_EQ(kel.KelGetError(), 36);
  CHECK_EQ(std::string(kel.KelGetErrorMessage()), "Unable to open COM port");
  CHECK_EQ(kel.KelGetPort(), kAbsentPort);
  CHECK_EQ(kel.KelCommand("PRA"), 0);  // refused: no port is open
  CHECK_EQ(kel.KelGetError(), 25);

  int opened = 0;
  const long openMs = MillisecondsOf([&] { opened = kel.PortOpen(SimPort()); });
  ASSERT(opened == 1);
  CHECK(openMs >= kSettlePauseMs - kTickSlackMs);
  CHECK_EQ(kel.KelGetError(), 25);  // port management never clears the status
  CHECK_EQ(kel.KelGetPort(), SimPort());
  CHECK_EQ(kel.KelGetBaudRate(), 9600);
  MarkLog();
  CHECK_EQ(kel.KelCommand("PRA"), 1);
  CHECK_LINES(LinesSinceMark(), {"PRA"});

  // PortConfigure reopens: the rate is reported as given, the line runs at the standard rate.
  CHECK_EQ(kel.PortConfigure(SimPort(), 19250), 1);
  CHECK_EQ(kel.KelGetBaudRate(), 19250);
  {
    PortObserver observer(SimPort());
    if (observer.Opened()) CHECK_EQ(observer.BaudRate(), 19200ul);
  }
  CHECK_EQ(kel.KelCommand("PRA"), 1);

  closed = 0;
  const long closeMs = MillisecondsOf([&] { closed = kel.PortClose(); });
  CHECK_EQ(closed, 1);
  CHECK(closeMs >= kSettlePauseMs - kTickSlackMs);
  CHECK_EQ(kel.PortClose(), 0);
  CHECK_EQ(kel.KelGetError(), 35);
  CHECK_EQ(std::string(kel.KelGetErrorMessage()), "COM port is NOT open");
}

// Only COM1 to COM9 open by their bare names; the library uses the device namespace for every port.
TEST_CASE(Ports, PortAboveNineOpens) {
  RequireSimulator();
  if (SimHighPort() == 0) Skip("no port above 9 is mapped to the simulator");
  Library kel;
  ASSERT(kel.PortOpen(SimHighPort()) == 1);
  MarkLog();
  CHECK_EQ(kel.KelCommand("PRA"), 1);
  CHECK_LINES(LinesSinceMark(), {"PRA"});
  CHECK_EQ(kel.PortClose(), 1);
}

// The shim wires DTR to DSR, so a second handle sees the line the library drives.
TEST_CASE(Ports, DtrRisesAtOpenAndDropsAtClose) {
  RequireSimulator();
  Library kel;
  ASSERT(kel.PortOpen(SimPort()) == 1);
  PortObserver observer(SimPort());
  if (!observer.Opened()) Skip("a second handle on the port cannot be opened here");
  DWORD status = 0;
  if (!observer.ModemStatus(&status)) {
    if (ModemShimLoaded()) {
      RecordFailure(__FILE__, __LINE__,
                    "the modem shim is loaded but the modem status is unreadable");
      return;
    }
    Skip("the port has no modem lines (no modem shim)");
  }
  CHECK((status & MS_DSR_ON) != 0);
  CHECK_EQ(kel.PortClose(), 1);
  CHECK(observer.ModemStatus(&status));
  CHECK((status & MS_DSR_ON) == 0);
}

}  // namespace
}  // namespace kelwin
