// SPDX-License-Identifier: MIT
#include "library.h"

#include "harness.h"

namespace kelwin {
namespace {

std::string gLibraryPath = "kel900.dll";

template <typename Pointer>
void Resolve(HMODULE module, const char* name, int ordinal, Pointer* slot,
             std::vector<std::string>* problems) {
  const FARPROC byName = GetProcAddress(module, name);
  const FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  const std::string entry = std::string(name) + "@" + std::to_string(ordinal);
  if (byName == nullptr) problems->push_back(entry + ": not found by name");
  if (byOrdinal == nullptr) problems->push_back(entry + ": not found by ordinal");
  if (byName != nullptr && byOrdinal != nullptr && byName != byOrdinal) {
    problems->push_back(entry + ": name and ordinal give different addresses");
  }
  *slot = reinterpret_cast<Pointer>(reinterpret_cast<void*>(byName));
}

}  // namespace

const std::vector<ExportEntry>& ExportList() {
  static const std::vector<ExportEntry> list = {
#define KEL900_EXPORT(name, ordinal) {#name, ordinal},
#include "kel900_exports.inc"
#undef KEL900_EXPORT
  };
  return list;
}

void SetLibraryPath(const std::string& path) { gLibraryPath = path; }
const std::string& LibraryPath() { return gLibraryPath; }

Library::Library() {
  module_ = LoadLibraryA(gLibraryPath.c_str());
  if (module_ == nullptr) {
    RecordFailure(
        __FILE__, __LINE__,
        "LoadLibraryA(" + gLibraryPath + ") failed, error " + std::to_string(GetLastError()));
    AbortCase();
  }
#define KEL900_EXPORT(name, ordinal) \
  Resolve(module_, #name, ordinal, &this->name, &resolveProblems);
#include "kel900_exports.inc"
#undef KEL900_EXPORT
  if (!resolveProblems.empty()) {
    for (const std::string& problem : resolveProblems) RecordFailure(__FILE__, __LINE__, problem);
    Unload();  // the destructor does not run when the constructor ends the case
    AbortCase();
  }
}

Library::~Library() { Unload(); }

bool Library::Unload() {
  if (module_ == nullptr) return true;
  const BOOL freed = FreeLibrary(module_);
  module_ = nullptr;
  return freed != 0;
}

}  // namespace kelwin
