// SPDX-License-Identifier: MIT
// The command line of kel900-panel.
#pragma once

#include <string>
#include <vector>

namespace panel {

struct Options {
  bool simulator = false;
  bool trace = false;                // with the simulator: every line it receives, on stderr
  int com = 0;                       // --port N
  std::string device;                // --port PATH (anything KEL900_COM<n> accepts)
  int baud = 0;                      // 0: PortOpen's 9600
  std::vector<std::string> allowed;  // --allow NAME: ports /api/connect may open beside the list
  std::string listen = "127.0.0.1";
  int httpPort = 8900;  // 0: any free port
  bool help = false;
};

// False with a one-line reason when the arguments don't make a valid choice.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);
const char* Usage();

}  // namespace panel
