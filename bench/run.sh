#!/usr/bin/env bash
# Builds the benchmarks and prints the performance table: `bench/run.sh [RUNS] [--accounting]`
# (RUNS: 10 unless given). A benchmark sets no pass mark, but a step that cannot run (set-up,
# a build, the report itself) ends this script with its status.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=10
if [[ ${1:-} =~ ^[0-9]+$ ]]; then runs=$1; shift; fi
for arg in "$@"; do
  [ "$arg" = --accounting ] || { sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
done
bash scripts/setup.sh >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench --target bench_startup_work >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows >/dev/null
cmake --preset bench64 >/dev/null
cmake --build --preset bench64 --target StageMenu bench_bare_window StageMenu_steps bench_bare_window_steps \
  bench_bare_com bench_bare_text bench_bare_manifest >/dev/null
exec /usr/bin/python3 -m bench.report --runs "$runs" "$@"
