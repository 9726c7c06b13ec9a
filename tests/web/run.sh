#!/usr/bin/env bash
# The page's tests in headless Chromium: installs their npm packages (from
# the lock file) when missing, then runs them against build/ and build-web/site.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ] || [ package-lock.json -nt node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec node --test page.test.mjs
