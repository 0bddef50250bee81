#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Turns the benchmark clients' result lines into tables for scripts/bench.sh.

  bench_report.py syscalls SECTION CLIENT ROUNDS_DIFF LONG SHORT
      one "syscalls" line: the calls per transaction, from two counts of the same client that differ
      only in the number of rounds (set-up and start-up cancel out). The counts are `strace -f -c`
      summaries, or `perf stat -x,` files of raw_syscalls:sys_enter and syscalls:sys_enter_NAME
      (no ptrace stops, so the threads' timing, and with it their futex calls, stay as they are)
  bench_report.py sleeps STRACE_T_OUTPUT
      "sleep" lines: the durations of the sleep calls in `strace -f -T -e trace=clock_nanosleep,nanosleep`
      output, grouped by nominal length (the duration rounded down to 10 ms: the pauses are 100, 200
      and 300 ms), against that length
  bench_report.py names STRACE_SUMMARY
      the system call names in a strace summary, comma-separated
  bench_report.py table RESULTS
      markdown tables of the round trips (median over repeats), the ratios against the reference
      client of each section, the system calls and the fixed pauses, and the goals
"""
import collections
import statistics
import sys

REFERENCE = {"pty": "raw_termios", "ser2net": "raw_tcp"}
SECTION_TITLE = {
    "pty": "Over the pty (the standalone simulator)",
    "ser2net": "Through ser2net 4 in front of the simulator's pty",
}


def fields(line):
    words = line.split()
    return words[0], dict(word.split("=", 1) for word in words[1:] if "=" in word)


def strace_counts(path):
    counts = {}
    for line in open(path):
        words = line.split()
        if len(words) < 5 or not words[3].isdigit() or words[-1] == "total":
            continue
        counts[words[-1]] = int(words[3])
    return counts


def perf_counts(path):
    counts = {}
    for line in open(path):
        parts = line.strip().split(",")
        if line.startswith("#") or len(parts) < 3 or not parts[0].isdigit():
            continue
        event = parts[2]
        if event == "raw_syscalls:sys_enter":
            counts["total"] = int(parts[0])
        elif event.startswith("syscalls:sys_enter_"):
            counts[event[len("syscalls:sys_enter_"):]] = int(parts[0])
    return counts


def counts_of(path):
    text = open(path).read()
    return ("perf", perf_counts(path)) if "raw_syscalls:sys_enter" in text else ("strace", strace_counts(path))


def syscalls(section, client, rounds_diff, long_path, short_path):
    method, long_counts = counts_of(long_path)
    _, short_counts = counts_of(short_path)
    rounds_diff = int(rounds_diff)
    per_call = {}
    for name in long_counts:
        per = (long_counts[name] - short_counts.get(name, 0)) / rounds_diff
        if per >= 0.05:
            per_call[name] = per
    total = per_call.pop("total", None)
    if total is None:
        total = sum(per_call.values())
    named = sum(per_call.values())
    if total - named >= 0.05:
        per_call["other"] = total - named
    breakdown = ",".join(f"{name}:{per:.2f}" for name, per in sorted(per_call.items(), key=lambda kv: -kv[1]))
    print(f"syscalls section={section} client={client} method={method} per_tx={total:.2f} breakdown={breakdown}")


def sleeps(path):
    groups = collections.defaultdict(list)  # (nominal ms, kind) -> [ms slept]
    for line in open(path):
        if "nanosleep(" not in line or "<" not in line or "= 0" not in line:
            continue
        slept_ms = float(line.rsplit("<", 1)[1].rstrip(">\n")) * 1e3
        kind = "absolute" if "TIMER_ABSTIME" in line else "relative"
        groups[(int(slept_ms // 10) * 10, kind)].append(slept_ms)
    for (nominal, kind), slept in sorted(groups.items()):
        over = sorted(ms - nominal for ms in slept)
        print(f"sleep nominal_ms={nominal} kind={kind} count={len(over)} median_over_ms={over[len(over) // 2]:.3f} "
              f"min_over_ms={over[0]:.3f} max_over_ms={over[-1]:.3f}")


def table(results_path):
    runs = collections.defaultdict(list)  # (section, client) -> [fields]
    order = []
    unavailable = {}
    calls = {}
    pauses = []
    sleep_lines = []
    for line in open(results_path):
        if not line.strip():
            continue
        kind, f = fields(line)
        if kind == "bench":
            key = (f["section"], f["client"])
            if key not in order:
                order.append(key)
            if "unavailable" in f:
                unavailable[key] = f["unavailable"].replace("_", " ")
            else:
                runs[key].append(f)
        elif kind == "syscalls":
            calls[(f["section"], f["client"], f.get("method", "strace"))] = f
        elif kind == "pause":
            pauses.append(f)
        elif kind == "sleep":
            sleep_lines.append(f)

    def median_of(key, name):
        return statistics.median(float(r[name]) for r in runs[key])

    # Runs of one repeat are back to back, so they share the machine's state: the ratio of each pair,
    # then the median of those, is steadier than the ratio of the medians.
    def ratio(key, reference, name):
        if len(runs[key]) == len(runs[reference]):
            return statistics.median(float(a[name]) / float(b[name]) for a, b in zip(runs[key], runs[reference]))
        return median_of(key, name) / median_of(reference, name)

    for section in ("pty", "ser2net"):
        keys = [k for k in order if k[0] == section]
        if not keys:
            continue
        reference = (section, REFERENCE[section])
        repeats = max((len(runs[k]) for k in keys), default=0)
        print(f"### {SECTION_TITLE[section]}\n")
        print(f"Median of {repeats} runs per client; ratios against {REFERENCE[section]}: the median of the")
        print("ratios of the runs made back to back.\n")
        print("| client | median us | (runs' medians) | p99 us | CPU us/tx | median x ref | CPU x ref | syscalls/tx |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|")
        for key in keys:
            counted = calls.get(key + ("perf",)) or calls.get(key + ("strace",)) or {}
            sys_per = counted.get("per_tx", "-")
            if key in unavailable or not runs[key]:
                print(f"| {key[1]} | not yet measured ({unavailable.get(key, 'no run')}) | | | | | | |")
                continue
            median, p99, cpu = (median_of(key, n) for n in ("median_us", "p99_us", "cpu_us_per_tx"))
            if runs[reference]:
                ratio_median = f"{ratio(key, reference, 'median_us'):.2f}"
                ratio_cpu = f"{ratio(key, reference, 'cpu_us_per_tx'):.2f}"
            else:
                ratio_median = ratio_cpu = "-"
            medians = [float(r["median_us"]) for r in runs[key]]
            spread = f"{min(medians):.0f}-{max(medians):.0f}"
            print(f"| {key[1]} | {median:.1f} | {spread} | {p99:.1f} | {cpu:.1f} | {ratio_median} | {ratio_cpu} | {sys_per} |")
        print()

    library, raw, python = ("pty", "library"), ("pty", "raw_termios"), ("pty", "pyserial")
    if runs[library] and runs[raw] and runs[python]:
        m = ratio(library, raw, "median_us")
        c = ratio(library, raw, "cpu_us_per_tx")
        below_m = median_of(library, "median_us") < median_of(python, "median_us")
        below_c = median_of(library, "cpu_us_per_tx") < median_of(python, "cpu_us_per_tx")
        print("Goals (pty):")
        print(f"- median at most 1.3x raw: {m:.2f}x, {'met' if m <= 1.3 else 'NOT met'}; below pySerial: {'yes' if below_m else 'NO'}")
        print(f"- CPU per transaction at most 1.75x raw: {c:.2f}x, {'met' if c <= 1.75 else 'NOT met'}; below pySerial: {'yes' if below_c else 'NO'}")
        print()

    if calls:
        print("### System calls per transaction (difference of two run lengths)\n")
        print("The table above shows perf's count where perf works, else strace's. strace stops the threads at")
        print("every call, which changes their timing and so the futex calls of a multi-threaded client.\n")
        print("| section | client | method | per tx | breakdown |")
        print("|---|---|---|---:|---|")
        for (section, client, method), f in calls.items():
            print(f"| {section} | {client} | {method} | {f['per_tx']} | {f['breakdown'].replace(',', ', ')} |")
        print()

    if sleep_lines:
        print("### Fixed pauses: the sleep calls' own time past the nominal pause (strace -T), ms\n")
        print("| nominal ms | sleep | calls | median over | min over | max over |")
        print("|---:|---|---:|---:|---:|---:|")
        for f in sleep_lines:
            print(f"| {f['nominal_ms']} | {f['kind']} | {f['count']} | {f['median_over_ms']} | {f['min_over_ms']} | {f['max_over_ms']} |")
        print()
    if pauses:
        print("### Calls with a fixed pause: wall time past the nominal pause, ms (their transactions included)\n")
        print("| call | nominal ms | transactions | calls | median over | min over | max over |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        for f in pauses:
            print(f"| {f['call']} | {f['nominal_ms']} | {f['transactions']} | {f['calls']} | {f['median_over_ms']} | {f['min_over_ms']} | {f['max_over_ms']} |")
        print()


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "syscalls":
        syscalls(*sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == "sleeps":
        sleeps(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "names":
        print(",".join(name for name in strace_counts(sys.argv[2])))
    elif len(sys.argv) == 3 and sys.argv[1] == "table":
        table(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
