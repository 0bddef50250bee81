#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's first hour on a fresh Debian 12: a minimal root (debootstrap --variant=minbase
# bookworm) with this checkout copied in under /root (mode 700, as a root user's clone is), and
# inside it, as the README says, the demo, the install section with the C and CMake consumers
# against the install, and the Python package installed by pip into a virtual environment
# (tests/fresh/inside.sh).
#
# The pristine root is made once and kept as a tarball in WORK_DIR, and so are the packages apt
# downloads inside; every run unpacks a new root and removes it afterwards, once /proc, /sys, /dev and
# /dev/pts are unmounted from it by path (a root with anything still mounted inside is never
# removed, and the removal stays on the root's own file system).
# Debian's archive is reached through the mirror this machine's apt uses.
# KEL900_FRESH_INSIDE names another script of the checkout to run inside instead, and
# KEL900_FRESH_FILES a folder copied to /root/files in the root (tests/fresh/service.sh uses both).
# Usage: tests/fresh/run.sh [WORK_DIR]    (as root; WORK_DIR defaults to build/fresh)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$repo/build/fresh}
if [[ $(id -u) != 0 ]]; then
  echo "fresh root: needs root (debootstrap, chroot, mount)" >&2
  exit 2
fi
if ! git -C "$repo" rev-parse --git-dir >/dev/null 2>&1; then
  echo "fresh root: $repo is not a git checkout (its files are copied as git lists them)" >&2
  exit 2
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
pristine=$work/bookworm-minbase.tar
debs=$work/debs
root=$work/root
mounts=(proc sys dev dev/pts)  # in mount order; unmounted in reverse

# Mount points under the root that are still mounted (/proc/self/mounts, field 2).
mounted_inside() { awk -v root="$root" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts; }

remove_root() {
  [[ -e $root ]] || return 0
  local pid i
  # Whatever the run left running in the root (a simulator, say) holds its mounts busy.
  for pid in /proc/[0-9]*; do
    [[ $(readlink "$pid/root" 2>/dev/null) == "$root" ]] && kill -KILL "${pid#/proc/}" 2>/dev/null
  done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    if mountpoint -q "$root/${mounts[i]}"; then umount "$root/${mounts[i]}" || true; fi
  done
  if [[ -n $(mounted_inside) ]]; then
    echo "fresh root: still mounted inside $root, left in place:" >&2
    mounted_inside >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}

# The mirror of Debian's bookworm main that this machine's apt uses.
mirror() {
  # shellcheck disable=SC2016  # apt's own $(FIELD) placeholders
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 2>/dev/null |
    awk '$2 == "bookworm" && $3 == "main" { print $1; exit }'
}

remove_root
trap 'remove_root' EXIT
started=$(date +%s)

if [[ ! -s $pristine ]]; then
  site=$(mirror)
  site=${site:-http://deb.debian.org/debian/}
  echo "== fresh root: debootstrap --variant=minbase bookworm from $site (kept as $pristine)"
  debootstrap --variant=minbase bookworm "$root" "$site" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; exit 1; }
  rm -f "$root"/var/cache/apt/archives/*.deb
  tar -C "$root" -cf "$pristine.part" . && mv "$pristine.part" "$pristine"
  rm -rf --one-file-system "$root"
fi
mkdir -p "$root" "$debs"
tar -C "$root" -xf "$pristine"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Answers yes where the README's apt-get would ask (nobody types here).
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90assume-yes"
cp -p "$debs"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true

# The checkout as a clone has it: tracked files and new ones not ignored (no build trees).
install -d -m 700 "$root/root"
mkdir -p "$root/root/kel900"
(cd "$repo" && git ls-files -z --cached --others --exclude-standard |
   tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$root/root/kel900" -xf -

if [[ -n ${KEL900_FRESH_FILES:-} ]]; then
  install -d -m 700 "$root/root/files"
  cp -p "$KEL900_FRESH_FILES"/* "$root/root/files/"
fi

# /dev is a tmpfs of its own with the few nodes a build needs and a private devpts for the
# simulator's ptys: nothing of this machine's /dev is reachable (or removable) from inside.
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mount -t tmpfs -o mode=755,nosuid,size=64m tmpfs "$root/dev"
for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
  IFS=: read -r name major minor <<<"$node"
  mknod -m 666 "$root/dev/$name" c "$major" "$minor"
done
mkdir -m 1777 "$root/dev/shm"
mkdir "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"

status=0
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash "/root/kel900/${KEL900_FRESH_INSIDE:-tests/fresh/inside.sh}" </dev/null || status=$?
cp -p "$root"/var/cache/apt/archives/*.deb "$debs/" 2>/dev/null || true

trap - EXIT
remove_root
echo "== fresh root: $(($(date +%s) - started)) s, $([[ $status == 0 ]] && echo passed || echo "failed (exit $status)")"
exit "$status"
