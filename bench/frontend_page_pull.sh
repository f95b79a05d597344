#!/usr/bin/env bash
# The first pull's long tasks in the app's own page (see frontend_page_pull.mjs); needs the built
# front end (make test-build) and the policy tool beside it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ -x /usr/bin/chromium ]] || { echo "frontend_page_pull.sh: /usr/bin/chromium is not installed"; exit 0; }
policy=${TOLVENAR_POLICY:-$here/../build/test/src/context/tolvenar_policy}
[[ -x "$policy" ]] || { echo "frontend_page_pull.sh: no $policy (make test-build first)"; exit 0; }
exec node "$here/frontend_page_pull.mjs" "$policy"
