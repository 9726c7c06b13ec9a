#!/usr/bin/env bash
# Installs what building, testing and showing the samples need, on Debian.
set -euo pipefail
pkgs=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libtiff-dev libpng-dev libdeflate-dev zlib1g-dev libsdl2-dev
      xvfb clang libclang-rt-14-dev libjpeg-turbo-progs)
# Manual-page lint, the .deb's dependency scan, the README pictures' shrinking.
pkgs+=(mandoc dpkg-dev pngquant)
# Remaking the TIFF test files (scripts/make-tiff-samples-corpus.sh and
# scripts/make-tiff-layouts-corpus.sh): tiffcp, tiffset, tiff2rgba, ImageMagick.
pkgs+=(libtiff-tools imagemagick)
# The window tests: their own X server, driven through Xlib.
pkgs+=(libx11-dev)
# The VGA console fonts the emulated card takes its character set from.
pkgs+=(console-setup-linux)
# The desktop pieces: file types compiled and sniffed (update-mime-database,
# gio), the launcher's validator, the image loader's headers and its users
# (gdk-pixbuf-thumbnailer, eog), the icon's drawing, screenshots of a window.
pkgs+=(shared-mime-info libglib2.0-bin desktop-file-utils libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin eog python3
       x11-apps x11-utils xdotool imagemagick)
# The library's faces: the Python package is built for Debian's /usr/bin/python3
# (its headers and numpy) and tested with pytest, Pillow and a Dask cluster.
pkgs+=(python3-dev python3-numpy python3-pil python3-pytest python3-dask python3-distributed)
# The page: the WebAssembly build (Debian's Emscripten, whose optimiser needs
# node-acorn) and its tests in Debian's Chromium, driven from Node.js.
pkgs+=(emscripten node-acorn chromium nodejs)
command -v npm >/dev/null 2>&1 || pkgs+=(npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
