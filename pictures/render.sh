#!/usr/bin/env bash
# Renders src/ImageN.svg into the baseline JFIF pictures the program embeds.
# Usage: render.sh [OUTDIR]   (default: this folder). Same sources -> same bytes:
# rsvg-convert and cjpeg write no timestamps, and PIL writes a bare PPM.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
py=/usr/bin/python3   # Debian's python, the one with python3-pil
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The size table lives in check_jpeg.py so the renderer and the checker cannot disagree.
# (Read into a variable first, so that a failing checker stops the script.)
table=$("$py" "$here/check_jpeg.py" --table)
while read -r n w h; do
  rsvg-convert -w "$w" -h "$h" "$here/src/Image$n.svg" -o "$tmp/Image$n.png"
  # JPEG has no alpha: put anything transparent onto black, the window's colour.
  "$py" -c '
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGBA")
Image.alpha_composite(Image.new("RGBA", im.size, (0, 0, 0, 255)), im).convert("RGB").save(sys.argv[2])
' "$tmp/Image$n.png" "$tmp/Image$n.ppm"
  # Quality 85 looks the same as 90 on these flat cartoon shapes and saves ~15 %,
  # which the executable's size budget needs. Plain cjpeg output is baseline JFIF.
  cjpeg -quality 85 -optimize -outfile "$out/Image$n.jpg" "$tmp/Image$n.ppm"
done <<<"$table"

"$py" "$here/check_jpeg.py" --all "$out"
