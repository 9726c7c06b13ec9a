#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize; the
# directory BUILD_DIR when set). The tests are always part of this build,
# also when the directory was configured without them before (the install
# step's -DTORVIS_TESTS=OFF). --configure-only stops after configuring.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
flags=(-DTORVIS_TESTS=ON)
configureOnly=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) dir=build-sanitize; flags+=(-DTORVIS_SANITIZE=ON) ;;
    --configure-only) configureOnly=1 ;;
    *) echo "usage: scripts/build.sh [--sanitize] [--configure-only]" >&2; exit 2 ;;
  esac
done
dir=${BUILD_DIR:-$dir}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
[ "$configureOnly" = 1 ] && exit 0
cmake --build "$dir" -j"$(nproc)"
