#!/usr/bin/env bash
# The content index against the peer indexer on one generated corpus of 2,000 files (OCR off on
# both sides): first-pass indexing in files/s against recollindex with a configuration of its
# own, and search latency p50/p99 over 50 words against recollq (whose wall time includes its
# start-up; printed as measured). Then twenty text files of 8 MiB (one page each): search
# latency, matching lines included, against recollq -A (with its abstracts); and the peak memory
# of indexing a docx bomb against recollindex. Prints the ratios; asserts nothing.
set -euo pipefail
build=${1:?build folder}
part=${2:-all}  # "large": the large pages and the bomb only
here=$(cd "$(dirname "$0")" && pwd)
tool=$(find "$build" -type f -name bench_fulltext -perm -u+x | head -1)
gen=$(find "$build" -type f -name corpus-gen -perm -u+x | head -1)
[[ -n "$tool" && -n "$gen" ]] || { echo "fulltext.sh: bench_fulltext or corpus-gen not built"; exit 0; }
work=$(mktemp -d /tmp/tolvenar-bench-fulltext.XXXXXX)
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus"

# One timed peer query per word: peer_searches <config> <recollq option> <words> >> <out>.
peer_searches() {
  while read -r w; do
    start=$(date +%s%N)
    recollq -c "$1" "$2" "$w" >/dev/null 2>&1 || true
    echo "peer-search $w $(( ($(date +%s%N) - start) / 1000 ))"
  done <"$3"
}

if [[ "$part" != large ]]; then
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
  peer_searches "$conf" -b "$work/words.txt" >>"$work/peer.txt"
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
fi

# Large pages: the matching lines of a hit must not read its whole page.
large="$work/large"
/usr/bin/python3 - "$large" "$work/large-words.txt" <<'EOF'
import os, random, sys
folder, words_file = sys.argv[1], sys.argv[2]
os.makedirs(folder)
rng = random.Random(7)
vocab = ["der", "die", "und", "baustelle", "rechnung", "planung", "zement", "fenster", "dach", "angebot"]
vocab += ["wort%d" % i for i in range(5000)]
weights = [1.0 / (i + 1) for i in range(len(vocab))]
for n in range(20):
    words = rng.choices(vocab, weights, k=1_300_000)
    # 8 MiB with the line feed at the end: the most of a text file that is read.
    text = "\n".join(" ".join(words[i:i + 12]) for i in range(0, len(words), 12))[:(8 << 20) - 1]
    with open(os.path.join(folder, "seite%02d.txt" % n), "w") as f:
        f.write(text[:text.rfind(" ")] + "\n")
with open(words_file, "w") as f:
    f.write("\n".join(["baustelle", "der", "rechnung", "planung", "zement", "fenster", "dach", "angebot",
                       "wort10", "wort4000"]) + "\n")
EOF
"$tool" "$large" "$work/large-words.txt" "$work/large-ours" "$build/src" >"$work/large-ours.txt"
large_peer=""
if command -v recollindex >/dev/null && command -v recollq >/dev/null; then
  conf="$work/recoll-large"
  mkdir -p "$conf"
  printf 'topdirs = %s\nloglevel = 1\nidxflushmb = 30\n' "$large" >"$conf/recoll.conf"
  recollindex -c "$conf" >/dev/null 2>&1
  peer_searches "$conf" -A "$work/large-words.txt" >"$work/large-peer.txt"
  large_peer="$work/large-peer.txt"
fi
/usr/bin/python3 - "$work/large-ours.txt" "$large_peer" <<'EOF'
import sys

def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]

ours = [l.split() for l in open(sys.argv[1])][1:]
ours_us = [int(l[2]) for l in ours]
print("large pages: ours " + ", ".join(f"{l[1]} {int(l[2]) / 1000:.1f} ms" for l in ours))
print(f"large pages: ours p50 {pct(ours_us, 50) / 1000:.2f} ms, p99 {pct(ours_us, 99) / 1000:.2f} ms")
if len(sys.argv) > 2 and sys.argv[2]:
    peer = [l.split() for l in open(sys.argv[2])]
    peer_us = [int(l[2]) for l in peer]
    print("large pages: peer " + ", ".join(f"{l[1]} {int(l[2]) / 1000:.1f} ms" for l in peer))
    print(f"large pages: peer (recollq -A, with start-up) p50 {pct(peer_us, 50) / 1000:.2f} ms")
    print(f"ratio large-page search p50 ours / peer = {pct(ours_us, 50) / pct(peer_us, 50):.3f} (below 1 is faster)")
EOF

# A docx bomb (four members of 64 MiB of words in a few megabytes): the peak memory of indexing
# it, ours against recollindex on the same folder.
peak_kb() { /usr/bin/python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"; }
bomb="$work/bomb"
mkdir -p "$bomb"
/usr/bin/python3 - "$bomb/bombe.docx" <<'EOF'
import sys, zipfile
unit = "".join(f"<w:p><w:t>Baustelle Rechnung wort{i} Zement</w:t></w:p>" for i in range(200))
member = (unit * (64 * 1024 * 1024 // len(unit) + 1))[:64 * 1024 * 1024 - 8] + "</w:body>"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("word/document.xml", member)
    for k in range(1, 4):
        z.writestr(f"word/header{k}.xml", member)
EOF
echo baustelle >"$work/bomb-words.txt"
ours_kb=$(peak_kb "$tool" "$bomb" "$work/bomb-words.txt" "$work/bomb-ours" "$build/src")
echo "bomb: $(du -h "$bomb/bombe.docx" | cut -f1) docx, ours peak $((ours_kb / 1024)) MiB"
if command -v recollindex >/dev/null; then
  conf="$work/recoll-bomb"
  mkdir -p "$conf"
  printf 'topdirs = %s\nloglevel = 1\nidxflushmb = 30\n' "$bomb" >"$conf/recoll.conf"
  peer_kb=$(peak_kb recollindex -c "$conf")
  echo "bomb: recollindex peak $((peer_kb / 1024)) MiB"
  /usr/bin/python3 -c "import sys; print(f'ratio bomb peak ours / peer = {int(sys.argv[1]) / int(sys.argv[2]):.2f} (below 1 is less)')" "$ours_kb" "$peer_kb"
fi
