#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Hostile clients against a kel900-panel binary, on loopback only and bounded in time: how long an
# authorised GET /api/state takes while (a) 16 slow clients send a header every 3 s, (b) 40
# connections have sent a request without the token, and how much the panel's resident size grows while (c) 4
# connections stream headers for 5 s. Used to compare servers; the figures are in bench/RESULTS.md.
#
# Usage: bench/panel_hostile.py PANEL_PROGRAM
import http.client
import re
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.request


def start(program):
    panel = subprocess.Popen([program, "--sim", "--http-port", "0"], stdout=subprocess.PIPE, text=True)
    for line in panel.stdout:
        m = re.search(r"open (http://127\.0\.0\.1:(\d+)/\?token=(\w+))", line)
        if m:
            return panel, int(m.group(2)), m.group(3)
    raise RuntimeError("the panel did not start")


def timed_state(port, token, timeout=20):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/api/state",
                                     headers={"Authorization": f"Bearer {token}"})
    start_time = time.monotonic()
    try:
        urllib.request.urlopen(request, timeout=timeout).read()
        return f"{(time.monotonic() - start_time) * 1000:.0f} ms"
    except Exception as e:  # noqa: BLE001 - a refused or timed-out request is the figure
        return f"no answer after {time.monotonic() - start_time:.1f} s ({type(e).__name__})"


def kept_alive_median(port, token, count=20):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    took = []
    for _ in range(count):
        start_time = time.monotonic()
        connection.request("GET", "/api/state", headers={"Authorization": f"Bearer {token}"})
        connection.getresponse().read()
        took.append((time.monotonic() - start_time) * 1000)
    connection.close()
    return f"{statistics.median(took):.1f} ms"


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=2)
    s.settimeout(2)
    return s


def main():
    program = sys.argv[1]
    panel, port, token = start(program)
    host = f"Host: 127.0.0.1:{port}\r\n"
    try:
        print(f"quiet: {timed_state(port, token)}")
        print(f"kept-alive connection, median of 20: {kept_alive_median(port, token)}")
        stop = time.monotonic() + 12
        slow = []
        for _ in range(16):
            s = connect(port)
            s.sendall(f"GET /api/state HTTP/1.1\r\n{host}".encode())
            slow.append(s)

        def trickle():
            while time.monotonic() < stop:
                time.sleep(3)
                for s in slow:
                    try:
                        s.sendall(b"X-Slow: 1\r\n")
                    except OSError:
                        pass
        trickler = threading.Thread(target=trickle)
        trickler.start()
        time.sleep(0.5)
        print(f"16 slow clients: {timed_state(port, token, timeout=10)}")
        trickler.join()
        for s in slow:
            s.close()

        idle = []
        for _ in range(40):
            s = connect(port)
            s.sendall(f"GET /api/events HTTP/1.1\r\n{host}\r\n".encode())
            idle.append(s)
        time.sleep(0.5)
        print(f"40 refused event streams held open: {timed_state(port, token)}")
        for s in idle:
            s.close()

        before = rss_kb(panel.pid)
        peak = before
        flood_end = time.monotonic() + 5

        def flood():
            try:
                s = connect(port)
                s.sendall(f"GET /api/state HTTP/1.1\r\n{host}".encode())
                line = b"X-Filler: " + b"x" * 100 + b"\r\n"
                while time.monotonic() < flood_end:
                    s.sendall(line * 100)
            except OSError:
                pass
        floods = [threading.Thread(target=flood) for _ in range(4)]
        for t in floods:
            t.start()
        while time.monotonic() < flood_end:
            peak = max(peak, rss_kb(panel.pid))
            time.sleep(0.1)
        for t in floods:
            t.join()
        print(f"4 header floods for 5 s: RSS {before} kB before, peak {peak} kB")
        print(f"after: {timed_state(port, token)}")
    finally:
        panel.terminate()
        panel.wait(timeout=20)


main()
