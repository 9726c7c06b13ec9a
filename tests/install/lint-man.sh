#!/usr/bin/env bash
# Fails when a manual page gives any warning from mandoc or groff, or names
# another version than the build's.
set -euo pipefail
dir=$1 version=$2
status=0
for page in "$dir"/*.1; do
  grep -q "^\.TH .* \"torvis $version\" " "$page" || { echo "$page: .TH does not name torvis $version"; status=1; }
  out=$(mandoc -T lint -W warning "$page" 2>&1) || true
  [ -z "$out" ] || { echo "$out"; status=1; }
  if command -v groff >/dev/null; then
    out=$(groff -ww -man -z "$page" 2>&1) || true
    [ -z "$out" ] || { echo "$page: $out"; status=1; }
  fi
done
exit $status
