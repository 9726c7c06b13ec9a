#!/usr/bin/env bash
# The .deb as a desktop user gets it: made by cpack from the build tree, then
# checked from its own files alone (pixbuf-loader.sh with the package).
#   package-desktop.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/torvis_*.deb)
dpkg-deb -f "$deb" Depends | grep -q libgdk-pixbuf || { echo "the package does not depend on gdk-pixbuf"; exit 1; }
"$(dirname "$0")/pixbuf-loader.sh" "$build" "$deb"
