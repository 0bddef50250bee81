// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "port_names.h"
#include "ports.h"

namespace toolcore {
namespace {

namespace fs = std::filesystem;

// Builds the port list from sysfs and the KEL900_COM<n> variables, with paths taken below a given
// root. ListPorts first gathers the by-id links and resolves each variable to a device path, then
// walks the ttys in natural order and attaches driver, USB details and COM numbers. Last it
// appends the variables' targets that matched no tty. Files and links that cannot be read give
// empty strings, so a port with missing attributes is still listed.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The last part of where a link points (its target need not exist: only the name counts).
std::string LinkName(const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  return error ? std::string() : target.filename().string();
}

// ttyUSB10 after ttyUSB9.
bool NaturalLess(const std::string& a, const std::string& b) {
  // Splits off the trailing number: ttyUSB10 becomes ("ttyUSB", 10) and compares by value. A name
  // without one gets -1 and sorts before the same name with a number.
  const auto split = [](const std::string& s) {
    const size_t digits = s.find_last_not_of("0123456789") + 1;
    return std::make_pair(s.substr(0, digits),
                          digits < s.size() ? std::stoll(s.substr(digits)) : -1LL);
  };
  return split(a) < split(b);
}

// The USB device folder (the one with idVendor) at or above `folder`, not above `top`.
std::optional<fs::path> UsbDevice(fs::path folder, const fs::path& top) {
  std::error_code error;
  // Each step drops one path part. The length comparison works as a bound because the caller
  // passes a folder and a top that are both canonical.
  for (; folder.string().size() > top.string().size(); folder = folder.parent_path()) {
    if (fs::exists(folder / "idVendor", error)) return folder;
  }
  return std::nullopt;
}

// tty name -> its /dev/serial/by-id links.
std::map<std::string, std::vector<std::string>> ByIdLinks(const fs::path& root) {
  std::map<std::string, std::vector<std::string>> links;
  std::error_code error;
  std::vector<std::string> entries;
  // With the error argument a missing folder gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator(root / "dev/serial/by-id", error)) {
    entries.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting keeps the links of each port in a stable order.
  std::sort(entries.begin(), entries.end());
  for (const std::string& entry : entries) {
    const std::string target = LinkName(root / "dev/serial/by-id" / entry);
    if (!target.empty()) links[target].push_back("/dev/serial/by-id/" + entry);
  }
  return links;
}

// What a KEL900_COM<n> value names: a tty's /dev path when it leads to one under `root`, else the
// value.
std::string Resolve(const std::string& value, const fs::path& root,
                    const std::map<std::string, std::vector<std::string>>& byId) {
  if (value.find("://") != std::string::npos) return value;
  // The stored links carry no root, so a by-id value is matched as text.
  for (const auto& [name, links] : byId) {
    if (std::find(links.begin(), links.end(), value) != links.end()) return "/dev/" + name;
  }
  std::error_code error;
  const fs::path realRoot = fs::weakly_canonical(root, error);
  // relative_path drops the leading slash; joining an absolute path would replace the root. With
  // root /tmp/r, /dev/ttyS0 is looked up as /tmp/r/dev/ttyS0 and comes back as /dev/ttyS0.
  const fs::path real = fs::weakly_canonical(realRoot / fs::path(value).relative_path(), error);
  const fs::path relative = real.lexically_relative(realRoot);
  const std::string text = relative.string();
  return text.rfind("dev/", 0) == 0 ? "/" + text : value;
}

}  // namespace

std::vector<PortEntry> ListPorts(const std::string& rootText) {
  const fs::path root = rootText.empty() ? fs::path("/") : fs::path(rootText);
  std::error_code error;
  // Canonical, because UsbDevice measures it against a canonical device folder.
  const fs::path sysTop = fs::weakly_canonical(root / "sys", error);
  const auto byId = ByIdLinks(root);
  const std::map<int, std::string> mappings = ComMappings();
  std::map<int, std::string> resolved;
  for (const auto& [number, value] : mappings) resolved[number] = Resolve(value, root, byId);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "sys/class/tty", error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end(), NaturalLess);

  std::vector<PortEntry> ports;
  static const std::regex defaultName("ttyS([0-9]+)");
  for (const std::string& name : names) {
    const fs::path tty = root / "sys/class/tty" / name;
    const fs::path deviceLink = tty / "device";
    // Virtual consoles and ptys have no device; the 8250 driver's empty slots have UART type 0.
    if (!fs::is_symlink(deviceLink, error) || ReadAttribute(tty / "type") == "0") continue;
    PortEntry port;
    port.name = name;
    port.device = "/dev/" + name;
    if (const auto links = byId.find(name); links != byId.end()) port.byId = links->second;
    port.driver = LinkName(deviceLink / "driver");
    // The class entry is a link; only its canonical path has the USB device among its parent
    // folders.
    if (const auto usb = UsbDevice(fs::weakly_canonical(deviceLink, error), sysTop)) {
      // The leading "0" lets a missing attribute read as 0, where stoul would throw on an empty
      // string; it does not change a hexadecimal value.
      port.vid =
          static_cast<unsigned>(std::stoul("0" + ReadAttribute(*usb / "idVendor"), nullptr, 16));
      port.pid =
          static_cast<unsigned>(std::stoul("0" + ReadAttribute(*usb / "idProduct"), nullptr, 16));
      port.manufacturer = ReadAttribute(*usb / "manufacturer");
      port.product = ReadAttribute(*usb / "product");
      port.serial = ReadAttribute(*usb / "serial");
    }
    for (const auto& [number, target] : resolved) {
      if (target == port.device) port.com.push_back(number);
    }
    std::smatch match;
    if (std::regex_match(name, match,
                         defaultName)) {  // COM n is /dev/ttyS<n-1> while KEL900_COM<n> is unset
      const int number = std::stoi(match[1]) + 1;
      // A number whose variable is set names that variable's device instead, which the loop above
      // has already matched.
      if (mappings.count(number) == 0) port.com.push_back(number);
    }
    // The default number was added last: ttyS0 with KEL900_COM5 set to it holds 5, 1 until this
    // sort.
    std::sort(port.com.begin(), port.com.end());
    ports.push_back(port);
  }

  // Ports the variables name that sysfs does not list: ptys, links to them, network ports.
  const size_t listed = ports.size();
  for (const auto& [number, target] : resolved) {
    const std::string& device = target;  // a variable, for the lambda to capture
    const auto named = [&device](const PortEntry& p) { return p.device == device; };
    // Only the sysfs entries are searched here; those appended by this loop are compared by raw
    // value below.
    if (std::any_of(ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(listed), named))
      continue;
    const std::string& value = mappings.at(number);
    // Two variables with the same value share one entry: COM 3 and COM 7 both set to /dev/pts/4
    // give one port with com 3, 7.
    const auto same = std::find_if(ports.begin() + static_cast<std::ptrdiff_t>(listed), ports.end(),
                                   [&value](const PortEntry& p) { return p.device == value; });
    if (same != ports.end()) {
      same->com.push_back(number);
      continue;
    }
    PortEntry other;
    other.device = value;
    // A network name is kept whole, since its last path part would say little.
    other.name =
        value.find("://") != std::string::npos ? value : fs::path(value).filename().string();
    other.com.push_back(number);
    ports.push_back(other);
  }
  return ports;
}

}  // namespace toolcore
