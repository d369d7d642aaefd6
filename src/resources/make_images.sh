#!/usr/bin/env bash
# Draws the module's icon (voksfx.ico, 32x32 and 16x16) and the picture on
# the left of the start and licence dialogs (voksfx.bmp, 92x302, 8 bits per
# pixel). Needs ImageMagick. Run from any folder; writes beside this script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The icon: a parcel (brown box with a lighter lid) and a green arrow that
# points down out of it.
icon() {
  local size=$1 out=$2
  convert -size 32x32 xc:none \
    -fill '#8a5a2b' -stroke '#4a2c10' -strokewidth 1 -draw 'rectangle 3,10 22,29' \
    -fill '#c08a4e' -draw 'polygon 3,10 8,4 27,4 22,10' \
    -fill '#a87440' -draw 'polygon 22,10 27,4 27,23 22,29' \
    -fill '#e8d2a8' -stroke none -draw 'rectangle 11,10 14,29' \
    -fill '#2f9e44' -stroke '#145a23' -strokewidth 1 \
    -draw 'polygon 22,12 28,12 28,20 31,20 25,28 19,20 22,20' \
    -resize "${size}x${size}" "$out"
}
icon 32 "$tmp/i32.png"
icon 16 "$tmp/i16.png"
convert "$tmp/i32.png" "$tmp/i16.png" "$here/voksfx.ico"

# The side picture: a night-blue to teal gradient, a few soft rings and the
# same parcel-and-arrow motif near the bottom.
convert -size 92x302 gradient:'#0f2a4f'-'#1f7a86' \
  -fill none -stroke '#ffffff22' -strokewidth 2 \
  -draw 'circle 46,80 46,130' -draw 'circle 46,80 46,110' -draw 'circle 46,80 46,92' \
  -stroke '#4a2c10' -strokewidth 1 -fill '#8a5a2b' -draw 'rectangle 20,226 60,270' \
  -fill '#c08a4e' -draw 'polygon 20,226 30,214 70,214 60,226' \
  -fill '#a87440' -draw 'polygon 60,226 70,214 70,258 60,270' \
  -stroke none -fill '#e8d2a8' -draw 'rectangle 36,226 42,270' \
  -fill '#2f9e44' -stroke '#145a23' \
  -draw 'polygon 62,232 72,232 72,248 78,248 67,262 56,248 62,248' \
  -fill '#ffffff' -stroke none -font DejaVu-Sans-Bold -pointsize 15 -gravity north \
  -annotate +0+150 'setup' \
  -dither None -colors 64 -type Palette "BMP3:$here/voksfx.bmp"
echo "wrote $here/voksfx.ico and $here/voksfx.bmp"
