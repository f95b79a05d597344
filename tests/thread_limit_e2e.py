#!/usr/bin/env python3
"""The program started without a recognition thread limit sets one for itself and its children:
the OpenMP runtime of the recognition engine reads it only once, when it loads before main, and
otherwise runs every recognition job on all cores. Then one recognition job of an image file,
started through the app's own commands, runs on one thread: of the recognition workers' threads
(and the threads they start, which carry their name) only one uses the processor.

Usage: thread_limit_e2e.py <tolvenar-invoke>"""
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def scanned_page(path, width=1700, height=2200):
    """A grey page with lines of word-like black blocks: work for the layout analysis and the
    recogniser alike."""
    rnd = random.Random(7)
    white, rows = b"\xff" * width, []
    y = 0
    while y < height:
        if y < 100 or y > height - 100 or (y // 40) % 2:
            rows.append(white)
            y += 1
            continue
        line, x = bytearray(white), 100
        while x < width - 200:
            w = rnd.randint(15, 120)
            for i in range(x, x + w, 9):
                line[i:i + 6] = b"\x00" * 6
            x += w + rnd.randint(12, 30)
        for _ in range(min(24, height - y)):
            rows.append(bytes(line))
        y += 24
    raw = b"".join(b"\x00" + r for r in rows[:height])
    chunk = lambda kind, body: struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def task_times(pid):
    """tid -> (name, processor ticks) of every thread of the process."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        out[tid] = (name, int(fields[11]) + int(fields[12]))
    return out


def main():
    base = os.path.realpath(tempfile.mkdtemp(prefix="tv-threads-e2e-"))
    env = dict(os.environ, TOLVENAR_DATA_DIR=os.path.join(base, "data"), HOME=os.path.join(base, "home"),
               LANGUAGE="en", ASAN_OPTIONS="detect_leaks=0")
    env.pop("OMP_THREAD_LIMIT", None)
    # The busy rule is not what this checks: beside other programs' load it would hold the
    # recognition back for as long as they run.
    env["TOLVENAR_BUSY_PERCENT"] = "100"
    root = os.path.join(base, "root")
    os.makedirs(root)
    scanned_page(os.path.join(root, "scan.png"))
    p = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def call(name, body):
        p.stdin.write(json.dumps({"name": name, "body": body}) + "\n")
        p.stdin.flush()
        line = p.stdout.readline()
        if not line.startswith("ok "):
            fail(f"{name}: {line}")
        return json.loads(line[3:])

    try:
        found = False
        end = time.time() + 60
        while time.time() < end and not found:
            with open(f"/proc/{p.pid}/environ", "rb") as f:
                names = f.read().split(b"\0")
            # The first image is the one started; the limit shows once it has started itself again.
            found = b"OMP_THREAD_LIMIT=1" in names
            time.sleep(0.05)
        if not found:
            fail("the program runs without its thread limit")

        call("files_set_roots", {"roots": [{"id": "r", "path": root}]})
        call("files_fulltext_set", {"enabled": True})
        first, busy, done = {}, set(), False
        end = time.time() + 500
        while time.time() < end and not done:
            for tid, (name, ticks) in task_times(p.pid).items():
                if not name.startswith("tolvenar-ocr"):
                    continue
                first.setdefault(tid, ticks)
                if ticks - first[tid] >= 10:  # 0.1 s of processor time
                    busy.add(tid)
            st = call("files_fulltext_status", {})
            done = st["documents"] == 1 and st["ocrPending"] == 0 and not st["running"] and bool(first)
            time.sleep(0.05)
        if not done:
            fail(f"the recognition job did not end: {st}")
        if len(busy) != 1:
            fail(f"one recognition job used {len(busy)} busy threads of {len(first)}")
    finally:
        p.stdin.close()
        p.wait(timeout=60)
        shutil.rmtree(base, ignore_errors=True)
    print(f"thread limit ok: one recognition job on one busy thread of {len(first)} recognition threads")


if __name__ == "__main__":
    main()
