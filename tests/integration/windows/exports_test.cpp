// SPDX-License-Identifier: MIT
// kel900.dll's export table as an application that looks functions up sees it: every export by its
// undecorated name and by its fixed ordinal, one address for both, nothing at the unused ordinals;
// the context API by name.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kel900.h"
#include "kel900/controller.h"

namespace kel::testing {
namespace {

struct ExportEntry {
  const char* name;
  int ordinal;
};

// The list generated from the .def; taking each function's address also proves the header
// declares every export the .def lists.
const std::vector<ExportEntry>& ExportList() {
  static const std::vector<ExportEntry> list = {
#define KEL900_EXPORT(name, ordinal) {(static_cast<void>(&::name), #name), ordinal},
#include "kel900_exports.inc"
#undef KEL900_EXPORT
  };
  return list;
}

HMODULE Library() { return GetModuleHandleA("kel900.dll"); }

// Taking each address proves kel900/controller.h declares them.
const std::vector<const char*>& NamedExports() {
  static const std::vector<const char*> list = {
#define KEL900_NAMED_EXPORT(name) (static_cast<void>(&::name), #name),
#include "kel900_named_exports.inc"
#undef KEL900_NAMED_EXPORT
  };
  return list;
}

TEST(Exports, TheContextApiResolvesByName) {
  ASSERT_NE(Library(), nullptr);
  ASSERT_FALSE(NamedExports().empty());
  for (const char* name : NamedExports())
    EXPECT_NE(GetProcAddress(Library(), name), nullptr) << name;
}

TEST(Exports, EveryExportResolvesByNameAndByOrdinalToOneAddress) {
  ASSERT_NE(Library(), nullptr);
  ASSERT_FALSE(ExportList().empty());
  for (const ExportEntry& entry : ExportList()) {
    const FARPROC byName = GetProcAddress(Library(), entry.name);
    const FARPROC byOrdinal = GetProcAddress(Library(), MAKEINTRESOURCEA(entry.ordinal));
    EXPECT_NE(byName, nullptr) << entry.name;
    EXPECT_NE(byOrdinal, nullptr) << entry.name << " @" << entry.ordinal;
    EXPECT_EQ(byName, byOrdinal) << entry.name << " @" << entry.ordinal;
  }
}

TEST(Exports, UnusedOrdinalsAndDecoratedNamesExportNothing) {
  ASSERT_NE(Library(), nullptr);
  std::set<int> used;
  for (const ExportEntry& entry : ExportList()) used.insert(entry.ordinal);
  for (int ordinal = 1; ordinal <= *used.rbegin() + 1; ++ordinal) {
    if (used.count(ordinal) == 0) {
      EXPECT_EQ(GetProcAddress(Library(), MAKEINTRESOURCEA(ordinal)), nullptr) << "@" << ordinal;
    }
  }
  // The names are plain: no stdcall or C decoration beside or instead of them.
  for (const char* decorated : {"_KelCommand@4", "KelCommand@4", "_KelCommand", "_PortOpen@4"}) {
    EXPECT_EQ(GetProcAddress(Library(), decorated), nullptr) << decorated;
  }
}

}  // namespace
}  // namespace kel::testing
