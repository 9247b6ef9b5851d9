#!/usr/bin/env bash
# Builds the benchmarks and prints the performance table, then the stage player's memory and its
# frames per way of drawing, and the steps of a start of run.sh where nothing changed:
# `bench/run.sh [RUNS] [--accounting]`.
# Benchmarks are not tests: this never fails a build.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
cmake --preset bench >/dev/null && cmake --build --preset bench --target bench_startup_work >/dev/null
. scripts/steps.sh
configure_windows . >/dev/null && cmake --build --preset windows >/dev/null
cmake --preset bench64 >/dev/null && cmake --build --preset bench64 --target StageMenu bench_bare_window StageMenu_steps bench_bare_window_steps \
  bench_bare_com bench_bare_text bench_bare_manifest >/dev/null
/usr/bin/python3 bench/report.py --runs "${1:-10}" "${@:2}"
# The stage player's memory part by part, its CPU at rest and a long afternoon (on an Xvfb of its own).
echo
/usr/bin/python3 bench/player_memory.py
# The stage player: frames shown and CPU for each way Ruffle could draw (on an Xvfb of its own).
echo
/usr/bin/python3 bench/player_frames.py
/usr/bin/python3 bench/unchanged_start.py --runs "${1:-10}"
exit 0
