#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds libmosquitto (kel900-mqtt's MQTT 5 client) with mingw-w64 for both Windows
# architectures, as static libraries that kel900-mqtt.exe links in: DEPS_DIR/<arch>/include/mosquitto.h
# and mqtt_protocol.h, DEPS_DIR/<arch>/lib/libmosquitto.a and its licence in
# DEPS_DIR/<arch>/share/licenses/mosquitto for arch i686 and x86_64
# (scripts/lib/mingw_dependency.sh: once).
#
# Usage: scripts/build-mosquitto-mingw.sh [DEPS_DIR]   (default build/mingw-deps)
#
# The source is Debian 12's mosquitto source package (2.0.11, the version of libmosquitto-dev on the
# Linux side, with Debian's patches). Only the client library is built, and directly from its C
# files: its own CMake files look for pthreads-win32 at a fixed C:\ path, where mingw-w64 has
# winpthreads. Threading on (mosquitto_loop_start, with winpthreads linked in statically), SOCKS on as
# in Debian's build, TLS off: Debian has no OpenSSL for mingw-w64 (kel900-mqtt.exe refuses mqtts://).
# Needs: apt-get and dpkg-source (dpkg-dev), gcc-mingw-w64-{i686,x86-64}-posix.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/mingw_dependency.sh

# The client library's C files, as lib/CMakeLists.txt lists them.
mosquitto_sources=(actions callbacks connect handle_auth handle_connack handle_disconnect handle_ping
  handle_pubackcomp handle_publish handle_pubrec handle_pubrel handle_suback handle_unsuback helpers
  logging_mosq loop memory_mosq messages_mosq misc_mosq mosquitto net_mosq_ocsp net_mosq options
  packet_datatypes packet_mosq property_mosq read_handle send_connect send_disconnect send_mosq
  send_publish send_subscribe send_unsubscribe socks_mosq srv_mosq strings_mosq thread_mosq time_mosq
  tls_mosq utf8_mosq util_mosq util_topic will_mosq)

# One architecture: the objects, their archive and the two public headers.
build_mosquitto() {  # arch, prefix, source dir
  local arch=$1 prefix=$2 source_dir=$3 work=$2/obj-mosquitto name version
  version=$(sed -n 's/^set *(VERSION \([0-9.]*\))/\1/p' "$source_dir/CMakeLists.txt")
  [[ -n $version ]] || { echo "build-mosquitto-mingw: no VERSION in $source_dir/CMakeLists.txt"; return 1; }
  rm -rf "$work"
  mkdir -p "$prefix/include" "$prefix/lib" "$work"
  for name in "${mosquitto_sources[@]}"; do
    "$arch-w64-mingw32-gcc-posix" -O2 -g -std=gnu99 -DCMAKE "-DVERSION=\"$version\"" -DWITH_THREADING \
      -DWITH_SOCKS -DLIBMOSQUITTO_STATIC -I"$source_dir" -I"$source_dir/lib" -I"$source_dir/include" \
      -I"$source_dir/deps" -c "$source_dir/lib/$name.c" -o "$work/$name.o" &
    # A few at a time, as the other builds.
    while (($(jobs -r | wc -l) >= ${KEL900_BUILD_JOBS:-$(nproc)})); do wait -n; done
  done
  wait
  for name in "${mosquitto_sources[@]}"; do [[ -f $work/$name.o ]] || { echo "no $name.o"; return 1; }; done
  rm -f "$work/libmosquitto.a"
  "$arch-w64-mingw32-ar" rcs "$work/libmosquitto.a" "$work"/*.o
  cp "$source_dir/include/mosquitto.h" "$source_dir/include/mqtt_protocol.h" "$prefix/include/"
  # Its licence (EPL 2.0 or EDL 1.0), which goes into the ZIP beside kel900-mqtt.exe.
  mkdir -p "$prefix/share/licenses/mosquitto"
  cp "$source_dir/LICENSE.txt" "$source_dir/edl-v10" "$source_dir/epl-v20" "$prefix/share/licenses/mosquitto/"
  mv "$work/libmosquitto.a" "$prefix/lib/libmosquitto.a"
}
mingw_dependency libmosquitto "${1:-build/mingw-deps}" mosquitto bookworm lib/mosquitto.c gcc-posix \
  build_mosquitto
