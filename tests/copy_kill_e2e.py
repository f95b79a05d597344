#!/usr/bin/env python3
"""Batches of copies and moves through tolvenar-invoke, killed with kill -9 at random moments:
files copied within a disk, files and folders copied and moved to a second file system (copy,
then removal of the source), a folder copied within the disk. Whatever name a target has holds
all of its source; a moved item is complete at one of its two places; and once the app started
again no temporary is left anywhere.

Usage: copy_kill_e2e.py <tolvenar-invoke> <scratch folder on a disk file system> [rounds]"""
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from trash_e2e import fail, scratch_parent  # noqa: E402

SIZE = 4 << 20


def digest_of(path):
    """A file's digest, or a folder's: its files' relative names and digests."""
    if os.path.isdir(path):
        return sorted((os.path.relpath(os.path.join(d, n), path), digest_of(os.path.join(d, n)))
                      for d, _, names in os.walk(path) for n in names)
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_file(path, rng):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(rng.randbytes(SIZE))


def make_tree(path, rng):
    for i in range(6):
        folder = os.path.join(path, f"d{i % 2}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"{i}.bin"), "wb") as f:
            f.write(rng.randbytes(1 << 20))


def temporaries(*folders):
    return [os.path.join(d, n) for top in folders for d, dirs, files in os.walk(top)
            for n in dirs + files if n.endswith(".tolvenar-part")]


def main():
    tool, build = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    if not os.path.isdir("/dev/shm"):
        print("skipped: no second file system")
        return
    base = os.path.realpath(tempfile.mkdtemp(prefix="tv-copy-kill-", dir=scratch_parent(build)))
    other = os.path.realpath(tempfile.mkdtemp(prefix="tv-copy-kill-", dir="/dev/shm"))
    try:
        if os.stat(base).st_dev == os.stat(other).st_dev:
            print("skipped: one file system")
            return
        disk, shm = os.path.join(base, "disk"), os.path.join(other, "shm")
        os.makedirs(disk)
        os.makedirs(shm)
        env = dict(os.environ, TOLVENAR_DATA_DIR=os.path.join(base, "data"), HOME=os.path.join(base, "home"),
                   XDG_DATA_HOME=os.path.join(base, "xdg"), LANGUAGE="en")
        roots = {"name": "files_set_roots", "body": {"roots": [{"id": "d", "path": disk}, {"id": "s", "path": shm}]}}
        rng = random.Random(80)
        src = os.path.join(disk, "src")
        copies = [os.path.join(src, f"c{i}.bin") for i in range(6)]
        for p in copies:
            make_file(p, rng)
        make_tree(os.path.join(src, "tree"), rng)
        want = {p: digest_of(p) for p in copies + [os.path.join(src, "tree")]}
        broken, whole, killed = [], 0, 0
        for k in range(rounds):
            moves = [os.path.join(disk, f"m{k}", f"m{i}.bin") for i in range(6)] + [os.path.join(disk, f"m{k}", "mtree")]
            for p in moves[:-1]:
                make_file(p, rng)
            shutil.copytree(os.path.join(src, "tree"), moves[-1])
            moved = {p: digest_of(p) for p in moves}
            ops, expect = [], {}
            for p in moves:
                to = os.path.join(shm, f"r{k}", os.path.basename(p))
                ops.append({"op": "move", "from": p, "to": to})
                expect[to] = moved[p]
            for i, p in enumerate(copies):
                for to in (os.path.join(disk, f"r{k}", f"c{i}.bin"), os.path.join(shm, f"r{k}", f"c{i}.bin")):
                    ops.append({"op": "copy", "from": p, "to": to})
                    expect[to] = want[p]
            for to in (os.path.join(disk, f"r{k}", "tree"), os.path.join(shm, f"r{k}", "tree")):
                ops.append({"op": "copy", "from": os.path.join(src, "tree"), "to": to})
                expect[to] = want[os.path.join(src, "tree")]
            rng.shuffle(ops)
            # the targets' folders first: nothing is written into a folder that is not there
            ops = [{"op": "mkdir", "path": os.path.join(r, f"r{k}")} for r in (disk, shm)] + ops
            lines = json.dumps(roots) + "\n" + json.dumps({"name": "files_apply", "body": {"ops": ops}}) + "\n"
            p = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)
            p.stdin.write(lines.encode())
            p.stdin.flush()
            # Wait for the batch to start (its first target's folder), then kill it somewhere in its work.
            t0 = time.time()
            while not any(os.path.exists(os.path.join(r, f"r{k}")) for r in (disk, shm)) and time.time() - t0 < 30:
                time.sleep(0.002)
            time.sleep(rng.uniform(0, 0.5))
            p.send_signal(signal.SIGKILL)
            if p.wait() == -signal.SIGKILL:
                killed += 1
            for to, digest in expect.items():
                if os.path.lexists(to):
                    if digest_of(to) != digest:
                        broken.append(to)
                    else:
                        whole += 1
            for m in moves:
                to = os.path.join(shm, f"r{k}", os.path.basename(m))
                at_source = os.path.lexists(m) and digest_of(m) == moved[m]
                at_target = os.path.lexists(to) and digest_of(to) == moved[m]
                if not at_source and not at_target:
                    broken.append(f"{m} (moved, complete nowhere)")
            shutil.rmtree(os.path.join(disk, f"r{k}"), ignore_errors=True)
            shutil.rmtree(os.path.join(shm, f"r{k}"), ignore_errors=True)
            shutil.rmtree(os.path.join(disk, f"m{k}"), ignore_errors=True)
        if broken:
            fail(f"{len(broken)} targets not whole under their final names in {killed} killed batches, e.g. {broken[:3]}")
        # The next start removes what the killed batches left under temporary names.
        out = subprocess.run([tool], input=json.dumps({"name": "files_trash_index"}) + "\n", capture_output=True,
                             text=True, env=env, timeout=60)
        if not out.stdout.startswith("ok "):
            fail(f"start after the kills: {out.stdout} {out.stderr}")
        left = temporaries(disk, shm)
        if left:
            fail(f"{len(left)} temporaries left after a start, e.g. {left[:3]}")
        if killed < rounds // 2 or whole == 0:
            fail(f"only {killed} of {rounds} batches killed, {whole} targets whole: the kills missed the copies")
        print(f"ok: {killed} of {rounds} batches killed mid-way, {whole} targets whole, none cut, no temporary left")
    finally:
        shutil.rmtree(base, ignore_errors=True)
        shutil.rmtree(other, ignore_errors=True)


if __name__ == "__main__":
    main()
