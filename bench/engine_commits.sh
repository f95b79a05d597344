#!/usr/bin/env bash
# The commit part of engine_compare.sh on its own, for builds side by side: synthetic documents
# committed every 500 (5,000 of them), SQLite FTS5 and each given build's engine in turns on one
# corpus for ROUNDS rounds. Per run: commit p50 and max and the whole batch's p50 and max (first
# add to the commit's return), and each engine run's p50s over those of the FTS5 run of its round;
# the load before each round.
#
# Usage: bench/engine_commits.sh BUILD [BUILD...]  (each with peer-skarnel built; peer-fts5 and
# corpus-gen are taken from the first). ROUNDS (default 3), ENGINE_COMMITS_DOCS (default 5000);
# pin it from outside (taskset -c 3-4 bench/engine_commits.sh ...).
set -euo pipefail
(($# >= 1)) || { echo "usage: $0 BUILD [BUILD...]" >&2; exit 2; }
rounds=${ROUNDS:-3}
docs=${ENGINE_COMMITS_DOCS:-5000}
. "$(dirname "$0")/builds.bash"
peers_in engine_commits.sh "$1"
tools_in engine_commits.sh peer-skarnel "$@"
engines=("${tools[@]}")
work=$(mktemp -d /tmp/tolvenar-bench-commits.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The documents of engine_compare.sh's synthetic corpus: about 10 KB each.
"$gen" --documents "$docs" --bytes $((docs * 10000)) >"$work/corpus.jsonl"

run() {  # LABEL EXE
  "$2" index "$work/corpus.jsonl" "$work/index" --limit "$docs" --commit-every 500 |
    python3 -c '
import json, sys
r = json.loads(sys.stdin.readline())
print(json.dumps({"label": sys.argv[1], **{k: r[k] for k in
      ("commit_ms_p50", "commit_ms_max", "batch_ms_p50", "batch_ms_max", "seconds")}}))' "$1"
  rm -rf "$work/index"
}

for ((r = 1; r <= rounds; ++r)); do
  : >"$work/round"
  echo "round $r, load $(cut -d' ' -f1-3 /proc/loadavg)"
  run fts5 "$fts5" >>"$work/round"
  # The builds in turns, the other way round every second round.
  order=("${!engines[@]}")
  ((r % 2)) || order=($(printf '%s\n' "${order[@]}" | tac))
  for i in "${order[@]}"; do run "engine ${*:i+1:1}" "${engines[$i]}" >>"$work/round"; done
  python3 - "$work/round" <<'EOF'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
peer = rows[0]
for r in rows:
    line = (f"  {r['label']:40} commit p50 {r['commit_ms_p50']:7.1f} max {r['commit_ms_max']:7.1f} ms"
            f"  batch p50 {r['batch_ms_p50']:7.1f} max {r['batch_ms_max']:7.1f} ms")
    if r is not peer:
        line += (f"  ratio commit {r['commit_ms_p50'] / peer['commit_ms_p50']:.2f}"
                 f" batch {r['batch_ms_p50'] / peer['batch_ms_p50']:.2f}")
    print(line)
EOF
done
