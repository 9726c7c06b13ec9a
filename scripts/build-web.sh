#!/usr/bin/env bash
# Builds the page into build-web/site/: the WebAssembly module (Debian's
# Emscripten) and the page's static files. Any static server can serve the
# folder; it is also what a project site publishes.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-web
# Emscripten 3.1.6's optimiser needs Debian's acorn module.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# The card's character set: the same console fonts as the native machine,
# unpacked here because the module links no zlib.
fonts=$out/fonts
rm -rf "$fonts"
mkdir -p "$fonts"
for f in Uni2-VGA16 FullGreek-VGA16 Lat15-VGA16; do
  src=/usr/share/consolefonts/$f.psf.gz
  [ -r "$src" ] && gzip -dc "$src" > "$fonts/$f.psf"
done
if [ ! -s "$fonts/Uni2-VGA16.psf" ]; then
  echo "build-web: no VGA console font in /usr/share/consolefonts (install console-setup-linux)" >&2
  exit 2
fi
emcmake cmake -S web -B "$out/wasm" -DCMAKE_BUILD_TYPE=Release -DTORVIS_FONT_DIR="$PWD/$fonts" >/dev/null
cmake --build "$out/wasm" -j"${WEB_JOBS:-4}"
site=$out/site
rm -rf "$site"
mkdir -p "$site"
cp -r web/page/. "$site/"
cp "$out/wasm/torvis.js" "$out/wasm/torvis.wasm" "$site/"
# The page's "Try the samples" files.
mkdir -p "$site/samples"
for f in landscape.vrn landscape.gif landscape-rle.tga landscape.pcx landscape.jpg; do
  cp "samples/$f" "$site/samples/"
done
echo "build-web: the page is in $site"
