// SPDX-License-Identifier: MIT
// The child process of ProcessExitWithPortOpenEnds: loads the DLL, opens the simulator's port,
// sends a command and exits the process with the port still open.
#pragma once

namespace kelwin {
constexpr char kUnloadChildFlag[] = "--exit-with-port-open";
constexpr int kUnloadChildExitCode = 42;
// Does not return; exits with kUnloadChildExitCode when the command was answered, else 1.
[[noreturn]] void RunUnloadChild(const char* libraryPath);
}  // namespace kelwin
