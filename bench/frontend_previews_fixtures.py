#!/usr/bin/python3
"""The previews benchmark's inputs: a 50-page plan PDF, a 5 MB Word document, a 100,000-row CSV,
a 10 MB source file and a 1,000,000-point binary PLY cloud; the long, wide and dense files of the
page's longest-task figures."""
import io
import os
import random
import struct
import sys

from docx import Document
from docx.shared import Cm
from PIL import Image
from reportlab.lib.pagesizes import A3, landscape
from reportlab.pdfgen import canvas

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rnd = random.Random(7)

c = canvas.Canvas(os.path.join(out, "plan50.pdf"), pagesize=landscape(A3))
w, h = landscape(A3)
for page in range(50):
    c.setFont("Helvetica", 18)
    c.drawString(40, h - 40, f"Lageplan Blatt {page + 1}")
    for _ in range(1500):
        x, y = rnd.uniform(40, w - 40), rnd.uniform(40, h - 80)
        c.line(x, y, x + rnd.uniform(-60, 60), y + rnd.uniform(-60, 60))
    c.setFont("Helvetica", 6)
    for _ in range(200):
        c.drawString(rnd.uniform(40, w - 80), rnd.uniform(40, h - 80), f"P{rnd.randint(1, 9999)}")
    c.showPage()
c.save()

d = Document()
d.add_heading("Gutachten", 1)
for i in range(6):
    img = Image.frombytes("RGB", (900, 700), rnd.randbytes(900 * 700 * 3))
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=85)
    buf.seek(0)
    d.add_picture(buf, width=Cm(15))
    for j in range(120):
        d.add_paragraph(f"Abschnitt {i}.{j}: " + " ".join(rnd.choice(["Grenze", "Punkt", "Messung", "Flurstück", "Gebäude", "Höhe"]) for _ in range(40)))
d.save(os.path.join(out, "gutachten.docx"))

with open(os.path.join(out, "punkte100k.csv"), "w", encoding="utf-8") as f:
    f.write("Punkt;Rechts;Hoch;Höhe\n")
    for i in range(100_000):
        f.write(f"P{i};{32500000 + rnd.random() * 1000:.3f};{5700000 + rnd.random() * 1000:.3f};{100 + rnd.random() * 10:.3f}\n")

block = "def messen(punkt, faktor=2):\n    \"\"\"Misst einen Punkt.\"\"\"\n    return [p * faktor for p in punkt]  # Liste\n\n"
with open(os.path.join(out, "gross.py"), "w") as f:
    f.write(block * (10 * 1024 * 1024 // len(block)))

n = 1_000_000
with open(os.path.join(out, "wolke1m.ply"), "wb") as f:
    f.write(f"ply\nformat binary_little_endian 1.0\nelement vertex {n}\nproperty float x\nproperty float y\nproperty float z\n"
            "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n".encode())
    rows = bytearray()
    for i in range(n):
        x, y = rnd.random() * 100, rnd.random() * 100
        rows += struct.pack("<fffBBB", x, y, (x * y) / 500, int(x * 2.5), int(y * 2.5), 128)
    f.write(rows)

# Long, wide and dense inputs: a Word document of 20,000 paragraphs, a sheet with one formatted
# empty cell in its last column on 100 rows, a GPX track of 200,000 points
d = Document()
for i in range(1, 20_001):
    d.add_paragraph(f"Absatz {i}: Messung am Festpunkt {rnd.randint(1, 999)}, Abweichung {rnd.uniform(0, 9):.3f} mm, ohne Befund.")
d.save(os.path.join(out, "protokoll20k.docx"))

from openpyxl import Workbook
from openpyxl.styles import Font
wb = Workbook()
ws = wb.active
for i in range(1, 101):
    ws.cell(row=i, column=1, value=f"Zeile {i}")
    ws.cell(row=i, column=16384).font = Font(bold=True)
wb.save(os.path.join(out, "breit.xlsx"))

with open(os.path.join(out, "spur200k.gpx"), "w") as f:
    f.write('<?xml version="1.0"?><gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>')
    f.write("".join(f'<trkpt lat="{50 + i * 5e-6:.6f}" lon="{7 + (i % 2000) * 1e-5:.6f}"><ele>{rnd.uniform(40, 60):.1f}</ele></trkpt>' for i in range(200_000)))
    f.write("</trkseg></trk></gpx>")

with open(os.path.join(out, "bericht20k.rtf"), "w") as f:
    f.write(r"{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0 Arial;}}{\colortbl;\red200\green0\blue0;}\f0\fs22 ")
    f.write("\\par\n".join(rf"Absatz {i} mit {{\b fetter}} Messung und {{\cf1\i rotem}} Punkt f\'fcr das Flurst\'fcck {i}." for i in range(1, 20_001)) + "}")

# 300,000 short paragraphs
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "frontend", "e2e"))
from long_docx import long_docx  # noqa: E402
long_docx(os.path.join(out, "riesig300k.docx"), (f"Nr {i}" for i in range(1, 300_001)))

# a saved mail whose HTML body is a table of 14,000 rows (1.9 MB)
from table_mail import table_mail  # noqa: E402
with open(os.path.join(out, "punktliste.eml"), "wb") as f:
    f.write(table_mail())

with open(os.path.join(out, "breit200k.csv"), "w") as f:
    f.write("\n".join(";".join(f"{r}-{c}" for c in range(200_000)) for r in "SABCDEFG") + "\n")

from big_files import big_plan, long_book, points_csv, tar_bomb  # noqa: E402
# a workbook of 200,000 rows of 30 columns as openpyxl streams it (22 MB, 234 MB unpacked), 300 MB
# of points in a CSV (more than its table reads) and a tar.gz of 3 GB of zeros in 3 MB
long_book(os.path.join(out, "gross200k.xlsx"), 200_000)
points_csv(os.path.join(out, "gross300m.csv"), 300 * 1024 * 1024)
tar_bomb(os.path.join(out, "bombe3g.tar.gz"))
# a plan of 300,000 lines as ezdxf writes it (51 MB)
big_plan(os.path.join(out, "plan300k.dxf"), 300_000)
