#!/usr/bin/env python3
"""Writes the PDF fixtures into the folder given as argument: text PDFs drawn with reportlab and
scanned PDFs (a page image in DejaVu Sans wrapped by img2pdf)."""
import os
import sys

from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas
import img2pdf
from PIL import Image, ImageDraw, ImageFont

out = sys.argv[1]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
os.makedirs(out, exist_ok=True)

pdfmetrics.registerFont(TTFont("DejaVu", FONT))

def text_pdf(name, pages, size=(595, 842), font=None):
    c = canvas.Canvas(os.path.join(out, name), pagesize=size)
    if font:
        c.setFont(font, 12)
    for lines in pages:
        if font:
            c.setFont(font, 12)
        y = size[1] - 72
        for line in lines:
            c.drawString(72, y, line)
            y -= 20
        c.showPage()
    c.save()

text_pdf("three.pdf", [["Erste Seite mit genug sichtbarem Text."], [], ["Dritte Seite mit genug sichtbarem Text."]])
# 19 and 20 visible characters; the blanks between them do not count.
text_pdf("counts.pdf", [["abcdefghij klmnopqrs"], ["abcdefghij klmnopqrst"]])
text_pdf("crlf.pdf", [["erste Zeile\r\nzweite Zeile mit Text"]], font="DejaVu")
text_pdf("a4.pdf", [["A4"]], (595, 842))
text_pdf("letter.pdf", [["Letter"]], (612, 792))
text_pdf("small.pdf", [["Klein"]], (200, 100))
with open(os.path.join(out, "broken.pdf"), "wb") as f:
    f.write(b"%PDF-1.4\nnot really a PDF\n")

GERMAN = [
    "Die Baustelle an der Hauptstrasse wird im Sommer fertig.",
    "Der Bauherr bestellt zwanzig Fenster und vier Türen.",
    "Die Rechnung über den Betrag folgt am Monatsende.",
    "Bitte prüfen Sie die Pläne für das zweite Geschoss.",
    "Der Architekt schickt die neue Zeichnung bis Freitag.",
]

def scan_page(lines, path, size=(2480, 3508)):
    img = Image.new("L", size, 255)
    draw = ImageDraw.Draw(img)
    font = ImageFont.truetype(FONT, 50)
    y = 300
    for line in lines:
        draw.text((200, y), line, font=font, fill=0)
        y += 110
    img.save(path, dpi=(300, 300))

scan_page(GERMAN, os.path.join(out, "scan.png"))
with open(os.path.join(out, "scan.pdf"), "wb") as f:
    f.write(img2pdf.convert([os.path.join(out, "scan.png")]))
with open(os.path.join(out, "scan.txt"), "w") as f:
    f.write("\n".join(GERMAN) + "\n")
