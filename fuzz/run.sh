#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 30) on
# seeds from the corpus; prints executions per second, coverage and findings.
#   fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
corpus=${TORVIS_CORPUS:-../shared/corpus}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTORVIS_FUZZ=ON -DTORVIS_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}" >/dev/null
failed=0
for t in "${targets[@]}"; do
  seeds=build-fuzz/seeds/$t
  work=build-fuzz/work/$t
  mkdir -p "$seeds" "$work" build-fuzz/findings
  # Seeds: every corpus file whose extension the target reads (all for the
  # identification and whole-view targets).
  exts=$(sed -n 's|^// seeds: ||p' "fuzz/$t.cpp")
  for f in $(find "$corpus" -type f ! -path '*/reference/*' ! -name '*.tsv' ! -name '*.md'); do
    ext=${f##*.}; ext=${ext,,}
    if [ "$exts" = "*" ] || [[ " $exts " == *" $ext "* ]]; then cp -f "$f" "$seeds/"; fi
  done
  log=build-fuzz/$t.log
  set +e
  "build-fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1048576 \
    -artifact_prefix=build-fuzz/findings/"$t"- "$work" "$seeds" >"$log" 2>&1
  rc=$?
  set -e
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  execs=$(echo "$last" | sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p')
  cov=$(echo "$last" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  found=$(ls build-fuzz/findings/"$t"-* 2>/dev/null | wc -l)
  echo "$t: exec/s ${execs:-?} cov ${cov:-?} findings $found (exit $rc)"
  [ "$rc" = 0 ] || failed=1
done
exit $failed
