#!/usr/bin/env bash
# Installs what is missing, builds, and shows every sample picture: in a window
# where a display is reachable, else as PNG screens in screens/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
seconds=${SECONDS_PER_IMAGE:-3}
if [ -z "${TORVIS_SCREEN:-}" ]; then
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    export TORVIS_SCREEN=window
  else
    export TORVIS_SCREEN=png:screens
    seconds=0
    echo "No display found: screens are saved as PNG files in screens/"
  fi
fi
status=0
build/torvis "samples/*.*" "/T$seconds" || status=$?
[ "$status" = 18 ] && status=0  # the search ended as it should
exit "$status"
