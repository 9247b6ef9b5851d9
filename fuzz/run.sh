#!/usr/bin/env bash
# Builds and runs the fuzz targets: `fuzz/run.sh [SECONDS]` (default 60 each).
# Every input in fuzz/regressions/<target>/ must pass first; new crashes land in
# build/fuzz/crashes/ and belong in fuzz/regressions/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
mkdir -p build/fuzz/crashes
for target in layout_fuzzer jpeg_fuzzer; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus" "fuzz/regressions/$target"
  if [ "$target" = layout_fuzzer ]; then cp src/Unit1.layout "$corpus/"
  else cp pictures/*.jpg "$corpus/"; fi
  # A regression must also stay fast and small: a second per input and no single
  # allocation over 32 MB (a picture may take 4 MB of pixels and libjpeg 8 MB).
  if compgen -G "fuzz/regressions/$target/*" >/dev/null; then
    "build/fuzz/fuzz/$target" -timeout=1 -malloc_limit_mb=32 fuzz/regressions/$target/*
  fi
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=32 \
    -artifact_prefix=build/fuzz/crashes/ -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
done
