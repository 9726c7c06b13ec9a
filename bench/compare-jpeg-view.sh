#!/usr/bin/env bash
# The whole view of a 12-megapixel JFIF by torvis (identify, decode, reduce to
# 256 colours, show; and on the default card straight into the 15-bit screen)
# beside `djpeg -dct fast -nosmooth` followed by ImageMagick's `-colors 256` on
# the same file, in one run: wall time and peak memory, and their ratios.
#   bench/compare-jpeg-view.sh [path/to/torvis]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
viewer="$(realpath "${1:-$root/build/torvis}")"
corpus="${TORVIS_CORPUS_DIR:-$root/tests/corpus}"
convert="${TORVIS_IMAGEMAGICK:-}"
if [ -z "$convert" ]; then
  # /usr/local may hold a stand-in that only turns PNG into PPM.
  for c in /usr/bin/convert-im6.q16 /usr/bin/magick /usr/bin/convert; do
    if [ -x "$c" ]; then convert="$c"; break; fi
  done
fi
for tool in "$viewer" "$convert" "$(command -v djpeg)" "$(command -v cjpeg)" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# A photo scaled up to 4000 x 3000, so its colours are a photo's.
"$convert" "$corpus/reference/jpeg/pil-flower.jpg.png" -resize '4000x3000!' ppm:- | cjpeg -quality 90 >"$tmp/BIG.JPG"
cd "$tmp"

# Prints "seconds peak-KB" of the command.
measure() {
  /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$tmp/time"
}

reduce=$(TORVIS_SCREEN=none TORVIS_MACHINE="hicolor=no" measure "$viewer" BIG.JPG /T0)
direct=$(TORVIS_SCREEN=none TORVIS_MACHINE="" measure "$viewer" BIG.JPG /T0)
peers=$(measure sh -c "djpeg -dct fast -nosmooth BIG.JPG >big.ppm && '$convert' big.ppm -colors 256 big.gif")

report() {
  awk -v name="$1" -v a="$2" -v b="$3" 'BEGIN {
    split(a, x, " "); split(b, y, " ");
    printf "%-44s %7.2f s %8d KB   peers %7.2f s %8d KB   ratio time %.2f, memory %.2f\n",
           name, x[1], x[2], y[1], y[2], (y[1] > 0 ? x[1] / y[1] : 0), (y[2] > 0 ? x[2] / y[2] : 0) }'
}
echo "12-megapixel JFIF ($(stat -c %s BIG.JPG) bytes); peers: djpeg -dct fast -nosmooth, then -colors 256"
report "torvis, ET4000 without high colour (reduce)" "$reduce" "$peers"
report "torvis, default card (15-bit, no reduction)" "$direct" "$peers"
