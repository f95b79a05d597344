#!/usr/bin/env bash
# PDF text through the reader child against pdftotext (one process per file on both sides, 100
# PDFs), and recognition of 300 dpi A4 scans (a page of five lines and a full page) in one kept
# child against the tesseract command line (same pages, language and priority, one thread
# each), with the words each side finds.
set -euo pipefail
build=${1:?build folder}
exe=$(find "$build" -type f -name tolvenar-projects -perm -u+x | head -1)
[[ -n "$exe" ]] || { echo "reader.sh: tolvenar-projects not built"; exit 0; }
command -v pdftotext >/dev/null && command -v tesseract >/dev/null || { echo "reader.sh: poppler-utils or tesseract missing"; exit 0; }
root=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 "$root/bench/reader_bench.py" "$exe" "$root/src/pdf/testdata/make_fixtures.py"
