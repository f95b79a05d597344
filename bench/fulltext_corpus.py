#!/usr/bin/env python3
"""Writes the content-index benchmark corpus: 2,000 files (PDFs of 1 to 50 pages, docx, xlsx,
odt, .eml, text and HTML) of German building-site prose, and the 50 query words, one a line.

Usage: fulltext_corpus.py <folder> <words file>"""
import email.message
import os
import random
import sys

import docx
import openpyxl
from odf.opendocument import OpenDocumentText
from odf.text import P
from reportlab.pdfgen import canvas

WORDS = ("Baustelle Fassade Ziegel Dach Fenster Planung Angebot Rechnung Termin Beton Zement Statik "
         "Gerüst Kran Bagger Fundament Keller Treppe Decke Wand Dämmung Heizung Lüftung Elektrik "
         "Sanitär Estrich Putz Farbe Tür Schloss Boden Fliese Parkett Holz Stahl Glas Dichtung "
         "Abnahme Mangel Frist Vertrag Nachtrag Aufmaß Protokoll Besprechung Bauherr Architekt "
         "Bauleiter Gewerk Zeitplan Kosten Budget Lieferung Material Menge Preis Stunde Woche "
         "Montag Dienstag Mittwoch Donnerstag Freitag Genehmigung Behörde Prüfung Gutachten").split()


def prose(rng, n):
    return " ".join(rng.choice(WORDS) + (" " + str(rng.randint(1, 999)) if rng.random() < 0.1 else "")
                    for _ in range(n))


def lines(rng, count, width=12):
    return [prose(rng, width) for _ in range(count)]


def main():
    folder, words_file = sys.argv[1], sys.argv[2]
    rng = random.Random(34)
    os.makedirs(folder, exist_ok=True)
    kinds = ["pdf", "docx", "xlsx", "odt", "eml", "txt", "html"]
    for i in range(2000):
        kind = kinds[i % len(kinds)]
        sub = os.path.join(folder, f"projekt{i % 20:02d}")
        os.makedirs(sub, exist_ok=True)
        path = os.path.join(sub, f"dok{i:04d}.{kind}")
        if kind == "pdf":
            c = canvas.Canvas(path)
            for _ in range(rng.randint(1, 50)):
                y = 800
                for line in lines(rng, 30):
                    c.drawString(40, y, line)
                    y -= 14
                c.showPage()
            c.save()
        elif kind == "docx":
            d = docx.Document()
            for line in lines(rng, 40):
                d.add_paragraph(line)
            d.save(path)
        elif kind == "xlsx":
            wb = openpyxl.Workbook()
            for s in range(rng.randint(1, 3)):
                ws = wb.active if s == 0 else wb.create_sheet()
                ws.title = f"Blatt{s + 1}"
                for r in range(1, 40):
                    ws.cell(row=r, column=1, value=prose(rng, 4))
                    ws.cell(row=r, column=2, value=rng.randint(1, 10000))
            wb.save(path)
        elif kind == "odt":
            d = OpenDocumentText()
            for line in lines(rng, 40):
                d.text.addElement(P(text=line))
            d.save(path)
        elif kind == "eml":
            m = email.message.EmailMessage()
            m["Subject"] = prose(rng, 4)
            m["From"] = "bauleitung@example.org"
            m["To"] = "team@example.org"
            m.set_content("\n".join(lines(rng, 30)))
            with open(path, "w") as f:
                f.write(m.as_string())
        elif kind == "txt":
            with open(path, "w") as f:
                f.write("\n".join(lines(rng, 60)))
        else:
            with open(path, "w") as f:
                f.write("<html><body>" + "".join(f"<p>{line}</p>" for line in lines(rng, 60)) + "</body></html>")
    with open(words_file, "w") as f:
        for w in rng.sample(WORDS, 50):
            f.write(w + "\n")


if __name__ == "__main__":
    main()
