/* SPDX-License-Identifier: MIT */
/* Opens a COM port, sends one controller command line and prints the number in the reply.
 * Usage: open_and_command [PORT [COMMAND]]   (default: COM1, "PRA", which reads port A)
 * On Linux COM n is the device named by KEL900_COM<n>, e.g. KEL900_COM7=/dev/ttyUSB0. */
#include <kel900.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  int32_t port = argc > 1 ? (int32_t)strtol(argv[1], NULL, 10) : 1;
  const char *command = argc > 2 ? argv[2] : "PRA";

  if (PortOpen(port) != 1) {
    fprintf(stderr, "COM%d: error %d: %s\n", port, KelGetError(), KelGetErrorMessage());
    return 1;
  }
  int status = 0;
  if (KelCommand(command) == 1) {
    printf("%s: %d\n", command, KelGetValue());
  } else {
    fprintf(stderr, "%s: error %d: %s\n", command, KelGetError(), KelGetErrorMessage());
    status = 1;
  }
  PortClose();
  return status;
}
