// SPDX-License-Identifier: MIT
#include "options.h"

#include <charconv>

#include "panel_system.h"
#include "parse.h"
#include "tool_limits.h"

namespace panel {

namespace {

bool ParseInt(const std::string& text, int low, int high, int& out) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return false;
  out = value;
  return true;
}

bool IsAddress(const std::string& text) {
  return sys::IsIpAddress(text, false) || sys::IsIpAddress(text, true);
}

}  // namespace

const char* Usage() {
  static const std::string text =
      "usage: kel900-panel (--sim [--trace] | --port N|PATH [--baud B]) [--allow PORT]... "
      "[--listen ADDR] [--http-port P]\n"
      "  --sim          start the built-in KEL900-X simulator and show it\n"
      "  --trace        with --sim: print every line the simulator receives (to stderr)\n"
      "  --port N       COM port N: the device in $KEL900_COM<N>, else /dev/ttyS<N-1> "
      "(Linux) or \\\\.\\COM<N> (Windows)\n"
      "  --port PATH    a device path or whatever KEL900_COM<n> accepts (e.g. /dev/ttyUSB0)\n"
      "  --baud B       open the port at B baud, one of " +
      toolcore::LineRateList() + "\n" +
      "                 (default 9600)\n"
      "  --allow PORT   a port the page may connect to beside the machine's serial ports and "
      "the\n"
      "                 one given to --port (a path, or a socket:// or rfc2217:// URL); "
      "repeatable\n"
      "  --listen ADDR  the address to listen on (default 127.0.0.1; 0.0.0.0 for every IPv4 "
      "address)\n"
      "  --http-port P  the HTTP port (default 8900; 0 picks a free one)\n"
      "At start the panel prints its address with a random token: open it in a browser. The "
      "page\n"
      "keeps the token in that tab (not in a cookie, not in the history) and sends it in a "
      "header;\n"
      "scripts send it as \"Authorization: Bearer TOKEN\" or \"X-Kel900-Token: TOKEN\". "
      "Requests naming\n"
      "another Host than the listening address (or localhost when listening on loopback), and "
      "requests\n"
      "from another origin, are refused. When the device goes away the panel reopens it with "
      "back-off;\n"
      "Stop all enables the triggers an abort needs and aborts every motor; every motor the "
      "panel\n"
      "set going is stopped when it ends (Ctrl-C, SIGTERM) or loses the controller. To use the "
      "panel "
      "from\n"
      "another machine, keep it on 127.0.0.1 and tunnel: ssh -L 8900:127.0.0.1:8900 HOST, "
      "then\n"
      "open the printed address with localhost:8900 on your side.\n";
  return text.c_str();
}

bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--help" || option == "-h") {
      o.help = true;
      return true;
    } else if (option == "--sim") {
      o.simulator = true;
    } else if (option == "--trace") {
      o.trace = true;
    } else if (option == "--port" && hasValue) {
      const std::string value = argv[++i];
      if (!value.empty() && value[0] >= '0' && value[0] <= '9') {
        if (!ParseInt(value, 1, toolcore::kHighestComNumber, o.com))
          return error = toolcore::RangeRefusal("--port N", 1, toolcore::kHighestComNumber, value),
                 false;
      } else if (value.empty()) {
        return error = "--port needs a number or a path", false;
      } else {
        o.device = value;
      }
    } else if (option == "--baud" && hasValue) {
      // The library would run the line at its old rate for any other, while reporting this one.
      const std::optional<int> baud = toolcore::ParseLineRate(argv[++i], "--baud", &error);
      if (!baud) return false;
      o.baud = *baud;
    } else if (option == "--allow" && hasValue) {
      o.allowed.push_back(argv[++i]);
    } else if (option == "--listen" && hasValue) {
      o.listen = argv[++i];
      if (!IsAddress(o.listen))
        return error = "--listen takes an IP address, e.g. 127.0.0.1", false;
    } else if (option == "--http-port" && hasValue) {
      if (!ParseInt(argv[++i], 0, 65535, o.httpPort))
        return error = "--http-port P takes a port number 0..65535", false;
    } else {
      return error = "unknown or incomplete option " + option, false;
    }
  }
  const bool hasPort = o.com != 0 || !o.device.empty();
  if (o.simulator == hasPort) return error = "choose one of --sim and --port", false;
  if (o.trace && !o.simulator) return error = "--trace goes with --sim", false;
  return true;
}

}  // namespace panel
