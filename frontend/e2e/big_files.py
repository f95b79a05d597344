"""Large files for the previews' browser tests and benchmark, each written by the program it names."""
import os
import subprocess
import tarfile
import tempfile

from openpyxl import Workbook


def long_book(path, rows):
    """A sheet of `rows` rows of 30 columns as openpyxl streams it (inline strings)."""
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("Messungen")
    ws.append([f"Spalte {c + 1}" for c in range(30)])
    for r in range(1, rows):
        ws.append([f"P{r}", r * 0.5, 32500000 + r, f"Feld {r % 997}"] + [r * 31 + c for c in range(26)])
    wb.save(path)


def points_csv(path, size):
    """Points with their notes, about 270 bytes a line, to at least `size` bytes."""
    with open(path, "w", encoding="utf-8") as f:
        f.write("Punkt;Rechts;Hoch;Höhe;Bemerkung\n")
        note = "Grenzstein gesetzt, Abmarkung geprüft " * 6
        for block in range(size // (100_000 * 270) + 1):
            f.write("".join(f"G{n};{32500000 + n * 0.01:.2f};{5800000 + n * 0.02:.2f};{100 + n % 50}.5;{note}\n" for n in range(block * 100_000, (block + 1) * 100_000)))


def tar_bomb(path):
    """A tar of one 3 GB file of zeros in 3 MB: gzip's members of 64 MB of zeros, one after the
    other (a stream of several members is one gzip file), behind a member with the tar header."""
    with tempfile.TemporaryDirectory() as tmp:
        zeros = os.path.join(tmp, "null.bin")
        with open(zeros, "wb") as f:
            f.truncate(64 * 1024 * 1024)
        member = subprocess.run(["gzip", "-c", zeros], check=True, capture_output=True).stdout
    head = tarfile.TarInfo("null.bin")
    head.size = 48 * 64 * 1024 * 1024

    def gz(data):
        return subprocess.run(["gzip", "-c"], input=data, check=True, capture_output=True).stdout

    with open(path, "wb") as f:
        f.write(gz(head.tobuf(tarfile.GNU_FORMAT)) + member * 48 + gz(b"\0" * 1024))


def big_plan(path, lines):
    """A plan of `lines` lines on four layers with a few hundred labels, as ezdxf writes it; its frame,
    on a layer of its own, is the file's last entity: a plan read to its end lists "Rahmen"."""
    import random

    import ezdxf

    rnd = random.Random(11)
    doc = ezdxf.new("R2010")
    for name, color in [("Flurstueck", 1), ("Gebaeude", 2), ("Leitung", 3), ("Weg", 4)]:
        doc.layers.add(name, color=color)
    msp = doc.modelspace()
    layers = ["Flurstueck", "Gebaeude", "Leitung", "Weg"]
    for i in range(lines):
        x, y = rnd.uniform(0, 2000), rnd.uniform(0, 1400)
        msp.add_line((x, y), (x + rnd.uniform(-8, 8), y + rnd.uniform(-8, 8)), dxfattribs={"layer": layers[i % 4]})
    for i in range(300):
        msp.add_text(f"Flst. {i + 1}", dxfattribs={"layer": "Flurstueck", "height": 4}).set_placement((rnd.uniform(0, 2000), rnd.uniform(0, 1400)))
    doc.layers.add("Rahmen", color=7)
    msp.add_lwpolyline([(0, 0), (2000, 0), (2000, 1400), (0, 1400)], close=True, dxfattribs={"layer": "Rahmen"})
    doc.saveas(path)
