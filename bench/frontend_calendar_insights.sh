#!/usr/bin/env bash
# The calendar and time cases (series, insights page, CSV export, Word filling), each against a peer
# in the same run (node, the sources bundled with the front end's esbuild; python3 peers), ratios printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
esbuild="$root/frontend/node_modules/.bin/esbuild"
[[ -x "$esbuild" ]] || { echo "front-end dependencies not installed"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
NODE_PATH="$root/frontend/node_modules" "$esbuild" "$root/bench/frontend_calendar_insights.ts" --bundle --platform=node --format=esm --target=node20 \
  --log-level=warning --outfile="$tmp/bench.mjs"
PEER="$root/bench/frontend_calendar_insights.py" TZ=Europe/Berlin node --max-old-space-size=4096 "$tmp/bench.mjs"
