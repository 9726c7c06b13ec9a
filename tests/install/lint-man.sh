#!/usr/bin/env bash
# Fails when a manual page gives any warning from mandoc or groff.
set -euo pipefail
dir=$1
status=0
for page in "$dir"/*.1; do
  out=$(mandoc -T lint -W warning "$page" 2>&1) || true
  [ -z "$out" ] || { echo "$out"; status=1; }
  if command -v groff >/dev/null; then
    out=$(groff -ww -man -z "$page" 2>&1) || true
    [ -z "$out" ] || { echo "$page: $out"; status=1; }
  fi
done
exit $status
