#!/usr/bin/env bash
# Builds StageMenu.exe a second time, from a copy of this source tree in another
# directory, and requires the two files to be identical byte for byte.
# Usage: tests/build/reproducible.sh [FIRST_EXE] (default build/windows/StageMenu.exe)
set -euo pipefail
cd "$(dirname "$0")/../.."
first="${1:-build/windows/StageMenu.exe}"
[ -f "$first" ] || { echo "reproducible.sh: no $first: build it first" >&2; exit 2; }

copy="$(mktemp -d /tmp/stagemenu-again.XXXXXX)"
trap 'rm -rf "$copy"' EXIT
# The source files as they are now (tracked or new, not ignored), and the
# upstream sources setup.sh fetched.
git ls-files -z --cached --others --exclude-standard --deduplicate |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$copy"
mkdir -p "$copy/third_party"
cp -r third_party/src "$copy/third_party/src"

if ! (cd "$copy" && cmake --preset windows && cmake --build --preset windows --target StageMenu -j"$(nproc)") \
    >"$copy.log" 2>&1; then
  tail -30 "$copy.log" >&2
  exit 1
fi
rm -f "$copy.log"
second="$copy/build/windows/StageMenu.exe"
a="$(sha256sum < "$first" | cut -d' ' -f1)"
b="$(sha256sum < "$second" | cut -d' ' -f1)"
echo "StageMenu.exe built in $(pwd):  $a"
echo "StageMenu.exe built in $copy:  $b"
if [ "$a" != "$b" ]; then
  echo "reproducible.sh: the two builds differ:" >&2
  cmp -l "$first" "$second" | head -20 >&2 || true
  exit 1
fi
echo "the two builds are identical"
