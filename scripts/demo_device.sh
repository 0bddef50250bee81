# SPDX-License-Identifier: MIT
# Demo steps for the analog inputs, port A and KELNET (sourced by scripts/demo.sh).
step "read analog channel 0 at 10 bits (the simulator plays a sine on each channel)" analog 10 0
step "read it again: it moves" analog 10 0
step "channel 3 at 12 bits through the generic conversion (pulses port C bit 6 first)" kelanalog 12 3
sim_control inputs A 240
session "port A: lines 0-3 outputs, 4-7 inputs driven high by the outside world; the read masks the outputs" \
  "porta config 15" "porta write 9" "porta read"
step "set up the KELNET bus (addresses module 0 on IC 1)" kelnet init
step "address module 5 on IC 2" kelnet address 5 2 0
