# SPDX-License-Identifier: MIT
# The integration test files that run against kel900.dll under Wine (paths relative to
# tests/integration). The fork, pty and termios ones stay Linux-only.
set(kel900_wine_integration_files
    command_test.cpp
    reply_accounting_test.cpp
    threads_test.cpp)
