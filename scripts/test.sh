#!/usr/bin/env bash
# Runs every test: the native unit tests of the portable core and the form, the
# picture checks, and the end-to-end tests of the real StageMenu.exe under Wine
# on a private Xvfb display. Installs what it needs first.
#
#   scripts/test.sh [--i386-under-qemu]
#
# --i386-under-qemu: every i386 program of the run (Wine's 32-bit side) emulated by
# qemu-user, as on machines whose kernel cannot run 32-bit code (scripts/under-qemu.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/steps.sh

case ${1:-} in
  "") ;;
  --i386-under-qemu)
    bash scripts/setup.sh
    STAGEMENU_SET_UP=1 exec bash scripts/under-qemu.sh bash scripts/test.sh ;;
  *) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
# Inside under-qemu.sh's namespace apt cannot change users: set-up happened before it.
[ -n "${STAGEMENU_SET_UP:-}" ] || bash scripts/setup.sh

cmake --preset host >/dev/null
cmake --build --preset host -j"$(nproc)"
ctest --preset host

# The same unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target for a minute (fuzz/run.sh SECONDS runs longer).
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan
bash fuzz/run.sh "${STAGEMENU_FUZZ_SECONDS:-60}"

configure_windows . >/dev/null
cmake --build --preset windows -j"$(nproc)"
# One commit builds one file: a second build, elsewhere, must match it byte for byte.
bash tests/build/reproducible.sh
ctest --preset windows
