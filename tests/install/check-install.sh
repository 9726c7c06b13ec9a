#!/usr/bin/env bash
# Installs the build tree into a scratch DESTDIR and checks that it holds
# exactly the commands, their manual pages and the documents.
set -euo pipefail
export LC_ALL=C  # one sort order for both lists
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /opt/torvis >/dev/null
got=$(cd "$dest/opt/torvis" && find . -type f | sort)
want="./bin/torvis
./bin/torvis-info
./bin/torvis-topng
./bin/torvis-thumbnail
./share/applications/torvis.desktop
./share/mime/packages/torvis.xml
./share/thumbnailers/torvis.thumbnailer
./share/doc/torvis/README.md
./share/doc/torvis/copyright
./share/man/man1/torvis-info.1.gz
./share/man/man1/torvis-topng.1.gz
./share/man/man1/torvis.1.gz"
for size in 16 24 32 48 64 128 256; do
  want=$(printf '%s\n./share/icons/hicolor/%sx%s/apps/torvis.png' "$want" "$size" "$size")
done
# The C library, its header and pkg-config file; the Python package when the
# build made it.
multiarch=$(gcc -print-multiarch)
want=$(printf '%s\n./include/torvis/torvis.h\n./lib/%s/libtorvis.so.1.0.0\n./lib/%s/libtorvis.a\n./lib/%s/pkgconfig/torvis.pc' \
  "$want" "$multiarch" "$multiarch" "$multiarch")
# The gdk-pixbuf loader when the build made it.
if [ -e "$build/libpixbufloader-torvis.so" ]; then
  version=$(pkg-config --variable=gdk_pixbuf_binary_version gdk-pixbuf-2.0)
  want=$(printf '%s\n./lib/%s/gdk-pixbuf-2.0/%s/loaders/libpixbufloader-torvis.so' "$want" "$multiarch" "$version")
fi
if [ -d "$build/python/torvis" ]; then
  ext=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  for f in __init__.py _pillow.py "_torvis$ext"; do
    want=$(printf '%s\n./lib/python3/dist-packages/torvis/%s' "$want" "$f")
  done
fi
want=$(sort <<<"$want")
for licence in LICENSE LICENCE COPYING; do
  [ -e "$(dirname "$0")/../../$licence" ] && want=$(printf '%s\n./share/doc/torvis/%s' "$want" "$licence" | sort)
done
if [ "$got" != "$want" ]; then
  echo "installed files differ from the release:"
  diff <(echo "$want") <(echo "$got") || true
  exit 1
fi
# Nothing outside the prefix.
extra=$(cd "$dest" && find . -type f ! -path './opt/torvis/*')
[ -z "$extra" ] || { echo "installed outside the prefix: $extra"; exit 1; }
for f in bin/torvis bin/torvis-info bin/torvis-topng bin/torvis-thumbnail; do
  [ -x "$dest/opt/torvis/$f" ] || { echo "$f is not executable"; exit 1; }
done
# The soname links, and only the C API exported. (grep reads all it is given:
# with pipefail, one that stops at its match fails the pipe by SIGPIPE.)
lib="$dest/opt/torvis/lib/$multiarch"
[ "$(readlink "$lib/libtorvis.so.1")" = libtorvis.so.1.0.0 ] && [ "$(readlink "$lib/libtorvis.so")" = libtorvis.so.1 ] ||
  { echo "libtorvis.so links are wrong"; exit 1; }
objdump -p "$lib/libtorvis.so.1.0.0" | grep 'SONAME *libtorvis.so.1$' >/dev/null || { echo "libtorvis has no soname libtorvis.so.1"; exit 1; }
other=$(nm -D --defined-only "$lib/libtorvis.so.1.0.0" | awk '$2 != "A" && $3 !~ /^torvis_/ {print $3}')
[ -z "$other" ] || { echo "libtorvis exports more than the C API: $other"; exit 1; }
# The pages must be the ones in the source tree, not stale copies.
for page in torvis torvis-info torvis-topng; do
  cmp -s <(gzip -dc "$dest/opt/torvis/share/man/man1/$page.1.gz") "$(dirname "$0")/../../docs/man/$page.1" ||
    { echo "$page.1.gz does not match docs/man/$page.1"; exit 1; }
done
