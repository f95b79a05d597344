#!/usr/bin/python3
"""Writes the previews' browser-test fixtures into the folder given, each by an independent tool."""
import datetime
import email.message
import io
import os
import struct
import subprocess
import sys
import random
import tarfile
import tempfile
import wave
import zipfile
import zlib

import ezdxf
import numpy as np
import tifffile
from docx import Document
from big_files import big_plan, long_book, points_csv, tar_bomb
from long_docx import long_docx
from openpyxl import Workbook
from PIL import Image
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


# PDF: three pages, the known text on page 2
c = canvas.Canvas(path("plan.pdf"), pagesize=A4)
for n, text in enumerate(["Deckblatt Vermessung", "Lageplan Kirchplatz 4", "Anlage Koordinaten"], 1):
    c.setFont("Helvetica", 24)
    c.drawString(72, 720, text)
    c.drawString(72, 680, f"Seite {n}")
    c.showPage()
c.save()

# PDF of 20,000 small pages
c = canvas.Canvas(path("dick.pdf"), pagesize=(200, 280))
for n in range(1, 20_001):
    c.drawString(20, 240, f"Seite {n}")
    c.showPage()
c.save()

# PDF with a JavaScript open action (must never run)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixture_writers import pdf_bytes  # noqa: E402

objs = [
    b"<< /Type /Catalog /Pages 2 0 R /OpenAction 5 0 R /Names << /JavaScript << /Names [(p) 5 0 R] >> >> >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 6 0 R >> >> "
    b"/Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 595 842] /A 5 0 R >>] /AA << /O 5 0 R >> >>",
    None,
    b"<< /S /JavaScript /JS (window.top.__probe = 1; app.alert\\(1\\); this.submitForm\\('http://example.com/x'\\);) >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
]
stream = b"BT /F1 24 Tf 72 720 Td (Skript ohne Wirkung) Tj ET"
objs[3] = b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream"
write("script.pdf", pdf_bytes(objs))

# one page of one stroked path of 200,000 segments: far more than one task of the page draws
lines = b"\n".join(b"%d %d l" % ((i * 7919) % 595, (i * 104729) % 842) for i in range(200_000))
content = zlib.compress(b"0 0 m\n" + lines + b"\nS\n")
write("linien.pdf", pdf_bytes([
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
    b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream",
]))

# Word
d = Document()
d.add_heading("Angebot Vermessung", 1)
d.add_paragraph("Sehr geehrte Damen und Herren, anbei unser Angebot.")
t = d.add_table(rows=2, cols=2)
t.cell(0, 0).text = "Position"
t.cell(0, 1).text = "Betrag"
t.cell(1, 0).text = "Grenzvermessung"
t.cell(1, 1).text = "1.250,00 €"
d.save(path("angebot.docx"))

# Word longer than its first paint: a picture, 150 paragraphs, a page break, an appendix
from docx.enum.text import WD_BREAK
d = Document()
d.add_heading("Bericht Setzungsmessung", 1)
buf = io.BytesIO()
Image.new("RGB", (120, 80), (200, 60, 40)).save(buf, "PNG")
buf.seek(0)
d.add_picture(buf)
for i in range(1, 151):
    d.add_paragraph(f"Absatz {i} der Messreihe.")
d.paragraphs[-1].add_run().add_break(WD_BREAK.PAGE)
d.add_heading("Anhang Festpunkte", 2)
d.add_paragraph("Schlusszeile des Anhangs.")
d.save(path("bericht.docx"))

# A long document: 20,000 short paragraphs
d = Document()
for i in range(1, 20_001):
    d.add_paragraph(f"Zeile {i} des langen Protokolls.")
d.save(path("protokoll.docx"))

# 300,000 short paragraphs
long_docx(path("riesig.docx"), (f"Nr {i}" for i in range(1, 300_001)))

# Word with 10,000 nested elements
buf = io.BytesIO(open(path("angebot.docx"), "rb").read())
with zipfile.ZipFile(buf) as src, zipfile.ZipFile(path("nested.docx"), "w", zipfile.ZIP_DEFLATED) as dst:
    for item in src.infolist():
        data = src.read(item.filename)
        if item.filename == "word/document.xml":
            text = data.decode("utf-8")
            deep = "<w:sdt><w:sdtContent>" * 10000 + "<w:p><w:r><w:t>tief</w:t></w:r></w:p>" + "</w:sdtContent></w:sdt>" * 10000
            data = text.replace("<w:body>", "<w:body>" + deep, 1).encode("utf-8")
        dst.writestr(item, data)

# Workbook with two sheets
wb = Workbook()
ws = wb.active
ws.title = "Punkte"
ws.append(["Punkt", "Rechts", "Hoch", "Höhe"])
for i in range(1, 301):
    ws.append([f"P{i}", 32500000.0 + i, 5700000.0 + i, 100.0 + i / 10])
ws2 = wb.create_sheet("Notizen")
ws2["A1"] = "Bemerkung"
ws2["A2"] = "Festpunkt gesichert"
ws2.append([datetime.date(2026, 1, 2), datetime.datetime(2026, 1, 2, 12, 30)])
wb.save(path("punkte.xlsx"))

# A wide sheet: one formatted empty cell in the last column (XFD) on each of 100 rows
from openpyxl.styles import Font
wb = Workbook()
ws = wb.active
for i in range(1, 101):
    ws.cell(row=i, column=1, value=f"Zeile {i}")
    ws.cell(row=i, column=16384).font = Font(bold=True)
wb.save(path("breit.xlsx"))

# A long sheet as openpyxl streams it (inline strings): 100,000 rows of 30 columns
long_book(path("lang.xlsx"), 100_000)

# Row and column numbers as far as a file can write them, in 1.4 KB: the row two billion down
# and the last row a sheet can have, a cell past the last column
with zipfile.ZipFile(path("weit.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("xl/workbook.xml", '<workbook xmlns:r="r"><sheets><sheet name="Weit" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", '<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>')
    z.writestr("xl/worksheets/sheet1.xml", '<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Anfang</t></is></c><c r="ZZZZZZZZZZ1"><v>1</v></c></row>'
               '<row r="1048576"><c r="A1048576"><v>2</v></c></row><row r="2000000000"><c r="A2000000000"><v>3</v></c></row></sheetData></worksheet>')
# A CSV of 200,000 columns
# 300 MB of points with their notes: more than a CSV's table reads, its head shown
points_csv(path("gross.csv"), 300 * 1024 * 1024)
write("breit.csv", "\n".join(";".join(f"{r}-{c}" for c in range(200_000)) for r in ("S", "A", "B", "C", "D", "E", "F", "G")) + "\n")

# CSV in windows-1252 with semicolons
rows = ["Punkt;Rechts;Hoch;Höhe"] + [f"P{i};{32500000 + i};{5700000 + i};{100 + i / 10:.1f}".replace(".", ",") for i in range(1, 5001)]
write("punkte.csv", ("\r\n".join(rows) + "\r\n").encode("cp1252"))

# Text and code
# about 2.8 MB of Markdown: sections with lists, a table and code
write("handbuch.md", "".join(f"## Abschnitt {i}\n\nText mit *Betonung* und `Code` zu Punkt {i}.\n\n- eins\n- zwei\n\n| A | B |\n|---|---|\n| {i} | x |\n\n```\nmessen({i})\n```\n\n" for i in range(1, 20_001)) + "Letzte Zeile des Handbuchs.\n")
write("skript.py", "def messen(punkt):\n    \"\"\"Misst einen Punkt.\"\"\"\n    return punkt * 2\n")
# source past one window of the text view (256 KB), highlighted
write("lang.py", "def messen(punkt, faktor=2):\n    \"\"\"Misst einen Punkt.\"\"\"\n    return [p * faktor for p in punkt]  # Liste\n\n" * 4000)
write("notiz-utf16.txt", "\ufeffGrüße aus Köln – UTF-16".encode("utf-16-le"))
write("alt.txt", "Maße und Gebühren".encode("cp1252"))
write("lies.md", "# Überschrift\n\nEin *Absatz* mit <b onclick=\"top.__probe=1\">rohem HTML</b>.\n\n[klick](javascript:top.__probe=1)\n")

# Pictures
Image.new("RGB", (320, 200), (40, 120, 200)).save(path("foto.png"))
write("bild.svg", '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" onload="top.__probe=1">'
      '<script>top.__probe=1;parent.__probe=1</script><rect width="200" height="100" fill="#c33"/>'
      '<image href="https://example.com/x.png" width="10" height="10"/></svg>')
# 30,000 x 30,000 pixels of one bit, a few hundred KB on disk
w = h = 30000
raw_row = b"\0" + b"\0" * (w // 8)
comp = zlib.compressobj(9)
idat = b"".join(comp.compress(raw_row) for _ in range(h)) + comp.flush()
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
write("riesig.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 1, 0, 0, 0, 0)) + chunk(b"IDAT", idat) + chunk(b"IEND", b""))

# TIFF with each compression; one GeoTIFF (UTM 32N)
gradient = Image.linear_gradient("L").resize((300, 200)).convert("RGB")
for comp_name, file in [("tiff_lzw", "lzw.tif"), ("packbits", "packbits.tif"), ("tiff_adobe_deflate", "deflate.tif"), ("raw", "raw.tif")]:
    gradient.save(path(file), compression=comp_name)
geo = {
    33550: (0.5, 0.5, 0.0),
    33922: (0.0, 0.0, 0.0, 500000.0, 5700000.0, 0.0),
    34735: (1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 25832),
}
gradient.save(path("geo.tif"), compression="tiff_lzw", tiffinfo=geo)
# Elevations as 32-bit floats from 100 m (left) to 200 m (right)
Image.frombytes("F", (64, 16), b"".join(struct.pack("<f", 100 + 100 * x / 63) for y in range(16) for x in range(64))).save(path("hoehen.tif"))


# Written by tifffile: 16-bit RGB, red rising from left to right, interleaved and as separate planes
# deflated with the differencing predictor; a float32 terrain model (100 m to 200 m, the last
# column "no data") with its georeference
red = np.zeros((16, 64, 3), np.uint16)
red[..., 0] = np.arange(64) * 65535 // 63
tifffile.imwrite(path("rgb16.tif"), red, photometric="rgb")
tifffile.imwrite(path("rgb16-ebenen.tif"), red.transpose(2, 0, 1), photometric="rgb", planarconfig="separate", compression="zlib", predictor=True)
# cyan ink rising from left to right, in 16-bit CMYK
cyan = np.zeros((16, 64, 4), np.uint16)
cyan[..., 0] = np.arange(64) * 65535 // 63
tifffile.imwrite(path("cmyk16.tif"), cyan, photometric="separated")
dgm = np.repeat((100 + 100 * np.arange(64) / 63).astype(np.float32)[None, :], 16, 0)
dgm[:, 63] = -9999
tifffile.imwrite(path("dgm.tif"), dgm, compression="zlib", extratags=[
    (33550, "d", 3, (0.5, 0.5, 0.0)),
    (33922, "d", 6, (0.0, 0.0, 0.0, 500000.0, 5700000.0, 0.0)),
    (34735, "H", 16, (1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 25832)),
    (42113, "s", 0, "-9999"),
])

# Mail with an attachment, a script trap and a remote picture
m = email.message.EmailMessage()
m["From"] = "Anna Berger <anna@example.org>"
m["To"] = "Büro <buero@example.org>"
m["Subject"] = "Messprotokoll Kirchplatz"
m["Date"] = "Tue, 15 Dec 2026 09:30:00 +0100"
m.set_content("Hallo, anbei das Protokoll.")
m.add_alternative('<p>Hallo, anbei das <b>Protokoll</b>.</p><img src="x" onerror="top.__probe=1">'
                  '<img src="https://example.com/track.png"><script>top.__probe=1</script>', subtype="html")
m.add_attachment("Punkt 1: 32500001,00\n".encode("utf-8"), maintype="text", subtype="plain", filename="protokoll.txt")
write("protokoll.eml", bytes(m))

# A mail whose HTML body is a table of 14,000 rows (1.9 MB)
from table_mail import table_mail  # noqa: E402
write("punktliste.eml", table_mail())


def html_mail(subject, html):
    m = email.message.EmailMessage()
    m["From"] = "Rundbrief <info@verband.example>"
    m["To"] = "Büro <buero@example.org>"
    m["Subject"] = subject
    m.set_content(f"Text von {subject}")
    m.add_alternative(html, subtype="html")
    return bytes(m)


# Mails whose HTML leaves end tags out, as newsletter tools write them, and one with a stray end
# tag after every opened block (100,000 levels deep as the parser builds it)
write("absaetze.eml", html_mail("Absätze", "".join(f"<p>Absatz {i}\n" for i in range(1, 451))))
write("liste.eml", html_mail("Liste", "<ul>" + "".join(f"<li>Punkt {i}" for i in range(1, 451)) + "</ul>"))
write("zellen.eml", html_mail("Zellen", "<table>" + "".join(f"<tr><td>{i}<td>Zelle {i}" for i in range(1, 151)) + "</table>"))
write("endtags.eml", html_mail("Endtags", "<div></b>" * 100_000))

# Archives
with zipfile.ZipFile(path("ablage.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Ordner/notiz.txt", "Inhalt der Notiz im Archiv")
    z.writestr("Ordner/daten.csv", "a;b\n1;2\n")
with zipfile.ZipFile(path("bombe.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("null.bin", b"\0" * (200 * 1024 * 1024))
for mode, file in [("w", "ablage.tar"), ("w:gz", "ablage.tar.gz")]:
    with tarfile.open(path(file), mode) as t:
        data = b"Inhalt der Notiz im Archiv"
        info = tarfile.TarInfo("Ordner/notiz.txt")
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
subprocess.run(["zstd", "-q", "-f", path("ablage.tar"), "-o", path("ablage.tar.zst")], check=True)
tar_bomb(path("bombe.tar.gz"))
# A plan of 100,000 lines as ezdxf writes it
big_plan(path("plan.dxf"), 100_000)

# Font, sound, vCard, point cloud
with open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb") as f:
    write("DejaVuSans.ttf", f.read())
with wave.open(path("ton.wav"), "wb") as wv:
    wv.setnchannels(1)
    wv.setsampwidth(2)
    wv.setframerate(8000)
    wv.writeframes(b"\0\0" * 8000)
write("kontakt.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Berger\r\nORG:Vermessung Berger\r\nTEL;TYPE=work:+49 221 123456\r\n"
      "EMAIL:anna@example.org\r\nADR:;;Kirchplatz 4;Köln;;50667;Deutschland\r\nEND:VCARD\r\n")
pts = [(x * 0.5, y * 0.5, (x + y) * 0.1) for x in range(40) for y in range(20)]
write("wolke.ply", "ply\nformat ascii 1.0\nelement vertex %d\nproperty float x\nproperty float y\nproperty float z\nend_header\n" % len(pts)
      + "".join(f"{x} {y} {z}\n" for x, y, z in pts))

# Drawing with two layers, a circle and a text
dwg = ezdxf.new("R2010")
dwg.layers.add("Gebaeude", color=1)
dwg.layers.add("Beschriftung", color=5)
msp = dwg.modelspace()
msp.add_lwpolyline([(0, 0), (20, 0), (20, 12), (0, 12)], close=True, dxfattribs={"layer": "Gebaeude"})
msp.add_circle((30, 6), 4, dxfattribs={"layer": "Gebaeude"})
msp.add_line((0, -5), (40, -5), dxfattribs={"layer": "0"})
msp.add_text("Kirchplatz 4", dxfattribs={"layer": "Beschriftung", "height": 2.5}).set_placement((2, 14))
dwg.saveas(path("lageplan.dxf"))

# One entity kind per layer: ellipse, spline, hatch, solid, 3D face, dimension, a block reference with
# an attribute, and a line on "0"
dwg = ezdxf.new("R2010", setup=True)
msp = dwg.modelspace()
msp.add_line((0, 0), (100, 0), dxfattribs={"layer": "0"})
msp.add_ellipse((20, 30), major_axis=(15, 0), ratio=0.5, dxfattribs={"layer": "Ellipse"})
msp.add_spline([(45, 10), (55, 40), (65, 15), (75, 45), (85, 20)], dxfattribs={"layer": "Spline"})
hatch = msp.add_hatch(color=3, dxfattribs={"layer": "Schraffur"})
hatch.paths.add_polyline_path([(5, 50), (35, 50), (35, 70), (5, 70)], is_closed=True)
msp.add_solid([(45, 50), (70, 50), (45, 70), (70, 70)], dxfattribs={"layer": "Flaeche"})
msp.add_3dface([(80, 50, 0), (100, 50, 0), (100, 70, 0), (80, 70, 0)], dxfattribs={"layer": "Flaeche3D"})
msp.add_linear_dim(base=(0, -10), p1=(0, 0), p2=(100, 0), dxfattribs={"layer": "Bemassung"}).render()
# a survey point: its block's circle on "0" follows the reference's layer, its number is an attribute
point = dwg.blocks.new("PUNKT")
point.add_circle((0, 0), 1.5)
point.add_attdef("NR", (2, 0), dxfattribs={"height": 4})
ref = msp.add_blockref("PUNKT", (110, 30), dxfattribs={"layer": "Punkt"})
ref.add_attrib("NR", "P 17", (112, 30), dxfattribs={"layer": "Punktnummer", "height": 4})
dwg.saveas(path("formen.dxf"))

# Tracks
trk = "".join(f'<trkpt lat="{50.94 + i * 0.0002:.6f}" lon="{6.95 + i * 0.0003:.6f}"><ele>{50 + i}</ele></trkpt>' for i in range(50))
write("runde.gpx", '<?xml version="1.0"?><gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">'
      '<wpt lat="50.9400" lon="6.9500"><name>Festpunkt 12</name></wpt>'
      f"<trk><name>Runde</name><trkseg>{trk}</trkseg></trk></gpx>")
# 200,000 points in one segment
trk = "".join(f'<trkpt lat="{50.0 + i * 0.000005:.6f}" lon="{7.0 + (i % 2000) * 0.00001:.6f}"/>' for i in range(200_000))
write("lang.gpx", '<?xml version="1.0"?><gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">'
      f"<trk><name>Lang</name><trkseg>{trk}</trkseg></trk></gpx>")
# 200,000 points in one line string
coords = " ".join(f"{7.0 + (i % 2000) * 0.00001:.6f},{50.0 + i * 0.000005:.6f},0" for i in range(200_000))
write("lang.kml", '<?xml version="1.0"?><kml xmlns="http://www.opengis.net/kml/2.2"><Document>'
      f"<Placemark><name>Lang</name><LineString><coordinates>{coords}</coordinates></LineString></Placemark></Document></kml>")
write("weg.kml", '<?xml version="1.0"?><kml xmlns="http://www.opengis.net/kml/2.2"><Document>'
      '<Placemark><name>Messpunkt Nord</name><Point><coordinates>6.96,50.95,0</coordinates></Point></Placemark>'
      '<Placemark><name>Weg</name><LineString><coordinates>6.95,50.94,0 6.96,50.95,0 6.97,50.945,0</coordinates></LineString></Placemark>'
      "</Document></kml>")

# Office documents the page shows by their stored picture: OpenDocument text and sheet (odfpy adds
# its picture); older compound files written by libgsf, and a text that merely carries a mail's
# extension
from odf.opendocument import OpenDocumentSpreadsheet, OpenDocumentText
from odf.text import P as OdfP
for doc, name in [(OpenDocumentText(), "bericht.odt"), (OpenDocumentSpreadsheet(), "tabelle.ods")]:
    if name.endswith(".odt"):
        doc.text.addElement(OdfP(text="Bericht"))
    page = Image.new("RGB", (100, 140), "white")
    page.paste((40, 40, 40), (10, 10, 90, 20))
    picture = io.BytesIO()
    page.save(picture, "PNG")
    doc.addThumbnail(picture.getvalue())
    doc.save(path(name))


def compound(name, streams):
    with tempfile.TemporaryDirectory() as d:
        for stream, data in streams.items():
            with open(os.path.join(d, stream), "wb") as f:
                f.write(data)
        subprocess.run(["gsf", "createole", path(name), *(os.path.join(d, n) for n in streams)], check=True, capture_output=True)


def noise(n):
    return random.Random(n).randbytes(n)


compound("alt.doc", {"WordDocument": noise(4096)})
compound("folien.ppt", {"PowerPoint Document": noise(4096)})
# a workbook named as a mail, large enough that its writer puts the directory past the first read
compound("mappe.msg", {"Workbook": noise(300_000)})
write("notiz.msg", "Nur eine Notiz mit falscher Endung.\n")
# an Outlook message of two attachments, its storages by libgsf
from fixture_writers import outlook_message  # noqa: E402
outlook_message(path("anhang.msg"), 2)

# RTF of 100,000 nested groups
write("tief.rtf", "{\\rtf1 " + "{" * 100_000 + "tief" + "}" * 100_000 + "}")

# RTF
write("brief.rtf", r"{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0 Arial;}}\f0\fs24 Angebot f\'fcr die {\b Vermessung}\par "
      r'{\field{\*\fldinst HYPERLINK "javascript:top.__probe=1"}{\fldrslt Link}}\par}')

# RTF of 20,000 formatted paragraphs (2 MB)
write("bericht.rtf", r"{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0 Arial;}}{\colortbl;\red200\green0\blue0;}\f0\fs22 "
      + "\\par\n".join(rf"Absatz {i} mit {{\b fetter}} Messung und {{\cf1\i rotem}} Punkt f\'fcr das Flurst\'fcck {i}." for i in range(1, 20_001)) + "}")

# LAS 1.2, point format 2 (colours), two classes, laid out by the format's published header
n = 2000
hdr = bytearray(227)
hdr[0:4] = b"LASF"
hdr[24], hdr[25] = 1, 2
hdr[26:58] = b"previews test".ljust(32, b"\0")
struct.pack_into("<HIIBHI", hdr, 94, 227, 227, 0, 2, 26, n)
struct.pack_into("<ddd", hdr, 131, 0.01, 0.01, 0.01)
struct.pack_into("<ddd", hdr, 155, 500000.0, 5700000.0, 0.0)
struct.pack_into("<dddddd", hdr, 179, 500020.0, 500000.0, 5700010.0, 5700000.0, 30.0, 0.0)
struct.pack_into("<I", hdr, 107, n)
recs = bytearray()
for i in range(n):
    x, y = (i % 100) * 20, (i // 100) * 50
    z = 1000 + (i % 100) * 10
    cls = 2 if i % 2 else 6
    recs += struct.pack("<iiiHBBbBHHHH", x, y, z, 0, 0, cls, 0, 0, 0, 255 * 256 if cls == 6 else 0, 0, 255 * 256 if cls == 2 else 0)
write("scan.las", bytes(hdr) + bytes(recs))

# Survey records (GSI-8)
write("messung.gsi", "110001+00000101 81..00+32500123 82..00+05700456 83..00+00012345\r\n110002+00000102 81..00+32500200 82..00+05700500 83..00+00012400\r\n")
