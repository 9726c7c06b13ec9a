#!/usr/bin/env bash
# Times the page against the native viewer on a 12-megapixel JPEG photo (made
# by make-photos.py from a corpus photograph). Needs build/ and build-web/site
# (scripts/build.sh, scripts/build-web.sh) and the page tests' npm packages.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make-photos.py" "$work" 1 >/dev/null
(cd "$here/../tests/web" && { [ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund --loglevel=error; })
node "$here/web-view.mjs" "$work/photo1.jpg" "$@"
