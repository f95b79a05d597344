#!/usr/bin/python3
"""Writes the previews' scale sweep into the folder given: for each shape one unit of a document can
take, a file whose one unit is 1, 10 and 100 times the bound that applies to it, each by the
format's own tool where it can write that shape (python-docx, pandoc, openpyxl, tifffile, Python's
zipfile, tarfile and email, libgsf; Markdown and text are written here as the text they are). Where
a tool takes minutes for a shape (a row of tens of thousands of cells, millions of entries, a
hundred thousand parts), the shape is written here on the tool's own package or layout."""
import email.message
import email.policy
import io
import os
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib

import numpy as np
import openpyxl
import tifffile
from docx import Document
from fixture_writers import outlook_message, pdf_bytes, repeated_tar

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
SCALES = (1, 10, 100)
# the bounds a unit is weighed against: a slice's bytes, and its weight in runs, cells and rows
DOCX_BYTES, DOCX_RUNS, DOCX_CELLS, DOCX_ROWS = 48 * 1024, 2000, 400, 100
RTF_BYTES, RTF_CELLS = 32 * 1024, 150
MD_BYTES, MD_COLUMNS, MD_ROWS = 32 * 1024, 200, 150
TIFF_PIXELS = 80_000_000
ZIP_ENTRIES = 20_000
MAIL_PARTS = 1000
SHEET_COLUMNS = 16_384
SHEET_ROWS = 1_000_000
TEXT_WINDOW = 256 * 1024
# path segments of one page: the page's own thread draws no more than about these in one task
PDF_SEGMENTS = 20_000


def path(name):
    return os.path.join(out, name)


def png(w, h):
    """A grey picture of `w` × `h` pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + b"\x80" * w for _ in range(h))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


PNG = png(120, 90)


def pdf_file(name, objs):
    with open(path(name), "wb") as f:
        f.write(pdf_bytes(objs))


def words(n):
    """About `n` bytes of words, numbered so a head shows where it begins."""
    return ("Wort " * (n // 5 + 1))[:n]


def body_docx(name, body):
    buf = io.BytesIO()
    Document().save(buf)
    with zipfile.ZipFile(buf) as src, zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "word/document.xml":
                xml = data.decode()
                start, end = xml.index("<w:body>") + len("<w:body>"), xml.index("<w:sectPr")
                data = (xml[:start] + body + xml[end:]).encode()
            dst.writestr(item, data)


for s in SCALES:
    d = Document()
    d.add_paragraph().add_run("Anfang " + words(DOCX_BYTES * s))
    d.add_paragraph("Schluss des Dokuments")
    d.save(path(f"bytes-{s}.docx"))

    # runs bold and not in turn, as python-docx writes them (it takes a quarter of a minute for them)
    off = ' w:val="0"'
    runs = "".join(f'<w:r><w:rPr><w:b{"" if i % 2 == 0 else off}/></w:rPr><w:t xml:space="preserve">r{i} </w:t></w:r>' for i in range(DOCX_RUNS * s))
    body_docx(f"runs-{s}.docx", f"<w:p>{runs}</w:p><w:p><w:r><w:t>Schluss des Dokuments</w:t></w:r></w:p>")

    n = DOCX_CELLS * s
    grid = '<w:gridCol w:w="200"/>' * n
    cells = "<w:tc><w:p><w:r><w:t>Z0</w:t></w:r></w:p></w:tc>" + "<w:tc><w:tcPr/><w:p/></w:tc>" * (n - 1)
    body_docx(f"cells-{s}.docx", f'<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid>{grid}</w:tblGrid><w:tr>{cells}</w:tr></w:tbl><w:p><w:r><w:t>Schluss des Dokuments</w:t></w:r></w:p>')

    d = Document()
    outer = d.add_table(rows=1, cols=1)
    inner = outer.cell(0, 0).add_table(rows=DOCX_ROWS * s, cols=1)
    # a row's cells by its own element: the table's own accessors walk the whole table each time
    for i, tr in enumerate(inner._tbl.tr_lst):
        tr.tc_lst[0].p_lst[0].add_r().text = f"Innen {i}"
    d.add_paragraph("Schluss des Dokuments")
    d.save(path(f"nested-{s}.docx"))

    md = path(f"para-{s}.md")
    with open(md, "w") as f:
        f.write("Anfang " + words(RTF_BYTES * s) + "\n\nSchluss des Dokuments\n")
    subprocess.run(["pandoc", "-s", "-f", "markdown", "-t", "rtf", "-o", path(f"bytes-{s}.rtf"), md], check=True)
    os.remove(md)

    n = RTF_CELLS * s
    row = "\\trowd" + "".join(f"\\cellx{100 * (c + 1)}" for c in range(n)) + "".join(f"\\pard\\intbl Z{c}\\cell" for c in range(n)) + "\\row\\pard"
    with open(path(f"cells-{s}.rtf"), "w") as f:
        f.write("{\\rtf1\\ansi Anfang\\par " + row + " Schluss des Dokuments\\par}")

    def md_table(rows, cols):
        lines = [[f"S{c}" for c in range(cols)], ["---"] * cols] + [[f"R{r}"] + ["x"] * (cols - 1) for r in range(rows)]
        return "\n".join("| " + " | ".join(line) + " |" for line in lines)

    with open(path(f"bytes-{s}.md"), "w") as f:
        f.write("Anfang " + words(MD_BYTES * s) + "\n\nSchluss des Dokuments\n")
    with open(path(f"cells-{s}.md"), "w") as f:
        f.write(md_table(1, MD_COLUMNS * s) + "\n\nSchluss des Dokuments\n")
    with open(path(f"quoted-{s}.md"), "w") as f:
        f.write("\n".join("> " + line for line in md_table(MD_ROWS * s, 3).split("\n")) + "\n\nSchluss des Dokuments\n")
    with open(path(f"listed-{s}.md"), "w") as f:
        f.write("\n".join(("- " if i == 0 else "  ") + line for i, line in enumerate(md_table(MD_ROWS * s, 3).split("\n"))) + "\n\nSchluss des Dokuments\n")

    # one 14,400 pt square page of one stroked path of as many segments, its heading as text
    n = PDF_SEGMENTS * s
    rng = np.random.default_rng(s)
    xy = rng.integers(0, 14400, size=(n, 2))
    lines = b"\n".join(b"%d %d l" % (x, y) for x, y in xy)
    content = zlib.compress(b"BT /F1 400 Tf 400 13600 Td (Linien) Tj ET\n0 0 m\n" + lines + b"\nS\n", 1)
    pdf_file(f"segments-{s}.pdf", [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ])

    # a raster of as many pixels, in deflated tiles of nothing: tifffile takes them one by one
    side = int((TIFF_PIXELS * s) ** 0.5)
    h, w = (8000, 10000) if s == 1 else (side, side + 1)
    tile = np.zeros((1024, 1024), np.uint8)
    tiles = ((h + 1023) // 1024) * ((w + 1023) // 1024)
    tifffile.imwrite(path(f"pixels-{s}.tiff"), data=(tile for _ in range(tiles)), shape=(h, w), dtype=np.uint8, tile=(1024, 1024), compression="zlib")

# entries of a zip by Python's zipfile; at 100 times the bound (some 120 MB of headers, which
# zipfile takes a minute for) its stored empty members are laid out here as zipfile lays them out
for s in (1, 10):
    with zipfile.ZipFile(path(f"entries-{s}.zip"), "w") as z:
        for i in range(ZIP_ENTRIES * s):
            z.writestr(f"e{i}.txt", b"")


def empty_zip(name, n):
    local, central, at = [], [], 0
    for i in range(n):
        fn = b"e%d.txt" % i
        local.append(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, 0, 0, 0, len(fn), 0) + fn)
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 20, 0, 0, 0, 0x21, 0, 0, 0, len(fn), 0, 0, 0, 0, 0, at) + fn)
        at += 30 + len(fn)
    cd = b"".join(central)
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n, len(cd), at)
    locator = struct.pack("<IIQI", 0x07064B50, 0, at + len(cd), 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    with open(path(name), "wb") as f:
        f.write(b"".join(local) + cd + end64 + locator + end)


empty_zip("entries-100.zip", ZIP_ENTRIES * 100)

# entries of a tar by Python's tarfile; past the bound, gzipped, one empty member's header again
# and again (the count is the unit, its names do not matter)
with tarfile.open(path("entries-1.tar.gz"), "w:gz", compresslevel=1) as t:
    for i in range(ZIP_ENTRIES):
        t.addfile(tarfile.TarInfo(f"e{i}.txt"))
for s in (10, 100):
    repeated_tar(path(f"entries-{s}.tar.gz"), ZIP_ENTRIES * s)

# a presentation of as many parts as an archive's bound holds (its slides' parts, its picture),
# and of ten times as many
for s in (1, 10):
    with zipfile.ZipFile(path(f"parts-{s}.pptx"), "w") as z:
        z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("docProps/thumbnail.png", PNG)
        for i in range(ZIP_ENTRIES * s - 2):
            z.writestr(f"ppt/slides/slide{i + 1}.xml", b"<p:sld/>")

# a mail of tiny attachments by Python's email, the parts at and past their bound; at 100 times
# (which the library takes a minute for) written here as it writes them
with open(path("parts-100.eml"), "wb") as f:
    part = "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a%d.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\neA==\r\n"
    f.write(("From: a@firma.test\r\nTo: b@firma.test\r\nSubject: =?utf-8?q?Viele_Anh=C3=A4nge?=\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
             "--b\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\nAnhänge anbei.\r\n"
             + "".join(part % i for i in range(MAIL_PARTS * 100 - 2)) + "--b--\r\n").encode())
for s in (1, 10):
    m = email.message.EmailMessage(policy=email.policy.SMTP)
    m["From"], m["To"], m["Subject"] = "a@firma.test", "b@firma.test", "Viele Anhänge"
    m.set_content("Anhänge anbei.")
    for i in range(MAIL_PARTS * s - 2):
        m.add_attachment(b"x", maintype="application", subtype="octet-stream", filename=f"a{i}.bin")
    with open(path(f"parts-{s}.eml"), "wb") as f:
        f.write(m.as_bytes())

# an Outlook message of tiny attachments: the parts at and past their bound (not at 100 times:
# 100,000 storages take libgsf minutes)
for s in (1, 10):
    outlook_message(path(f"parts-{s}.msg"), MAIL_PARTS * s - 2)

# sheets by openpyxl's package with their rows written in: as many rows as a sheet is read for, and
# at ten and a hundred times its last row numbered that far; a workbook of as many parts as an
# archive's bound, and of ten times as many
def sheet_xlsx(name, rows, extra=0):
    buf = io.BytesIO()
    openpyxl.Workbook().save(buf)
    with zipfile.ZipFile(buf) as src, zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                xml = data.decode()
                start, end = xml.index("<sheetData"), xml.index("</sheetData>")
                data = (xml[:start] + "<sheetData>" + rows + xml[end:]).encode()
            dst.writestr(item, data)
        for i in range(extra):
            dst.writestr(f"xl/media/p{i}.bin", b"")


first = '<row r="1"><c r="A1" t="inlineStr"><is><t>C0</t></is></c></row>'
sheet_xlsx("rows-1.xlsx", first + "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(2, SHEET_ROWS + 1)))
for s in (10, 100):
    sheet_xlsx(f"rows-{s}.xlsx", first + f'<row r="{SHEET_ROWS * s}"><c r="A{SHEET_ROWS * s}" t="inlineStr"><is><t>Schluss</t></is></c></row>')
for s in (1, 10):
    sheet_xlsx(f"parts-{s}.xlsx", first, ZIP_ENTRIES * s - 10)

# a sheet's row of as many cells as the widest sheet has, and of ten and a hundred times as many
for s in (1, 10, 100):
    sheet_xlsx(f"cells-{s}.xlsx", '<row r="1"><c r="A1" t="inlineStr"><is><t>C0</t></is></c>' + "<c><v>1</v></c>" * (SHEET_COLUMNS * s - 1)
               + '</row><row r="2"><c r="A2" t="inlineStr"><is><t>Schluss</t></is></c></row>')

# plain text: one line of a window's bytes and of ten and a hundred windows, and as many lines
for s in (1, 10, 100):
    with open(path(f"line-{s}.txt"), "w") as f:
        f.write("Anfang " + words(TEXT_WINDOW * s) + "\nSchluss\n")
    with open(path(f"lines-{s}.txt"), "w") as f:
        f.write("".join(f"Zeile {i}\n" for i in range(TEXT_WINDOW * s // 10)))
