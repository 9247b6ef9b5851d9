#!/usr/bin/env bash
# Runs bench/startup_trace.py's two traces (python3 -m bench.startup_trace) in the background, niced, against copies of
# the given build (so that rebuilding it meanwhile changes nothing):
#   bench/trace.sh [--qemu] OUT_DIR [BUILD_DIR] [ROUNDS] [CLICKS]
# --qemu: i386 code emulated by qemu-user (scripts/under-qemu.sh), as on machines whose
# kernel cannot run 32-bit programs. Results: OUT_DIR/starts.jsonl and
# OUT_DIR/clicks.jsonl, one line per start or click, summed up by
# `python3 -m bench.startup_trace summary --out OUT_DIR`.
set -euo pipefail
cd "$(dirname "$0")/.."
wrap=()
if [ "${1:-}" = --qemu ]; then wrap=(scripts/under-qemu.sh); shift; fi
out=$(realpath -m "$1"); build=${2:-build/windows}; rounds=${3:-40}; clicks=${4:-1000}
mkdir -p "$out"
cp "$build/StageMenu.exe" "$out/StageMenu.exe"
cp "$build/bench_bare_window.exe" "$out/bare_window.exe"
fake=$(/usr/bin/python3 -c 'import harness; print(harness.build_tool("fake_stagemenu", "x86_64"))')
cp "$fake" "$out/fake_stagemenu64.exe"
nice -n 10 "${wrap[@]}" /usr/bin/python3 -m bench.startup_trace starts --out "$out" --rounds "$rounds" \
  --bare "$out/bare_window.exe" --product "$out/StageMenu.exe" >"$out/starts.out" 2>&1 &
echo "starts: pid $!"
nice -n 10 "${wrap[@]}" /usr/bin/python3 -m bench.startup_trace clicks --out "$out" --clicks "$clicks" \
  --fake "$out/fake_stagemenu64.exe" --product "$out/StageMenu.exe" >"$out/clicks.out" 2>&1 &
echo "clicks: pid $!"
