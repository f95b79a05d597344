#!/bin/sh
# The automations' figures against their peers in one run; ratios printed (see frontend_api/bench.ts).
set -eu
cd "$(dirname "$0")/../frontend"
exec npx vite-node --root .. ../bench/frontend_api/bench.ts
