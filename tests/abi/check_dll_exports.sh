#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check_dll_exports.sh kel900.dll kel900.def
# Fails unless the DLL's export table holds exactly the .def's entries: every numbered name at its
# ordinal and every name without one past them, no name or ordinal missing, none extra (decorated
# duplicates such as Name@4 count as extra), none moved.
# Reads the table with objdump -p: $OBJDUMP when set, else the first mingw-w64 or host objdump that
# understands the file.
set -eu
export LC_ALL=C
dll=${1:?usage: check_dll_exports.sh DLL DEF}
def=${2:?usage: check_dll_exports.sh DLL DEF}
[ -f "$dll" ] || { echo "check_dll_exports: no file $dll" >&2; exit 2; }
[ -f "$def" ] || { echo "check_dll_exports: no file $def" >&2; exit 2; }

table=
for tool in ${OBJDUMP:-} x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump objdump; do
  command -v "$tool" >/dev/null 2>&1 || continue
  if out=$("$tool" -p "$dll" 2>/dev/null) && printf '%s\n' "$out" | grep -q 'Ordinal/Name Pointer'; then
    table=$out
    break
  fi
done
[ -n "$table" ] || { echo "check_dll_exports: no objdump could read the export table of $dll" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# "Name Ordinal" per export, from the .def (lines "    Name  @N").
sed -n 's/^[[:space:]]\{1,\}\([A-Za-z0-9_]\{1,\}\)[[:space:]]\{1,\}@\([0-9]\{1,\}\).*/\1 \2/p' "$def" |
  sort >"$tmp/expected"
# From objdump: the named entries (index + ordinal base) and every ordinal the address table fills,
# so that an entry exported by ordinal alone is seen too.
printf '%s\n' "$table" | awk '
  /^Ordinal Base/ { base = $3 }
  /^Export Address Table -- / { section = "addresses"; next }
  /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
  /^[^ \t]/ { section = "" }
  section == "addresses" && /Export RVA|Forwarder RVA/ {
    line = $0; sub(/.*\+base\[ */, "", line); sub(/\].*/, "", line); print line > "'"$tmp"'/ordinals"
  }
  section == "names" && /^[ \t]*\[/ {
    line = $0; sub(/^[ \t]*\[ */, "", line); index_ = line; sub(/\].*/, "", index_)
    name = line; sub(/^[^\]]*\][ \t]*/, "", name)
    print name, index_ + base > "'"$tmp"'/named"
  }'
touch "$tmp/ordinals" "$tmp/named"
# The exports by name alone (lines "    Name" without an ordinal): present by name, at ordinals past
# the numbered table, which keeps its unused ordinals empty.
sed -n 's/^[[:space:]]\{1,\}\([A-Za-z0-9_]\{1,\}\)[[:space:]]*$/\1/p' "$def" | sort >"$tmp/byname"
awk -v byname="$tmp/byname" -v found="$tmp/byname_found" '
  BEGIN { while ((getline name < byname) > 0) wanted[name] = 1 }
  ($1 in wanted) { print > found; next }
  { print }' "$tmp/named" >"$tmp/numbered"
touch "$tmp/byname_found"
mv "$tmp/numbered" "$tmp/named"
sort "$tmp/named" -o "$tmp/named"
sort "$tmp/byname_found" -o "$tmp/byname_found"

status=0
if ! cmp -s "$tmp/expected" "$tmp/named"; then
  echo "check_dll_exports: named exports of $dll differ from $def" >&2
  echo "  missing or moved (expected name ordinal):" >&2
  comm -23 "$tmp/expected" "$tmp/named" | sed 's/^/    /' >&2
  echo "  extra or moved (found name ordinal):" >&2
  comm -13 "$tmp/expected" "$tmp/named" | sed 's/^/    /' >&2
  status=1
fi
if ! awk '{ print $1 }' "$tmp/byname_found" | cmp -s "$tmp/byname" -; then
  echo "check_dll_exports: the exports by name alone of $dll differ from $def" >&2
  echo "  missing: $(awk '{ print $1 }' "$tmp/byname_found" | comm -23 "$tmp/byname" - | tr '\n' ' ')" >&2
  status=1
fi
last=$(awk '{ print $2 }' "$tmp/expected" | sort -n | tail -n 1)
if awk -v last="$last" '$2 <= last { found = 1 } END { exit !found }' "$tmp/byname_found"; then
  echo "check_dll_exports: an export by name alone of $dll sits inside the numbered table" >&2
  status=1
fi
{ awk '{ print $2 }' "$tmp/expected"; awk '{ print $2 }' "$tmp/byname_found"; } |
  sort >"$tmp/expected_ordinals"
sort "$tmp/ordinals" -o "$tmp/ordinals"
if ! cmp -s "$tmp/expected_ordinals" "$tmp/ordinals"; then
  echo "check_dll_exports: ordinals in the address table of $dll differ from $def" >&2
  echo "  missing: $(comm -23 "$tmp/expected_ordinals" "$tmp/ordinals" | tr '\n' ' ')" >&2
  echo "  extra:   $(comm -13 "$tmp/expected_ordinals" "$tmp/ordinals" | tr '\n' ' ')" >&2
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "check_dll_exports: $(wc -l <"$tmp/expected") exports of $dll match $def by name and ordinal," \
    "$(wc -l <"$tmp/byname") by name alone"
fi
exit "$status"
