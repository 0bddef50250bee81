#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The pySerial client: serial.Serial(...).write(b"PRA\\r") and read_until(b">"), round after round.

TARGET is a device path, or a pySerial URL (socket://host:port, rfc2217://host:port). Prints the same
result line as the C++ clients:
  bench client=NAME rounds=N median_us=X p99_us=Y max_us=Z cpu_us_per_tx=C

With --serve it runs in blocks for the interleaved bench (bench/interleaved_roundtrip.cpp): once its
port is open and its input flushed it prints "ready"; then it reads a round count per line from
stdin and answers with one line of that many round trip times in microseconds followed by the CPU
seconds the block took, until stdin ends. --gap MS sleeps MS ms after each round trip (not timed,
its CPU counted).
"""
import argparse
import resource
import sys
import time

import serial


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("target")
    parser.add_argument("--rounds", type=int, default=2000)
    parser.add_argument("--warmup", type=int, default=100)
    parser.add_argument("--label", default="pyserial")
    parser.add_argument("--serve", action="store_true")
    parser.add_argument("--gap", type=int, default=0)
    options = parser.parse_args()

    if "://" in options.target:
        port = serial.serial_for_url(options.target, baudrate=9600, timeout=1)
    else:
        port = serial.Serial(options.target, baudrate=9600, bytesize=8, parity="N", stopbits=1, timeout=1)
    port.reset_input_buffer()

    def round_trip():
        port.write(b"PRA\r")
        return port.read_until(b">").endswith(b">")

    gap = options.gap / 1000.0
    if options.serve:
        print("ready", flush=True)
        for line in sys.stdin:
            micros = []
            cpu0 = cpu_seconds()
            for i in range(int(line)):
                t0 = time.perf_counter()
                if not round_trip():
                    sys.exit(f"{options.label}: round {i} failed")
                micros.append((time.perf_counter() - t0) * 1e6)
                if gap:
                    time.sleep(gap)
            cpu = cpu_seconds() - cpu0
            print(" ".join(f"{m:.1f}" for m in micros), f"{cpu:.6f}", flush=True)
        port.close()
        return

    for i in range(options.warmup):
        if not round_trip():
            sys.exit(f"{options.label}: warm-up round {i} failed")
    micros = []
    cpu0 = cpu_seconds()
    for i in range(options.rounds):
        t0 = time.perf_counter()
        if not round_trip():
            sys.exit(f"{options.label}: round {i} failed")
        micros.append((time.perf_counter() - t0) * 1e6)
    cpu = cpu_seconds() - cpu0
    port.close()
    micros.sort()
    n = len(micros)
    print(f"bench client={options.label} rounds={n} median_us={micros[n // 2]:.1f} p99_us={micros[n * 99 // 100]:.1f} "
          f"max_us={micros[-1]:.1f} cpu_us_per_tx={cpu * 1e6 / n:.2f}", flush=True)


if __name__ == "__main__":
    main()
