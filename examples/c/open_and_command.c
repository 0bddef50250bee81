/* SPDX-License-Identifier: MIT */
/* Opens a COM port, sends one controller command line and prints the number in the reply.
 * Usage: open_and_command PORT [COMMAND]   ("PRA", which reads port A, when none is given)
 * PORT is required: an example never opens a port nobody named.
 * On Linux COM n is the device named by KEL900_COM<n>, e.g. KEL900_COM7=/dev/ttyUSB0. */
#include <kel900.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  /* No default port: COM1 (/dev/ttyS0) is the kernel console on many machines. */
  char *end = NULL;
  const long port_number = argc > 1 ? strtol(argv[1], &end, 10) : 0;
  if (argc < 2 || *end != '\0' || port_number < 1 || port_number > 2147483647L) {
    fprintf(stderr, "usage: %s PORT [COMMAND]   (PORT: a COM port number from 1)\n", argv[0]);
    return 2;
  }
  const int32_t port = (int32_t)port_number;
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
