#!/bin/sh
# Makes the JPEG files of tests/corpus/jpeg whose layouts the period engine
# refused (lay-*): RGB and CMYK/YCCK (Adobe), samplings outside the pattern
# table, one component per sequential scan, 16-bit quantisation tables,
# arithmetic coding, their cut and damaged variants, and the reference
# decodes (djpeg -dct fast -nosmooth, as every JPEG reference of the corpus).
# Needs libjpeg-turbo's cjpeg and djpeg, ImageMagick and vips (libvips-tools).
# Run from the project's top folder; the files are committed, so this is
# needed only to remake them.
set -eu
corpus=tests/corpus
out=$corpus/jpeg
ref=$corpus/reference/jpeg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

djpeg -pnm "$out/ljt-testorig.jpg" > "$tmp/orig.ppm"

cjpeg -rgb -quality 90 "$tmp/orig.ppm" > "$out/lay-rgb.jpg"
cjpeg -rgb -sample 2x1,1x1,1x1 -quality 90 "$tmp/orig.ppm" > "$out/lay-rgb-2x1.jpg"
cjpeg -sample 2x2,1x2,1x2 "$tmp/orig.ppm" > "$out/lay-s2x2-1x2.jpg"
cjpeg -sample 1x1,2x2,2x2 "$tmp/orig.ppm" > "$out/lay-s1x1-2x2.jpg"
cjpeg -sample 2x1,1x2,1x1 "$tmp/orig.ppm" > "$out/lay-s2x1-1x2.jpg"
cjpeg -sample 3x1,1x1,1x1 "$tmp/orig.ppm" > "$out/lay-s3x1.jpg"
cjpeg -sample 4x2,1x1,1x1 "$tmp/orig.ppm" > "$out/lay-s4x2.jpg"
cjpeg -progressive -sample 1x2 "$tmp/orig.ppm" > "$out/lay-progressive-1x2.jpg"
cjpeg -progressive -sample 2x2,1x2,1x2 -restart 3B "$tmp/orig.ppm" > "$out/lay-progressive-2x2-1x2.jpg"
# One component per sequential scan, with and without restarts.
printf '0: 0 63 0 0;\n1: 0 63 0 0;\n2: 0 63 0 0;\n' > "$tmp/seq.txt"
cjpeg -scans "$tmp/seq.txt" "$tmp/orig.ppm" > "$out/lay-scans.jpg"
printf '2: 0 63 0 0;\n0: 0 63 0 0;\n1: 0 63 0 0;\n' > "$tmp/seq2.txt"
cjpeg -scans "$tmp/seq2.txt" -sample 1x1 -restart 7B "$tmp/orig.ppm" > "$out/lay-scans-restart.jpg"
printf '0: 0 63 0 0;\n1 2: 0 63 0 0;\n' > "$tmp/seq3.txt"
cjpeg -scans "$tmp/seq3.txt" "$tmp/orig.ppm" > "$out/lay-scans-luma-apart.jpg"
# Low quality: the tables need 16 bits, so cjpeg writes an extended frame.
cjpeg -quality 3 "$tmp/orig.ppm" > "$out/lay-q3-16bit.jpg"
cjpeg -quality 3 -grayscale "$tmp/orig.ppm" > "$out/lay-q3-16bit-grey.jpg"
cjpeg -arithmetic "$tmp/orig.ppm" > "$out/lay-arithmetic.jpg"
# CMYK: ImageMagick writes YCCK (Adobe transform 2), vips plain CMYK (0),
# both with the inks inverted as Adobe's programs store them.
convert "$tmp/orig.ppm" -colorspace CMYK -quality 90 "$out/lay-ycck.jpg"
convert "$tmp/orig.ppm" -colorspace CMYK -sampling-factor 2x2 -quality 90 "$out/lay-ycck-2x2.jpg"
convert "$tmp/orig.ppm" -colorspace CMYK -interlace Plane -quality 90 "$out/lay-ycck-progressive.jpg"
convert "$tmp/orig.ppm" -colorspace CMYK "$tmp/cmyk.tif"
vips copy "$tmp/cmyk.tif" "$out/lay-cmyk.jpg[Q=90,strip]"

# Cut and damaged variants: they end with a code.
head -c 3000 "$out/lay-cmyk.jpg" > "$out/lay-cmyk-cut.jpg"
head -c 2500 "$out/lay-scans.jpg" > "$out/lay-scans-cut.jpg"
head -c 700 "$out/lay-rgb.jpg" > "$out/lay-rgb-cut-header.jpg"
python3 - "$out/lay-ycck.jpg" "$out/lay-ycck-damaged.jpg" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
for i in range(len(data) // 2, len(data) // 2 + 400, 7):
    data[i] ^= 0x5A
open(sys.argv[2], 'wb').write(data)
PY

for f in "$out"/lay-*.jpg; do
  name=$(basename "$f")
  case "$name" in *-cut*|*-damaged*|*arithmetic*) continue ;; esac
  djpeg -dct fast -nosmooth -pnm "$f" > "$tmp/r.ppm"
  convert "$tmp/r.ppm" "PNG24:$ref/$name.png"
  djpeg -dct float -nosmooth -pnm "$f" > "$tmp/r.ppm"
  convert "$tmp/r.ppm" "PNG24:$ref/$name.float.png"
done
