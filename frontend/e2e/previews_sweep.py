#!/usr/bin/python3
"""Writes the previews' scale sweep into the folder given: for each shape one unit of a document can
take, a file whose one unit is 1, 10 and 100 times the bound that applies to it, each by the
format's own tool where it can write that shape (python-docx, pandoc; Markdown is written here as
the text it is); a row of tens of thousands
of cells is written here on python-docx's own package, which python-docx takes minutes for."""
import email.message
import email.policy
import io
import os
import subprocess
import sys
import zipfile

import numpy as np
import tifffile
from docx import Document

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


def path(name):
    return os.path.join(out, name)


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

    d = Document()
    p = d.add_paragraph()
    for i in range(DOCX_RUNS * s):
        p.add_run(f"r{i} ").bold = i % 2 == 0
    d.add_paragraph("Schluss des Dokuments")
    d.save(path(f"runs-{s}.docx"))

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

    # a raster of as many pixels, in deflated tiles of nothing: tifffile takes them one by one
    side = int((TIFF_PIXELS * s) ** 0.5)
    h, w = (8000, 10000) if s == 1 else (side, side + 1)
    tile = np.zeros((1024, 1024), np.uint8)
    tiles = ((h + 1023) // 1024) * ((w + 1023) // 1024)
    tifffile.imwrite(path(f"pixels-{s}.tiff"), data=(tile for _ in range(tiles)), shape=(h, w), dtype=np.uint8, tile=(1024, 1024), compression="zlib")

# entries of a zip by Python's zipfile: 100 times the bound would be some 200 MB of headers
for s in (1, 10):
    with zipfile.ZipFile(path(f"entries-{s}.zip"), "w") as z:
        for i in range(ZIP_ENTRIES * s):
            z.writestr(f"e{i}.txt", b"")

# a presentation of as many parts as ten times an archive's bound holds (its slides' parts)
with zipfile.ZipFile(path("parts-10.pptx"), "w") as z:
    z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    for i in range(ZIP_ENTRIES * 10):
        z.writestr(f"ppt/slides/slide{i + 1}.xml", b"<p:sld/>")

# a mail of tiny attachments by Python's email, the parts at and past their bound
for s in (1, 10):
    m = email.message.EmailMessage(policy=email.policy.SMTP)
    m["From"], m["To"], m["Subject"] = "a@firma.test", "b@firma.test", "Viele Anhänge"
    m.set_content("Anhänge anbei.")
    for i in range(MAIL_PARTS * s - 2):
        m.add_attachment(b"x", maintype="application", subtype="octet-stream", filename=f"a{i}.bin")
    with open(path(f"parts-{s}.eml"), "wb") as f:
        f.write(m.as_bytes())
