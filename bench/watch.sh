#!/usr/bin/env bash
# File watchers on generated trees: registration against inotifywait -r -m, a rescan of an
# unchanged place against find -printf, and a burst of 100,000 new files (bench_watch --compare).
set -euo pipefail
build=${1:?build folder}
tool=$(find "$build" -type f -name bench_watch -perm -u+x | head -1)
[[ -n "$tool" ]] || { echo "watch.sh: bench_watch not built"; exit 0; }
command -v inotifywait >/dev/null || { echo "watch.sh: inotifywait (inotify-tools) is not installed"; exit 0; }
work=$(mktemp -d /tmp/tolvenar-bench-watch.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$tool" --compare "$work"
