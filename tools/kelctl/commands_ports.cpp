// SPDX-License-Identifier: MIT
// kelctl's subcommands that need no controller: `ports` lists the serial ports, `probe` asks them
// whether a KEL900-X answers.
#include <string>
#include <vector>

#include "command_table.h"
#include "output.h"
#include "port_names.h"
#include "ports.h"

using toolcore::DeviceOf;
using toolcore::ListPorts;
using toolcore::PortEntry;
#include "probe.h"
#include "progress.h"

namespace kelctl {
namespace {

constexpr char kPortsUsage[] = "ports [--root DIR]";
constexpr char kProbeUsage[] = "probe [--root DIR] --all | port...";

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xffff);
  return text;
}

Fields PortFields(const PortEntry& port) {
  Fields fields{{"device", port.device}};
  if (!port.byId.empty()) fields.push_back({"by_id", port.byId});
  if (!port.driver.empty()) fields.push_back({"driver", port.driver});
  if (port.vid && port.pid) fields.push_back({"usb", Hex4(*port.vid) + ":" + Hex4(*port.pid)});
  if (!port.manufacturer.empty()) fields.push_back({"manufacturer", port.manufacturer});
  if (!port.product.empty()) fields.push_back({"product", port.product});
  if (!port.serial.empty()) fields.push_back({"serial", port.serial});
  if (!port.com.empty()) fields.push_back({"com", port.com});
  return fields;
}

// The words before the ports: "--root DIR" (a copy of the sysfs layout, for tests). False if
// malformed.
bool TakeRoot(Arguments& args, std::string* root) {
  *root = "/";
  if (!args.empty() && args[0] == "--root") {
    if (args.size() < 2) return false;
    *root = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  return true;
}

Parsed Ports(const Arguments& words) {
  Arguments args = words;
  std::string root;
  if (!TakeRoot(args, &root) || !args.empty()) return Usage(kPortsUsage);
  return Run([root] {
    const std::vector<PortEntry> ports = ListPorts(root);
    for (const PortEntry& port : ports) PrintFields(PortFields(port));
    if (ports.empty() && !JsonOutput()) std::fprintf(stderr, "kelctl: no serial ports found\n");
    return true;
  });
}

// Each port given, as a device: a COM number names what the library would open for it.
bool DevicesToProbe(const Arguments& args, std::vector<std::string>* devices) {
  for (const std::string& arg : args) {
    if (arg.find_first_not_of("0123456789") == std::string::npos) {
      int number = 0;
      if (!ParseInt(arg, &number) || number < 1) return false;
      devices->push_back(DeviceOf(number));
    } else {
      devices->push_back(arg);
    }
  }
  return true;
}

Parsed Probe(const Arguments& words) {
  Arguments args = words;
  std::string root;
  std::vector<std::string> devices;
  if (!TakeRoot(args, &root)) return Usage(kProbeUsage);
  // Probing writes to the port: never to one nobody named, unless every port is asked for.
  const bool every = args.size() == 1 && args[0] == "--all";
  if (args.empty()) return Refuse(kProbeUsage, "probe needs the ports to try, or --all");
  if (!every && !DevicesToProbe(args, &devices)) return Usage(kProbeUsage);
  return Run([root, devices, every]() mutable {
    if (every) {  // every port kelctl ports lists, network ports aside
      for (const PortEntry& port : ListPorts(root)) {
        if (port.device.find("://") == std::string::npos) devices.push_back(port.device);
      }
    }
    bool found = false;
    for (const std::string& device : devices) {
      progress::SetLabel("probing " + device);
      const ProbeResult result = ProbePort(device);
      Fields fields{{"device", device}};
      switch (result.outcome) {
        case ProbeResult::Outcome::Found:
          found = true;
          fields.push_back({"result", std::string("found")});
          fields.push_back({"rate", static_cast<long long>(result.rate)});
          break;
        case ProbeResult::Outcome::Silent:
          fields.push_back({"result", std::string("silent")});
          break;
        case ProbeResult::Outcome::Busy:
          fields.push_back({"result", std::string("busy")});
          fields.push_back({"reason", result.reason});
          break;
        case ProbeResult::Outcome::Failed:
          fields.push_back({"result", std::string("failed")});
          fields.push_back({"reason", result.reason});
          break;
      }
      PrintFields(fields);
    }
    return found;
  });
}

const Registration kPorts({
    {"ports", kPortsUsage,
     "list the serial ports (driver, USB id, by-id names) and the COM numbers naming them", false,
     Ports},
    {"probe", kProbeUsage,
     "find the ports where a KEL900-X answers (one CR per rate); the ports named, or --all that "
     "`ports` lists; a port a process has open or locked is skipped",
     false, Probe},
});

}  // namespace
}  // namespace kelctl
