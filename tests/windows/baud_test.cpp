// SPDX-License-Identifier: MIT
// KelChangeBaudRate through the DLL: the controller's command, then the PC side's new speed.
#include "test_support.h"

namespace kelwin {
namespace {

TEST_CASE(BaudRate, ChangeBaudRateMovesBothSides) {
  RequireSimulator();
  Library kel;
  OpenSimPort(kel);
  CHECK_EQ(kel.KelChangeBaudRate(9600), 1);  // already the requested rate: nothing is sent
  CHECK_EQ(kel.KelGetError(), -1);

  CHECK_EQ(kel.KelChangeBaudRate(19200), 1);
  CHECK_EQ(kel.KelGetBaudRate(), 19200);
  CHECK_LINES(LinesSinceMark(), {"B19200", ""});
  {
    PortObserver observer(SimPort());  // the speed the port now runs at (Wine shares the pty)
    if (observer.Opened()) CHECK_EQ(observer.BaudRate(), 19200ul);
  }
  CHECK_EQ(kel.KelCommand("PRA"), 1);

  // Refused by the controller: nothing changes on the PC side.
  CHECK_EQ(kel.KelChangeBaudRate(12345), 0);
  CHECK_EQ(kel.KelGetError(), 9);
  CHECK_EQ(kel.KelGetBaudRate(), 19200);
  {
    PortObserver observer(SimPort());
    if (observer.Opened()) CHECK_EQ(observer.BaudRate(), 19200ul);
  }

  // The requested rate only: no port needs to be open.
  CHECK_EQ(kel.PortClose(), 1);
  CHECK_EQ(kel.KelChangeBaudRate(19200), 1);
}

}  // namespace
}  // namespace kelwin
