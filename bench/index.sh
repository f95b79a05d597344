#!/usr/bin/env bash
# The file index on a generated tree of 1,000,000 entries: scan against find -printf, name search
# per keystroke against plocate over the same tree, listing, index file and memory per node.
# With several build folders, their tools take turns on the same tree, ROUNDS times (default 1),
# each run headed by the machine's load.
set -euo pipefail
(( $# >= 1 )) || { echo "usage: index.sh BUILD [BUILD...]"; exit 2; }
tools=()
for build in "$@"; do
  tool=$(find "$build" -type f -name bench_index -perm -u+x | head -1)
  [[ -n "$tool" ]] || { echo "index.sh: bench_index not built in $build"; exit 0; }
  tools+=("$tool")
done
work=$(mktemp -d /tmp/tolvenar-bench-index.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
"${tools[0]}" --generate "$tree"
db=""
if command -v updatedb >/dev/null && command -v plocate >/dev/null; then
  start=$(date +%s%N)
  updatedb -l 0 -U "$tree" -o "$work/plocate.db" --prunepaths "" --prunefs "" --prunenames "" \
    --prune-bind-mounts no && db="$work/plocate.db"
  echo "plocate database built in $(( ($(date +%s%N) - start) / 1000000 )) ms"
else
  echo "plocate is not installed: search is compared with nothing"
fi
for (( round = 1; round <= ${ROUNDS:-1}; ++round )); do
  for tool in "${tools[@]}"; do
    (( ${#tools[@]} == 1 && ${ROUNDS:-1} == 1 )) || echo "== $tool, round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
    if [[ -n "$db" ]]; then "$tool" --tree "$tree" --plocate-db "$db"; else "$tool" --tree "$tree"; fi
  done
done
