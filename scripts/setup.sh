#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing kel900 needs on Debian 12 (run as root, or with sudo available).
# Usage: scripts/setup.sh [--linux-only | --demo | --tools]
#   --demo: only what scripts/demo.sh and the README's install section build (the library with
#   RFC 2217, kel900-sim, kelctl), and no npm.
#   --tools: that, and what kel900-panel and kel900-mqtt need to build (not their tests).
set -euo pipefail

linux_packages=(cmake ninja-build g++ make googletest libgtest-dev python3 clang libclang-rt-14-dev)
# ccache: the test run compiles through it when it is installed, so a second run rebuilds what changed.
linux_packages+=(ccache)
# Network ports: libtelnet for RFC 2217, ser2net for the tests in front of the simulator, and
# nftables (with iproute2's namespaces) for the test whose peer vanishes without a word, and
# pySerial's RFC 2217 client against kel900-sim --rfc2217.
linux_packages+=(libtelnet-dev ser2net nftables iproute2 python3-serial)
# kelctl (CLI11, libedit; tmux drives its console in the tests) and the Python package's tests.
linux_packages+=(libcli11-dev libedit-dev tmux python3-pytest python3-setuptools python3-pip python3-venv)
# kel900-panel (libmicrohttpd, nlohmann-json; cpp-httplib is its tests' client); its browser test runs Debian's chromium through
# puppeteer-core, which npm installs with the page's uPlot (tools/panel/package.json).
linux_packages+=(pkg-config libmicrohttpd-dev libcpp-httplib-dev nlohmann-json3-dev chromium)
command -v npm >/dev/null || linux_packages+=(nodejs npm)
# kel900-mqtt (libmosquitto, MQTT 5; inih reads its --config); its tests run Debian's mosquitto broker with a certificate
# made by openssl, and paho plays the hostile clients.
linux_packages+=(libmosquitto-dev mosquitto mosquitto-clients openssl libinih-dev python3-paho-mqtt)
# The packages, the consumer checks, the API reference and scripts/lint.sh.
linux_packages+=(gcc pkg-config dpkg-dev file groff-base doxygen clang-format clang-tidy lintian)
# The fresh-root check (tests/fresh): a minimal Debian root to run the README in.
linux_packages+=(debootstrap)
# The library with RFC 2217 (libtelnet), kel900-sim and kelctl (CLI11, libedit through pkg-config),
# and nothing else.
demo_packages=(cmake ninja-build gcc g++ libtelnet-dev libcli11-dev libedit-dev pkg-config)
# And kel900-panel (libmicrohttpd, nlohmann-json, uPlot from npm) and kel900-mqtt (libmosquitto).
tools_packages=("${demo_packages[@]}" libmicrohttpd-dev nlohmann-json3-dev libmosquitto-dev)
command -v npm >/dev/null || tools_packages+=(nodejs npm)
# The MSVC import libraries and their test: llvm-dlltool, clang for the MSVC targets, lld-link.
# kel900-panel.exe: libmicrohttpd cross-built from Debian's source package (make and dpkg-dev,
# above), nlohmann-json's headers (above), and curl asking it under Wine.
windows_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
                  binutils-mingw-w64-x86-64 wine wine32 wine64 gcc-multilib llvm-14 lld-14 curl)

packages=("${linux_packages[@]}")
if [[ "${1:-}" == "--demo" ]]; then
  packages=("${demo_packages[@]}")
elif [[ "${1:-}" == "--tools" ]]; then
  packages=("${tools_packages[@]}")
elif [[ "${1:-}" != "--linux-only" ]]; then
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
# The panel's npm packages, again whenever the lock file is newer than the installed tree.
install_panel_npm_packages() {
  [[ ${1:-} == --demo ]] && return 0  # the demo builds no panel
  local dir
  dir="$(dirname "$0")/../tools/panel"
  if [[ ! -f $dir/node_modules/.package-lock.json || $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]]; then
    echo "setup: npm ci in tools/panel"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
}
# libtelnet for the Windows DLLs, libmicrohttpd for the panel and GoogleTest for their integration
# tests: cross-built once into build/mingw-deps (fast when already there).
# The three side by side: each keeps its own apt state and folders, and most of their time is
# single-threaded (configure, the archive).
build_windows_dependencies() {
  if [[ " ${packages[*]} " == *" wine64 "* ]]; then
    local pids=() pid status=0
    "$(dirname "$0")/build-libtelnet-mingw.sh" & pids+=($!)
    "$(dirname "$0")/build-libmicrohttpd-mingw.sh" & pids+=($!)
    "$(dirname "$0")/build-googletest-mingw.sh" & pids+=($!)
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    return "$status"
  fi
}
if ((${#missing[@]} == 0)); then
  install_panel_npm_packages "${1:-}"
  build_windows_dependencies
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
install_panel_npm_packages "${1:-}"
build_windows_dependencies
