#!/usr/bin/env bash
# Whole collections: eight 12-megapixel JPEG photos to PNG, torvis-topng on
# every core against ImageMagick's convert on every core (one process per file
# through xargs -P), wall time and total PNG size; then a tree of the corpus
# in pictures per second.
#
#   bench/collections.sh [BUILD_DIR]      (default: build)
#
# Needs ImageMagick (apt-get install imagemagick), and djpeg and cjpeg
# (libjpeg-turbo-progs) to make the photos from a corpus photograph.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
topng=$build/torvis-topng
[ -x "$topng" ] || { echo "no $topng: build first" >&2; exit 2; }
convert=$(command -v magick || command -v convert || true)
if [ -z "$convert" ] || ! "$convert" -version 2>/dev/null | grep -q ImageMagick; then
  echo "ImageMagick is needed for the comparison: apt-get install imagemagick" >&2
  exit 2
fi
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/make-photos.py" "$work/photos" 8 >/dev/null
now() { date +%s.%N; }
bytes() { find "$1" -name '*.png' -printf '%s\n' | awk '{s += $1} END {print s}'; }

best_ours=999999 best_theirs=999999
for round in 1 2 3; do
  rm -rf "$work/ours" "$work/theirs"
  mkdir -p "$work/theirs"
  t0=$(now)
  "$topng" -j "$cores" -o "$work/ours" "$work/photos" 2>/dev/null
  t1=$(now)
  ls "$work"/photos/*.jpg | xargs -P "$cores" -I{} sh -c '"$1" "$2" "$3/$(basename "$2" .jpg).png"' _ "$convert" {} "$work/theirs"
  t2=$(now)
  best_ours=$(echo "$t0 $t1 $best_ours" | awk '{d = $2 - $1; print (d < $3 ? d : $3)}')
  best_theirs=$(echo "$t1 $t2 $best_theirs" | awk '{d = $2 - $1; print (d < $3 ? d : $3)}')
done
ours_size=$(bytes "$work/ours")
theirs_size=$(bytes "$work/theirs")
echo "eight 12-megapixel photos on $cores cores (best of 3 rounds):"
printf '  torvis-topng   %6.2f s   %6.1f MB\n' "$best_ours" "$(echo "$ours_size" | awk '{print $1 / 1e6}')"
printf '  convert        %6.2f s   %6.1f MB\n' "$best_theirs" "$(echo "$theirs_size" | awk '{print $1 / 1e6}')"
speed=$(echo "$best_theirs $best_ours" | awk '{printf "%.2f", $1 / $2}')
size=$(echo "$ours_size $theirs_size" | awk '{printf "%.3f", $1 / $2}')
verdict() { awk -v v="$1" -v goal="$2" -v more="$3" 'BEGIN {ok = more ? v >= goal : v <= goal; print ok ? "met" : "MISSED"}'; }
echo "  speed: ${speed}x convert's (goal at least 2x: $(verdict "$speed" 2 1))"
echo "  size:  ${size}x convert's (goal at most 1.25x: $(verdict "$size" 1.25 0))"

best=999999
for round in 1 2 3; do
  rm -rf "$work/corpus"
  t0=$(now)
  "$topng" -r -o "$work/corpus" "$root/tests/corpus" 2>"$work/corpus.log" || true
  t1=$(now)
  best=$(echo "$t0 $t1 $best" | awk '{d = $2 - $1; print (d < $3 ? d : $3)}')
done
summary=$(grep -m1 " converted, " "$work/corpus.log")
converted=${summary%% converted*}
echo "corpus tree ($summary): $(echo "$converted $best" | awk '{printf "%.0f pictures/s (%.2f s)", $1 / $2, $2}')"
