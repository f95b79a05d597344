#!/usr/bin/python3
"""Writes the previews' fixtures of long tables and of office files without a stored picture into
the folder given, each by the program that writes such files: LibreOffice (headless, from
OpenDocument files written by odfpy), pandoc, odfpy itself and Python's email package. The two
LibreOffice conversions of the 20,000-row table lay it out first and take a minute or more, so
they run side by side. Names after the folder make just those of LibreOffice's files."""
import email.message
import os
import subprocess
import sys
import tempfile

from odf.draw import Frame, Page, TextBox
from odf.opendocument import OpenDocumentPresentation, OpenDocumentSpreadsheet, OpenDocumentText
from odf.style import MasterPage, PageLayout
from odf.table import Table, TableCell, TableColumn, TableRow
from odf.text import P

out = sys.argv[1]
wanted = set(sys.argv[2:])
os.makedirs(out, exist_ok=True)
work = tempfile.mkdtemp(prefix="tolvenar-office-")


def path(name):
    return os.path.join(out, name)


def table_odt(name, rows, cells=lambda i: (f"P{i:05d}", f"{32500000 + i * 0.731:.3f}", f"{5700000 + i * 0.419:.3f}")):
    doc = OpenDocumentText()
    doc.text.addElement(P(text="Punktliste"))
    t = Table(name="Punkte")
    t.addElement(TableColumn(numbercolumnsrepeated=len(cells(1))))
    for i in range(1, rows + 1):
        r = TableRow()
        for v in cells(i):
            c = TableCell()
            c.addElement(P(text=v))
            r.addElement(c)
        t.addElement(r)
    doc.text.addElement(t)
    doc.text.addElement(P(text="Ende der Liste"))
    doc.save(os.path.join(work, name))
    return os.path.join(work, name)


def office(src, target, name):
    """Starts LibreOffice converting `src` to the filter `target`, saved as `name` in the output folder."""
    if wanted and name not in wanted:
        return None
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    conv = tempfile.mkdtemp(prefix="conv-", dir=work)
    p = subprocess.Popen(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", target, "--outdir", conv, src],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env={**os.environ, "HOME": profile})
    return p, conv, name


big = table_odt("tabelle.odt", 20_000)
small = table_odt("zellen.odt", 3, lambda i: tuple(f"Zelle {i}/{c}" for c in (1, 2, 3)))
running = [office(big, "docx:MS Word 2007 XML", "tabelle-lo.docx"), office(big, "rtf:Rich Text Format", "tabelle-lo.rtf")]

# pandoc's Word document of a 5,000-row pipe table
md = os.path.join(work, "pandoc.md")
with open(md, "w") as f:
    f.write("Punktliste\n\n| Punkt | Rechts | Hoch |\n|---|---|---|\n"
            + "".join(f"| P{i:05d} | {32500000 + i * 0.731:.3f} | {5700000 + i * 0.419:.3f} |\n" for i in range(1, 5001)) + "\nEnde der Liste\n")
subprocess.run(["pandoc", md, "-o", path("tabelle-pandoc.docx")], check=True)

# Markdown of one 20,000-row pipe table
with open(path("tabelle.md"), "w") as f:
    f.write("| Punkt | Rechts | Hoch |\n|---|---|---|\n" + "".join(f"| P{i:05d} | {32500000 + i * 0.731:.3f} | {5700000 + i * 0.419:.3f} |\n" for i in range(1, 20_001)))

# A plain-text mail of 8 MB
m = email.message.EmailMessage()
m["From"] = "Messdienst <messdienst@example.org>"
m["To"] = "Büro <buero@example.org>"
m["Subject"] = "Rohdaten Kirchplatz"
m["Date"] = "Wed, 16 Dec 2026 07:15:00 +0100"
m.set_content("".join(f"Messwert {i:06d}: {32500000 + i * 0.731:.3f} {5700000 + i * 0.419:.3f} geprüft\n" for i in range(1, 160_001)), cte="8bit")
with open(path("rohdaten.eml"), "wb") as f:
    f.write(bytes(m))

# Office files without a picture of their first page: a presentation, a text and a sheet by odfpy,
# and LibreOffice's presentation made from the first (its text and sheet carry a picture)
odp = OpenDocumentPresentation()
layout = PageLayout(name="pl")
odp.automaticstyles.addElement(layout)
master = MasterPage(name="m", pagelayoutname=layout)
odp.masterstyles.addElement(master)
for n, lines in enumerate([["Aufmaß Kirchplatz", "Stand Dezember"], ["Ergebnisse der Messung"]], 1):
    page = Page(masterpagename=master, name=f"Folie{n}")
    frame = Frame(width="20cm", height="4cm", x="1cm", y="1cm")
    box = TextBox()
    for line in lines:
        box.addElement(P(text=line))
    frame.addElement(box)
    page.addElement(frame)
    odp.presentation.addElement(page)
odp.save(path("folien.odp"))
odt = OpenDocumentText()
odt.text.addElement(P(text="Bericht ohne Vorschaubild"))
odt.text.addElement(P(text="Zweiter Absatz des Berichts"))
odt.save(path("notiz.odt"))
ods = OpenDocumentSpreadsheet()
for name, rows in [("Punkte", [["Punkt", "Rechts"], ["P1", "32500001"]]), ("Notizen", [["Festpunkt gesichert"]])]:
    sheet = Table(name=name)
    for cells in rows:
        r = TableRow()
        for v in cells:
            c = TableCell()
            c.addElement(P(text=v))
            r.addElement(c)
        sheet.addElement(r)
    ods.spreadsheet.addElement(sheet)
ods.save(path("messung.ods"))
running += [office(path("folien.odp"), "pptx", "folien.pptx"), office(small, "rtf:Rich Text Format", "zellen-lo.rtf")]

for p, conv, name in filter(None, running):
    if p.wait() != 0:
        sys.exit(f"LibreOffice failed on {name}")
    made = os.listdir(conv)
    if len(made) != 1:
        sys.exit(f"LibreOffice wrote {made} for {name}")
    os.replace(os.path.join(conv, made[0]), path(name))
subprocess.run(["rm", "-rf", work], check=True)
