#!/usr/bin/env bash
# Many viewers at once on one small TMP: each must show the right picture or
# say why not (an error line, a cause on standard error, exit status 1), and
# TMP must be empty afterwards. A 600 MB tmpfs shows it well (as root:
# mount -t tmpfs -o size=600m tmpfs DIR).
#   bench/shared-tmp.sh TMPDIR PICTURE [VIEWERS] [BUILD]
set -euo pipefail
tmp=$1 picture=$2 count=${3:-64} build=${4:-build}
viewer=$(cd "$build" && pwd)/torvis
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TORVIS_MACHINE=hicolor=no,ems=0,xms=0 TORVIS_THREADS=1
name=$(basename "$picture")
mkdir -p "$work/ref" "$work/alone"
TMP="$work/alone" TORVIS_SCREEN=png:"$work/ref" "$viewer" "$picture" /T0 >/dev/null 2>&1 || true
ref="$work/ref/001-$name.png"
[ -s "$ref" ] || { echo "no reference capture of $picture"; exit 2; }
start=$(date +%s.%N)
for i in $(seq 1 "$count"); do
  (set +e
   TMP=$tmp TORVIS_SCREEN=png:"$work/s$i" "$viewer" "$picture" /T0 >"$work/out$i" 2>"$work/err$i"
   echo $? >"$work/rc$i") &
done
wait
end=$(date +%s.%N)
right=0 said=0 other=0
for i in $(seq 1 "$count"); do
  rc=$(cat "$work/rc$i")
  if [ "$rc" = 18 ] && cmp -s "$work/s$i/001-$name.png" "$ref" && [ ! -s "$work/err$i" ]; then
    right=$((right + 1))
  elif [ "$rc" = 1 ] && grep -aq "ERROR -" "$work/out$i" && [ "$(wc -l <"$work/err$i")" = 1 ] &&
    ! cmp -s "$work/s$i/001-$name.png" "$ref"; then
    said=$((said + 1))
  else
    other=$((other + 1))
    echo "viewer $i: status $rc: $(cat "$work/err$i")"
  fi
done
echo "$count viewers on $tmp: $right showed the right picture, $said said why not, $other neither;" \
  "$(echo "$end - $start" | bc) s; left in TMP: $(ls -A "$tmp" | wc -l)"
grep -ah "torvis:" "$work"/err* | sed 's/ ([^)]*)//' | sort | uniq -c || true
