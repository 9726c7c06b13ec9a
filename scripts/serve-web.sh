#!/usr/bin/env bash
# Builds the page, then serves it on 127.0.0.1 and prints the address
# (PORT=N picks the port; default 8035). Ctrl+C stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build-web.sh
exec node web/serve.mjs build-web/site "${PORT:-8035}"
