#!/usr/bin/env python3
"""Damaged and hostile files in a real data folder, through tolvenar-invoke:
- one byte of "state.journal" made 0xFF at several offsets, then appends and restarts: every
  append acknowledged after the damage comes back, the damaged journal is kept aside;
- the diagnostics bundle with "app.1.log" a link out of the data folder and "auth.log" a FIFO:
  it neither follows the link nor waits on the FIFO, lists both for what they are, and masks
  addresses and tokens in log lines written by hand.

Usage: damaged_files_e2e.py <tolvenar-invoke>"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def env_for(data):
    return dict(os.environ, TOLVENAR_DATA_DIR=data, HOME=os.path.dirname(data),
                XDG_DATA_DIRS=os.path.join(os.path.dirname(data), "none"), ASAN_OPTIONS="detect_leaks=0")


def run(tool, data, calls, timeout=60):
    """One process (one start of the application) with one call per line."""
    env = env_for(data)
    lines = "".join(json.dumps(c) + "\n" for c in calls)
    limit = e2e_wait.scaled(timeout)
    try:
        out = subprocess.run([tool], input=lines, capture_output=True, text=True, env=env, timeout=limit)
    except subprocess.TimeoutExpired:
        fail(f"no answer within {limit:.0f} s ({e2e_wait.describe()}) to {[c['name'] for c in calls]}")
    answers = out.stdout.splitlines()
    if out.returncode != 0 or len(answers) != len(calls):
        fail(f"exit {out.returncode}, answers {answers}: {out.stderr[-2000:]}")
    return answers


def save(seq, state):
    return {"name": "state_save", "body": {"text": json.dumps(state)}, "headers": {"x-tolvenar-seq": str(seq)}}


def append(seq):
    return {"name": "state_append", "body": {"text": json.dumps({"seq": seq, "t": f"Änderung {seq}"})}}


LOAD = [{"name": "state_load"}, {"name": "state_journal"}]


def journal_lines(answer):
    if not answer.startswith("raw "):
        fail(f"journal answer {answer}")
    text = bytes.fromhex(answer[4:]).decode("utf-8")
    return [json.loads(l) for l in text.split("\n") if l]


def journal_case(tool, base, offset_in_line2):
    data = os.path.join(base, f"j{offset_in_line2}", "data")
    os.makedirs(data)
    answers = run(tool, data, [save(0, {"s": 0})] + [append(s) for s in (1, 2, 3)])
    if answers != ["ok null"] * 4:
        fail(f"setup: {answers}")
    path = os.path.join(data, "state.journal")
    lines = open(path, "rb").read().split(b"\n")
    at = len(lines[0]) + 1 + offset_in_line2
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(b"\xff")

    # The next start: the line before the damage and the note; then appends 4 and 5.
    answers = run(tool, data, LOAD + [append(4), append(5)])
    got = journal_lines(answers[1])
    if [l.get("seq") for l in got[:-1]] != [1] or "journalBeschaedigt" not in got[-1]:
        fail(f"damage at {at}: answered {got}")
    if answers[2:] != ["ok null", "ok null"]:
        fail(f"appends after the damage: {answers[2:]}")
    aside = [n for n in os.listdir(data) if n.startswith("state.journal.unlesbar-")]
    if len(aside) != 1 or os.path.getsize(os.path.join(data, aside[0])) != sum(len(l) + 1 for l in lines[:-1]):
        fail(f"damage at {at}: set aside {aside}")

    # Damaged while the application runs: the next append is refused (it would land where it is
    # never read), the front end then saves the whole state, and the append after that comes back.
    p = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env_for(data))

    def call(c):
        p.stdin.write(json.dumps(c) + "\n")
        p.stdin.flush()
        return p.stdout.readline().rstrip("\n")

    call({"name": "set_locale", "body": {"lang": "en"}})
    if [l["seq"] for l in journal_lines([call(c) for c in LOAD][1])] != [1, 4, 5]:
        fail("the appends after the damage did not come back")
    with open(path, "r+b") as f:
        f.seek(2)
        f.write(b"\xff")
    got = [call(append(6)), call(save(6, {"s": 6})), call(append(7))]
    p.stdin.close()
    p.wait(timeout=60)
    if got != ["err The journal was damaged and has been set aside.", "ok null", "ok null"]:
        fail(f"damage while running: {got}")
    answers = run(tool, data, LOAD)
    if answers[0] != "raw " + json.dumps({"s": 6}).encode().hex() or \
            [l["seq"] for l in journal_lines(answers[1])] != [7]:
        fail(f"after the restart: {answers}")
    log = open(os.path.join(data, "app.log"), encoding="utf-8").read()
    if log.count("[zustand] Journal nicht lesbar") != 2:
        fail(f"the damage is not logged once each time:\n{log}")


def bundle_case(tool, base):
    home = os.path.join(base, "bundle")
    data = os.path.join(home, "data")
    os.makedirs(data)
    outside = os.path.join(base, "geheim.txt")
    with open(outside, "w") as f:
        f.write("GEHEIM ausserhalb des Datenordners\n")
    os.symlink(outside, os.path.join(data, "app.1.log"))
    os.mkfifo(os.path.join(data, "auth.log"))
    token = "eyJ" + "a1B2c3D4" * 6
    with open(os.path.join(data, "app.log"), "w") as f:
        f.write(f"2026-01-01 00:00:00Z info  von Hand: anna.meier@example.com Bearer {token}\n")
    answers = run(tool, data, [{"name": "app_log_bundle", "body": {"summary": "{}"}}], timeout=60)
    if not answers[0].startswith("ok "):
        fail(f"bundle: {answers[0]}")
    archive = json.loads(answers[0][3:])
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        if "app.1.log" in names or "auth.log" in names:
            fail(f"members from a link or a FIFO: {names}")
        info = z.read("info.txt").decode()
        applog = z.read("app.log").decode()
    if "  app.1.log: Verknüpfung" not in info or "  auth.log: FIFO" not in info:
        fail(f"info.txt:\n{info}")
    if "GEHEIM" in info or "example.com" in applog or token in applog or "[mail]" not in applog:
        fail(f"app.log in the bundle:\n{applog}")


def main():
    tool = sys.argv[1]
    base = tempfile.mkdtemp(prefix="tv-damaged-e2e-")
    try:
        for offset in (0, 5, 12):
            journal_case(tool, base, offset)
        bundle_case(tool, base)
        print("damaged_files_e2e: ok")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
