#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kel900-mqtt against the direct calls, in one run, with 1 and 16 gateways on one mosquitto:
 - request/response round trip (get/command PRA through the broker) against KelCommand("PRA");
 - analog samples/s published (--channels 0 --interval 0, counted by a subscriber) against
   KelAnalog12 back to back.
Each gateway and each direct caller has its own kel900-sim; with 16, all run at once.
Both sides run at the same time (the gateways' clients beside the direct callers), repeated.
Usage: bench/mqtt_gateway.py BUILD_DIR [--rounds N] [--seconds S] [--repeats R]"""
import argparse
import os
import statistics
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "mqtt"))
from mqtt_harness import Broker, Client, Gateway, Simulator, work_directory  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=300)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sim_binary = f"{build}/sim/kel900-sim"
    gateway_binary = f"{build}/tools/mqtt/kel900-mqtt"
    client_binary = f"{build}/tools/mqtt/tests/kel900_mqtt_client"
    direct_binary = f"{build}/bench/kel900_bench_mqtt_direct"

    work = work_directory()
    broker = Broker(work)
    broker.start()
    client = Client(client_binary, broker.port, broker.password_file)
    rows = []
    try:
        for count in (1, 16):
            started = []
            try:
                sims = [Simulator(sim_binary, work, f"b{count}-{i}") for i in range(count)]
                direct_sims = [Simulator(sim_binary, work, f"d{count}-{i}") for i in range(count)]
                started += sims + direct_sims
                gateways = [Gateway(gateway_binary, work, f"b{count}-{i}", sim.link,
                                    f"mqtt://127.0.0.1:{broker.port}", "--channels", "0",
                                    password_file=broker.password_file)
                            for i, sim in enumerate(sims)]
                started += gateways
                for i in range(count):
                    ok, why = client.wait(f"kel900/b{count}-{i}/availability", "online", timeout=30)
                    assert ok, why
                def via_roundtrip(i):
                    return float(client.run("roundtrip", f"kel900/b{count}-{i}/get/command", "PRA",
                                            str(args.rounds), timeout=60).stdout)

                def direct_roundtrip(sim):
                    return float(subprocess.run([direct_binary, sim.link, "roundtrip", str(args.rounds)],
                                                capture_output=True, text=True, check=True).stdout)

                def via_analog(i):
                    return int(client.run("count", f"kel900/b{count}-{i}/analog/0", str(args.seconds),
                                          timeout=60).stdout) / args.seconds

                def direct_analog(sim):
                    return float(subprocess.run([direct_binary, sim.link, "analog", "0", str(args.seconds)],
                                                capture_output=True, text=True, check=True).stdout)

                # Both sides run at the same time, so that they share the machine's load; the
                # figure is the median over the repeats of each side's mean per controller.
                with ThreadPoolExecutor(2 * count) as pool:
                    trips, rates = [], []
                    for _ in range(args.repeats):
                        via = [pool.submit(via_roundtrip, i) for i in range(count)]
                        direct = [pool.submit(direct_roundtrip, sim) for sim in direct_sims]
                        trips.append((statistics.mean(f.result() for f in via),
                                      statistics.mean(f.result() for f in direct)))
                    client.request([(f"kel900/b{count}-{i}/set/analog/interval", "0")
                                    for i in range(count)])
                    for _ in range(args.repeats):
                        via = [pool.submit(via_analog, i) for i in range(count)]
                        direct = [pool.submit(direct_analog, sim) for sim in direct_sims]
                        rates.append((statistics.mean(f.result() for f in via),
                                      statistics.mean(f.result() for f in direct)))
                    client.request([(f"kel900/b{count}-{i}/set/analog/interval", "1000")
                                    for i in range(count)])
                for figure, runs in (("round trip, ms (mean per request)", trips),
                                     ("analog samples/s (per controller)", rates)):
                    ratios = [via / direct for via, direct in runs]
                    rows.append((count, figure, statistics.median(v for v, _ in runs),
                                 statistics.median(d for _, d in runs), statistics.median(ratios),
                                 min(ratios), max(ratios)))
            finally:
                for server in reversed(started):
                    server.stop()
    finally:
        broker.stop()

    print("| gateways | figure | through the broker | direct | ratio (median, range) |")
    print("| --- | --- | --- | --- | --- |")
    for count, figure, via, direct, ratio, low, high in rows:
        print(f"| {count} | {figure} | {via:.2f} | {direct:.2f} | {ratio:.2f} ({low:.2f}..{high:.2f}) |")


if __name__ == "__main__":
    main()
