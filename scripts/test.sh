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

started=$SECONDS
phase() { echo "test.sh: $1 after $((SECONDS - started)) s" >&2; }

# The e2e tests' booted Wine prefix (kept in ~/.cache, minutes to make where i386 is
# emulated), made while the builds run rather than while every e2e worker waits for it.
mkdir -p build
/usr/bin/python3 -c 'import harness; harness.template_prefix("x86_64")' >build/e2e-prefix.log 2>&1 &
prefix_maker=$!
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT  # a failed step leaves nothing of ours running

cmake --preset host >/dev/null
cmake --build --preset host -j"$(nproc)"
ctest --preset host
phase "native unit tests passed"

configure_windows . >/dev/null
cmake --build --preset windows -j"$(nproc)"
phase "StageMenu.exe built"

# Beside the Windows build's tests, which leave cores idle while they wait for windows: the
# same unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target for
# a minute (fuzz/run.sh SECONDS runs longer), and a second build of StageMenu.exe, elsewhere,
# which must match the first byte for byte (one commit builds one file). Their output
# follows the e2e tests'.
beside=build/test-beside-e2e.log
(
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j"$(nproc)"
  ctest --preset asan
  bash fuzz/run.sh "${STAGEMENU_FUZZ_SECONDS:-60}"
  bash tests/build/reproducible.sh
) >"$beside" 2>&1 &
beside_pid=$!

if ! wait "$prefix_maker"; then
  cat build/e2e-prefix.log >&2
  echo "test.sh: making the e2e tests' Wine prefix failed (above)" >&2
  exit 1
fi
windows=0
ctest --preset windows || windows=$?
phase "the Windows build's tests ended ($windows)"
beside_status=0
wait "$beside_pid" || beside_status=$?
cat "$beside"
phase "the sanitizer, fuzz and reproducibility steps ended ($beside_status)"
[ "$beside_status" = 0 ] || echo "test.sh: a step beside the e2e tests failed: $beside" >&2
[ "$windows" = 0 ] && [ "$beside_status" = 0 ]
