#!/usr/bin/env python3
"""Real text for bench/engine_compare.sh: the machine's man pages and /usr/share/doc text files cut
into 20 KB documents, and a seeded query set drawn from it in the form of corpus-gen's.

  real_corpus.py corpus OUT.jsonl [MAX_BYTES]   documents {"title": source and part, "body": text}
  real_corpus.py queries CORPUS.jsonl PER_KIND  "kind<TAB>term[<TAB>term]" lines

Every tool compared must cut the text into the same words, so the text is reduced to ASCII letters
and digits between single blanks (roff requests and escapes dropped first), and words of 40 bytes or
more (which the engine drops) are left out.
"""
import gzip
import json
import os
import random
import re
import sys

DOC_BYTES = 20_000
ROOTS = ["/usr/share/man", "/usr/share/doc"]
TEXT_NAMES = re.compile(r"(README|NEWS|changelog|copyright|AUTHORS|THANKS|TODO|\.txt|\.md)", re.I)
ROFF_ESCAPE = re.compile(r"\\(f[BIRP1-4]|f\(..|s[-+]?\d|\(..|\*.|[-&|^e0])")
NON_WORD = re.compile(r"[^A-Za-z0-9]+")
WORD = re.compile(r"[a-z0-9]+")


def sources():
    for root in ROOTS:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                if os.path.islink(path):
                    continue
                if root.endswith("man"):
                    # The English pages only: the others lose their letters outside ASCII.
                    if os.path.dirname(dirpath) == root:
                        yield path
                elif TEXT_NAMES.search(name):
                    yield path


def read_text(path):
    try:
        with open(path, "rb") as f:
            raw = f.read(4_000_000)
        if raw[:2] == b"\x1f\x8b":
            raw = gzip.decompress(raw)
    except (OSError, EOFError, gzip.BadGzipFile):
        return ""
    if b"\0" in raw[:4096]:
        return ""
    text = raw.decode("utf-8", errors="replace")
    if "/man" in path:
        text = "\n".join(l for l in text.splitlines() if not l.startswith((".", "'\\\"")))
        text = ROFF_ESCAPE.sub(" ", text)
    words = [w for w in NON_WORD.sub(" ", text).split() if len(w) < 40]
    return " ".join(words)


def corpus(out_path, max_bytes):
    # The sources' text runs on from file to file and is cut at a blank before every 20 KB.
    written = 0
    pending, title = "", ""
    with open(out_path, "w") as out:
        for path in sources():
            text = read_text(path)
            if not text:
                continue
            if not pending:
                title = NON_WORD.sub(" ", os.path.basename(path)).strip()
            pending = f"{pending} {text}" if pending else text
            while len(pending) >= DOC_BYTES and written < max_bytes:
                cut = pending.rfind(" ", 0, DOC_BYTES)
                body, pending = pending[: cut if cut > 0 else DOC_BYTES], pending[cut if cut > 0 else DOC_BYTES :].lstrip()
                out.write(json.dumps({"title": title, "body": body}) + "\n")
                written += len(title) + len(body)
                title = NON_WORD.sub(" ", os.path.basename(path)).strip()
            if written >= max_bytes:
                return
        if pending:
            out.write(json.dumps({"title": title, "body": pending}) + "\n")


def queries(corpus_path, per_kind):
    df = {}
    docs = 0
    for line in open(corpus_path):
        docs += 1
        for w in set(WORD.findall(json.loads(line)["body"].lower())):
            df[w] = df.get(w, 0) + 1
    rng = random.Random(20261217)
    by_df = sorted(df.items(), key=lambda kv: (-kv[1], kv[0]))
    rare = [w for w, n in by_df if 1 <= n <= 10]
    common = [w for w, n in by_df if n >= 0.3 * docs] or [w for w, _ in by_df[:20]]
    frequent = [w for w, n in by_df if n >= 0.01 * docs]
    prefixes = sorted({w[:3] for w, n in by_df if n >= 0.001 * docs and len(w) >= 3 and w[:3].isalpha()})
    for _ in range(per_kind):
        print(f"rare\t{rng.choice(rare)}")
        print(f"common\t{rng.choice(common)}")
        a, b = rng.sample(frequent, 2)
        print(f"and\t{a}\t{b}")
        a, b = rng.sample(frequent, 2)
        print(f"or\t{a}\t{b}")
        print(f"prefix\t{rng.choice(prefixes)}")


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "corpus":
        corpus(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 100_000_000)
    elif len(sys.argv) == 4 and sys.argv[1] == "queries":
        queries(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)
