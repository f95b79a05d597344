#!/usr/bin/env bash
# The sample company, the palette on the large sample and the IT guide's PDF in the built page
# (see frontend_samples.mjs); release build, Debian's chromium, one run, ratios printed.
set -euo pipefail
exec "$(dirname "$0")/frontend_page" "${1:-}" frontend_samples.mjs
