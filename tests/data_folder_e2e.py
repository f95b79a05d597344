#!/usr/bin/env python3
"""One data folder, one process, through tolvenar-invoke:
- a second process on a folder that one holds is refused at once, says which host and process
  hold it, and writes nothing there; every change the first acknowledged is there at the next
  start, also after the first was killed;
- a process that ends while the file index still scans a large place ends cleanly under the
  sanitizers (the scan threads stop before the statics they use go).

Usage: data_folder_e2e.py <tolvenar-invoke>"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def env_for(data, **extra):
    env = dict(os.environ, TOLVENAR_DATA_DIR=data, HOME=os.path.dirname(data), LANGUAGE="en", LC_ALL="",
               LANG="en_US.UTF-8", XDG_DATA_DIRS=os.path.join(os.path.dirname(data), "none"),
               ASAN_OPTIONS="detect_leaks=0:abort_on_error=1")
    env.update(extra)
    return env


class Tool:
    """A running tolvenar-invoke, one call at a time."""

    def __init__(self, exe, data):
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env_for(data))

    def call(self, name, body=None, headers=None):
        c = {"name": name, "body": body if body is not None else {}}
        if headers:
            c["headers"] = headers
        self.proc.stdin.write(json.dumps(c) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            fail(f"{name}: no answer ({self.proc.stderr.read()[-2000:]})")
        return line.rstrip("\n")

    def end(self):
        self.proc.stdin.close()
        rc = self.proc.wait(timeout=e2e_wait.scaled(60))
        err = self.proc.stderr.read()
        return rc, err


def append(tool, n):
    answer = tool.call("state_append", {"text": json.dumps({"seq": n})})
    if answer != "ok null":
        fail(f"append {n}: {answer}")


def seqs_at_start(exe, data):
    t = Tool(exe, data)
    t.call("state_load")
    journal = t.call("state_journal")
    rc, err = t.end()
    if rc != 0 or not journal.startswith("raw "):
        fail(f"reading back: exit {rc}, {journal[:200]} {err[-1000:]}")
    text = bytes.fromhex(journal[4:]).decode("utf-8")
    return [json.loads(l)["seq"] for l in text.split("\n") if l and "seq" in json.loads(l)]


def listing(folder):
    out = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            p = os.path.join(base, name)
            st = os.lstat(p)
            out[os.path.relpath(p, folder)] = (st.st_size, st.st_mtime_ns)
    return out


def second_process_is_refused(exe, base):
    data = os.path.join(base, "two", "data")
    os.makedirs(data)
    first = Tool(exe, data)
    if first.call("state_save", {"text": json.dumps({"s": 0})}, {"x-tolvenar-seq": "0"}) != "ok null":
        fail("first save")
    for n in range(1, 51):
        append(first, n)
    before = listing(data)
    for lang, words in (("en", "already in use by process"), ("de", "wird schon benutzt: von Prozess")):
        env = env_for(data, LANGUAGE=lang)
        second = subprocess.run([exe], input='{"name":"state_load","body":{}}\n{"name":"state_append","body":{"text":"{}"}}\n',
                                capture_output=True, text=True, env=env, timeout=e2e_wait.scaled(60))
        said = second.stderr
        holder = f"{first.proc.pid} {'on' if lang == 'en' else 'auf'} {socket.gethostname()}"
        if second.returncode == 0 or second.stdout or words not in said or holder not in said:
            fail(f"second process ({lang}): exit {second.returncode}, out {second.stdout[:200]!r}, err {said[-600:]!r}")
    if listing(data) != before:
        fail(f"the refused process changed the data folder: {sorted(set(listing(data).items()) ^ set(before.items()))[:6]}")
    for n in range(51, 101):
        append(first, n)
    rc, err = first.end()
    if rc != 0:
        fail(f"first process: exit {rc} {err[-1000:]}")
    got = seqs_at_start(exe, data)
    if sorted(got) != list(range(1, 101)):
        fail(f"after the first ended: {len(got)} of 100 changes, missing {sorted(set(range(1, 101)) - set(got))[:10]}")

    # A holder killed: its lock goes with it, and the next start sees all it acknowledged.
    killed = Tool(exe, data)
    for n in range(101, 121):
        append(killed, n)
    killed.proc.send_signal(signal.SIGKILL)
    killed.proc.wait()
    got = seqs_at_start(exe, data)
    if sorted(got) != list(range(1, 121)):
        fail(f"after a kill: missing {sorted(set(range(1, 121)) - set(got))[:10]}")
    print("second process refused, 120 of 120 acknowledged changes kept")


def exit_during_scan(exe, base):
    root = os.path.join(base, "scan", "root")
    for i in range(300):
        d = os.path.join(root, f"Ordner {i:03d}", "innen")
        os.makedirs(d)
        for k in range(10):
            open(os.path.join(d, f"f{k}.txt"), "w").close()
    data = os.path.join(base, "scan", "data")
    ends = 0
    for _ in range(6):
        t = Tool(exe, data)
        answer = t.call("files_set_roots", {"roots": [{"id": "r", "path": root}]})
        if not answer.startswith("ok"):
            fail(f"files_set_roots: {answer}")
        rc, err = t.end()
        if rc != 0 or "Sanitizer" in err or "runtime error" in err:
            fail(f"ending during a scan: exit {rc}\n{err[-3000:]}")
        ends += 1
        # the next start reads the index file the last one left, which must not be cut
    print(f"{ends} ends during a scan, all clean")


def main():
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tv-folder-") as base:
        second_process_is_refused(exe, base)
        exit_during_scan(exe, base)
    print("ok")


if __name__ == "__main__":
    main()
