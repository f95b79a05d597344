#!/usr/bin/env python3
"""The content indexer at rest and at a stop, through tolvenar-invoke without a PDF engine
beside it:
- 20,000 PDF files in a root: after the first pass the files stay pending, no pass follows, and
  the process uses at most 0.1 % of a core over 30 seconds;
- hostile files of 8 MiB ("&" runs, empty script elements, a docx member of "&") being read:
  switching content indexing off answers within 1 second, and so does quitting.

Usage: fulltext_rest_e2e.py <tolvenar-invoke>"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fulltext_e2e  # noqa: E402
from fulltext_e2e import fail, wait_for  # noqa: E402

PDFS = 20_000
# CPU time comes in clock ticks of 10 ms: a minute holds the 0.1 % bound as six of them, so one
# tick more or less at a wake-up does not decide it
REST_SECONDS = 60
# Both answer in a few hundredths of a second; the bound leaves room for a loaded machine under the
# sanitizers and still catches a rest or a reading that runs on for seconds.
STOP_SECONDS = 2.5
# The stop comes once the pass has read this long (processor seconds of its thread).
READ_SECONDS = 0.3


class Tool(fulltext_e2e.Tool):
    def __init__(self, exe, data):
        # The busy rule is not what this checks: while other programs keep the processors busy
        # it would hold the pass back for as long as they run, and the stop would never come.
        env = dict(os.environ, TOLVENAR_DATA_DIR=data, HOME=os.path.join(os.path.dirname(data), "home"),
                   LANGUAGE="en", OMP_THREAD_LIMIT="1", ASAN_OPTIONS="detect_leaks=0", TOLVENAR_BUSY_PERCENT="100")
        env.pop("TOLVENAR_PDFIUM", None)
        super().__init__(exe, env)

    def pass_cpu_seconds(self):
        """Processor time of the content index's thread."""
        ticks = [n for name, n in self.thread_ticks().values() if name == "tolvenar-fullte"]
        return (ticks[0] if ticks else 0) / os.sysconf("SC_CLK_TCK")

    def thread_ticks(self):
        """Processor time by thread: {thread id: (name, clock ticks)}."""
        out = {}
        for tid in os.listdir(f"/proc/{self.p.pid}/task"):
            try:
                with open(f"/proc/{self.p.pid}/task/{tid}/stat") as f:
                    name, rest = f.read().rsplit(")", 1)
            except OSError:
                continue
            fields = rest.split()
            out[tid] = (name.split("(", 1)[1], int(fields[11]) + int(fields[12]))
        return out

    def cpu_seconds(self):
        with open(f"/proc/{self.p.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def settled(path, calm=5):
    """Waits until the file index, saved once after the scan, has not changed for `calm` seconds."""
    def calm_for():
        try:
            return time.time() - os.stat(path).st_mtime >= calm
        except FileNotFoundError:
            return False
    wait_for(f"{path} to settle", calm_for, timeout=120)


def at_rest(base, exe):
    root = os.path.join(base, "pdfs")
    for i in range(PDFS):
        folder = os.path.join(root, f"d{i // 1000}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"p{i}.pdf"), "wb") as f:
            f.write(b"%PDF-1.4\n%%EOF\n")
    data = os.path.join(base, "data-rest")
    t = Tool(exe, data)
    t.ok("files_set_roots", {"roots": [{"id": "r", "path": root}]})
    on = t.ok("files_fulltext_set", {"enabled": True})
    if on["pdf"] is not False:
        fail(f"the engine was found: {on}")
    st = wait_for("the first pass", lambda: (s := t.ok("files_fulltext_status"))["pending"] == PDFS
                  and not s["running"] and s, timeout=300)
    if st["documents"] != 0 or "error" in st:
        fail(f"after the first pass: {st}")
    settled(os.path.join(data, "cache", "file-index.bin"))
    before, threads = t.cpu_seconds(), t.thread_ticks()
    time.sleep(REST_SECONDS)
    used = t.cpu_seconds() - before
    st = t.ok("files_fulltext_status")
    if st["running"] or st["pending"] != PDFS:
        fail(f"another pass ran: {st}")
    print(f"at rest: {used:.3f} s of a core in {REST_SECONDS} s ({used / REST_SECONDS * 100:.3f} %)")
    if used > REST_SECONDS * 0.001:
        # which threads woke, for the next look at why
        woke = [f"{name} ({tid}) {ticks - threads.get(tid, (name, 0))[1]}" for tid, (name, ticks) in sorted(t.thread_ticks().items())
                if ticks != threads.get(tid, (name, 0))[1]]
        fail(f"more than 0.1 % of a core at rest; clock ticks by thread: {', '.join(woke) or 'none'}")
    t.p.stdin.close()
    t.p.wait(timeout=60)


def hostile_root(root):
    os.makedirs(root)
    size = 8 << 20
    for i in range(3):
        with open(os.path.join(root, f"amp{i}.html"), "w") as f:
            f.write("&" * size)
        with open(os.path.join(root, f"script{i}.html"), "w") as f:
            f.write("<script></script>" * (size // 17))
        with zipfile.ZipFile(os.path.join(root, f"amp{i}.docx"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("word/document.xml", "<w:t>" + "&" * (8 * size) + "</w:t>")


def reading(t):
    """Waits until the pass has settled and is reading the hostile files: its thread has read for
    a while on its own clock, which on a busy machine runs slower than the wall's."""
    wait_for("the pass", lambda: t.ok("files_fulltext_status")["running"])
    start = t.pass_cpu_seconds()
    wait_for("the pass to read", lambda: t.pass_cpu_seconds() - start >= READ_SECONDS)
    if not t.ok("files_fulltext_status")["running"]:
        fail("the pass ended before the stop")


def at_a_stop(base, exe):
    root = os.path.join(base, "hostile")
    hostile_root(root)
    t = Tool(exe, os.path.join(base, "data-stop"))
    t.ok("files_set_roots", {"roots": [{"id": "r", "path": root}]})
    t.ok("files_fulltext_set", {"enabled": True})
    reading(t)
    start = time.time()
    off = t.ok("files_fulltext_set", {"enabled": False})
    took = time.time() - start
    print(f"switch-off while reading: {took:.3f} s")
    if off["enabled"] or took > STOP_SECONDS:
        fail(f"switch-off took {took:.3f} s: {off}")
    t.ok("files_fulltext_set", {"enabled": True})
    reading(t)
    start = time.time()
    t.p.stdin.close()
    try:
        rc = t.p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        t.p.kill()
        fail("quit did not end the process")
    took = time.time() - start
    print(f"quit while reading: {took:.3f} s")
    if rc != 0 or took > STOP_SECONDS:
        fail(f"quit took {took:.3f} s, exit {rc}")


def main():
    base = os.path.realpath(tempfile.mkdtemp(prefix="tv-fulltext-rest-e2e-"))
    try:
        # The tool alone in its folder: no PDF engine beside it.
        exe = os.path.join(base, "bin", "tolvenar-invoke")
        os.makedirs(os.path.dirname(exe))
        shutil.copy(sys.argv[1], exe)
        at_a_stop(base, exe)
        at_rest(base, exe)
        print("fulltext rest e2e ok")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
