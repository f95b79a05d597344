#!/usr/bin/env python3
"""The file commands through tolvenar-invoke never reach outside their roots: paths through links
that lead out are refused (copy sources, the drag-out check), a NUL gives the invalid-path text,
window commands check their arguments before the shell, and while a second process keeps
exchanging a folder of the root with a link to an outside folder, reads, writes, new folders,
copies, moves (to and from the folder) and the trash never touch the outside folder, and the file
and content indexes (their scans, the watchers' rescans, the content pass) show no outside name
or text.

Usage: roots_escape_e2e.py <tolvenar-invoke> [seconds of the race]"""
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


class Tool:
    """One long-running tolvenar-invoke, one call at a time."""

    def __init__(self, tool, env):
        self.p = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def call(self, name, body=None, **extra):
        msg = {"name": name, **extra}
        if body is not None:
            msg["body"] = body
        self.p.stdin.write(json.dumps(msg) + "\n")
        self.p.stdin.flush()
        line = self.p.stdout.readline()
        if not line:
            fail(f"tool ended during {name}")
        return line.rstrip("\n")

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=60)


def main():
    tool = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 6.0
    base = os.path.realpath(tempfile.mkdtemp(prefix="tv-escape-e2e-"))
    try:
        root, out = os.path.join(base, "root"), os.path.join(base, "out")
        os.makedirs(os.path.join(out, "dir"))
        os.makedirs(os.path.join(root, "inner"))
        for folder in (out, os.path.join(out, "dir")):
            with open(os.path.join(folder, "secret.txt"), "w") as f:
                f.write("SECRET")
        with open(os.path.join(root, "inner", "ok.txt"), "w") as f:
            f.write("inside")
        os.symlink(out, os.path.join(root, "mid"))
        os.symlink(os.path.join(out, "dir"), os.path.join(root, "linkdir"))
        os.symlink(os.path.join(out, "secret.txt"), os.path.join(root, "ln"))
        os.symlink("inner", os.path.join(root, "near"))
        # The busy rule is not what this checks: while other programs keep the processors busy
        # it would hold the content pass inside the race back for as long as they run.
        env = dict(os.environ, TOLVENAR_DATA_DIR=os.path.join(base, "data"), HOME=os.path.join(base, "home"),
                   LANGUAGE="en", TOLVENAR_BUSY_PERCENT="100")
        t = Tool(tool, env)
        p = lambda rel: os.path.join(root, rel)
        if not t.call("files_set_roots", {"roots": [{"id": "r", "path": root}]}).startswith("ok "):
            fail("set roots")

        # Copy sources through links: out is refused, a final link is copied as a link.
        ops = [{"op": "copy", "from": p("mid/secret.txt"), "to": p("c1.txt")},
               {"op": "copy", "from": p("linkdir/"), "to": p("c2")},
               {"op": "copy", "from": p("mid/dir"), "to": p("c3")},
               {"op": "copy", "from": p("near/ok.txt"), "to": p("c4.txt")},
               {"op": "copy", "from": p("ln"), "to": p("c5")},
               {"op": "mkdir", "path": p("x\u0000y")},
               {"op": "copy", "from": p("inner/ok.txt\u0000"), "to": p("c6.txt")},
               {"op": "move", "from": p("c4.txt"), "to": p("c7\u0000.txt")},
               {"op": "trash", "id": "n", "path": p("inner\u0000/ok.txt"), "members": [], "confirmed": True},
               {"op": "restore", "id": "n", "to": p("a\u0000")}]
        answer = t.call("files_apply", {"ops": ops})
        if not answer.startswith("ok "):
            fail(f"batch: {answer}")
        results = json.loads(answer[3:])
        outside = lambda rel: {"ok": False, "error": f"{p(rel)} is outside the storage location."}
        invalid = {"ok": False, "error": "Invalid path."}
        want = [outside("mid/secret.txt"), outside("linkdir/"), outside("mid/dir")]
        if results[:3] != want or not results[3]["ok"] or not results[4]["ok"] or results[5:] != [invalid] * 5:
            fail(f"copy/NUL batch: {results}")
        if not os.path.islink(p("c5")) or any(os.path.lexists(p(n)) for n in ("c1.txt", "c2", "c3")):
            fail("copy results on disk")
        if not t.call("files_read", {"path": p("c5")}).startswith("err "):
            fail("the copied link reads outside")

        # The drag-out check and the offline switch resolve links and refuse NUL like the reads.
        cases = [("files_drag_out", {"paths": [p("inner/ok.txt"), p("mid/secret.txt")]},
                  f"err {p('mid/secret.txt')} is outside the storage location."),
                 ("files_drag_out", {"paths": [p("ln")]}, f"err {p('ln')} is outside the storage location."),
                 ("files_drag_out", {"paths": [p("inner/ok.txt\u0000")]}, "err Invalid path."),
                 ("files_drag_out", {"paths": [p("near/ok.txt")]}, "err the desktop shell is not running"),
                 ("files_set_offline", {"path": p("a\u0000b"), "keep": True}, "err Invalid path.")]
        for name, body, expected in cases:
            if (got := t.call(name, body)) != expected:
                fail(f"{name} {body}: {got}")
        # Arguments are read before the missing shell is noticed.
        for name in ("fenster_oeffnen", "fenster_unter"):
            for extra in ({"body": {}}, {"body": {"x": "1", "y": 2, "ort": 5}}, {"bodyHex": "00ff"}):
                got = t.call(name, **extra)
                if not got.startswith("err ") or "shell" in got:
                    fail(f"{name} {extra}: {got}")

        # The race: root/d is a folder or a link to the outside folder, exchanged all the time.
        os.makedirs(p("d"))
        with open(p("d/f.txt"), "w") as f:
            f.write("inside")
        with open(os.path.join(out, "f.txt"), "w") as f:  # the same name outside
            f.write("SECRET")
        os.symlink(out, p("d-link"))
        if not t.call("files_fulltext_set", {"enabled": True}).startswith("ok "):
            fail("content index on")
        before = set(os.listdir(out))
        swapper = e2e_wait.Exchanger(sys.executable, p("d"), p("d-link"))
        secret_hex = b"SECRET".hex()
        reads = writes = folders = rounds = copies = moves = 0
        outside_names = lambda rels: [r for r in rels if "secret" in r or r == "d/dir" or r.startswith("d/dir/")]
        index_calls = 0
        going = e2e_wait.race(seconds, lambda: rounds >= 20)
        while going():
            i = rounds
            rounds += 1
            # The indexes: the scan's answer, name search, content search and document text.
            got = t.call("files_scan", {"root": root})
            if got.startswith("ok ") and (leak := outside_names([e["rel"] for e in json.loads(got[3:]) or []])):
                fail(f"files_scan lists outside entries: {leak}")
            got = t.call("files_index_search", {"query": "secret"})
            if got.startswith("ok ") and json.loads(got[3:])["items"]:
                fail(f"files_index_search lists outside names: {got}")
            for query in ("secret", "dir"):
                got = t.call("files_fulltext_search", {"query": query})
                if "SECRET" in got or (got.startswith("ok ") and "secret" in got):
                    fail(f"files_fulltext_search finds outside text: {got}")
            for rel in ("d/f.txt", "d/secret.txt"):
                got = t.call("files_fulltext_text", {"rootId": "r", "rel": rel})
                if "SECRET" in got:
                    fail(f"files_fulltext_text gives outside text: {got}")
            index_calls += 1
            for name in ("f.txt", "secret.txt"):
                got = t.call("files_read", {"path": p("d/" + name)})
                if secret_hex in got:
                    fail(f"read outside: {got}")
                reads += got.startswith("raw ")
            got = t.call("files_write", bodyHex=b"w".hex(), headers={"x-tolvenar-path": p(f"d/w{i}.txt")})
            writes += got.startswith("ok ")
            got = t.call("files_mkdirp", {"path": p(f"d/m{i}")})
            folders += got.startswith("ok ")
            got = json.loads(t.call("files_apply", {"ops": [{"op": "mkdir", "path": p(f"d/b{i}")}]})[3:])
            folders += got[0]["ok"]
            # Copies and moves into the folder, and out of it into the root.
            with open(p(f"inner/mv{i}.txt"), "w") as f:
                f.write("inside")
            ops = [{"op": "copy", "from": p("inner/ok.txt"), "to": p(f"d/cp{i}.txt")},
                   {"op": "move", "from": p(f"inner/mv{i}.txt"), "to": p(f"d/mv{i}.txt")},
                   {"op": "copy", "from": p("d/secret.txt"), "to": p(f"inner/got{i}.txt")},
                   {"op": "move", "from": p("d/secret.txt"), "to": p(f"inner/took{i}.txt")},
                   {"op": "copy", "from": p("d/dir"), "to": p(f"inner/gotdir{i}")},
                   {"op": "trash", "id": f"t{i}", "path": p("d/secret.txt"), "members": [], "confirmed": True}]
            got = json.loads(t.call("files_apply", {"ops": ops})[3:])
            copies += got[0]["ok"]
            moves += got[1]["ok"]
        exchanges = swapper.stop()
        stolen = [n for n in os.listdir(p("inner")) if n.startswith(("got", "took"))]
        got = t.call("files_scan", {"root": root})
        if not got.startswith("ok ") or outside_names([e["rel"] for e in json.loads(got[3:]) or []]):
            fail(f"files_scan after the race: {got}")
        t.close()
        after = set(os.listdir(out))
        leaked, gone = sorted(after - before), sorted(before - after)
        if leaked or gone:
            fail(f"outside in {rounds} rounds: made {leaked}, moved away {gone}")
        if stolen:
            fail(f"outside files copied or moved in: {stolen}")
        if os.listdir(os.path.join(out, "dir")) != ["secret.txt"]:
            fail(f"outside folder changed: {os.listdir(os.path.join(out, 'dir'))}")
        if rounds < 20 or min(reads, writes, folders, copies, moves) == 0:
            fail(f"too little done inside: {rounds} rounds, {reads} reads, {writes} writes, {folders} folders, "
                 f"{copies} copies, {moves} moves")
        print(f"ok: {rounds} rounds, {exchanges} exchanges, inside {reads} reads, {writes} writes, "
              f"{folders} folders, {copies} copies, {moves} moves, {index_calls} rounds of index "
              f"commands, nothing outside")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
