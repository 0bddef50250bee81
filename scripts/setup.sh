#!/usr/bin/env bash
# Installs what building and testing kel900 needs on Debian 12 (run as root, or with sudo available).
# Usage: scripts/setup.sh [--linux-only]
set -euo pipefail

linux_packages=(cmake ninja-build g++ make googletest libgtest-dev python3 clang libclang-rt-14-dev)
# kelctl (CLI11, libedit; tmux drives its console in the tests) and the Python package's tests.
linux_packages+=(libcli11-dev libedit-dev tmux python3-pytest python3-setuptools python3-pip python3-venv)
windows_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
                  binutils-mingw-w64-x86-64 wine wine32 wine64 gcc-multilib)

packages=("${linux_packages[@]}")
if [[ "${1:-}" != "--linux-only" ]]; then
  packages+=("${windows_packages[@]}")
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  # wine32 is an i386 package: ask for it with its architecture.
  name=$p
  [[ $p == wine32 ]] && name=wine32:i386
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' || missing+=("$name")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
