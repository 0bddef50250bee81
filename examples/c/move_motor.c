/* SPDX-License-Identifier: MIT */
/* Initialises the motor chip and moves a motor 200 steps forward at 1000 steps/s, then 50 back,
 * waiting for the chip's ready flag after each move.
 * Usage: move_motor PORT [MOTOR]   (motor 0 when none is given)
 * PORT is required: an example never opens a port nobody named. */
#include <kel900.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int failed(const char *what) {
  fprintf(stderr, "%s: error %d: %s\n", what, KelGetError(), KelGetErrorMessage());
  return 1;
}

/* Polls the ready flag for at most ten seconds: a move's time does not depend on how fast the
 * queries are answered. */
static int wait_until_ready(int32_t motor) {
  const time_t give_up = time(NULL) + 10;
  do {
    int32_t ready = MotorGetReadyFlag(motor);
    if (ready == 1) return 1;
    if (ready < 0) return 0;
  } while (time(NULL) <= give_up);
  return 0;
}

static int move(int32_t motor, int32_t steps, int32_t direction) {
  if (MotorNumberStep(motor, steps) != 1) return failed("MotorNumberStep");
  if (MotorDirection(motor, direction) != 1) return failed("MotorDirection");
  if (MotorGo(motor) != 1) return failed("MotorGo");
  if (!wait_until_ready(motor)) return failed("MotorGetReadyFlag");
  printf("motor %d moved %c%d steps, position %d\n", motor, direction == 1 ? '+' : '-', steps,
         MotorGetPosition(motor));
  return 0;
}

int main(int argc, char **argv) {
  /* No default port: COM1 (/dev/ttyS0) is the kernel console on many machines. */
  char *end = NULL;
  const long port_number = argc > 1 ? strtol(argv[1], &end, 10) : 0;
  if (argc < 2 || *end != '\0' || port_number < 1 || port_number > 2147483647L) {
    fprintf(stderr, "usage: %s PORT [MOTOR]   (PORT: a COM port number from 1)\n", argv[0]);
    return 2;
  }
  const int32_t port = (int32_t)port_number;
  int32_t motor = argc > 2 ? (int32_t)strtol(argv[2], NULL, 10) : 0;

  if (PortOpen(port) != 1) return failed("PortOpen");
  int status = 1;
  /* MotorInit leaves every trigger disabled: a move would wait until they are enabled. */
  if (MotorInit() != 1) {
    failed("MotorInit");
  } else if (MotorTrigger(1, 1, 1, 1) != 1) {
    failed("MotorTrigger");
  } else if (MotorSpeed(motor, 1000.0, 0, 4.0) != 1) {
    failed("MotorSpeed");
  } else if (move(motor, 200, 1) == 0 && move(motor, 50, 0) == 0) {
    status = 0;
  }
  PortClose();
  return status;
}
