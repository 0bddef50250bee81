#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Opens a KEL900-X, reads analog channel 3, moves motor 0 by 200 steps and shows an error.

usage: analog_and_motor.py PORT    (a COM number, or a device path such as /dev/ttyUSB0)
"""
import sys

import kel900


def main(port: str) -> int:
    try:
        with kel900.Controller(port) as kel:
            print(f"analog channel 3: {kel.analog(3)}")  # 12 bits

            kel.motor_init()                  # leaves every trigger disabled: enable motor 0's
            kel.motor_continue(0)
            kel.motor_speed(0, 1000.0)        # steps per second
            kel.motor_direction(0, positive=True)
            kel.motor_steps(0, 200)
            kel.motor_go(0)
            kel.motor_wait_ready(0, timeout=30)
            print(f"motor 0 at {kel.motor_position(0)}")

            try:
                kel.command("PRX")            # there is no port X
            except kel900.DeviceError as error:
                print(f"the controller says: {error.message} (code {error.code})")
    except kel900.Kel900Error as error:
        print(f"failed: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(sys.argv[1]))
