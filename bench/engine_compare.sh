#!/usr/bin/env bash
# The search engine against SQLite FTS5, Xapian and (when built) Lucene++ in one run, on two
# corpora: the seeded synthetic one and real text (the machine's man pages and /usr/share/doc text
# cut into 20 KB documents, bench/real_corpus.py). Per corpus: indexing MB/s, wall and CPU seconds
# and index size (skarnel-cli index with 1 and 2 threads), and every engine once more pinned to one
# core with taskset; on the synthetic corpus commit latency and merge write amplification (commits
# every 500 documents over the first 5,000, then a full merge, each tool's run right after its own
# indexing; then once more for every tool in a row, each after a sync); p50/p95 of 1,000 warm in-process
# top-10 queries per kind, unpinned and pinned, the prefix query also against the peers' unscored
# forms; the full match count of every query by every engine and by a brute-force count. Prints every
# ratio and every count that differs.
#
# Builds nothing: build skarnel-cli, corpus-gen and the peer-* targets in the folder first
# (peer-lucene only on request: cmake --build DIR --target peer-lucene).
# ENGINE_COMPARE_DOCS and ENGINE_COMPARE_BYTES shrink the synthetic corpus, ENGINE_COMPARE_REAL_BYTES
# the real one (default 100 MB); ENGINE_COMPARE_QUERIES sets the queries per kind (default 1000).
set -euo pipefail
build=${1:?build folder}
root=$(cd "$(dirname "$0")/.." && pwd)
py="$root/bench/engine_compare.py"
find_tool() { find "$build" -type f -perm -u+x -name "$1" | head -1; }
cli=$(find_tool skarnel-cli)
gen=$(find_tool corpus-gen)
[[ -n "$cli" && -n "$gen" ]] || { echo "engine_compare.sh: skarnel-cli or corpus-gen not built"; exit 0; }
peers=()
for p in peer-fts5 peer-xapian peer-lucene; do
  exe=$(find_tool "$p")
  if [[ -n "$exe" ]]; then peers+=("$exe"); else echo "engine_compare.sh: $p not built, left out"; fi
done
engine=$(find_tool peer-skarnel)
# The last core this script may run on, one the others' work is least likely to be pinned to as
# well (not nproc - 1: under taskset, nproc counts only the allowed cores).
core=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
pin=(taskset -c "$core")

docs=${ENGINE_COMPARE_DOCS:-20000}
bytes=${ENGINE_COMPARE_BYTES:-200000000}
real_bytes=${ENGINE_COMPARE_REAL_BYTES:-100000000}
per_kind=${ENGINE_COMPARE_QUERIES:-1000}
work=$(mktemp -d /tmp/tolvenar-bench-engine.XXXXXX)
trap 'rm -rf "$work"' EXIT
cat >"$work/schema.json" <<'EOF'
[
  {"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
  {"name":"body","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}}
]
EOF
dir_bytes() { du -sb "$1" | cut -f1; }
pinned() { sed 's/"tool":"\([^"]*\)"/"tool":"\1-pinned"/'; }

# run_corpus NAME: indexes $work/NAME/corpus.jsonl with every tool and runs $work/NAME/queries.tsv.
run_corpus() {
  local name=$1 dir="$work/$1" results="$work/$1/results.jsonl"
  : >"$results"
  for run in t1 t2 t1-pinned; do
    local threads=${run:1:1} prefix=()
    [[ $run == *pinned ]] && prefix=("${pin[@]}")
    "${prefix[@]}" python3 "$py" timed "$dir/cli-$run.time" -- \
      "$cli" index "$dir/skarnel-$run" --schema "$work/schema.json" --threads "$threads" \
      <"$dir/corpus.jsonl" 2>"$dir/cli-$run.err" >/dev/null
    echo "{\"tool\":\"skarnel-$run\",\"step\":\"index\",\"cli\":$(tail -1 "$dir/cli-$run.err"),\"time\":$(cat "$dir/cli-$run.time"),\"index_bytes\":$(dir_bytes "$dir/skarnel-$run")}" >>"$results"
    [[ $run == t1 ]] || rm -rf "$dir/skarnel-$run"
  done
  local commit_docs=$((docs < 5000 ? docs : 5000))
  for exe in "${peers[@]}" ${engine:+"$engine"}; do
    local tool
    tool=$(basename "$exe")
    # The engine's bulk indexing is measured through skarnel-cli above.
    if [[ "$exe" != "$engine" ]]; then
      "$exe" index "$dir/corpus.jsonl" "$dir/$tool" >>"$results"
      "${pin[@]}" "$exe" index "$dir/corpus.jsonl" "$dir/$tool-pinned" | pinned >>"$results"
      rm -rf "$dir/$tool-pinned"
    fi
    if [[ $name == synthetic ]]; then
      "$exe" index "$dir/corpus.jsonl" "$dir/$tool-commits" --limit "$commit_docs" --commit-every 500 |
        sed 's/"step":"index"/"step":"commits"/' >>"$results"
      "$exe" merge "$dir/$tool-commits" >>"$results"
      rm -rf "$dir/$tool-commits"
    fi
  done
  # Each commit run above starts from what the earlier tools' writes left in the page cache and on
  # the disk's queue; these start from the same state: the system's dirty data written first.
  if [[ $name == synthetic ]]; then
    for exe in "${peers[@]}" ${engine:+"$engine"}; do
      local tool
      tool=$(basename "$exe")
      sync
      "$exe" index "$dir/corpus.jsonl" "$dir/$tool-commits" --limit "$commit_docs" --commit-every 500 |
        sed 's/"step":"index"/"step":"commits_after_sync"/' >>"$results"
      rm -rf "$dir/$tool-commits"
    done
  fi
  for exe in "${peers[@]}" ${engine:+"$engine"}; do
    local index="$dir/$(basename "$exe")"
    [[ "$exe" == "$engine" ]] && index="$dir/skarnel-t1"
    "$exe" query "$index" "$dir/queries.tsv" >>"$results"
    "${pin[@]}" "$exe" query "$index" "$dir/queries.tsv" | grep -v '"step":"count"' | pinned >>"$results"
  done
  python3 "$py" brute "$dir/corpus.jsonl" "$dir/queries.tsv" >>"$results"
  for exe in "${peers[@]}"; do rm -rf "$dir/$(basename "$exe")"; done
  rm -rf "$dir/skarnel-t1"
}

mkdir -p "$work/synthetic" "$work/real"
"$gen" --documents "$docs" --bytes "$bytes" >"$work/synthetic/corpus.jsonl"
"$gen" --documents "$docs" --bytes "$bytes" --queries "$per_kind" >"$work/synthetic/queries.tsv"
python3 "$root/bench/real_corpus.py" corpus "$work/real/corpus.jsonl" "$real_bytes"
python3 "$root/bench/real_corpus.py" queries "$work/real/corpus.jsonl" "$per_kind" >"$work/real/queries.tsv"
for corpus in synthetic real; do
  run_corpus "$corpus"
  echo "#### corpus: $corpus ($(wc -l <"$work/$corpus/corpus.jsonl") documents, $(dir_bytes "$work/$corpus/corpus.jsonl") bytes)"
  python3 "$py" report "$work/$corpus/results.jsonl"
done
