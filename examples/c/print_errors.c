/* SPDX-License-Identifier: MIT */
/* How the library reports failures: each call's result, then the process-wide status code and
 * message that it left (KelGetError, KelGetErrorMessage).
 * Usage: print_errors PORT
 * PORT is required: an example never opens a port nobody named. */
#include <kel900.h>
#include <stdio.h>
#include <stdlib.h>

static void report(const char *what, int32_t result) {
  printf("%-40s result %2d  status %2d \"%s\"\n", what, result, KelGetError(),
         KelGetErrorMessage());
}

int main(int argc, char **argv) {
  /* No default port: COM1 (/dev/ttyS0) is the kernel console on many machines. */
  char *end = NULL;
  const long port_number = argc > 1 ? strtol(argv[1], &end, 10) : 0;
  if (argc < 2 || *end != '\0' || port_number < 1 || port_number > 2147483647L) {
    fprintf(stderr, "usage: %s PORT   (PORT: a COM port number from 1)\n", argv[0]);
    return 2;
  }
  const int32_t port = (int32_t)port_number;

  report("a command before any port is open", KelCommand("PRA"));
  int32_t opened = PortOpen(port);
  report("PortOpen (keeps the earlier status)", opened);
  if (opened != 1) return 1;
  report("a command the controller does not know", KelCommand("XYZ"));
  report("a value the controller refuses", KelCommand("PWA999"));
  report("a help text, refused by the library", KelCommand("help"));
  report("a KELNET address beyond 31", KelAddress485(40, 1, 0));
  report("a motor index beyond 3", MotorGo(7));
  report("a good command", KelCommand("PRA"));
  report("PortClose", PortClose());
  report("PortClose with no port open", PortClose());
  return 0;
}
