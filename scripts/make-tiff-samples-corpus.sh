#!/bin/sh
# Makes the TIFF files of tests/corpus/tiff with an alpha sample or 16-bit
# samples (samples-*) and their references: the colour the file stores, with
# the alpha dropped; 16-bit samples are 257 times the 8-bit reference, so
# their high byte is the reference exactly. Uses ImageMagick, libtiff's
# tiffcp and tiffset and netpbm. Run from the project's top folder; the files
# are committed, so this is needed only to remake them.
set -eu
corpus=tests/corpus
out=$corpus/tiff
ref=$corpus/reference/tiff
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
im=convert-im6.q16

# A 61 x 47 picture (odd width: rows of odd byte counts) and an alpha ramp.
$im "$corpus/reference/jpeg/ljt-testorig.jpg.png" -resize '61x47!' -depth 8 "$tmp/rgb.ppm"
$im "$tmp/rgb.ppm" -colorspace Gray -depth 8 "$tmp/grey.pgm"
$im -size 47x61 gradient:white-black -rotate 90 -depth 8 "$tmp/alpha.pgm"
$im "$tmp/rgb.ppm" "$tmp/alpha.pgm" -alpha off -compose CopyOpacity -composite "$tmp/rgba.png"
$im "$tmp/grey.pgm" "$tmp/alpha.pgm" -alpha off -compose CopyOpacity -composite "$tmp/greya.png"
pnmtopng "$tmp/rgb.ppm" > "$tmp/rgb.png"
pnmtopng "$tmp/grey.pgm" > "$tmp/grey.png"

# ImageMagick's TIFF: RGB or grey with an unassociated alpha sample.
$im "$tmp/rgba.png" -define tiff:alpha=unassociated -compress none "$tmp/rgba8.tif"
$im "$tmp/greya.png" -define tiff:alpha=unassociated -compress none "$tmp/greya8.tif"
$im "$tmp/rgb.ppm" -depth 16 -compress none "$tmp/rgb16.tif"
$im "$tmp/grey.pgm" -depth 16 -compress none "$tmp/grey16.tif"
$im "$tmp/rgba.png" -depth 16 -define tiff:alpha=unassociated -compress none "$tmp/rgba16.tif"

make() {  # make NAME SOURCE REFERENCE TIFFCP-OPTIONS...
  name=$1 source=$2 reference=$3
  shift 3
  tiffcp "$@" "$tmp/$source" "$out/$name"
  cp "$tmp/$reference" "$ref/$name.png"
}
make samples-rgba8-none.tif rgba8.tif rgb.png -c none
make samples-rgba8-lzw-predictor.tif rgba8.tif rgb.png -c lzw:2 -r 16
make samples-rgba8-packbits-mm.tif rgba8.tif rgb.png -c packbits -B
make samples-greya8-lzw.tif greya8.tif grey.png -c lzw
make samples-rgb16-none-ii.tif rgb16.tif rgb.png -c none -L
make samples-rgb16-lzw-predictor-mm.tif rgb16.tif rgb.png -c lzw:2 -B -r 8
make samples-grey16-packbits-mm.tif grey16.tif grey.png -c packbits -B
make samples-grey16-lzw-predictor-ii.tif grey16.tif grey.png -c lzw:2 -L
make samples-rgba16-lzw-ii.tif rgba16.tif rgb.png -c lzw -L
# Four samples without ExtraSamples: the fourth is extra all the same.
make samples-rgba8-no-extrasamples.tif rgba8.tif rgb.png -c none
tiffset -u ExtraSamples "$out/samples-rgba8-no-extrasamples.tif"
