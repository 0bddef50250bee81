// SPDX-License-Identifier: MIT
// The DLL as loaded by an application: its exports by name and by ordinal.
#include "test_support.h"

namespace kelwin {
namespace {

TEST_CASE(Exports, EveryExportResolvesByNameAndOrdinalToOneAddress) {
  Library kel;  // resolves the whole list and fails the case on any problem
  // Ordinals outside the list export nothing.
  for (int ordinal : {36, 41, 50, 59, 65}) {
    CHECK(GetProcAddress(kel.Module(), MAKEINTRESOURCEA(ordinal)) == nullptr);
  }
  // Names are undecorated: no stdcall or C decorations beside them.
  CHECK(GetProcAddress(kel.Module(), "_KelCommand@4") == nullptr);
  CHECK(GetProcAddress(kel.Module(), "KelCommand@4") == nullptr);
  CHECK(GetProcAddress(kel.Module(), "_KelCommand") == nullptr);
}

}  // namespace
}  // namespace kelwin
