#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build (its
# decoder on one host thread, then again on four), the page in headless
# Chromium, then the whole suite again under the address and undefined-behaviour sanitizers
# (leaks on), then every fuzz target for a short smoke run on the corpus seeds
# (FUZZ_SMOKE_SECONDS each, default 30; 0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
(cd build && ctest --no-tests=error --output-on-failure -j"$(nproc)")
(cd build && TORVIS_THREADS=4 ctest --no-tests=error --output-on-failure -j"$(nproc)")
# The page: its WebAssembly build, and its tests in headless Chromium against
# the native viewer just built.
scripts/build-web.sh
tests/web/run.sh
scripts/build.sh --sanitize
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 ctest --no-tests=error --output-on-failure -j"$(nproc)")
smoke=${FUZZ_SMOKE_SECONDS:-30}
if [ "$smoke" -gt 0 ]; then
  fuzz/run.sh "$smoke"
fi
