#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fetches one of Debian's source packages with a private apt state (the machine's apt sources and
# lists are left as they are), unpacked under DEST.
# Usage: scripts/fetch-debian-source.sh PACKAGE SUITE DEST APT_STATE_DIR
set -euo pipefail
package=$1 suite=$2 dest=$3 apt_dir=$4
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dest"
cat >"$apt_dir/sources/debian-src.sources" <<END
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
END
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
echo "fetch-debian-source: fetching Debian's $package source package ($suite)"
apt-get "${apt_options[@]}" -qq update >"$apt_dir/update.log" 2>&1 ||
  { cat "$apt_dir/update.log" >&2; exit 1; }
(cd "$dest" && apt-get "${apt_options[@]}" -q source "$package") >"$apt_dir/source.log" 2>&1 ||
  { cat "$apt_dir/source.log" >&2; exit 1; }
