/* SPDX-License-Identifier: MIT */
/* An outside program built against an installed kel900: opens COM <n> (on Linux the device named by
 * KEL900_COM<n>), makes port A outputs, writes 170 and reads it back, printing the header's version
 * and the value read. */
#include <kel900.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  int32_t port = argc > 1 ? (int32_t)strtol(argv[1], NULL, 10) : 1;
  if (PortOpen(port) != 1) {
    fprintf(stderr, "COM%d: error %d: %s\n", port, KelGetError(), KelGetErrorMessage());
    return 1;
  }
  int ok = KelCommand("PCA255") == 1 && KelCommand("PWA170") == 1 && KelCommand("PRA") == 1;
  if (ok) {
    printf("kel900 %s: port A = %d\n", KEL900_VERSION_STRING, KelGetValue());
  } else {
    fprintf(stderr, "error %d: %s\n", KelGetError(), KelGetErrorMessage());
  }
  PortClose();
  return ok ? 0 : 1;
}
