#!/usr/bin/env bash
# The front end's state store on a generated 50 MB state against JSON.stringify / JSON.parse of
# the same state in the same run (node; the sources bundled with the front end's esbuild); then
# the longest task while 100,000 time segments or 30,000 mails are saved, in the browser.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
esbuild="$root/frontend/node_modules/.bin/esbuild"
[[ -x "$esbuild" ]] || { echo "front-end dependencies not installed"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$esbuild" "$root/bench/frontend_state.ts" --bundle --platform=node --format=esm --target=node20 \
  --log-level=warning --outfile="$tmp/bench.mjs"
node --max-old-space-size=4096 "$tmp/bench.mjs"
# the longest task of a large save in Debian's chromium, through both kinds of the platform
[[ -x /usr/bin/chromium ]] || { echo "no chromium"; exit 0; }
node "$root/bench/frontend_state_save/run.mjs"
