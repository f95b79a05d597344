#!/usr/bin/env python3
"""End-to-end check of the interactive application: runs the real executable under a private X
server and session bus (the caller wraps it in xvfb-run and dbus-run-session) and reads the
page's own self-checks from the console lines the shell writes to standard output in test mode.

usage: shell_e2e.py <tolvenar-projects> <source-root>
"""
import os
import queue
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

EXE, ROOT = sys.argv[1], sys.argv[2]
STEP_TIMEOUT = 25  # seconds for any one expected event; the whole test is bounded by CTest too


class App:
    def __init__(self, env, args):
        self.lines = queue.Queue()
        self.seen = []
        self.proc = subprocess.Popen([EXE, *args], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.put(line)

    def wait_for(self, pattern, what):
        """Returns the first line (from now on) that matches, or fails."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.proc.poll() is not None:
                    fail(f"{what}: the application ended with status {self.proc.returncode}")
                continue
            self.seen.append(line)
            m = rx.search(line)
            if m:
                return m
        fail(f"{what}: no line matching {pattern!r} within {STEP_TIMEOUT} s")

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


APP = None


def fail(message):
    print(f"FAIL: {message}", flush=True)
    if APP:
        print("--- application output ---\n" + "\n".join(APP.seen[-60:]), flush=True)
        APP.stop()
    sys.exit(1)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=STEP_TIMEOUT, **kw)


def main_window_viewable():
    tree = run(["xwininfo", "-root", "-tree"]).stdout
    for m in re.finditer(r"^\s*(0x[0-9a-f]+) \"Tolvenar Doraduza\"", tree, re.M):
        info = run(["xwininfo", "-id", m.group(1)]).stdout
        if "IsViewable" in info:
            return m.group(1)
    return None


def wait_until(pred, what):
    deadline = time.monotonic() + STEP_TIMEOUT
    while time.monotonic() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(0.2)
    fail(what)


def descendants(pid):
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(d), comm))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c, comm in children.get(p, []):
            out.append((c, comm))
            todo.append(c)
    return out


def start_second(env, args):
    r = subprocess.run([EXE, *args], env=env, capture_output=True, timeout=STEP_TIMEOUT)
    if r.returncode != 0:
        fail(f"second start {args} ended with {r.returncode}: {r.stdout[-500:]!r} {r.stderr[-500:]!r}")


def main():
    global APP
    tmp = tempfile.mkdtemp(prefix="tolvenar-e2e-")
    env = dict(os.environ)
    env.update({
        "TOLVENAR_DATA_DIR": os.path.join(tmp, "data"),
        "XDG_DATA_HOME": os.path.join(tmp, "xdg-data"),
        "XDG_CACHE_HOME": os.path.join(tmp, "xdg-cache"),
        "TOLVENAR_E2E": "1",
        "ASAN_OPTIONS": "detect_leaks=0",
        "GTK_A11Y": "none",
        "NO_AT_BRIDGE": "1",
    })

    # Started for the background: the page loads while the window stays hidden.
    APP = App(env, ["--background"])
    info = APP.wait_for(r"\[e2e\] info (\{.*\})", "app_info answer")
    if '"platform":"linux"' not in info.group(1) or '"sep":"/"' not in info.group(1):
        fail(f"app_info answer: {info.group(1)}")
    APP.wait_for(r"\[e2e\] crash-take null", "no crash note at start")
    APP.wait_for(r"\[e2e\] csp-violation connect-src https://blocked\.invalid", "CSP violation of a disallowed fetch")
    APP.wait_for(r"\[e2e\] acl Command plugin:window\|set_size not allowed by ACL$", "ACL refusal")
    APP.wait_for(r"\[e2e\] unknown Command no_such_command not found$", "unknown command")
    APP.wait_for(r"\[e2e\] ready", "page self-checks done")
    if main_window_viewable():
        fail("a background start showed the main window")

    log = os.path.join(env["TOLVENAR_DATA_DIR"], "app.log")
    if os.path.exists(log):
        with open(log, encoding="utf-8") as f:
            first = f.readline()
        if "[start]" not in first:
            fail(f"first line of app.log: {first!r}")
    elif os.path.isdir(os.path.join(ROOT, "src", "applog")):
        fail("app.log missing")
    else:
        print("note: the application log is not built yet; app.log not checked", flush=True)

    # A second start with --background changes nothing; one without shows the main window.
    start_second(env, ["--background"])
    time.sleep(1)
    if main_window_viewable():
        fail("a second start with --background showed the main window")
    start_second(env, ["--x"])
    wid = wait_until(main_window_viewable, "the main window was not shown after a second start")
    APP.wait_for(r"\[e2e\] visibility visible", "page visible after the hand-over")

    # The page draws its first frame after the window maps: a few tries.
    shot = os.path.join(tmp, "main.png")

    def drawn():
        r = run(["import", "-window", wid, shot])
        if r.returncode != 0:
            return False
        return int(run(["convert", shot, "-format", "%k", "info:"]).stdout.strip() or 0) >= 8

    wait_until(drawn, "the screenshot of the main window stayed blank")

    # Killing the web process: the note is kept and the reloaded page gets it.
    web = [p for p, comm in descendants(APP.proc.pid) if comm.startswith("WebKitWebProces")]
    if not web:
        fail("no web process found")
    for p in web:
        os.kill(p, signal.SIGKILL)
    APP.wait_for(r"\[e2e\] crash-take \"Fenster-Prozess \(Renderer\) beendet \(ProcessFailed 1\)\"",
                 "crash note after the page reloaded")
    APP.wait_for(r"\[e2e\] ready", "reloaded page")

    APP.stop()
    print("ok", flush=True)


if __name__ == "__main__":
    main()
