#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One kel900-mqtt process serving N simulated controllers (one --config section each) against the
same N simulators sampled directly by the library (N handles, a thread each), in turns.

Sampling: analog channel 0 at 12 bits on every controller, back to back (--interval 0, the
default) or one sample every --interval ms. Through the gateway each section has --channels 0 and
that --interval; directly, bench/mqtt_direct.cpp's `handles` mode calls kel_analog_fixed on each
handle at the same pace. The figure: samples per second per controller as the simulators saw them
(the lines of their logs that start a sample, over S seconds once all N are sampling, summed and
divided by N). A third run per repeat counts the gateway's samples at a subscriber to
kel900/+/analog/0 instead: what reaches a consumer, with the subscriber's load on the broker's
cores. The ratio is gateway / direct per repeat; the runs of a repeat go back to back on the same
simulators.

Pinning: the gateway and the direct caller on --gateway-cores (default 0,1); this script, the
broker, the simulators and the subscriber on --other-cores (default 2,3).

Usage: bench/mqtt_many.py BUILD_DIR [--controllers N] [--seconds S] [--repeats R] [--interval MS]
                          [--gateway-cores 0,1] [--other-cores 2,3]"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "mqtt"))
from mqtt_harness import USER, Broker, Client, Simulator, stop, work_directory  # noqa: E402


def cores(text):
    return {int(c) for c in text.split(",")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--controllers", type=int, default=16)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--interval", type=int, default=0,
                        help="ms between one controller's samples (0: back to back)")
    parser.add_argument("--gateway-cores", default="0,1")
    parser.add_argument("--other-cores", default="2,3")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.sched_setaffinity(0, cores(args.other_cores))  # inherited by all this script starts
    pin = ["taskset", "-c", args.gateway_cores]
    gateway_binary = f"{build}/tools/mqtt/kel900-mqtt"
    direct_binary = f"{build}/bench/kel900_bench_mqtt_direct"
    client_binary = f"{build}/tools/mqtt/tests/kel900_mqtt_client"

    work = work_directory()
    broker = Broker(work)
    broker.start()
    client = Client(client_binary, broker.port, broker.password_file)
    names = [f"lab{i}" for i in range(args.controllers)]
    sims = []
    runs = []
    try:
        sims = [Simulator(f"{build}/sim/kel900-sim", work, name) for name in names]
        config = os.path.join(work, "lab.conf")
        with open(config, "w") as f:
            f.write(f"broker = mqtt://127.0.0.1:{broker.port}\nuser = {USER}\n"
                    f"password-file = {broker.password_file}\n")
            for name, sim in zip(names, sims):
                f.write(f"\n[{name}]\nport = {sim.link}\nchannels = 0\n"
                        f"interval = {args.interval}\n")

        def sampled(seconds):
            """Analog samples per second per controller, as the simulators saw them."""
            start = [os.path.getsize(sim.logfile) for sim in sims]
            time.sleep(seconds)
            total = 0
            for sim, offset in zip(sims, start):
                with open(sim.logfile, "rb") as f:
                    f.seek(offset)
                    total += f.read().count(b'"PWS')  # one per sample: PWS12, then three PRS
            return total / seconds / len(sims)

        def through_gateway(subscriber):
            log = open(os.path.join(work, "gateway.log"), "a")
            gateway = subprocess.Popen([*pin, gateway_binary, "--config", config], stdout=log,
                                       stderr=subprocess.STDOUT)
            try:
                for name in names:
                    ok, why = client.wait(f"kel900/{name}/availability", "online", timeout=60)
                    assert ok, why
                time.sleep(1)  # every controller sampling
                if not subscriber:
                    return sampled(args.seconds)
                done = client.run("count", "kel900/+/analog/0", str(args.seconds), timeout=60)
                return int(done.stdout) / args.seconds / len(names)
            finally:
                assert stop(gateway, signal.SIGTERM, 60) == 0
                log.close()

        def direct():
            caller = subprocess.Popen([*pin, direct_binary, "handles", "0", str(args.seconds + 1),
                                       str(args.interval),
                                       *[sim.link for sim in sims]], stdout=subprocess.PIPE,
                                      text=True)
            try:
                assert caller.stdout.readline() == "sampling\n"
                time.sleep(0.5)
                return sampled(args.seconds)
            finally:
                caller.communicate(timeout=60)
                assert caller.returncode == 0

        for _ in range(args.repeats):
            runs.append((through_gateway(False), direct(), through_gateway(True)))
            print("gateway %.1f, direct %.1f, gateway counted by a subscriber %.1f samples/s per "
                  "controller" % runs[-1], file=sys.stderr)
    finally:
        for sim in reversed(sims):
            sim.stop()
        broker.stop()
    shutil.rmtree(work, ignore_errors=True)
    pace = "back to back" if args.interval == 0 else f"every {args.interval} ms"
    print("| controllers | sampling | figure | through one gateway | direct | ratio (median, range) |")
    print("| --- | --- | --- | --- | --- | --- |")
    for figure, column in (("samples/s per controller, at the simulators", 0),
                           ("samples/s per controller, gateway's counted by a subscriber", 2)):
        ratios = [run[column] / run[1] for run in runs]
        print(f"| {args.controllers} | {pace} | {figure} | "
              f"{statistics.median(run[column] for run in runs):.1f} | "
              f"{statistics.median(run[1] for run in runs):.1f} | {statistics.median(ratios):.2f} "
              f"({min(ratios):.2f}..{max(ratios):.2f}) |")


if __name__ == "__main__":
    main()
