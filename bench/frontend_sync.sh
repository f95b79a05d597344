#!/usr/bin/env bash
# The front end's pull, merge and push in chromium against the mock Graph server, beside bare
# fetches of the same requests (see frontend_sync.mjs); one run, ratios printed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ -x /usr/bin/chromium ]] || { echo "frontend_sync.sh: /usr/bin/chromium is not installed"; exit 0; }
[[ -d "$here/../frontend/node_modules/esbuild" ]] || { echo "frontend_sync.sh: run npm ci in frontend/ first"; exit 0; }
exec node "$here/frontend_sync.mjs"
