/* SPDX-License-Identifier: MIT */
/* A C caller built the way MSVC builds one (clang for the *-pc-windows-msvc targets, lld-link with
 * the ZIP's kel900.lib), without a C runtime: this machine has no MSVC libraries, so the program
 * takes only kernel32's console calls. Opens COM7, sends PRA and prints "PRA: <value>". */
#include <kel900.h>

typedef void *HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static void print(const char *text) {
  unsigned long size = 0;
  unsigned long written = 0;
  while (text[size] != '\0') size++;
  WriteFile(GetStdHandle((unsigned long)-11), text, size, &written, 0); /* STD_OUTPUT_HANDLE */
}

static void print_number(int32_t value) {
  char digits[16];
  int at = (int)sizeof digits - 1;
  unsigned int magnitude = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
  digits[at] = '\0';
  do {
    digits[--at] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--at] = '-';
  print(&digits[at]);
}

void start(void) {
  unsigned int code = 1;
  if (PortOpen(7) != 1) {
    print("PortOpen: error ");
    print_number(KelGetError());
  } else if (KelCommand("PRA") != 1) {
    print("PRA: error ");
    print_number(KelGetError());
  } else {
    print("PRA: ");
    print_number(KelGetValue());
    code = 0;
  }
  print("\n");
  PortClose();
  ExitProcess(code);
}
