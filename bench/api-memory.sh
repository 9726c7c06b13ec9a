#!/usr/bin/env bash
# Peak memory of one torvis_decode_file beside the picture's RGB, for JPEG
# photos from 1.5 to 12 megapixels (tiled from a corpus photo by cjpeg), and
# of a process that only identifies (what the library costs by itself).
#   bench/api-memory.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$root/build}")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/one.c" <<'C'
#include <stdio.h>
#include <torvis/torvis.h>
int main(int argc, char **argv) {
  torvis_picture p;
  torvis_info info;
  if (argc > 2) return torvis_identify_file(argv[1], &info) != 0;
  if (torvis_decode_file(argv[1], &p) != 0) return 1;
  printf("%u %u\n", p.width, p.height);
  torvis_picture_free(&p);
  return 0;
}
C
cc -O2 -I"$root/include" "$tmp/one.c" -o "$tmp/one" -L"$build" -ltorvis -Wl,-rpath,"$build"
for size in 1500x1000 2500x2000 4000x3000; do
  w=${size%x*} h=${size#*x}
  /usr/bin/python3 - "$root/tests/corpus/reference/jpeg/pil-flower.jpg.png" "$w" "$h" "$tmp/p.ppm" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).convert("RGB").resize((int(sys.argv[2]), int(sys.argv[3]))).save(sys.argv[4])
PY
  cjpeg -quality 90 "$tmp/p.ppm" >"$tmp/p.jpg"
  /usr/bin/time -f "%M" -o "$tmp/peak" "$tmp/one" "$tmp/p.jpg" >/dev/null
  rgb=$((w * h * 3 / 1024))
  printf '%-10s peak %7d KB, RGB %7d KB, beyond it %5d KB\n' "$size" "$(cat "$tmp/peak")" "$rgb" $(($(cat "$tmp/peak") - rgb))
done
/usr/bin/time -f "%M" -o "$tmp/peak" "$tmp/one" "$tmp/p.jpg" identify
printf '%-10s peak %7d KB (identify only)\n' "" "$(cat "$tmp/peak")"
