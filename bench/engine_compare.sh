#!/usr/bin/env bash
# The search engine against SQLite FTS5, Xapian and (when it builds) Lucene++ on one seeded corpus,
# in one run: indexing MB/s and index size (skarnel-cli index with 1 and 2 threads), commit latency
# and merge write amplification (commits every 500 documents over the first 5,000, then a full
# merge), and p50/p95 of 1,000 warm in-process top-10 queries per kind. Prints the ratios.
# ENGINE_COMPARE_DOCS and ENGINE_COMPARE_BYTES shrink the corpus for a quick run.
set -euo pipefail
build=${1:?build folder}
root=$(cd "$(dirname "$0")/.." && pwd)
find_tool() { find "$build" -type f -perm -u+x -name "$1" | head -1; }
if [[ -f "$build/build.ninja" ]]; then ninja -C "$build" -j3 peer-lucene >/dev/null 2>&1 || true; fi
cli=$(find_tool skarnel-cli)
gen=$(find_tool corpus-gen)
[[ -n "$cli" && -n "$gen" ]] || { echo "engine_compare.sh: skarnel-cli or corpus-gen not built"; exit 0; }
peers=()
for p in peer-fts5 peer-xapian peer-lucene; do
  exe=$(find_tool "$p")
  if [[ -n "$exe" ]]; then peers+=("$exe"); else echo "engine_compare.sh: $p not built, left out"; fi
done
engine=$(find_tool peer-skarnel)

docs=${ENGINE_COMPARE_DOCS:-20000}
bytes=${ENGINE_COMPARE_BYTES:-200000000}
work=$(mktemp -d /tmp/tolvenar-bench-engine.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$gen" --documents "$docs" --bytes "$bytes" >"$work/corpus.jsonl"
"$gen" --documents "$docs" --bytes "$bytes" --queries 1000 >"$work/queries.tsv"
cat >"$work/schema.json" <<'EOF'
[
  {"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
  {"name":"body","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}}
]
EOF
results="$work/results.jsonl"
: >"$results"
dir_bytes() { du -sb "$1" | cut -f1; }
for threads in 1 2; do
  "$cli" index "$work/skarnel-t$threads" --schema "$work/schema.json" --threads "$threads" \
    <"$work/corpus.jsonl" 2>"$work/cli-t$threads.err" >/dev/null
  summary=$(tail -1 "$work/cli-t$threads.err")
  echo "{\"tool\":\"skarnel-t$threads\",\"step\":\"index\",\"cli\":$summary,\"index_bytes\":$(dir_bytes "$work/skarnel-t$threads")}" >>"$results"
done
commit_docs=$(( docs < 5000 ? docs : 5000 ))
for exe in "${peers[@]}" ${engine:+"$engine"}; do
  name=$(basename "$exe")
  # The engine's bulk indexing is measured through skarnel-cli above.
  [[ "$exe" == "$engine" ]] || "$exe" index "$work/corpus.jsonl" "$work/$name" >>"$results"
  "$exe" index "$work/corpus.jsonl" "$work/$name-commits" --limit "$commit_docs" --commit-every 500 |
    sed 's/"step":"index"/"step":"commits"/' >>"$results"
  "$exe" merge "$work/$name-commits" >>"$results"
  rm -rf "$work/$name-commits"
done
for exe in "${peers[@]}"; do "$exe" query "$work/$(basename "$exe")" "$work/queries.tsv" >>"$results"; done
if [[ -n "$engine" ]]; then "$engine" query "$work/skarnel-t1" "$work/queries.tsv" >>"$results"; fi
python3 "$root/bench/engine_compare.py" "$results"
