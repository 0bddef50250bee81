# SPDX-License-Identifier: MIT
# The integration test files that run against kel900.dll under Wine (paths relative to
# tests/integration). The *_linux_test.cpp files (flock, the library's internal hooks) and the fork,
# pty and termios ones stay Linux-only.
set(kel900_wine_integration_files
    command_test.cpp
    device_analog_test.cpp
    device_kelnet_test.cpp
    device_port_a_test.cpp
    motor_arguments_test.cpp
    motor_link_test.cpp
    motor_motion_test.cpp
    motor_setup_test.cpp
    motor_stop_test.cpp
    port_management_test.cpp
    reply_accounting_test.cpp
    reply_faults_test.cpp
    threads_test.cpp
    timeout_test.cpp)
