#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo: builds the library, the simulator and kelctl, starts the simulator on a pty and drives it
# through the library with kelctl, one call per line, showing what the controller received.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --demo
# Only what the demo runs: a part it needs and cannot build stops the configure (RFC 2217 too, so
# that the network ports are there for the user who tries them next).
build=build/demo
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL900_BUILD_TESTING=OFF \
      -DKEL900_BUILD_BENCH=OFF -DKEL900_BUILD_EXAMPLES=OFF -DKEL900_PANEL=OFF -DKEL900_KELCTL=ON \
      -DKEL900_RFC2217=ON >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
ninja -C "$build" kel900 kel900-sim kelctl >/dev/null

work=$(mktemp -d)
log=$work/sim.log
fifo=$work/control
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

source scripts/lib/simulator.sh
sim_start "$work/ready" - 5 "$build/sim/kel900-sim" --link "$work/com7" --log-file "$log" --control "$fifo" \
  --adc-demo || { echo "simulator did not start"; exit 1; }
export KEL900_COM7=$work/com7

kelctl() { "$build/tools/kelctl/kelctl" --port 7 "$@"; }
step() {  # description, kelctl arguments...
  local what=$1
  shift
  local before
  before=$(wc -l <"$log")
  printf '\n# %s\n$ kelctl --port 7 %s\n' "$what" "$*"
  kelctl "$@" || true
  tail -n +"$((before + 1))" "$log" | sed 's/^/    controller received: /'
}

session() {  # description, lines for one kelctl process...
  local what=$1
  shift
  local before
  before=$(wc -l <"$log")
  printf '\n# %s\n$ kelctl --port 7 <<END\n' "$what"
  printf '    %s\n' "$@"
  printf 'END\n'
  printf '%s\n' "$@" | kelctl || true
  local received
  received=$(tail -n +"$((before + 1))" "$log")
  local count
  count=$(printf '%s\n' "$received" | wc -l)
  printf '%s\n' "$received" | head -n 12 | sed 's/^/    controller received: /'
  ((count > 12)) && printf '    ... and %d more lines (each motor byte is a port B write and a port C handshake)\n' $((count - 12))
  return 0
}
sim_control() { echo "$*" >"$fifo"; }

echo "kel900 demo: the library drives a simulated KEL900-X on $(readlink "$work/com7")"
step "read port A (a controller command line): all inputs, nothing drives them" PRA
step "make port A all outputs" PCA255
step "write port A" PWA170
step "read it back" PRA
step "ask for help: refused by the library, nothing is sent" help
step "a command the controller does not know" XYZ
[[ -f scripts/demo_device.sh ]] && source scripts/demo_device.sh
[[ -f scripts/demo_motor.sh ]] && source scripts/demo_motor.sh
step "change the line speed to 19200 baud" baud 19200
echo
echo "demo done"
