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

# Two lines of English for the line rule, and a PNG whose header claims 20000 x 20000 pixels.
img = Image.new("L", (1400, 300), 255)
draw = ImageDraw.Draw(img)
font = ImageFont.truetype(FONT, 48)
draw.text((40, 40), "The first line of text", font=font, fill=0)
draw.text((40, 160), "The second line here", font=font, fill=0)
img.save(os.path.join(out, "two_lines.png"), dpi=(300, 300))

import struct
import zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

with open(os.path.join(out, "huge.png"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 20000, 20000, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\0" * 20001)) + chunk(b"IEND", b""))
with open(os.path.join(out, "corrupt.png"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + b"garbage" * 10)

# Pages made only of images, each beside what the full rasteriser must agree with: an RGB
# picture shrunk onto the page, the same with a small mark, turned half round, and cut by a
# clip narrower than the picture; and the picture again through img2pdf (PNG row filters).
pic = Image.new("RGB", (1300, 700), (255, 255, 255))
draw = ImageDraw.Draw(pic)
draw.rectangle((0, 0, 400, 300), fill=(220, 30, 30))
draw.rectangle((900, 400, 1299, 699), fill=(30, 40, 210))
draw.text((300, 320), "Farbe 12,50", font=ImageFont.truetype(FONT, 80), fill=(20, 120, 20))
pic.save(os.path.join(out, "picture.png"), dpi=(312, 312))
pic_size = (1300 * 72 / 312, 700 * 72 / 312)
c = canvas.Canvas(os.path.join(out, "pictures.pdf"), pagesize=pic_size)
for page in ("plain", "marked", "turned", "clipped"):
    c.saveState()
    if page == "turned":
        c.translate(*pic_size)
        c.scale(-1, -1)
    if page == "clipped":
        path = c.beginPath()
        path.rect(0, 0, pic_size[0] / 2, pic_size[1])
        c.clipPath(path, stroke=0, fill=0)
    c.drawImage(os.path.join(out, "picture.png"), 0, 0, *pic_size)
    c.restoreState()
    if page == "marked":
        c.rect(2, 2, 2, 2, stroke=0, fill=1)
    c.showPage()
c.save()
with open(os.path.join(out, "picture.pdf"), "wb") as f:
    f.write(img2pdf.convert([os.path.join(out, "picture.png")]))

# A picture whose PNG rows use each of the five row filters in turn (encoders pick few of them),
# grey and colour, at 300 dpi so that it maps one to one onto the page; beside each its pixels
# as R, G, B bytes.
def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c

def filtered_png(img, path):
    bpp = len(img.getbands())
    w, h = img.size
    data = img.tobytes()
    rows, prev = [], bytes(w * bpp)
    for y in range(h):
        row, kind = data[y * w * bpp:(y + 1) * w * bpp], y % 5
        left = lambda i: row[i - bpp] if i >= bpp else 0
        pred = [0, lambda i: left(i), lambda i: prev[i], lambda i: (left(i) + prev[i]) // 2,
                lambda i: paeth(left(i), prev[i], prev[i - bpp] if i >= bpp else 0)][kind]
        rows.append(bytes([kind]) + (row if kind == 0 else bytes((row[i] - pred(i)) & 0xff for i in range(len(row)))))
        prev = row
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 2 if bpp == 3 else 0, 0, 0, 0)
    phys = struct.pack(">IIB", 11811, 11811, 1)  # 300 dpi in pixels per metre
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"pHYs", phys) +
                chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))

for mode in ("L", "RGB"):
    pic = Image.new(mode, (600, 400), 255 if mode == "L" else (255, 255, 255))
    draw = ImageDraw.Draw(pic)
    # Smooth areas, where the filters leave small differences that a wrong undo piles up.
    for x in range(600):
        draw.line((x, 0, x, 120), fill=x * 255 // 600 if mode == "L" else (x * 255 // 600, 80, 200 - x // 3))
    draw.rectangle((40, 150, 260, 300), fill=20 if mode == "L" else (200, 30, 40))
    filtered_png(pic, os.path.join(out, f"filters_{mode}.png"))
    with open(os.path.join(out, f"filters_{mode}.rgb"), "wb") as f:
        f.write(pic.convert("RGB").tobytes())
    with open(os.path.join(out, f"filters_{mode}.pdf"), "wb") as f:
        f.write(img2pdf.convert([os.path.join(out, f"filters_{mode}.png")]))
