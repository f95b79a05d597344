#!/usr/bin/env bash
# Thumbnails per second of the program's "--vorschaubild" mode against gdk-pixbuf-thumbnailer
# (JPEG, PNG) and pdftoppm (PDF), one process per file on both sides, same inputs, same run.
set -euo pipefail
build=${1:?build folder}
exe=${TV_THUMBNAIL_EXE:-$build/src/tolvenar-projects}
[[ -x "$exe" ]] || { echo "thumbnail: $exe not built"; exit 0; }
for tool in gdk-pixbuf-thumbnailer pdftoppm convert; do
  command -v "$tool" >/dev/null || { echo "thumbnail: $tool not installed"; exit 0; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 1600x1200 plasma:fractal -seed 7 "$tmp/in.png"
convert "$tmp/in.png" -quality 90 "$tmp/in.jpg"
# An A4 page of 2,000 filled rectangles, with a correct cross-reference table.
python3 - "$tmp/in.pdf" <<'PY'
import random, sys
random.seed(7)
ops = "".join(f"{random.random():.3f} {random.random():.3f} {random.random():.3f} rg "
              f"{random.uniform(0, 595):.1f} {random.uniform(0, 842):.1f} 40 30 re f\n" for _ in range(2000))
objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
        f"<< /Length {len(ops)} >>\nstream\n{ops}endstream"]
out, offs = "%PDF-1.4\n", []
for i, o in enumerate(objs):
    offs.append(len(out)); out += f"{i + 1} 0 obj\n{o}\nendobj\n"
x = len(out)
out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010} 00000 n \n" for o in offs)
out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{x}\n%%EOF\n"
open(sys.argv[1], "w").write(out)
PY
n=${TV_THUMBNAIL_RUNS:-20}
# Prints files per second of running "$@" n times (OUT in the arguments is a fresh output name).
rate() {
  local start end i
  start=$(date +%s%N)
  for ((i = 0; i < n; i++)); do
    "${@//OUT/$tmp/out$i}" >/dev/null 2>&1 || true
    rm -f "$tmp"/out$i*
  done
  end=$(date +%s%N)
  awk -v n="$n" -v ns="$((end - start))" 'BEGIN { printf "%.1f", n * 1e9 / ns }'
}
for kind in png jpg pdf; do
  ours=$(rate "$exe" --vorschaubild "$tmp/in.$kind" 1024 OUT.png)
  if [[ $kind == pdf ]]; then
    peer=$(rate pdftoppm -png -singlefile -scale-to 1024 "$tmp/in.pdf" OUT)
    name="pdftoppm -scale-to 1024"
  else
    peer=$(rate gdk-pixbuf-thumbnailer -s 1024 "$tmp/in.$kind" OUT.png)
    name="gdk-pixbuf-thumbnailer -s 1024"
  fi
  echo "thumbnail $kind: ours $ours/s, $name $peer/s, ratio $(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')"
done
