#!/usr/bin/env bash
# state_save and state_load (gzip) of a 50 MB state against `gzip -1` of the same bytes, same run,
# and the save beside a plain write+fsync of those bytes.
set -euo pipefail
build=${1:?build folder}
exe="$build/bench/bench_state"
[[ -x "$exe" ]] || { echo "bench_state not built"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$exe" --emit-state "$tmp/state.json"
best=""
for _ in 1 2 3; do
  start=$(date +%s%N)
  gzip -1 -c "$tmp/state.json" > "$tmp/state.json.gz"
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  if [[ -z "$best" || $ms -lt $best ]]; then best=$ms; fi
done
echo "gzip -1: best of 3 ${best} ms, $(stat -c %s "$tmp/state.json.gz") bytes of $(stat -c %s "$tmp/state.json")"
TV_GZIP1_MS=$best "$exe" --benchmark_filter='50MB' --benchmark_color=false | grep -E '^(BM_|state_|gzip|plain)'
