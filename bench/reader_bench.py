"""Drives the reader child mode of the executable and the peer tools on the same inputs."""
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

exe, fixtures = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="tolvenar-bench-reader-")
try:
    subprocess.run(["/usr/bin/python3", fixtures, work], check=True)
    from reportlab.pdfgen import canvas
    pdfs = []
    for i in range(100):
        path = os.path.join(work, f"doc{i}.pdf")
        c = canvas.Canvas(path, pagesize=(595, 842))
        for p in range(5):
            for line in range(40):
                c.drawString(72, 780 - line * 18, f"Dokument {i} Seite {p} Zeile {line}: Angebot über Fenster und Türen")
            c.showPage()
        c.save()
        pdfs.append(path)
    env = dict(os.environ, OMP_THREAD_LIMIT="1", LANG="de_DE.UTF-8")
    env.pop("LANGUAGE", None)
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)

    def child_requests(requests):
        p = subprocess.Popen([exe, "--tolvenar-reader"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        replies = []
        for r in requests:
            p.stdin.write((json.dumps(r) + "\n").encode())
            p.stdin.flush()
            replies.append(json.loads(p.stdout.readline()))
        p.stdin.close()
        p.wait()
        return replies

    t = time.perf_counter()
    pages = 0
    for path in pdfs:
        pages += len(child_requests([{"op": "pdf", "path": path}])[0]["pages"])
    ours = pages / (time.perf_counter() - t)
    t = time.perf_counter()
    for path in pdfs:
        subprocess.run(["pdftotext", path, "-"], stdout=subprocess.DEVNULL, check=True)
    peer = pages / (time.perf_counter() - t)
    print(f"pdf text: reader child {ours:.0f} pages/s, pdftotext {peer:.0f} pages/s, ratio {ours / peer:.2f}")

    # Pages alternate between the two sides, so both see the same load on a shared machine; the
    # child's start counts towards its first page. Two 300 dpi A4 scans: the fixtures' page of five
    # lines and a full page of text, where the recognition itself outweighs everything else.
    def full_page(name):
        from PIL import Image, ImageDraw, ImageFont
        import img2pdf
        import random
        words = ("Baustelle Hauptstrasse Sommer fertig Bauherr bestellt zwanzig Fenster vier Türen Rechnung "
                 "Betrag folgt Monatsende prüfen Pläne zweite Geschoss Architekt schickt neue Zeichnung "
                 "Freitag Angebot Statik Estrich Dämmung Fassade Dachstuhl Balkon Treppe Keller Heizung "
                 "Lüftung Abnahme Mängel Termin Wände Decke Boden Fliesen 12,50 3.400").split()
        rnd = random.Random(3)
        img = Image.new("L", (2480, 3508), 255)
        draw = ImageDraw.Draw(img)
        font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 40)
        lines = []
        for y in range(250, 3508 - 300, 70):
            line = [rnd.choice(words)]
            while True:
                word = rnd.choice(words)
                if draw.textlength(" ".join(line + [word]), font=font) > 2480 - 400:
                    break
                line.append(word)
            lines.append(" ".join(line))
            draw.text((200, y), lines[-1], font=font, fill=0)
        img.save(os.path.join(work, name + ".png"), dpi=(300, 300))
        with open(os.path.join(work, name + ".pdf"), "wb") as f:
            f.write(img2pdf.convert([os.path.join(work, name + ".png")]))
        with open(os.path.join(work, name + ".txt"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def words_found(text, name):
        """How many of the page's words the text holds, each as often as the page has it."""
        with open(os.path.join(work, name + ".txt")) as f:
            want = collections.Counter(f.read().split())
        got = collections.Counter(text.split())
        return sum(min(n, got[w]) for w, n in want.items()), sum(want.values())

    full_page("full")
    total_ours = total_peer = 0.0
    for name, n in (("scan", 8), ("full", 3)):
        ours = peer = 0.0
        found_ours = found_peer = None
        t = time.perf_counter()
        child = subprocess.Popen([exe, "--tolvenar-reader"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        for _ in range(n):
            request = {"op": "ocrPdf", "path": os.path.join(work, name + ".pdf"), "page": 1}
            child.stdin.write((json.dumps(request) + "\n").encode())
            child.stdin.flush()
            reply = json.loads(child.stdout.readline())
            assert reply["err"] is None, reply
            ours += time.perf_counter() - t
            found_ours = words_found(reply["text"], name)
            t = time.perf_counter()
            # At the child's priority: it lowers its own to the background's.
            cli = subprocess.run(["tesseract", os.path.join(work, name + ".png"), "-", "-l", "deu"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True,
                                 preexec_fn=lambda: os.nice(19))
            peer += time.perf_counter() - t
            found_peer = words_found(cli.stdout.decode(), name)
            t = time.perf_counter()
        child.stdin.close()
        child.wait()
        total_ours += ours / n
        total_peer += peer / n
        print(f"ocr {name}: reader child {n * 60 / ours:.1f} pages/min, tesseract {n * 60 / peer:.1f} pages/min, "
              f"ratio {peer / ours:.2f}; words found {found_ours[0]}/{found_ours[1]}, "
              f"tesseract {found_peer[0]}/{found_peer[1]}")
    print(f"ocr: one page of each, reader child {120 / total_ours:.1f} pages/min, "
          f"tesseract {120 / total_peer:.1f} pages/min, ratio {total_peer / total_ours:.2f}")
finally:
    shutil.rmtree(work)
