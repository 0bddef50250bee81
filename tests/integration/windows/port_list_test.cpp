// SPDX-License-Identifier: MIT
// `kelctl ports` on Windows: the COM ports the serial drivers list in the registry
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), with the COM numbers that name each: its own while
// KEL900_COM<n> for it is unset, and every KEL900_COM<n> whose value is the port.
#include "windows/windows_test_support.h"  // before windows.h: it includes winsock2.h

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "environment.h"
#include "port_names.h"
#include "ports.h"

namespace kel::testing {
namespace {

constexpr char kSerialComm[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Driver entries of this test's own, named after its process: the runs side by side share the Wine
// prefix's registry.
class RegisteredPorts : public ::testing::Test {
 protected:
  void TearDown() override {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
      return;
    }
    for (const std::string& name : added_) RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
  }

  void Register(const std::string& driver, const std::string& port) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string name = driver + std::to_string(GetCurrentProcessId());
    EXPECT_EQ(
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                       static_cast<DWORD>(port.size() + 1)),
        ERROR_SUCCESS);
    RegCloseKey(key);
    added_.push_back(name);
  }

  // The listed entry for `device`, or nullptr.
  static const toolcore::PortEntry* Find(const std::vector<toolcore::PortEntry>& ports,
                                         const std::string& device) {
    const auto found = std::find_if(ports.begin(), ports.end(), [&](const toolcore::PortEntry& p) {
      return p.device == device;
    });
    return found == ports.end() ? nullptr : &*found;
  }

 private:
  std::vector<std::string> added_;
};

TEST_F(RegisteredPorts, AreListedWithTheComNumbersThatNameThem) {
  // COM numbers of this run alone (each run has its own simulator COM number).
  const int base = 100 + SimDevicePort();
  const std::string plain = "COM" + std::to_string(base);
  const std::string renamed = "COM" + std::to_string(base + 1);
  Register("\\Device\\Serial", plain);
  Register("\\Device\\VCP", renamed);
  // COM 3 names the second port in the device namespace, COM 4 by its bare name; the variable for
  // the second port's own number names something else, so that number does not name it.
  toolcore::SetVariable("KEL900_COM3", "\\\\.\\" + renamed);
  toolcore::SetVariable("KEL900_COM4", renamed);
  toolcore::SetVariable("KEL900_COM" + std::to_string(base + 1), "socket://127.0.0.1:1");

  const std::vector<toolcore::PortEntry> ports = toolcore::ListPorts("/");
  const toolcore::PortEntry* first = Find(ports, plain);
  const toolcore::PortEntry* second = Find(ports, renamed);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->driver, "\\Device\\Serial" + std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(first->com, (std::vector<long long>{base}));
  EXPECT_EQ(second->driver, "\\Device\\VCP" + std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(second->com, (std::vector<long long>{3, 4}));
  // Shorter names first (COM9 before COM10), then in order.
  EXPECT_LT(first - ports.data(), second - ports.data());
}

TEST(ComNames, AnUnsetComNumberIsTheDeviceNamespaceName) {
  toolcore::SetVariable("KEL900_COM41", "");
  EXPECT_EQ(toolcore::DeviceOf(41), "\\\\.\\COM41");
  toolcore::SetVariable("KEL900_COM41", "rfc2217://127.0.0.1:2217");
  EXPECT_EQ(toolcore::DeviceOf(41), "rfc2217://127.0.0.1:2217");
}

}  // namespace
}  // namespace kel::testing
