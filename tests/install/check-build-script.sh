#!/usr/bin/env bash
# The test command's build step turns the tests on in a build directory that
# the install step configured without them, so the test command never runs
# an empty suite.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTORVIS_TESTS=OFF >/dev/null
BUILD_DIR=$dir "$src/scripts/build.sh" --configure-only
grep -qx 'TORVIS_TESTS:BOOL=ON' "$dir/CMakeCache.txt" || { echo "build.sh left the tests off in $dir"; exit 1; }
# An empty suite fails the test command rather than passing it.
grep -q -- '--no-tests=error' "$src/scripts/test.sh" || { echo "test.sh accepts a run without tests"; exit 1; }
