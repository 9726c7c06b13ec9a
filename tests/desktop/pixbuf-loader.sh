#!/usr/bin/env bash
# The gdk-pixbuf loader as GTK programs meet it: registered with
# gdk-pixbuf-query-loaders into a scratch cache (beside the system's loaders)
# and found through GDK_PIXBUF_MODULE_FILE, with the desktop's file types in a
# scratch database. Every corpus VORN and JTIF picture loads by path and by
# stream to its reference; refused, damaged and foreign files give a GError;
# gdk-pixbuf-thumbnailer makes a thumbnail; eog, under Xvfb, shows the picture.
# With a .deb, everything comes from the package's files alone (unpacked
# into a scratch root): its file types, its loader, its library and commands.
#   pixbuf-loader.sh BUILD_DIR [PACKAGE.deb]
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
system=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
module="$build/libpixbufloader-torvis.so" types="$src/desktop/torvis.xml" topng="$build/torvis-topng"
if [ -n "${2:-}" ]; then
  dpkg-deb -x "$2" "$scratch/root"
  module=$(find "$scratch/root" -name libpixbufloader-torvis.so)
  types="$scratch/root/usr/share/mime/packages/torvis.xml"
  topng="$scratch/root/usr/bin/torvis-topng"
  [ -n "$module" ] && [ -f "$types" ] && [ -x "$topng" ] || { echo "the package lacks the loader, the types or the commands"; exit 1; }
fi
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

"$query" "$system"/*.so "$module" >"$scratch/loaders.cache"
grep -q '"image/x-vorn" "image/x-jtif"' "$scratch/loaders.cache" || { echo "loader not registered"; exit 1; }
mkdir -p "$scratch/share/mime/packages" "$scratch/home"
cp /usr/share/mime/packages/freedesktop.org.xml "$types" "$scratch/share/mime/packages/"
update-mime-database "$scratch/share/mime" >/dev/null 2>&1
# The system's settings schemas stay visible (eog needs them); the file types are the scratch ones.
export GDK_PIXBUF_MODULE_FILE="$scratch/loaders.cache" XDG_DATA_DIRS="$scratch/share" HOME="$scratch/home" \
  GSETTINGS_SCHEMA_DIR=/usr/share/glib-2.0/schemas

# Pictures with references, and the files that must fail.
args=()
while IFS=$'\t' read -r file format _ _ _ reference compare _; do
  case "$file" in vorn/* | jtif/*) ;; *) continue ;; esac
  if [ "$compare" = psnr ]; then args+=("$src/tests/corpus/$file" "$src/tests/corpus/$reference")
  elif [ "$reference" = - ]; then args+=(-fail "$src/tests/corpus/$file"); fi
done <"$src/tests/corpus/MANIFEST.vorn_jtif.tsv"
printf 'not a picture\n' >"$scratch/notes.vrn"
head -c 20 "$src/samples/landscape.vrn" >"$scratch/cut.vrn"
head -c 3000 "$src/samples/landscape.vrn" >"$scratch/truncated.vrn"  # a partial picture is no picture
: >"$scratch/empty.vrn"
args+=(-fail "$scratch/notes.vrn" -fail "$scratch/cut.vrn" -fail "$scratch/truncated.vrn" -fail "$scratch/empty.vrn")
"$build/pixbuf_load" 30 "${args[@]}"

# The desktop's own thumbnailer program, through the loader.
gdk-pixbuf-thumbnailer -s 128 "$src/samples/landscape.vrn" "$scratch/t.png"
size=$(/usr/bin/python3 -c "from PIL import Image; print('%dx%d' % Image.open('$scratch/t.png').size)")
[ "$size" = 128x96 ] || { echo "gdk-pixbuf-thumbnailer made $size, not 128x96"; exit 1; }

# eog shows the picture: a patch of torvis-topng's picture is on the screen.
"$topng" -o "$scratch/expected" "$src/samples/landscape.vrn" >/dev/null

# A VORN file under a name that says nothing is still a VORN file.
cp "$src/samples/landscape.vrn" "$scratch/x.bin"
type=$(gio info -a standard::content-type "$scratch/x.bin" | sed -n 's/^ *standard::content-type: //p')
[ "$type" = image/x-vorn ] || { echo "x.bin is $type, not image/x-vorn"; exit 1; }
# Xvfb picks a free display itself and says which once it is ready.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
# A session bus of its own that starts no services (no portals, no
# accessibility bus), so nothing outlives the test or mounts in its home.
cat >"$scratch/session.conf" <<'CONF'
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>
</busconfig>
CONF
NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 dbus-run-session --config-file="$scratch/session.conf" -- \
  eog --new-instance "$src/samples/landscape.vrn" >/dev/null 2>&1 &
eog=$!
shown=1
for _ in $(seq 40); do
  sleep 0.5
  if xdotool search --name "landscape.vrn" >/dev/null 2>&1; then
    sleep 1.5  # the picture is drawn after the window appears
    import -window root "$scratch/shot.png"
    if /usr/bin/python3 "$src/tests/desktop/find-patch.py" "$scratch/shot.png" "$scratch/expected/landscape.png"; then
      shown=0
      break
    fi
  fi
done
kill "$eog" 2>/dev/null || true
pkill -f "eog --new-instance $src/samples/landscape.vrn" 2>/dev/null || true
[ "$shown" = 0 ] || { echo "eog did not show landscape.vrn"; exit 1; }
echo "loader: corpus, stream, errors, gdk-pixbuf-thumbnailer and eog all good"
