#!/usr/bin/env bash
# Writes the synthetic bracket of tests/data/hdr/synthetic-bracket/ from the CC0 HDR panorama
# "interior" (Blender studio lights, HDRI Haven): a 768 x 512 crop of the scene exposed at
# -2, 0 and +2 EV (scale 0.25, 1, 4), sRGB-encoded 8-bit, with EXIF exposure data
# 1/160, 1/40, 1/10 s at f/8, ISO 100, so that a correct merge gives the scene back up to
# one global scale.
#   small_{1,2,3}.tif / .jpg   the plain bracket (TIFF LZW; JPEG quality 95)
#   small_m{1,2,3}.tif         frames 1 and 3 shifted by (+15, -9) and (-11, +6) pixels
#   small_g{1,2,3}.tif         a dark 40 x 120 "walker" (linear RGB 0.02, 0.015, 0.01) at
#                              x = 100, 160, 220, y = 300 in frames 1, 2, 3
#   truth_linear.exr           the scene itself (half, PIZ)
#
# Usage: tools/make_synthetic_bracket.sh <interior.exr> [output folder]
# Needs oiiotool and exiftool.
set -euo pipefail
src=${1:?usage: $0 <interior.exr> [output folder]}
out=${2:-tests/data/hdr/synthetic-bracket}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

oiiotool "$src" --clamp:min=0 --cut 768x512+128+0 --resize 768x512 -o "$tmp/scene.exr"
oiiotool "$tmp/scene.exr" -d half --compression piz -o "$out/truth_linear.exr"

scales=(0.25 1 4)
times=(1/160 1/40 1/10)
shifts=("15,-9" "0,0" "-11,6")
walker_x=(100 160 220)

# frame <scene> <scale> <time> <output .tif>
frame() {
  oiiotool "$1" --mulc "$2" --clamp:min=0:max=1 --tocolorspace sRGB -d uint8 --compression lzw -o "$4"
  exiftool -q -overwrite_original -ExposureTime="$3" -FNumber=8 -ISO=100 "$4"
}

for i in 0 1 2; do
  n=$((i + 1))
  frame "$tmp/scene.exr" "${scales[i]}" "${times[i]}" "$out/small_$n.tif"
  oiiotool "$out/small_$n.tif" --quality 95 -o "$out/small_$n.jpg"
  exiftool -q -overwrite_original -ExposureTime="${times[i]}" -FNumber=8 -ISO=100 "$out/small_$n.jpg"

  IFS=, read -r tx ty <<< "${shifts[i]}"
  oiiotool "$tmp/scene.exr" --warp "1,0,0,0,1,0,$tx,$ty,1" -o "$tmp/moved.exr"
  frame "$tmp/moved.exr" "${scales[i]}" "${times[i]}" "$out/small_m$n.tif"

  oiiotool "$tmp/scene.exr" --fill:color=0.02,0.015,0.01 "40x120+${walker_x[i]}+300" -o "$tmp/walker.exr"
  frame "$tmp/walker.exr" "${scales[i]}" "${times[i]}" "$out/small_g$n.tif"
done
