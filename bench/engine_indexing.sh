#!/usr/bin/env bash
# The indexing part of engine_compare.sh on its own, for builds side by side: SQLite FTS5 and each
# given build's skarnel-cli (one indexing thread) in turns on the synthetic and the real corpus, for
# ROUNDS rounds, the builds in the other order every second round. Per run: MB/s on the wall clock
# and per processor-second (user + system time of the process), each over the FTS5 run of its
# round; at the end the medians per build and corpus. Pin it from outside (taskset -c 8
# bench/engine_indexing.sh ...): every run then shares that processor with nothing of its own.
#
# Usage: bench/engine_indexing.sh BUILD [BUILD...]  (each with skarnel-cli built; peer-fts5 and
# corpus-gen are taken from the first). ROUNDS (default 3), ENGINE_INDEXING_BYTES (synthetic,
# default 50 MB in 5,000 documents), ENGINE_INDEXING_REAL_BYTES (default 30 MB).
set -euo pipefail
(($# >= 1)) || { echo "usage: $0 BUILD [BUILD...]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-3}
bytes=${ENGINE_INDEXING_BYTES:-50000000}
real_bytes=${ENGINE_INDEXING_REAL_BYTES:-30000000}
. "$(dirname "$0")/builds.bash"
peers_in engine_indexing.sh "$1"
tools_in engine_indexing.sh skarnel-cli "$@"
clis=("${tools[@]}")
work=$(mktemp -d /tmp/tolvenar-bench-indexing.XXXXXX)
trap 'rm -rf "$work"' EXIT
cat >"$work/schema.json" <<'EOF'
[
  {"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
  {"name":"body","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}}
]
EOF
"$gen" --documents $((bytes / 10000)) --bytes "$bytes" >"$work/synthetic.jsonl"
python3 "$root/bench/real_corpus.py" corpus "$work/real.jsonl" "$real_bytes"

run_fts5() {  # CORPUS
  "$fts5" index "$work/$1.jsonl" "$work/index" |
    python3 -c 'import json, sys; r = json.loads(sys.stdin.readline())
print(json.dumps({"label": "fts5", "bytes": r["input_bytes"], "wall": r["seconds"], "cpu": r["cpu_seconds"]}))'
  rm -rf "$work/index"
}
run_cli() {  # LABEL EXE CORPUS
  python3 "$root/bench/engine_compare.py" timed "$work/time" -- \
    "$2" index "$work/index" --schema "$work/schema.json" --threads 1 <"$work/$3.jsonl" >/dev/null 2>"$work/err"
  python3 -c 'import json, os, sys; t = json.load(open(sys.argv[2]))
print(json.dumps({"label": sys.argv[1], "bytes": os.path.getsize(sys.argv[3]), "wall": t["wall_seconds"],
                  "cpu": t["cpu_seconds"]}))' "$1" "$work/time" "$work/$3.jsonl"
  rm -rf "$work/index"
}

: >"$work/all"
for ((r = 1; r <= rounds; ++r)); do
  for corpus in synthetic real; do
    : >"$work/round"
    echo "round $r, $corpus, load $(cut -d' ' -f1-3 /proc/loadavg)"
    run_fts5 "$corpus" >>"$work/round"
    order=("${!clis[@]}")
    ((r % 2)) || order=($(printf '%s\n' "${order[@]}" | tac))
    for i in "${order[@]}"; do run_cli "engine ${*:i+1:1}" "${clis[$i]}" "$corpus" >>"$work/round"; done
    python3 - "$work/round" "$corpus" "$work/all" <<'EOF'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
peer = rows[0]
with open(sys.argv[3], "a") as out:
    for r in rows:
        wall, cpu = r["bytes"] / 1e6 / r["wall"], r["bytes"] / 1e6 / r["cpu"]
        line = f"  {r['label']:40} {wall:7.2f} MB/s  {cpu:7.2f} MB per processor-second"
        if r is not peer:
            rw = wall / (peer["bytes"] / 1e6 / peer["wall"])
            rc = cpu / (peer["bytes"] / 1e6 / peer["cpu"])
            line += f"  ratio {rw:.2f} / {rc:.2f}"
            out.write(json.dumps({"corpus": sys.argv[2], "label": r["label"], "wall": rw, "cpu": rc}) + "\n")
        print(line)
EOF
  done
done
echo "medians of the ratios to FTS5 (wall / per processor-second):"
python3 - "$work/all" <<'EOF'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
for key in dict.fromkeys((r["corpus"], r["label"]) for r in rows):
    mine = [r for r in rows if (r["corpus"], r["label"]) == key]
    print(f"  {key[0]:10} {key[1]:40} {statistics.median(r['wall'] for r in mine):.2f} / "
          f"{statistics.median(r['cpu'] for r in mine):.2f} ({len(mine)} runs)")
EOF
