#!/usr/bin/env bash
# The file index on a generated tree of 1,000,000 entries: scan against find -printf, name search
# per keystroke against plocate over the same tree, listing, index file and memory per node.
set -euo pipefail
build=${1:?build folder}
tool=$(find "$build" -type f -name bench_index -perm -u+x | head -1)
[[ -n "$tool" ]] || { echo "index.sh: bench_index not built"; exit 0; }
work=$(mktemp -d /tmp/tolvenar-bench-index.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
"$tool" --generate "$tree"
db=""
if command -v updatedb >/dev/null && command -v plocate >/dev/null; then
  start=$(date +%s%N)
  updatedb -l 0 -U "$tree" -o "$work/plocate.db" --prunepaths "" --prunefs "" --prunenames "" \
    --prune-bind-mounts no && db="$work/plocate.db"
  echo "plocate database built in $(( ($(date +%s%N) - start) / 1000000 )) ms"
else
  echo "plocate is not installed: search is compared with nothing"
fi
if [[ -n "$db" ]]; then "$tool" --tree "$tree" --plocate-db "$db"; else "$tool" --tree "$tree"; fi
