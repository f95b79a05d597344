#!/usr/bin/env bash
# The content index against the peer indexer on one generated corpus of 2,000 files (OCR off on
# both sides): first-pass indexing in files/s against recollindex with a configuration of its
# own, and search latency p50/p99 over 50 words against recollq (whose wall time includes its
# start-up; printed as measured). Prints the ratios; asserts nothing.
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
tool=$(find "$build" -type f -name bench_fulltext -perm -u+x | head -1)
gen=$(find "$build" -type f -name corpus-gen -perm -u+x | head -1)
[[ -n "$tool" && -n "$gen" ]] || { echo "fulltext.sh: bench_fulltext or corpus-gen not built"; exit 0; }
work=$(mktemp -d /tmp/tolvenar-bench-fulltext.XXXXXX)
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus"
/usr/bin/python3 "$here/fulltext_corpus.py" "$gen" "$corpus" "$work/words.txt"
echo "corpus: $(find "$corpus" -type f | wc -l) files, $(du -sh "$corpus" | cut -f1)"

"$tool" "$corpus" "$work/words.txt" "$work/ours" "$build/src" >"$work/ours.txt"

peer=""
if command -v recollindex >/dev/null && command -v recollq >/dev/null; then
  conf="$work/recoll"
  mkdir -p "$conf"
  # OCR and the image filters off; only the corpus.
  cat >"$conf/recoll.conf" <<EOF
topdirs = $corpus
loglevel = 1
idxflushmb = 30
noContentSuffixes = .png .jpg .jpeg .tif .tiff .bmp
EOF
  start=$(date +%s%N)
  recollindex -c "$conf" >/dev/null 2>&1
  echo "peer-index $(( ($(date +%s%N) - start) / 1000 ))" >"$work/peer.txt"
  while read -r w; do
    start=$(date +%s%N)
    recollq -c "$conf" -b "$w" >/dev/null 2>&1 || true
    echo "peer-search $w $(( ($(date +%s%N) - start) / 1000 ))" >>"$work/peer.txt"
  done <"$work/words.txt"
  peer="$work/peer.txt"
else
  echo "recollindex/recollq not installed: compared with nothing"
fi

/usr/bin/python3 - "$work/ours.txt" "$peer" <<'EOF'
import sys

def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]

ours = [l.split() for l in open(sys.argv[1])]
files, secs = int(ours[0][1]), float(ours[0][2])
ours_rate = files / secs
ours_us = [int(l[2]) for l in ours[1:]]
print(f"ours: {files} files in {secs:.2f} s = {ours_rate:.1f} files/s; "
      f"search p50 {pct(ours_us, 50) / 1000:.2f} ms, p99 {pct(ours_us, 99) / 1000:.2f} ms")
if len(sys.argv) > 2 and sys.argv[2]:
    peer = [l.split() for l in open(sys.argv[2])]
    peer_secs = int(peer[0][1]) / 1e6
    peer_rate = files / peer_secs
    peer_us = [int(l[2]) for l in peer[1:]]
    print(f"peer: {peer_secs:.2f} s = {peer_rate:.1f} files/s; search (with start-up) "
          f"p50 {pct(peer_us, 50) / 1000:.2f} ms, p99 {pct(peer_us, 99) / 1000:.2f} ms")
    print(f"ratio indexing files/s ours / peer = {ours_rate / peer_rate:.2f} (above 1 is faster)")
    print(f"ratio search p50 ours / peer = {pct(ours_us, 50) / pct(peer_us, 50):.3f}, "
          f"p99 = {pct(ours_us, 99) / pct(peer_us, 99):.3f} (below 1 is faster)")
EOF
