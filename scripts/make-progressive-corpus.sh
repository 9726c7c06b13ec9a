#!/bin/sh
# Makes the progressive JPEG files of tests/corpus/jpeg (prog-*) and their
# reference decodes, from the IJG test image, with libjpeg-turbo's cjpeg and
# jpegtran and netpbm. Run from the project's top folder; the files are
# committed, so this is needed only to remake them.
set -eu
corpus=tests/corpus
out=$corpus/jpeg
ref=$corpus/reference/jpeg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

djpeg -pnm "$out/ljt-testorig.jpg" > "$tmp/orig.ppm"
ppmtopgm "$tmp/orig.ppm" > "$tmp/orig.pgm"

# Every sampling the decoder takes, by cjpeg's own progression.
for s in 1x1 2x1 2x2 4x1; do
  cjpeg -progressive -sample "$s" -quality 85 "$tmp/orig.ppm" > "$out/prog-cjpeg-$s.jpg"
done
cjpeg -progressive -grayscale -quality 85 "$tmp/orig.pgm" > "$out/prog-cjpeg-grey.jpg"
# Restart intervals, in MCUs and in rows.
cjpeg -progressive -sample 2x2 -restart 5B "$tmp/orig.ppm" > "$out/prog-restart-5.jpg"
cjpeg -progressive -grayscale -restart 1 "$tmp/orig.pgm" > "$out/prog-restart-grey.jpg"

# A scan script with spectral selection in small bands, DC coded per
# component, and several successive-approximation refinements of DC and AC.
cat > "$tmp/scans.txt" <<'SCANS'
0: 0 0 0 2;
1 2: 0 0 0 1;
0: 1 2 0 3;
0: 3 9 0 3;
0: 10 63 0 2;
1: 1 63 0 1;
2: 1 63 0 1;
0: 0 0 2 1;
0: 1 9 3 2;
0: 1 63 2 1;
1 2: 0 0 1 0;
0: 0 0 1 0;
0: 1 63 1 0;
1: 1 63 1 0;
2: 1 63 1 0;
SCANS
cjpeg -scans "$tmp/scans.txt" -sample 2x1 -quality 90 "$tmp/orig.ppm" > "$out/prog-script-2x1.jpg"

# A baseline file and its progressive copy hold the same coefficients.
cjpeg -sample 2x2 -quality 75 -restart 2 "$tmp/orig.ppm" > "$out/prog-pair-baseline.jpg"
jpegtran -progressive "$out/prog-pair-baseline.jpg" > "$out/prog-pair-progressive.jpg"
jpegtran -optimize "$out/prog-pair-progressive.jpg" > "$out/prog-pair-back.jpg"

# Progressive twins of the corpus's baseline files, one per sampling and grey.
for s in s1x1 s2x1 s2x2 s4x1 grey restart-1row; do
  jpegtran -progressive "$out/gen-$s.jpg" > "$out/prog-twin-$s.jpg"
done

# Refused processes: arithmetic coding in a progressive frame.
jpegtran -arithmetic -progressive "$out/prog-pair-baseline.jpg" > "$out/prog-arithmetic.jpg"
# The same after 100 comments: identification ends its walk there and
# recognises the file, so the viewer reaches the decoder's refusal.
python3 - "$out/prog-arithmetic.jpg" "$out/prog-arithmetic-100-com.jpg" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
comment = b'\xff\xfe\x00\x06note'
open(sys.argv[2], 'wb').write(data[:2] + comment * 100 + data[2:])
PY

for f in "$out"/prog-*.jpg; do
  name=$(basename "$f")
  case "$name" in prog-arithmetic*.jpg) continue ;; esac
  djpeg -dct fast -nosmooth -pnm "$f" | pnmtopng > "$ref/$name.png"
  djpeg -dct float -nosmooth -pnm "$f" | pnmtopng > "$ref/$name.float.png"
done
