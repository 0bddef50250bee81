#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""clang-tidy over the translation units of a compile database, skipping those already found clean.

A unit is clean for a key made of what clang-tidy reads: its version, .clang-tidy, the extra
arguments, the compile command and the unit's preprocessed text (with the checkout's folder written
as one placeholder, so that a fresh clone in another folder finds what an earlier one checked). Only
clean results are kept (an empty file per key in the cache folder); a unit with findings is checked
again each run and its findings printed. Without a cache folder every unit is checked.

Usage: clang_tidy_cached.py DATABASE_DIR FILE_REGEX [--cache DIR] [--jobs N] [-- CLANG_TIDY_ARGS...]
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys


def compile_arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocess_arguments(arguments):
    """The compile command turned into one that writes the preprocessed unit to standard output."""
    out, skip = [], False
    for argument in arguments:
        if skip:
            skip = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if argument in ("-c", "-MD", "-MMD") or argument.startswith("-o"):
            continue
        out.append(argument)
    # clang's preprocessor, whatever compiler the build uses: clang-tidy reads the unit as clang does.
    out[0] = "clang" if out[-1].endswith(".c") else "clang++"
    return out + ["-E", "-P", "-o", "-"]


def unit_key(entry, root, fixed):
    arguments = compile_arguments(entry)
    preprocessed = subprocess.run(preprocess_arguments(arguments), cwd=entry["directory"],
                                  capture_output=True, check=False)
    if preprocessed.returncode != 0:
        return None  # clang-tidy will say why
    digest = hashlib.sha256(fixed)
    digest.update(" ".join(arguments).replace(root, "@ROOT@").encode())
    digest.update(preprocessed.stdout.replace(root.encode(), b"@ROOT@"))
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("database")
    parser.add_argument("files")
    parser.add_argument("--cache", default="")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    options = parser.parse_args(argv[:split])
    tidy_arguments = argv[split + 1:]
    root = os.getcwd()
    pattern = re.compile(options.files)
    entries = [e for e in json.load(open(os.path.join(options.database, "compile_commands.json")))
               if pattern.search(os.path.join(e["directory"], e["file"]))]
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout
    with open(os.path.join(root, ".clang-tidy"), "rb") as config:
        fixed = version + config.read() + " ".join(tidy_arguments).encode()
    if options.cache:
        os.makedirs(options.cache, exist_ok=True)

    def check(entry):
        key = unit_key(entry, root, fixed) if options.cache else None
        if key and os.path.exists(os.path.join(options.cache, key)):
            return entry["file"], True, "", True
        result = subprocess.run(["clang-tidy", "-p", options.database, "--quiet", *tidy_arguments,
                                 entry["file"]], capture_output=True, text=True, check=False)
        findings = result.stdout.strip()
        clean = result.returncode == 0 and "warning:" not in findings and "error:" not in findings
        if clean and key:
            open(os.path.join(options.cache, key), "wb").close()
        return entry["file"], clean, findings + result.stderr.strip() if not clean else "", False

    failed = cached = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for file, clean, output, from_cache in pool.map(check, entries):
            cached += from_cache
            if not clean:
                failed += 1
                print(f"clang-tidy: {file}\n{output}", flush=True)
    print(f"clang-tidy: {len(entries)} units, {cached} clean from the cache, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
