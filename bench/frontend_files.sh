#!/usr/bin/env bash
# The files tab on a 2,000-entry folder against the bare files_scan round trip (release build,
# Debian's chromium, the built front end). Prints the ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
invoke=$(find "$build" -name tolvenar-invoke -type f | head -1)
policy=$(find "$build" -name tolvenar_policy -type f | head -1)
[[ -n "$invoke" && -n "$policy" ]] || { echo "no tolvenar-invoke in $build"; exit 0; }
[[ -d "$root/frontend/dist-desktop" && -x /usr/bin/chromium ]] || { echo "front end not built or no chromium"; exit 0; }
node "$root/bench/frontend_files.mjs" "$invoke" "$policy"
