#!/usr/bin/env bash
# The long checks that CI runs in a short form: `scripts/soak.sh [CLICKS] [FUZZ_SECONDS]`
# soaks the real program with 1,000 clicks (default) under Wine, then runs each
# fuzz target for an hour (default 3600 s).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
. scripts/steps.sh
configure_windows . >/dev/null && cmake --build --preset windows -j"$(nproc)"
STAGEMENU_SOAK_CLICKS="${1:-1000}" /usr/bin/python3 -m pytest -q -s -p no:cacheprovider tests/e2e/test_soak.py
bash fuzz/run.sh "${2:-3600}"
