#!/usr/bin/env bash
# The insights page over a year of segments against one reduce over the same array (node; the
# sources bundled with the front end's esbuild), ratio printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
esbuild="$root/frontend/node_modules/.bin/esbuild"
[[ -x "$esbuild" ]] || { echo "front-end dependencies not installed"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$esbuild" "$root/bench/frontend_calendar_insights.ts" --bundle --platform=node --format=esm --target=node20 \
  --log-level=warning --outfile="$tmp/bench.mjs"
node --max-old-space-size=4096 "$tmp/bench.mjs"
