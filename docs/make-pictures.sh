#!/usr/bin/env bash
# Remakes the README's pictures in docs/pictures/: one sample as the viewer shows
# it on four setups, and the DOS text screen during the wait after an error.
# Every picture is the viewer's own PNG capture; it is only repacked, never
# changed (pngquant is asked for an exact palette and the capture is kept
# when none exists).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${SKIP_INSTALL_DEPS:-}" = 1 ] || scripts/install-deps.sh
scripts/build.sh >/dev/null

sample=samples/landscape.jpg
out=docs/pictures
limit=102400
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
unset TARGA TARGASET

# Runs the viewer on one machine; prints the capture it made: the board's
# frame for a /TA run, else the PC's screen.
capture() {  # NAME MACHINE FILE OPTION...
  local name=$1 machine=$2 file=$3 which=(! -name '*-targa.png')
  shift 3
  [ "${1:-}" = /TA ] && which=(-name '*-targa.png')
  TORVIS_MACHINE=$machine TORVIS_SCREEN=png:$work/$name build/torvis "$file" /T0 "$@" </dev/null >/dev/null || true
  find "$work/$name" -name '*.png' "${which[@]}" 2>/dev/null | sort | head -n 1
}

# Keeps a capture as OUT/NAME.png, as a palette PNG where that loses nothing.
keep() {  # CAPTURE NAME
  local dest=$out/$2.png
  if ! pngquant --quality=100-100 --speed 1 --strip --force --output "$dest" -- "$1" 2>/dev/null; then
    cp "$1" "$dest"
  fi
  local size
  size=$(stat -c %s "$dest")
  if [ "$size" -ge "$limit" ]; then
    echo "$dest is $size bytes, too large for the repository" >&2
    exit 1
  fi
  echo "$dest ($size bytes)"
}

setups=(
  "et4000-hicolor::"
  "vga-320x200:card=vga:"
  "et4000-256-colours:card=et4000,hicolor=no:"
  "targa:targa=16:/TA"
)
for setup in "${setups[@]}"; do
  IFS=: read -r name machine option <<<"$setup"
  shot=$(capture "$name" "$machine" "$sample" $option)
  [ -n "$shot" ] || { echo "no screen was captured for $name" >&2; exit 1; }
  keep "$shot" "$name"
done

# The text screen: a JPEG cut short after its first tables fails in the
# decoder, so the error lines stand on the DOS screen during the two-second wait.
mkdir -p "$work/damaged"
head -c 300 "$sample" >"$work/damaged/damaged.jpg"
shot=$(capture text "" "$work/damaged/damaged.jpg")
if [ -n "$shot" ]; then
  keep "$shot" text-screen
else
  echo "no text screen was captured (this build does not save text screens yet); text-screen.png left as it is"
fi
