#!/usr/bin/env bash
# Drawings: our DXF reader against ezdxf's on the same plans, and the plans shown in Debian's
# chromium through a build's command layer (frontend_dxf.mjs). Prints the ratios.
#   frontend_dxf.sh [<build folder>]   (build/release by default; without a build only the reading)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
invoke=$(find "$build" -name tolvenar-invoke -type f 2>/dev/null | head -1 || true)
policy=$(find "$build" -name tolvenar_policy -type f 2>/dev/null | head -1 || true)
exec node "$root/bench/frontend_dxf.mjs" ${invoke:+"$invoke"} ${policy:+"$policy"}
