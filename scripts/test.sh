#!/usr/bin/env bash
# Runs every test: the native unit tests of the portable core and the form, the
# picture checks, and the end-to-end tests of the real StageMenu.exe under Wine
# on a private Xvfb display. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake --preset host >/dev/null
cmake --build --preset host -j"$(nproc)"
ctest --preset host

# The same unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target for a minute (fuzz/run.sh SECONDS runs longer).
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan
bash fuzz/run.sh "${STAGEMENU_FUZZ_SECONDS:-60}"

cmake --preset windows >/dev/null
cmake --build --preset windows -j"$(nproc)"
# One commit builds one file: a second build, elsewhere, must match it byte for byte.
bash tests/build/reproducible.sh
ctest --preset windows
