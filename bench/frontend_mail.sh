#!/bin/sh
# The mail search over 20,000 mails against a plain filter, and 200 newsletters cleaned by the
# mail's cleaner against DOMPurify's defaults (Debian's chromium, release build of a bench page);
# prints medians and ratios. Then the built mail view with 30,000
# mails: a search keystroke, a conversation opened and a folder switch, each until painted, against
# a plain page; and its reading pane with mails of 1 and 1.9 MB, ordinary mails that leave end tags
# out and crafted bodies: first screen, whole body and the longest task, against the same body
# written whole into a frame.
set -e
cd "$(dirname "$0")/../frontend"
[ -d node_modules ] || npm ci
[ -x /usr/bin/chromium ] || { echo "no chromium"; exit 0; }
[ -f dist-desktop/index.html ] || npm run build
node ../bench/frontend_mail/run.mjs
exec node ../bench/frontend_mail/view.mjs
