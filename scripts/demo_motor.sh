# SPDX-License-Identifier: MIT
# Demo steps for the motors (sourced by scripts/demo.sh). The motor table lives in the process, so
# the whole sequence runs in one kelctl session.
session "initialise the motor chip, enable the triggers, move motor 0 by 200 steps at 1000 steps/s and back 50" \
  "motor init" "motor trigger 1 1 1 1" "motor speed 0 1000 0 4" "motor steps 0 200" "motor dir 0 +" \
  "motor go 0" "motor position 0" "motor steps 0 50" "motor dir 0 -" "motor go 0" "motor position 0" \
  "motor home 0"
