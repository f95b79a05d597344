#!/bin/sh
# The mail search over 20,000 mails against a plain filter, and 200 newsletters sanitised and
# framed against DOMPurify's defaults (Debian's chromium, release build of a bench page); prints
# medians and ratios; then a kept 1 MB mail shown again, and bodies crafted to stall a sanitiser
# (each with the longest task the page ran). Then the built mail view with 30,000 mails: a search
# keystroke, a conversation opened and a folder switch, each until painted, against a plain page.
set -e
cd "$(dirname "$0")/../frontend"
[ -d node_modules ] || npm ci
[ -x /usr/bin/chromium ] || { echo "no chromium"; exit 0; }
[ -f dist-desktop/index.html ] || npm run build
node ../bench/frontend_mail/run.mjs
exec node ../bench/frontend_mail/view.mjs
