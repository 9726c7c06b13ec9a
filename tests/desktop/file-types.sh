#!/usr/bin/env bash
# The desktop's file types: torvis.xml compiled with update-mime-database into
# a scratch database beside the system's own definitions; then every corpus
# file, under a meaningless name, must be known as image/x-vorn exactly when
# identification calls it VORN and as image/x-jtif exactly when it calls it JTIF
# with its directory where content sniffing can see it (the first 4 KB); no
# other file may be claimed. The launcher must pass desktop-file-validate.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/share/mime/packages" "$scratch/files"
cp /usr/share/mime/packages/freedesktop.org.xml "$scratch/share/mime/packages/"
cp "$src/desktop/torvis.xml" "$scratch/share/mime/packages/"
if ! out=$(update-mime-database -V "$scratch/share/mime" 2>&1); then
  echo "update-mime-database refused torvis.xml:"; echo "$out"; exit 1
fi
if grep -i "torvis.xml" <<<"$out" | grep -qi "error\|warning\|unknown"; then
  echo "update-mime-database complained about torvis.xml:"; echo "$out"; exit 1
fi
desktop-file-validate "$src/desktop/torvis.desktop"

# The directory offset of a TIFF, for the JTIF rule.
ifd_offset() {
  od -An -tu1 -j0 -N8 "$1" | awk '{ if ($1 == 73) print $5 + 256 * ($6 + 256 * ($7 + 256 * $8));
                                    else print $8 + 256 * ($7 + 256 * ($6 + 256 * $5)) }'
}

failures=0 checked=0 n=0
for manifest in "$src"/tests/corpus/MANIFEST*.tsv; do
  while IFS=$'\t' read -r file format _; do
    [ "$file" = file ] && continue
    path="$src/tests/corpus/$file"
    [ -f "$path" ] || continue
    n=$((n + 1))
    want=other
    [ "$format" = 5 ] && want=image/x-vorn
    if [ "$format" = 11 ]; then
      off=$(ifd_offset "$path")
      [ "$off" -lt 4000 ] && want=image/x-jtif
    fi
    names=("$scratch/files/f$n")
    [ "$want" = image/x-vorn ] && names+=("$scratch/files/g$n.bin")
    for name in "${names[@]}"; do
      cp "$path" "$name"
      got=$(XDG_DATA_DIRS="$scratch/share" gio info -a standard::content-type "$name" |
            sed -n 's/^ *standard::content-type: //p')
      checked=$((checked + 1))
      case "$want" in
        other) [[ "$got" != image/x-vorn && "$got" != image/x-jtif ]] || {
                 echo "claimed: $file (format $format) as $got"; failures=$((failures + 1)); } ;;
        *) [ "$got" = "$want" ] || { echo "missed: $file (format $format) is $got, not $want"; failures=$((failures + 1)); } ;;
      esac
      rm -f "$name"
    done
  done <"$manifest"
done
echo "$checked files checked, $failures wrong"
[ "$checked" -gt 200 ] && [ "$failures" -eq 0 ]
