/* SPDX-License-Identifier: MIT */
/* Reads an analog channel of the ADC on the controller's SPI port at 12 and at 10 bits.
 * Usage: read_analog PORT [CHANNEL]   (channel 0 when none is given)
 * PORT is required: an example never opens a port nobody named. */
#include <kel900.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  /* No default port: COM1 (/dev/ttyS0) is the kernel console on many machines. */
  char *end = NULL;
  const long port_number = argc > 1 ? strtol(argv[1], &end, 10) : 0;
  if (argc < 2 || *end != '\0' || port_number < 1 || port_number > 2147483647L) {
    fprintf(stderr, "usage: %s PORT [CHANNEL]   (PORT: a COM port number from 1)\n", argv[0]);
    return 2;
  }
  const int32_t port = (int32_t)port_number;
  int32_t channel = argc > 2 ? (int32_t)strtol(argv[2], NULL, 10) : 0;

  if (PortOpen(port) != 1) {
    fprintf(stderr, "COM%d: error %d: %s\n", port, KelGetError(), KelGetErrorMessage());
    return 1;
  }
  int status = 0;
  /* The fixed-resolution call leaves its reading in KelGetAnalogValue(). */
  if (KelAnalog12(channel) == 1) {
    printf("channel %d at 12 bits: %d of 4095\n", channel, KelGetAnalogValue());
  } else {
    fprintf(stderr, "KelAnalog12: error %d: %s\n", KelGetError(), KelGetErrorMessage());
    status = 1;
  }
  /* The generic call returns the reading, or -1. */
  int32_t reading = KelAnalog(10, channel);
  if (reading >= 0) {
    printf("channel %d at 10 bits: %d of 1023\n", channel, reading);
  } else {
    fprintf(stderr, "KelAnalog: error %d: %s\n", KelGetError(), KelGetErrorMessage());
    status = 1;
  }
  PortClose();
  return status;
}
