"""Drives the reader child mode of the executable and the peer tools on the same inputs."""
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
    # child's start counts towards its first page.
    n = 8
    scan = os.path.join(work, "scan.pdf")
    ours = peer = 0.0
    t = time.perf_counter()
    child = subprocess.Popen([exe, "--tolvenar-reader"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    for _ in range(n):
        child.stdin.write((json.dumps({"op": "ocrPdf", "path": scan, "page": 1}) + "\n").encode())
        child.stdin.flush()
        reply = json.loads(child.stdout.readline())
        assert reply["err"] is None, reply
        ours += time.perf_counter() - t
        t = time.perf_counter()
        subprocess.run(["tesseract", os.path.join(work, "scan.png"), "-", "-l", "deu"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        peer += time.perf_counter() - t
        t = time.perf_counter()
    child.stdin.close()
    child.wait()
    print(f"ocr: reader child {n * 60 / ours:.1f} pages/min, tesseract {n * 60 / peer:.1f} pages/min, "
          f"ratio {peer / ours:.2f}")
finally:
    shutil.rmtree(work)
