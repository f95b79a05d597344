#!/usr/bin/env python3
"""End-to-end check of the interactive application: runs the real executable under a private X
server and session bus (the caller wraps it in xvfb-run and dbus-run-session) and reads the
page's own self-checks from the console lines the shell writes to standard output in test mode.

usage: shell_e2e.py <tolvenar-projects> <source-root>
"""
import ctypes
import ctypes.util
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
T0 = time.monotonic()


def stage(name):
    print(f"{time.monotonic() - T0:6.1f}s {name}", flush=True)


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


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def ask_window_to_close(wid):
    """What a window manager's close button does: WM_DELETE_WINDOW to the window."""
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(None)
    if not dpy:
        fail("cannot open the display")
    ev = XClientMessage()
    ev.type = 33  # ClientMessage
    ev.window = int(wid, 16)
    ev.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.format = 32
    ev.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.data[1] = 0  # CurrentTime
    x.XSendEvent(dpy, ev.window, 0, 0, ctypes.byref(ev))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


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
    stage("start for the background")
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

    stage("second starts")
    # A second start with --background changes nothing; one without shows the main window.
    start_second(env, ["--background"])
    time.sleep(1)
    if main_window_viewable():
        fail("a second start with --background showed the main window")
    start_second(env, ["--x"])
    wid = wait_until(main_window_viewable, "the main window was not shown after a second start")
    APP.wait_for(r"\[e2e\] visibility visible", "page visible after the hand-over")

    stage("screenshot")
    # The page draws its first frame after the window maps: a few tries.
    shot = os.path.join(tmp, "main.png")

    def drawn():
        r = run(["import", "-window", wid, shot])
        if r.returncode != 0:
            return False
        return int(run(["convert", shot, "-format", "%k", "info:"]).stdout.strip() or 0) >= 8

    wait_until(drawn, "the screenshot of the main window stayed blank")

    stage("web process killed")
    # Killing the web process: the note is kept and the reloaded page gets it.
    web = [p for p, comm in descendants(APP.proc.pid) if comm.startswith("WebKitWebProces")]
    if not web:
        fail("no web process found")
    for p in web:
        os.kill(p, signal.SIGKILL)
    APP.wait_for(r"\[e2e\] crash-take \"Fenster-Prozess \(Renderer\) beendet \(ProcessFailed 1\)\"",
                 "crash note after the page reloaded")
    APP.wait_for(r"\[e2e\] ready", "reloaded page")

    stage("close with a stopped page")
    # A page that cannot answer the close request does not keep the window: with its web process
    # stopped, the window closes after the time-out and the application ends normally.
    web = [p for p, comm in descendants(APP.proc.pid) if comm.startswith("WebKitWebProces")]
    for p in web:
        os.kill(p, signal.SIGSTOP)
    ask_window_to_close(wid)
    try:
        status = APP.proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        fail("the window of a page that does not answer stayed open")
    finally:
        for p in web:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
    if status != 0:
        fail(f"the application ended with status {status} after its main window closed")

    APP.stop()
    frame_screens()
    stage("done")
    print("ok", flush=True)


# --- top-level screens of the front end ----------------------------------------------------------
def screen_env(extra):
    tmp = tempfile.mkdtemp(prefix="tolvenar-e2e-screen-")
    env = dict(os.environ)
    env.update({
        "TOLVENAR_DATA_DIR": os.path.join(tmp, "data"),
        "XDG_DATA_HOME": os.path.join(tmp, "xdg-data"),
        "XDG_CACHE_HOME": os.path.join(tmp, "xdg-cache"),
        "XDG_RUNTIME_DIR": os.path.join(tmp, "run"),
        "TOLVENAR_E2E": "1",
        "ASAN_OPTIONS": "detect_leaks=0",
        "GTK_A11Y": "none",
        "NO_AT_BRIDGE": "1",
    })
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    env.update(extra)
    return env, tmp


def non_blank_shot(wid, path, what):
    def drawn():
        r = run(["import", "-window", wid, path])
        if r.returncode != 0:
            return False
        return int(run(["convert", path, "-format", "%k", "info:"]).stdout.strip() or 0) >= 8
    wait_until(drawn, f"the screenshot of {what} stayed blank")


def frame_screens():
    """One non-blank screenshot per top-level screen: the workspace in German and in English,
    the test fault and the screen after a crash of the web process."""
    global APP
    cases = [
        ("workspace in German", {"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""}, r"screen workspace de$", False),
        ("workspace in English", {"LANGUAGE": "en_GB", "LANG": "en_GB.UTF-8", "LC_ALL": ""}, r"screen workspace en$", False),
        ("test fault", {"TOLVENAR_TEST_FAULT": "1"}, r"screen fault wurzel$", False),
        ("crash", {}, r"screen workspace (de|en)$", True),
    ]
    for what, extra, screen, crash in cases:
        stage(f"screen: {what}")
        env, tmp = screen_env(extra)
        APP = App(env, [])
        APP.wait_for(r"\[e2e\] " + screen, what)
        wid = wait_until(main_window_viewable, f"{what}: the main window was not shown")
        if crash:
            for p, comm in descendants(APP.proc.pid):
                if comm.startswith("WebKitWebProces"):
                    os.kill(p, signal.SIGKILL)
            APP.wait_for(r"\[e2e\] screen fault webview$", "fault screen after the crash")
        non_blank_shot(wid, os.path.join(tmp, "screen.png"), what)
        APP.stop()
        APP = None


if __name__ == "__main__":
    main()
