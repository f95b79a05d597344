#!/usr/bin/env bash
# Document store writing against `lz4 -1` over the same uncompressed blocks, same run.
set -euo pipefail
build=${1:?build folder}
exe="$build/bench/bench_skarnel_store"
[[ -x "$exe" ]] || { echo "bench_skarnel_store not built"; exit 0; }
command -v lz4 >/dev/null || { echo "lz4 not installed"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$exe" --emit-blocks "$tmp/blocks"
best=""
for _ in 1 2 3; do
  start=$(date +%s%N)
  lz4 -1 -q -f -B4 "$tmp/blocks" "$tmp/blocks.lz4"
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  if [[ -z "$best" || $ms -lt $best ]]; then best=$ms; fi
done
echo "lz4 -1 (64 KiB blocks): best of 3 ${best} ms, $(stat -c %s "$tmp/blocks.lz4") bytes of $(stat -c %s "$tmp/blocks")"
TV_LZ4_MS=$best TV_LZ4_BYTES=$(stat -c %s "$tmp/blocks.lz4") "$exe" --benchmark_filter='BM_Write' --benchmark_color=false
