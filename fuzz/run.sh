#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 30) on
# seeds from the corpus, FUZZ_JOBS targets at a time (default: half the
# cores); prints per target the time, executions, executions per second,
# coverage and the findings of this run. Exits 1 when a target found anything.
#   fuzz/run.sh [SECONDS] [TARGET...]
# A target's first line `// seeds: ...` names the corpus files it starts from:
# extensions (tga), folders of the corpus (jtif/), patterns of paths
# (jpeg/prog-*) or * for every file.
# Everything lives in FUZZ_BUILD (default build-fuzz): the work corpus
# (work/TARGET, kept between runs), findings (findings/TARGET/) and logs
# (logs/TARGET.log).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
corpus=${TORVIS_CORPUS:-tests/corpus}
out=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
CC=clang CXX=clang++ cmake -S . -B "$out" -DTORVIS_FUZZ=ON -DTORVIS_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$out" -j"$(nproc)" --target "${targets[@]}" >/dev/null
mkdir -p "$out/logs"

run_one() {
  local t=$1 seeds=$out/seeds/$1 work=$out/work/$1 findings=$out/findings/$1
  rm -rf "$seeds"
  mkdir -p "$seeds" "$work" "$findings"
  local want=() f rel ext
  read -ra want <<< "$(sed -n '1s|^// seeds: ||p' "fuzz/$t.cpp")"
  while IFS= read -r f; do
    rel=${f#"$corpus"/}
    ext=${f##*.}
    ext=${ext,,}
    for w in "${want[@]}"; do
      if [ "$w" = "*" ] || [ "$w" = "$ext" ] || [[ "$w" == */ && "$rel" == "$w"* ]] ||
         [[ "$w" == *?\** && "$rel" == $w ]]; then
        cp -f "$f" "$seeds/$(echo "$rel" | tr / _)"
        break
      fi
    done
  done < <(find "$corpus" -type f ! -path '*/reference/*' ! -name '*.tsv' ! -name '*.md')
  local before
  before=$(ls "$findings" | wc -l)
  local log=$out/logs/$t.log
  local start=$SECONDS rc=0
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    "$out/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 ${CI:+-seed=1} \
    -artifact_prefix="$findings/" "$work" "$seeds" >"$log" 2>&1 || rc=$?
  local last execs rate cov ft found
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  execs=$(sed -n "s/^stat::number_of_executed_units: *//p" "$log" | tail -1)
  rate=$(sed -n "s/^stat::average_exec_per_sec: *//p" "$log" | tail -1)
  cov=$(echo "$last" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
  found=$(( $(ls "$findings" | wc -l) - before ))
  printf '%-16s %6ss  execs %-10s exec/s %-7s cov %-6s ft %-6s corpus %-6s findings %s (exit %s)\n' \
    "$t" "$(( SECONDS - start ))" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$(ls "$work" | wc -l)" \
    "$found" "$rc"
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$t" > "$out/logs/$t.summary" &
done
wait
failed=0
for t in "${targets[@]}"; do
  cat "$out/logs/$t.summary"
  grep -q 'findings 0 (exit 0)$' "$out/logs/$t.summary" || failed=1
done
exit $failed
