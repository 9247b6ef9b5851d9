#!/usr/bin/env bash
# Builds resources/StageMenu.ico from the SVGs in this folder.
# Usage: build_icon.sh [OUT.ico]   (default: ../StageMenu.ico)
#        build_icon.sh --png DIR   the same images as DIR/16.png ... DIR/256.png (the
#                                  desktop's icon sizes, for scripts/install.sh)
# 48 px and up come from StageMenu.svg, 32 and 16 px from the thicker
# StageMenu-small.svg. rsvg-convert and icotool write no timestamps, so the
# same sources give the same bytes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
png_dir=""
if [ "${1:-}" = --png ]; then
  png_dir=${2:?build_icon.sh --png DIR}
else
  out=${1:-$here/../StageMenu.ico}
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for s in 256 128 64 48; do
  rsvg-convert -w "$s" -h "$s" "$here/StageMenu.svg" -o "$tmp/$s.png"
done
for s in 32 16; do
  rsvg-convert -w "$s" -h "$s" "$here/StageMenu-small.svg" -o "$tmp/$s.png"
done
if [ -n "$png_dir" ]; then
  mkdir -p "$png_dir"
  cp "$tmp"/*.png "$png_dir/"
  exit 0
fi

# icotool keeps the command-line order; --raw stores the 256 px image as PNG,
# the rest become DIBs (32 bpp, because every image has soft alpha edges).
icotool -c -o "$tmp/out.ico" --raw="$tmp/256.png" \
  "$tmp/128.png" "$tmp/64.png" "$tmp/48.png" "$tmp/32.png" "$tmp/16.png"

# Only replace the output once its layout is known to be right.
/usr/bin/python3 "$here/check_ico.py" "$tmp/out.ico" >/dev/null
mv "$tmp/out.ico" "$out"
