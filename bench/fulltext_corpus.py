#!/usr/bin/env python3
"""Writes the content-index benchmark corpus: 2,000 files (PDFs of 1 to 50 pages, docx, xlsx,
odt, .eml, text and HTML) whose text is the engine benchmarks' seeded Zipf prose of German and
English words (read from corpus-gen), and 50 query words drawn across document frequencies, one
a line.

Usage: fulltext_corpus.py <corpus-gen> <folder> <words file>"""
import collections
import email.message
import json
import os
import random
import re
import subprocess
import sys

import docx
import openpyxl
from odf.opendocument import OpenDocumentText
from odf.text import P
from reportlab.pdfgen import canvas

FILES = 2000
WORD = re.compile(r"[^\W_]+")


class Prose:
    """An endless stream of corpus-gen's words, a fresh seed whenever one run is used up."""

    def __init__(self, tool):
        self.tool, self.seed, self.words = tool, 20261217, iter(())

    def word(self):
        for w in self.words:
            return w
        out = subprocess.run([self.tool, "--documents", "2000", "--bytes", "20000000", "--seed",
                              str(self.seed)], check=True, capture_output=True, text=True).stdout
        self.seed += 1
        self.words = iter([w for line in out.splitlines() for w in json.loads(line)["body"].split()])
        return self.word()

    def text(self, n):
        return " ".join(self.word() for _ in range(n))

    def lines(self, count, width=12):
        return [self.text(width) for _ in range(count)]


def write_file(path, kind, rng, prose):
    """Writes one file and returns its text, for the document frequencies."""
    parts = []
    if kind == "pdf":
        c = canvas.Canvas(path)
        for _ in range(rng.randint(1, 50)):
            y = 800
            for line in prose.lines(30):
                parts.append(line)
                c.drawString(40, y, line)
                y -= 14
            c.showPage()
        c.save()
    elif kind == "docx":
        d = docx.Document()
        for line in prose.lines(40):
            parts.append(line)
            d.add_paragraph(line)
        d.save(path)
    elif kind == "xlsx":
        wb = openpyxl.Workbook()
        for s in range(rng.randint(1, 3)):
            ws = wb.active if s == 0 else wb.create_sheet()
            ws.title = f"Blatt{s + 1}"
            for r in range(1, 40):
                cell = prose.text(4)
                parts.append(cell)
                ws.cell(row=r, column=1, value=cell)
                ws.cell(row=r, column=2, value=rng.randint(1, 10000))
        wb.save(path)
    elif kind == "odt":
        d = OpenDocumentText()
        for line in prose.lines(40):
            parts.append(line)
            d.text.addElement(P(text=line))
        d.save(path)
    elif kind == "eml":
        m = email.message.EmailMessage()
        m["Subject"] = prose.text(4)
        m["From"] = "bauleitung@example.org"
        m["To"] = "team@example.org"
        parts = [m["Subject"]] + prose.lines(30)
        m.set_content("\n".join(parts[1:]))
        with open(path, "w") as f:
            f.write(m.as_string())
    elif kind == "txt":
        parts = prose.lines(60)
        with open(path, "w") as f:
            f.write("\n".join(parts))
    else:
        parts = prose.lines(60)
        with open(path, "w") as f:
            f.write("<html><body>" + "".join(f"<p>{line}</p>" for line in parts) + "</body></html>")
    return " ".join(parts)


def query_words(df, rng):
    """Ten words from each of five document-frequency bands, rare to nearly everywhere; plain
    lower-case ASCII of at least three letters, so both tools split and fold them alike."""
    bands = [(1, 3), (4, 20), (21, 100), (101, 500), (501, FILES)]
    plain = sorted(w for w in df if len(w) >= 3 and w.isascii() and w.isalpha() and w.islower())
    out = []
    for low, high in bands:
        pool = [w for w in plain if low <= df[w] <= high and w not in out]
        out += rng.sample(pool, min(10, len(pool)))
    return out


def main():
    tool, folder, words_file = sys.argv[1], sys.argv[2], sys.argv[3]
    rng = random.Random(34)
    prose = Prose(tool)
    df = collections.Counter()
    os.makedirs(folder, exist_ok=True)
    kinds = ["pdf", "docx", "xlsx", "odt", "eml", "txt", "html"]
    for i in range(FILES):
        kind = kinds[i % len(kinds)]
        sub = os.path.join(folder, f"projekt{i % 20:02d}")
        os.makedirs(sub, exist_ok=True)
        text = write_file(os.path.join(sub, f"dok{i:04d}.{kind}"), kind, rng, prose)
        df.update(set(WORD.findall(text.lower())))
    with open(words_file, "w") as f:
        for w in query_words(df, rng):
            f.write(w + "\n")


if __name__ == "__main__":
    main()
