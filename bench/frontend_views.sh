#!/bin/sh
# The project and task views against a plain React list of the same titles: first paint of the
# task table (5,000 tasks), one filter keystroke, the project list (2,000 projects); the
# palette's first results per keystroke on a large state against a plain filter over prepared
# texts. Release build of the page, Debian's chromium, one page per case; prints medians and ratios.
set -e
cd "$(dirname "$0")/../frontend"
[ -d node_modules ] || npm ci
exec node ../bench/frontend_views/run.mjs
