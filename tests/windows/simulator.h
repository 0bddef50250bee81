// SPDX-License-Identifier: MIT
// The simulator as the Win32 test program reaches it: kel900-sim runs on the Linux side, its pty
// mapped to a COM port of the Wine prefix. Knobs go into its control FIFO and the lines it received
// are read from its log file, both through Wine's Z: drive. The paths come from the environment:
//   KEL900_SIM_CONTROL  the control FIFO          KEL900_SIM_LOG   the log file (--log-file)
//   KEL900_SIM_ERRORS   the simulator's stderr    KEL900_SIM_PORT  the COM port number (default 7)
//   KEL900_SIM_HIGH_PORT  a port above 9 mapped to the same pty (optional)
//   KEL900_MODEM_SHIM   "1" when the pty modem-line shim is preloaded into Wine
// ser2net in front of the same pty, on the Linux side, when the run serves the network ports:
//   KEL900_SIM_RAW_TCP_PORT, KEL900_SIM_RFC2217_PORT  the COM numbers whose KEL900_COM<n> name it
//   KEL900_SER2NET_CONTROL  a FIFO that takes "stop" and "start"   KEL900_SER2NET_ACK  their
//   answers
#pragma once
#include <string>
#include <vector>

namespace kelwin {

bool SimulatorConfigured();  // false when the environment names no simulator
int SimPort();
int SimHighPort();  // 0 when none is mapped
bool ModemShimLoaded();

// Applies knob commands (one per line, as in sim/README.md) and returns once the simulator has
// applied them all: a marker line follows them and is awaited in the simulator's stderr, where it
// reports every line it does not understand, in order.
void SimControl(const std::vector<std::string>& commands);

// Remembers the end of the log; LinesSinceMark() gives the lines received after it, unescaped.
void MarkLog();
std::vector<std::string> LinesSinceMark();

enum class NetworkKind { RawTcp, Rfc2217 };
const char* NameOf(NetworkKind kind);
// The COM number served through ser2net as `kind`; 0 when the run serves none.
int NetworkPort(NetworkKind kind);
// Stops ser2net (by its pid, on the Linux side) or starts it again, and returns once that is done
// and, for a start, both ports listen.
void Ser2netControl(const std::string& command);

// A Unix path as Wine sees it, through the Z: drive; other paths are left as they are.
std::string WinePath(const std::string& unixPath);

}  // namespace kelwin
