#!/bin/sh
# Writes the thumbnail-browser fixtures of tests/data/browser from other fixtures of tests/data,
# with exiftool (libimage-exiftool-perl) and tiffcp (libtiff-tools). Run from the repository root.
set -eu
out=tests/data/browser
mkdir -p "$out"

# Shooting facts and an EXIF thumbnail (12 x 8, from jpeg/thumb.jpg) turned by Orientation 6.
exiftool -q -o "$out/shooting.jpg" \
  -EXIF:ExposureTime=1/250 -EXIF:FNumber=5.6 -EXIF:ISO=400 \
  -EXIF:DateTimeOriginal="2012:05:01 10:20:30" -EXIF:ExposureCompensation=-2/3 \
  -EXIF:Orientation#=6 tests/data/jpeg/exif_thumb.jpg

# A long exposure without bias and without thumbnail.
exiftool -q -o "$out/long_exposure.jpg" \
  -EXIF:ExposureTime=5/2 -EXIF:DateTimeOriginal="2012:05:01 10:20:30" tests/data/jpeg/exif_nothumb.jpg

# TIFF kinds the sampled reader refuses, from the 7 x 5 RGB tiff/rgb8_none.tif.
tiffcp -t -w 16 -l 16 tests/data/tiff/rgb8_none.tif "$out/rgb8_tiled.tif"
tiffcp -c jpeg -r 16 tests/data/tiff/rgb8_none.tif "$out/rgb8_jpeg.tif"
tiffcp -p separate tests/data/tiff/rgb8_none.tif "$out/rgb8_planar.tif"
