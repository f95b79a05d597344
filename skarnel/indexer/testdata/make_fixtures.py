#!/usr/bin/env python3
"""Rebuilds the damaged indexes of this folder with skarnel-cli.

    make_fixtures.py <skarnel-cli> [<skarnel-cli without the checks>]

Each fixture is a small index made by the tool and then damaged the way a bad disk, a killed writer
or a hand edit would. Segment ids are random, so a rebuild gives other bytes; the byte to damage is
found by trying. The second tool, one built before the merge checked its inputs, confirms that a
damaged postings file used to merge "successfully" while dropping documents.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = [
    {"name": "body", "type": "text", "options": {
        "indexing": {"record": "position", "fieldnorms": True, "tokenizer": "default"},
        "stored": True, "fast": False}},
    {"name": "grp", "type": "text", "options": {
        "indexing": {"record": "basic", "fieldnorms": False, "tokenizer": "raw"},
        "stored": True, "fast": False}},
    {"name": "t", "type": "text", "options": {"stored": False, "fast": True}},
]


def run(cli, *args, stdin=""):
    p = subprocess.run([cli, *args], input=stdin.encode(), capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def doc(i, grp):
    words = " ".join(f"w{(i * j) % 7}" for j in range(1 + i % 3))
    return json.dumps({"body": f"haus {words}", "grp": grp, "t": f"t{i:03}"})


def build(cli, folder, segments):
    """segments: list of (count, group of doc) per segment, committed one after the other."""
    shutil.rmtree(folder, ignore_errors=True)
    schema = os.path.join(tempfile.mkdtemp(), "schema.json")
    with open(schema, "w") as f:
        json.dump(SCHEMA, f)
    n = 0
    for count, grp in segments:
        lines = "".join(doc(n + i, grp(n + i)) + "\n" for i in range(count))
        n += count
        rc, _, err = run(cli, "index", folder, "--schema", schema, stdin=lines)
        assert rc == 0, err


def segment_ids(cli, folder):
    rc, out, err = run(cli, "segments", folder)
    assert rc == 0, err
    return [json.loads(l)["id"] for l in out.splitlines()]


def count(cli, folder, field, text):
    q = json.dumps({"term": {"field": field, "text": text}})
    rc, out, err = run(cli, "search", folder, q, "--count")
    return int(out) if rc == 0 else None


def flip_until(folder, path, accept):
    """Flips one bit after another in `path` (inside `folder`) until `accept(copy)` holds for a
    copy of the folder; leaves that bit flipped in `folder`; the offset and bit."""
    data = open(os.path.join(folder, path), "rb").read()
    work = tempfile.mkdtemp()
    for offset in range(len(data) - 24):  # not the footer
        for bit in (0, 3, 6):
            shutil.rmtree(work)
            shutil.copytree(folder, work)
            damaged = bytearray(data)
            damaged[offset] ^= 1 << bit
            open(os.path.join(work, path), "wb").write(damaged)
            if accept(work):
                open(os.path.join(folder, path), "wb").write(damaged)
                return offset, bit
    raise SystemExit(f"no bit of {path} gives the damage wanted")


def damaged_fast(cli):
    folder = os.path.join(HERE, "damaged_fast")
    build(cli, folder, [(40, lambda i: "g1"), (40, lambda i: "g2")])
    first = segment_ids(cli, folder)[0]

    def accept(work):
        rc, _, err = run(cli, "merge", work)
        return rc == 1 and "dictionary keys are not increasing" in err and f"{first}.fast" in err

    return flip_until(folder, f"{first}.fast", accept)


def damaged_postings_with_deletes(cli, old_cli):
    folder = os.path.join(HERE, "damaged_postings_with_deletes")
    build(cli, folder, [(160, lambda i: "g0" if i < 130 else "g1"), (40, lambda i: "g2")])
    rc, _, err = run(cli, "delete", folder, "--term", "grp:g0")
    assert rc == 0, err
    first = segment_ids(cli, folder)[0]
    live = count(cli, folder, "body", "haus")

    def accept(work):
        # The unchecked merge answers success and loses documents; the checked one refuses.
        keep = tempfile.mkdtemp()
        shutil.rmtree(keep)
        shutil.copytree(work, keep)
        rc, _, _ = run(old_cli, "merge", keep)
        lost = rc == 0 and count(old_cli, keep, "body", "haus") != live
        shutil.rmtree(keep)
        if not lost:
            return False
        rc, _, err = run(cli, "merge", work)
        return rc == 1 and f"{first}.idx" in err

    return flip_until(folder, f"{first}.idx", accept)


def edited_meta(cli, name, edit):
    folder = os.path.join(HERE, name)
    build(cli, folder, [(30, lambda i: "g0" if i < 3 else "g1"), (20, lambda i: "g2")])
    rc, _, err = run(cli, "delete", folder, "--term", "grp:g0")
    assert rc == 0, err
    path = os.path.join(folder, "meta.json")
    meta = json.load(open(path))
    edit(meta)
    open(path, "w").write(json.dumps(meta, indent=2) + "\n")


def all_deleted(meta):
    s = next(s for s in meta["segments"] if s["deletes"])
    s["deletes"]["num_deleted_docs"] = s["max_doc"]


def leftover_delete_file(cli):
    """A writer killed after writing its delete file and before renaming meta.json over the old
    one: the delete file is listed in .managed.json, meta.json is the old one, and the cut-short
    meta.json write is left as a temporary file."""
    folder = os.path.join(HERE, "leftover_delete_file")
    build(cli, folder, [(30, lambda i: "g0" if i < 3 else "g1")])
    old_meta = open(os.path.join(folder, "meta.json"), "rb").read()
    rc, _, err = run(cli, "delete", folder, "--term", "grp:g0")
    assert rc == 0, err
    new_meta = open(os.path.join(folder, "meta.json"), "rb").read()
    open(os.path.join(folder, "meta.json"), "wb").write(old_meta)
    open(os.path.join(folder, ".tmpK1lled"), "wb").write(new_meta[: len(new_meta) // 2])


def main():
    cli = sys.argv[1]
    old_cli = sys.argv[2] if len(sys.argv) > 2 else None
    print("damaged_fast: offset, bit", damaged_fast(cli))
    if old_cli:
        print("damaged_postings_with_deletes: offset, bit", damaged_postings_with_deletes(cli, old_cli))
    edited_meta(cli, "segment_listed_twice", lambda m: m["segments"].append(m["segments"][0]))
    edited_meta(cli, "deleted_count_above_delete_file", all_deleted)
    leftover_delete_file(cli)
    for name in os.listdir(HERE):
        lock = os.path.join(HERE, name, ".skarnel-writer.lock")
        if os.path.exists(lock):
            os.remove(lock)
        meta_lock = os.path.join(HERE, name, ".skarnel-meta.lock")
        if os.path.exists(meta_lock):
            os.remove(meta_lock)


if __name__ == "__main__":
    main()
