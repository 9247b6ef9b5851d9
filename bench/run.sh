#!/usr/bin/env bash
# Builds the benchmarks and prints the performance table, then the stage player's memory and its
# frames per way of drawing, and the steps of a start of run.sh where nothing changed:
# `bench/run.sh [RUNS] [--accounting]` (RUNS: 10 unless given). A benchmark sets no pass mark,
# but a step that cannot run (set-up, a build, a bench itself) ends this script with its status.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=10
if [[ ${1:-} =~ ^[0-9]+$ ]]; then runs=$1; shift; fi
for arg in "$@"; do
  [ "$arg" = --accounting ] || { sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
done
bash scripts/setup.sh >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench --target bench_startup_work >/dev/null
. scripts/steps.sh
configure_windows . >/dev/null
cmake --build --preset windows >/dev/null
cmake --preset bench64 >/dev/null
cmake --build --preset bench64 --target StageMenu bench_bare_window StageMenu_steps bench_bare_window_steps \
  bench_bare_com bench_bare_text bench_bare_manifest >/dev/null
/usr/bin/python3 -m bench.report --runs "$runs" "$@"
# The stage player's memory part by part, its CPU at rest and a long afternoon (on an Xvfb of its own).
echo
/usr/bin/python3 -m bench.player_memory
# The stage player: frames shown and CPU for each way Ruffle could draw (on an Xvfb of its own).
echo
/usr/bin/python3 -m bench.player_frames
/usr/bin/python3 -m bench.unchanged_start --runs "$runs"
