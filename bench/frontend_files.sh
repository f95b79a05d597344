#!/usr/bin/env bash
# The files tab on a 2,000-entry folder against the bare files_scan round trip (release build,
# Debian's chromium, the built front end): the folder case of frontend_views.sh on its own.
# Prints the ratio.
set -euo pipefail
exec "$(dirname "$0")/frontend_page" "${1:-}" frontend_files.mjs
