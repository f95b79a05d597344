#!/bin/sh
# The project and task views against a plain React list of the same titles: first paint of the
# task table (5,000 tasks), one filter keystroke, the project list (2,000 projects); the
# palette's first results per keystroke on a large state against a plain filter over prepared
# texts. Release build of the page, Debian's chromium, one page per case; prints medians and ratios.
# Then the files tab's 2,000-entry folder against the bare files_scan round trip
# (frontend_files.sh, on the given release build of the command layer).
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:+$(cd "$1" && pwd)}
cd "$here/../frontend"
[ -d node_modules ] || npm ci
node ../bench/frontend_views/run.mjs
exec "$here/frontend_files.sh" "$build"
