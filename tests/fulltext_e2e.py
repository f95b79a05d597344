#!/usr/bin/env python3
"""The content index through tolvenar-invoke: switching, one real indexing pass over generated
PDF, Word, Excel, mail and text files (the PDF engine beside the tool, the reader child being the
tool itself), searches with their edge cases, document text, and later edits seen by the next pass.

Usage: fulltext_e2e.py <tolvenar-invoke> <folder of the PDF engine library>"""
import email.message
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import docx
import openpyxl
from reportlab.pdfgen import canvas


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


class Tool:
    def __init__(self, exe, env):
        self.p = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def call(self, name, body=None):
        line = {"name": name, "body": body if body is not None else {}}
        self.p.stdin.write(json.dumps(line) + "\n")
        self.p.stdin.flush()
        answer = self.p.stdout.readline().rstrip("\n")
        if not answer:
            fail(f"no answer to {name}")
        return answer

    def ok(self, name, body=None):
        a = self.call(name, body)
        if not a.startswith("ok "):
            fail(f"{name} {body}: {a}")
        return json.loads(a[3:])

    def close(self):
        self.p.stdin.close()
        if self.p.wait(timeout=60) != 0:
            fail(f"tool exited {self.p.returncode}")


def pdf(path, pages):
    c = canvas.Canvas(path)
    for text in pages:
        y = 800
        for line in text.split("\n"):
            c.drawString(72, y, line)
            y -= 14
        c.showPage()
    c.save()


def make_root(root, other):
    os.makedirs(root)
    os.makedirs(other)
    # plan.pdf's pages hold too little text and go to text recognition; the others' pages do not.
    pdf(os.path.join(root, "plan.pdf"), ["Plan für den Kickoff", "Planung der Baustelle"])
    pdf(os.path.join(root, "seiten.pdf"), [f"Seite {n} von drei Seiten" for n in ("eins", "zwei", "drei")])
    pdf(os.path.join(root, "lang.pdf"), [f"Fenster Nummer {i} im Obergeschoss" for i in range(1, 31)])
    pdf(os.path.join(root, "dach.pdf"), [f"Ziegel Lage {i} auf dem Dachstuhl" for i in range(1, 101)])
    d = docx.Document()
    d.add_paragraph("Angebot für die Fassade")
    d.save(os.path.join(root, "brief.docx"))
    wb = openpyxl.Workbook()
    wb.active.title = "Kosten"
    wb.active["A1"] = "Gerüstmiete 3.5 Wochen"
    wb.save(os.path.join(root, "tabelle.xlsx"))
    m = email.message.EmailMessage()
    m["Subject"] = "Termin"
    m["From"] = "bau@example.org"
    m["To"] = "team@example.org"
    m.set_content("Besprechung am Montag auf der Baustelle")
    with open(os.path.join(root, "mail.eml"), "w") as f:
        f.write(m.as_string())
    with open(os.path.join(root, "notiz.txt"), "w") as f:
        f.write("Zement 3x5 Paletten\n")
    os.makedirs(os.path.join(root, "viele"))
    for i in range(520):
        with open(os.path.join(root, "viele", f"z{i}.txt"), "w") as f:
            f.write(f"Ziegel {i}\n")
    with open(os.path.join(other, "anderer.txt"), "w") as f:
        f.write("Fassade aus Holz\n")


def wait_for(what, check, timeout=540):
    end = time.time() + timeout
    while time.time() < end:
        got = check()
        if got:
            return got
        time.sleep(0.2)
    fail(f"timed out waiting for {what}")


def main():
    tool_src, engine_dir = sys.argv[1], sys.argv[2]
    base = os.path.realpath(tempfile.mkdtemp(prefix="tv-fulltext-e2e-"))
    try:
        # The tool beside the PDF engine, as the application lies beside it.
        exe = os.path.join(base, "bin", "tolvenar-invoke")
        os.makedirs(os.path.dirname(exe))
        shutil.copy(tool_src, exe)
        os.symlink(os.path.join(engine_dir, "libpdfium.so"), os.path.join(base, "bin", "libpdfium.so"))
        root, other = os.path.join(base, "root"), os.path.join(base, "other")
        make_root(root, other)
        data = os.path.join(base, "data")
        # The busy rule is not what this checks: beside other programs' load it would hold the
        # pass back for as long as they run.
        env = dict(os.environ, TOLVENAR_DATA_DIR=data, HOME=os.path.join(base, "home"), LANGUAGE="en",
                   OMP_THREAD_LIMIT="1", ASAN_OPTIONS="detect_leaks=0", TOLVENAR_BUSY_PERCENT="100")
        env.pop("TOLVENAR_PDFIUM", None)
        folder = os.path.join(data, "cache", "fulltext")
        t = Tool(exe, env)

        off = t.ok("files_fulltext_set", {"enabled": False})
        expected = {"enabled": False, "documents": 0, "pending": 0, "ocrPending": 0, "running": False,
                    "bytes": 0, "pdf": off.get("pdf")}
        if list(off.items()) != list(expected.items()) or not isinstance(off["pdf"], bool):
            fail(f"switch off: {off}")
        if not os.path.isfile(os.path.join(folder, "aus")) or os.path.exists(os.path.join(folder, "index")):
            fail("switch off left the wrong files")
        if t.ok("files_fulltext_search", {"query": "plan"}) != {"hits": [], "total": 0, "capped": False, "micros": 0}:
            fail("search while off")
        if t.ok("files_fulltext_text", {"rootId": "r", "rel": "plan.pdf"}) != []:
            fail("text while off")

        t.ok("files_set_roots", {"roots": [{"id": "r", "path": root}, {"id": "o", "path": other}]})
        on = t.ok("files_fulltext_set", {"enabled": True})
        if not on["enabled"] or os.path.exists(os.path.join(folder, "aus")):
            fail(f"switch on: {on}")
        files = 8 + 520 + 1
        def first_pass():
            s = t.ok("files_fulltext_status")
            if "error" in s:
                fail(f"the pass failed: {s}")
            # recognition may be cut short by a wake-up and end in a later pass: the checks below
            # need the index at rest
            done = s["ocrPending"] == 0 or "ocrMissing" in s
            return s if s["documents"] == files and not s["running"] and done else None

        st = wait_for("the first pass and its text recognition", first_pass)
        if "error" in st or st["bytes"] == 0 or not st["pdf"]:
            fail(f"status after the pass: {st}")

        def search(query, **kw):
            return t.ok("files_fulltext_search", dict({"query": query}, **kw))

        def names(r):
            return sorted(h["name"] for h in r["hits"])

        for word, name, unit in [("kickoff", "plan.pdf", "page"), ("fassade", "brief.docx", "none"),
                                 ("gerüstmiete", "tabelle.xlsx", "sheet"), ("besprechung", "mail.eml", "none"),
                                 ("zement", "notiz.txt", "none")]:
            r = search(word, roots=["r"])
            if [h["name"] for h in r["hits"]] != [name] or r["hits"][0]["unit"] != unit or not r["hits"][0]["spots"]:
                fail(f"{word}: {r}")
            matched = [p for s in r["hits"][0]["spots"] for p in s["parts"][1::2]]
            if not matched or any(m.lower() != word for m in matched):
                fail(f"{word} spots: {r['hits'][0]['spots']}")
        pl = search("pl")
        spots = pl["hits"][0]["spots"] if pl["hits"] else []
        read = [s["page"] for s in spots if s.get("ocr")]
        if names(pl) != ["plan.pdf"] or [s["page"] for s in spots if not s.get("ocr")] != [1, 2] or not set(read) <= {1, 2} \
                or ("ocrMissing" not in st and not read):
            fail(f"pl: {pl}")
        if names(search("3.5")) != ["tabelle.xlsx"]:
            fail(f"3.5: {search('3.5')}")
        a, b = search("Plan plan"), search("plan")
        for r in (a, b):
            r.pop("micros")
        if a != b:
            fail(f"Plan plan {a} vs plan {b}")
        fen = search("fenster")["hits"][0]
        if [s["page"] for s in fen["spots"]] != [1, 2, 3, 4] or fen["more"] != 26:
            fail(f"fenster: {fen}")
        z = search("ziegel", limit=1000)
        if len(z["hits"]) != 500 or not z["capped"] or z["total"] < 500:
            fail(f"ziegel 1000: {len(z['hits'])} {z['total']} {z['capped']}")
        z0 = search("ziegel", limit=0)
        if z0["hits"] or z0["total"] != z["total"] or not z0["capped"]:
            fail(f"ziegel 0: {z0}")
        if len(search("ziegel")["hits"]) != 50:
            fail("default limit")
        neg = t.call("files_fulltext_search", {"query": "ziegel", "limit": -5})
        if not neg.startswith("err ") or "limit" not in neg:
            fail(f"limit -5: {neg}")
        if names(search("fassade")) != ["anderer.txt", "brief.docx"] or names(search("fassade", roots=None)) != [
                "anderer.txt", "brief.docx"] or names(search("fassade", roots=["o"])) != ["anderer.txt"]:
            fail("roots")
        if search("x" * 1000) != {"hits": [], "total": 0, "capped": False, "micros": 0}:
            fail("a word beyond the longest term")

        pages = t.ok("files_fulltext_text", {"rootId": "r", "rel": "seiten.pdf"})
        if [(p.get("page"), p.get("ocr", False), p["text"].strip()) for p in pages] != [
                (1, False, "Seite eins von drei Seiten"), (2, False, "Seite zwei von drei Seiten"),
                (3, False, "Seite drei von drei Seiten")]:
            fail(f"text: {pages}")
        if t.ok("files_fulltext_text", {"rootId": "nope", "rel": "seiten.pdf"}) != []:
            fail("unknown root")

        # Edits reach the index through the watchers and the next pass.
        with open(os.path.join(root, "notiz.txt"), "w") as f:
            f.write("Kalk statt Zement und noch mehr\n")
        os.rename(os.path.join(root, "brief.docx"), os.path.join(root, "angebot.docx"))
        os.remove(os.path.join(root, "mail.eml"))
        def edited():
            seen = (names(search("kalk")), names(search("fassade", roots=["r"])), names(search("besprechung")))
            last[0] = (seen, t.ok("files_fulltext_status"))
            return seen == (["notiz.txt"], ["angebot.docx"], [])

        last = [None]
        end = time.time() + 240
        while not edited():
            if time.time() > end:
                fail(f"timed out waiting for the edits: {last[0]}")
            time.sleep(0.2)

        off = t.ok("files_fulltext_set", {"enabled": False})
        if off["documents"] != 0 or os.path.exists(os.path.join(folder, "index")):
            fail(f"final switch off: {off}")
        t.close()
        print("fulltext e2e ok")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
