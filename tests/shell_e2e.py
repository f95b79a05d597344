#!/usr/bin/env python3
"""End-to-end check of the interactive application: runs the real executable under a private X
server and session bus (the caller wraps it in xvfb-run and dbus-run-session) and reads the
page's own self-checks from the console lines the shell writes to standard output in test mode.

usage: shell_e2e.py <tolvenar-projects> <source-root> [<shell_harness>]
"""
import atexit
import contextlib
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402

EXE, ROOT = sys.argv[1], sys.argv[2]
HARNESS = sys.argv[3] if len(sys.argv) > 3 else None
STEP_TIMEOUT = 25  # seconds for any one expected event on a quiet machine (scaled by the slowdown)
LIMIT = e2e_wait.scaled(STEP_TIMEOUT)  # for one call of a tool


def webkit_suppressed(env):
    """`env` with the sanitizer told about the web engine's own objects (ubsan_webkit.supp): the
    engine frees them through the shared-pointer code of the sanitized executable, and without
    the suppression the application ends on its idle clean-up a few seconds after start."""
    options = env.get("UBSAN_OPTIONS", "")
    if "suppressions=" in options:
        return env
    supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ubsan_webkit.supp")
    return {**env, "UBSAN_OPTIONS": ":".join(filter(None, [options, "suppressions=" + supp]))}


class App:
    def __init__(self, env, args, exe=None):
        # the exec's moment, against which the page's marks are timed
        self.started = time.monotonic()
        self.proc = subprocess.Popen([exe or EXE, *args], env=webkit_suppressed(env), stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.out = e2e_wait.Output(self.proc)
        self.lines, self.seen = self.out.lines, self.out.seen
        self.data = env.get("TOLVENAR_DATA_DIR")
        self.reported = False
        STARTED.append(self)

    def wait_for(self, pattern, what, seconds=STEP_TIMEOUT):
        """Returns the first line (from now on) that matches, or fails."""
        return self.out.wait_for(pattern, what, seconds, lambda m: fail(m, self))

    def drain(self, seconds):
        """Reads lines for `seconds`; returns them."""
        return self.out.drain(seconds)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=e2e_wait.scaled(10))
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


APP = None
# every start of a case, so a failure reports each one, also where the case did not set APP
STARTED = []
T0 = time.monotonic()
# Each start's own folders go once the run has passed; a failed run keeps them for its reader.
TEMPS = []
FAILED = False


def temp_dir(prefix):
    path = tempfile.mkdtemp(prefix=prefix)
    TEMPS.append(path)
    return path


@atexit.register
def _remove_temps():
    if not FAILED:
        for path in TEMPS:
            shutil.rmtree(path, ignore_errors=True)


def stage(name):
    print(f"{time.monotonic() - T0:6.1f}s {name}", flush=True)


stage(e2e_wait.describe())


def report(app, keep_log=40):
    """Everything `app` wrote (also after the line a failed wait stopped at) and the last lines of
    its data folder's log, once."""
    if app.reported:
        return
    app.reported = True
    running = app.proc.poll() is None
    app.stop()
    status = "stopped by the test" if running else f"had ended with status {app.proc.returncode}"
    print(f"--- application output, pid {app.proc.pid} ({status}) ---\n" + "\n".join(app.out.recent()), flush=True)
    log = os.path.join(app.data, "app.log") if app.data else None
    if log and os.path.exists(log):
        with open(log, encoding="utf-8", errors="replace") as f:
            tail = f.read().splitlines()[-keep_log:]
        print(f"--- last lines of {log} ---\n" + "\n".join(tail), flush=True)


def fail(message, app=None):
    global FAILED
    FAILED = True
    print(f"FAIL: {message}", flush=True)
    # the app whose wait failed first, then every other start of the case still running
    for a in [app, APP, *STARTED]:
        if a and (a is app or a is APP or a.proc.poll() is None):
            report(a)
    sys.exit(1)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=LIMIT, **kw)


def windows_titled(title):
    tree = run(["xwininfo", "-root", "-tree"]).stdout
    return re.findall(r"^\s*(0x[0-9a-f]+) \"" + re.escape(title) + r"\"", tree, re.M)


def viewable(wid):
    return "IsViewable" in run(["xwininfo", "-id", wid]).stdout


def main_window_viewable():
    for wid in windows_titled("Tolvenar Doraduza"):
        if viewable(wid):
            return wid
    return None


def wait_until(pred, what, timeout=LIMIT):
    return e2e_wait.until(pred, what, timeout, fail)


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


def move_resize(wid, x, y, w, h):
    """What a window manager does when the user drags an edge: the X window changes."""
    xl = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    xl.XOpenDisplay.restype = ctypes.c_void_p
    xl.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xl.XMoveResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint]
    xl.XFlush.argtypes = [ctypes.c_void_p]
    xl.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xl.XOpenDisplay(None)
    if not dpy:
        fail("cannot open the display")
    xl.XMoveResizeWindow(dpy, int(wid, 16), x, y, w, h)
    xl.XFlush(dpy)
    xl.XCloseDisplay(dpy)


def web_processes(pid):
    return [p for p, comm in descendants(pid) if comm.startswith("WebKitWebProces")]


def kill_web_processes(pid):
    web = web_processes(pid)
    if not web:
        fail("no web process found")
    for p in web:
        os.kill(p, signal.SIGKILL)


# ---- the shell's own promises, with the harness's pages ------------------------------------

def harness_checks(tmp, env):
    global APP
    stage("harness: windows made at start and at run time")
    APP = h = App(env, [os.path.join(tmp, "harness")], exe=HARNESS)
    want = {
        r"^\[h\] one ready \?name=one&opens=": "window one loaded",
        r"^\[h\] two ready \?name=two": "window two loaded",
        r"^\[h\] three ready \?name=three&close=hide5 #/frag/x$": "the run-time window with its query and fragment",
        r"^\[h\] one open-failed a window with the label `three` already exists$": "a taken label refused",
        r"^\[h\] two event tolvenar://focus true$": "focus gained to two's page",
        r"^\[h\] two hook focus$": "two's focus hook",
        r"^\[h\] two img-probe error$": "an <img> at the IPC endpoint",
    }
    deadline = time.monotonic() + LIMIT
    while want and time.monotonic() < deadline:
        h.drain(0.2)
        want = {p: w for p, w in want.items() if not any(re.search(p, l) for l in h.seen)}
    if want:
        fail(", ".join(want.values()) + ": not reported")
    routed = [l for l in h.seen if "img-probe" in l and "routed" in l]
    if routed:
        fail(f"an <img> reached the commands: {routed}")
    one, two, three = (wait_until(lambda t=t: windows_titled(t), f"no X window {t}")[0]
                       for t in ("one", "two", "three"))
    h.drain(1.0)

    stage("harness: window events reach their own page")
    mark = len(h.seen)
    move_resize(one, 130, 140, 520, 360)
    h.wait_for(r"^\[h\] one event tolvenar://resized \{\"height\":\d+,\"width\":\d+\}$", "resized to one")
    h.wait_for(r"^\[h\] one event tolvenar://moved \{\"x\":\d+,\"y\":\d+\}$", "moved to one")
    h.drain(1.0)
    strays = [l for l in h.seen[mark:] if re.match(r"^\[h\] (two|three) event tolvenar://(resized|moved)", l)]
    if strays:
        fail(f"window events of one reached other pages: {strays}")

    stage("harness: a late answer to close keeps the window hidden")
    ask_window_to_close(three)
    h.wait_for(r"^\[h\] three close-requested$", "close request to three")
    h.wait_for(r"^\[h\] three hid$", "three answered hide after 5 s")
    h.drain(1.0)
    if not windows_titled("three") or viewable(three):
        fail("the window that answered hide is gone or still shown")

    stage("harness: close with ended web processes")
    kill_web_processes(h.proc.pid)
    h.drain(1.5)
    ask_window_to_close(one)
    h.wait_for(r"^\[h\] one hook destroyed$", "one destroyed at once")
    h.drain(1.0)
    if h.proc.poll() is not None:
        fail(f"the shell ended with status {h.proc.returncode} after closing one of two ended pages")
    if not windows_titled("two"):
        fail("window two went with one")
    h.stop()
    APP = None


# ---- the application's page through its adapter -----------------------------------------

def check_shell_probes(clock):
    APP.wait_for(r"\[e2e\] state-roundtrip ok$", "state_save and state_load through the adapter")
    APP.wait_for(r"\[e2e\] journal-roundtrip ok$", "state_append and state_journal through the adapter")
    APP.wait_for(r"\[e2e\] answer-types application/octet-stream application/json$", "the answers' types")
    # a large body given up by the page goes through the worker that sends it: a command's refusal
    # comes back as the command's error (not sent again from the page), and a download of 70 MB
    # arrives whole (removed again), no task of the page over 50 ms of processor time meanwhile:
    # what the page's thread ran within a gap of a 10 ms timer (`clock`, the kernel's account).
    APP.wait_for(r"\[e2e\] large-refused (Dateiname fehlt\.|File name missing\.)$", "a large body the command refuses")
    m = APP.wait_for(r"\[e2e\] large-download(?:-failed)? (.*)$", "a large download handed over")
    size, gap, gaps, path = (m.group(1).split(" ", 3) + ["", "", ""])[:4]
    path = json.loads(path) if path.startswith('"') else ""
    if not path or not os.path.isfile(path) or os.path.getsize(path) != int(size):
        fail(f"the large download did not arrive whole: {m.group(0)}")
    os.remove(path)
    if any("large bodies are sent from the page again" in line for line in APP.seen):
        fail("the worker that sends large bodies was given up; the page sent them itself")
    longest, estimate = clock.longest_ms(json.loads(gaps))
    bound = e2e_wait.cpu_bound(50)
    print(f"large download of {int(size) >> 20} MB: longest gap between beats {gap} ms, longest task "
          f"{longest:.0f} ms of processor time (estimate {estimate:.0f} ms, bound {bound:.0f} ms)", flush=True)
    if longest > bound:
        fail(f"a task held the page {longest:.0f} ms of processor time during the large download (bound {bound:.0f} ms here)")
    APP.wait_for(r"\[e2e\] ipc-img refused$", "an <img> at the IPC endpoint")
    APP.wait_for(r'\[e2e\] ipc-get 403 "IPC refused for origin [^"]+"$', "a GET of the IPC endpoint")
    APP.wait_for(r"\[e2e\] ping-arrivals 1$", "an event after unlisten, with a reload before")


def check_icon(wid):
    icon = run(["xprop", "-id", wid, "_NET_WM_ICON"]).stdout
    if "Icon (32 x 32)" not in icon:
        fail(f"the main window carries no 32 x 32 icon: {icon[:200]!r}")


def check_opener(opened):
    """The link click went to the system's opener, the SharePoint frame did not."""
    def link_opened():
        return os.path.exists(opened) and "https://example.org/e2e-link" in open(opened).read()
    wait_until(link_opened, "the link click was not handed to the opener")
    text = open(opened).read()
    if "sharepoint" in text:
        fail(f"a frame was handed to the opener: {text!r}")


def check_storage(tmp, env):
    """With TOLVENAR_DATA_DIR the web view keeps its storage in the data folder, nothing in HOME."""
    data = env["TOLVENAR_DATA_DIR"]
    if not os.path.isdir(os.path.join(data, "webview")):
        fail("no web view storage in the data folder")
    left = [os.path.join(d, f) for d, _, fs in os.walk(env["HOME"]) for f in fs]
    if left:
        fail(f"files under HOME: {left[:10]}")
    # Only the installation id stays in the application-data folder, whatever the data folder.
    for base, allowed in ((env["XDG_DATA_HOME"], {"device-id"}), (env["XDG_CACHE_HOME"], set())):
        for name in ("app.tolvenar.doraduza", "tolvenar-projects"):
            d = os.path.join(base, name)
            extra = set(os.listdir(d)) - allowed if os.path.isdir(d) else set()
            if extra or (os.path.exists(d) and not os.path.isdir(d)):
                fail(f"{d} written in a run with TOLVENAR_DATA_DIR: {sorted(extra)}")


def start_second(env, args):
    t0 = time.monotonic()
    r = subprocess.run([EXE, *args], env=webkit_suppressed(env), capture_output=True, timeout=LIMIT)
    stage(f"second start {args}: exec to exit {time.monotonic() - t0:.2f} s")
    if r.returncode != 0:
        fail(f"second start {args} ended with {r.returncode}: {r.stdout[-500:]!r} {r.stderr[-500:]!r}")


def main():
    global APP
    # TOLVENAR_E2E_ONLY=view_screens,files_screen runs just those steps (while working on a screen).
    only = os.environ.get("TOLVENAR_E2E_ONLY")
    if only:
        for name in only.split(","):
            globals()[name]()
        print("ok", flush=True)
        return
    tmp = temp_dir("tolvenar-e2e-")
    env = dict(os.environ)
    # The system's opener records what it is handed.
    bindir = os.path.join(tmp, "bin")
    os.makedirs(bindir)
    opened = os.path.join(tmp, "opened.txt")
    with open(os.path.join(bindir, "xdg-open"), "w") as f:
        f.write(f"#!/bin/sh\necho \"$1\" >> '{opened}'\n")
    os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
    # The desktop's default handler of web addresses is that recorder.
    apps = os.path.join(tmp, "xdg-data", "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "e2e-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=E2E opener\nNoDisplay=true\n"
                f"Exec={os.path.join(bindir, 'xdg-open')} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(apps, "mimeinfo.cache"), "w") as f:
        f.write("[MIME Cache]\nx-scheme-handler/http=e2e-opener.desktop;\n"
                "x-scheme-handler/https=e2e-opener.desktop;\n")
    config = os.path.join(tmp, "xdg-config")
    os.makedirs(config)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=e2e-opener.desktop\n"
                "x-scheme-handler/https=e2e-opener.desktop\n")
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    downloads = os.path.join(tmp, "downloads")
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
    env.update({
        "HOME": home,
        "PATH": bindir + os.pathsep + env.get("PATH", ""),
        "TOLVENAR_DATA_DIR": os.path.join(tmp, "data"),
        "XDG_DATA_HOME": os.path.join(tmp, "xdg-data"),
        "XDG_CACHE_HOME": os.path.join(tmp, "xdg-cache"),
        "XDG_CONFIG_HOME": config,
        "TOLVENAR_E2E": "1",
        "ASAN_OPTIONS": "detect_leaks=0",
        "GTK_A11Y": "none",
        "NO_AT_BRIDGE": "1",
    })

    # Started for the background: the page loads while the window stays hidden.
    stage("start for the background")
    APP = App(env, ["--background"])
    # the page's thread as the kernel accounts it, from the start, the reloaded page's too
    clock = e2e_wait.ThreadClock(lambda: web_processes(APP.proc.pid))
    info = APP.wait_for(r"\[e2e\] info (\{.*\})", "app_info answer")
    if ('"platform":"linux"' not in info.group(1) or '"sep":"/"' not in info.group(1)
            or '"version":"0.1.21"' not in info.group(1)):
        fail(f"app_info answer: {info.group(1)}")
    APP.wait_for(r"\[e2e\] crash-take null", "no crash note at start")
    APP.wait_for(r"\[e2e\] csp-violation connect-src https://blocked\.invalid", "CSP violation of a disallowed fetch")
    APP.wait_for(r"\[e2e\] acl Command plugin:window\|set_size not allowed by ACL$", "ACL refusal")
    APP.wait_for(r"\[e2e\] unknown Command no_such_command not found$", "unknown command")
    check_shell_probes(clock)
    APP.wait_for(r"\[e2e\] ready", "page self-checks done")
    if main_window_viewable():
        fail("a background start showed the main window")

    log = os.path.join(env["TOLVENAR_DATA_DIR"], "app.log")
    if os.path.exists(log):
        with open(log, encoding="utf-8") as f:
            first = f.readline()
        if "[start]" not in first or "Tolvenar Doraduza 0.1.21 " not in first:
            fail(f"first line of app.log: {first!r}")
    elif os.path.isdir(os.path.join(ROOT, "src", "applog")):
        fail("app.log missing")
    else:
        print("note: the application log is not built yet; app.log not checked", flush=True)

    stage("second starts")
    # A second start with --background changes nothing; one without shows the main window.
    start_second(env, ["--background"])
    # The hand-over comes before the display is opened: a start without one hands over as well.
    start_second({k: v for k, v in env.items() if k != "DISPLAY"}, ["--background"])
    time.sleep(e2e_wait.scaled(1))  # what is not shown cannot be waited for: time to show it wrongly
    if main_window_viewable():
        fail("a second start with --background showed the main window")
    start_second(env, ["--x"])
    wid = wait_until(main_window_viewable, "the main window was not shown after a second start")
    APP.wait_for(r"\[e2e\] visibility visible", "page visible after the hand-over")

    stage("screenshot")
    # The page draws its first frame after the window maps: a few tries.
    shot = os.path.join(tmp, "main.png")

    non_blank_shot(wid, shot, "the main window")
    check_icon(wid)
    check_opener(opened)

    stage("web process killed")
    # Killing the web process: the note is kept and the reloaded page gets it.
    web = web_processes(APP.proc.pid)
    if not web:
        fail("no web process found")
    for p in web:
        # it paints with the processor: through a software GL it kept some 150 MB more
        with open(f"/proc/{p}/environ", "rb") as f:
            if b"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1" not in f.read().split(b"\0"):
                fail("the web process was started without the setting to paint with the processor")
        os.kill(p, signal.SIGKILL)
    APP.wait_for(r"\[e2e\] crash-take \"Fenster-Prozess \(Renderer\) beendet \(ProcessFailed 1\)\"",
                 "crash note after the page reloaded")
    check_shell_probes(clock)
    clock.stop()
    APP.wait_for(r"\[e2e\] ready", "reloaded page")

    stage("close")
    # The page answers the close request (no handler of its own: the window goes) and the
    # application ends normally.
    ask_window_to_close(wid)
    try:
        status = APP.proc.wait(timeout=e2e_wait.scaled(15))
    except subprocess.TimeoutExpired:
        fail("the main window did not close")
    if status != 0:
        fail(f"the application ended with status {status} after its main window closed")
    check_storage(tmp, env)

    if HARNESS:
        harness_checks(tmp, env)

    if APP:
        APP.stop()
    frame_screens()
    signin_screens()
    files_screen()
    preview_screens()
    views_screens()
    # view_screens() runs as a test of its own (shell_screens)
    api_contract()
    stage("done")
    print("ok", flush=True)


# --- top-level screens of the front end ----------------------------------------------------------
def screen_env(extra):
    tmp = temp_dir("tolvenar-e2e-screen-")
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
    # no animations, so two captures of a settled page agree (the tour's clips show their stills)
    env["XDG_CONFIG_HOME"] = os.path.join(tmp, "xdg-config")
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "gtk-3.0"))
    with open(os.path.join(env["XDG_CONFIG_HOME"], "gtk-3.0", "settings.ini"), "w", encoding="utf-8") as f:
        f.write("[Settings]\ngtk-enable-animations=0\n")
    env.update(extra)
    return env, tmp


def captured(wid, path):
    """Whether a capture of the window reached `path`: a loaded X server can stall one, which is
    given up."""
    try:
        r = subprocess.run(["import", "-window", wid, path], capture_output=True, text=True, timeout=e2e_wait.scaled(8))
    except subprocess.TimeoutExpired:
        return False
    return r.returncode == 0


def non_blank(path):
    return int(run(["convert", path, "-format", "%k", "info:"]).stdout.strip() or 0) >= 8


def grabbed(wid):
    """The window's pixels as a PPM image, or None when a loaded X server stalled the capture."""
    try:
        r = subprocess.run(["import", "-window", wid, "ppm:-"], capture_output=True, timeout=e2e_wait.scaled(8))
    except subprocess.TimeoutExpired:
        return None
    return r.stdout if r.returncode == 0 and r.stdout.startswith(b"P6") else None


def ppm_non_blank(data):
    """Whether a PPM image has 8 colours or more, as `non_blank` counts them; most images show 8
    among a sample of their pixels, so the whole image is read only for the nearly blank ones."""
    head = re.match(rb"P6\s+\d+\s+\d+\s+\d+\s", data)
    pixels = memoryview(data)[head.end():] if head else memoryview(b"")
    for stride in (3 * 97, 3):
        colours = set()
        for i in range(0, len(pixels) - 2, stride):
            colours.add(bytes(pixels[i:i + 3]))
            if len(colours) >= 8:
                return True
    return False


def non_blank_shot(wid, path, what):
    """A capture of the window with 8 colours or more, written to `path` as PNG unless it is None
    (only the check: the encoding and a second decode are most of a capture's processor time)."""
    def shot():
        data = grabbed(wid)
        if data is None or not ppm_non_blank(data):
            return False
        return path is None or subprocess.run(["convert", "ppm:-", path], input=data, capture_output=True).returncode == 0
    wait_until(shot, f"the screenshot of {what} stayed blank")


def screen_taken(app, wid, name, index):
    """Tells the page's screen tour that the test has the screenshot of its screen `index`, by a key
    the tour alone takes (one of two, from screen to screen in turn, so that a late one never
    releases the next screen): the tour moves on once it has it."""
    run(["xdotool", "key", "--window", wid, ("Pause", "Cancel")[index % 2]])
    m = app.wait_for(r"\[e2e\] screen-left " + re.escape(name) + r" (\w+)$", f"{name}: the tour's release of the screen")
    if m.group(1) != "acknowledged":
        fail(f"screen {name}: the tour moved on before the test had its screenshot")


def settled(what):
    """Waits until the self-checks are done: while they run the window may still show an older frame."""
    if not any(re.search(r"\[e2e\] ready$", l) for l in APP.seen):
        APP.wait_for(r"\[e2e\] ready$", f"{what}: self-checks done")


def tool_beside_app():
    for base, _dirs, names in os.walk(os.path.dirname(os.path.abspath(EXE))):
        if "tolvenar-invoke" in names:
            return os.path.join(base, "tolvenar-invoke")
    fail("no tolvenar-invoke beside the application")


def kept_for(env, account):
    """Whether a backup of `account`'s workspace lies in the data folder (as `state_kept` finds
    it; read from the files, since the running app holds the folder)."""
    backups = os.path.join(env["TOLVENAR_DATA_DIR"], "backups")
    for name in sorted(os.listdir(backups)) if os.path.isdir(backups) else []:
        folder = os.path.join(backups, name)
        try:
            with open(os.path.join(folder, "konto.txt"), encoding="utf-8") as f:
                if name.startswith("vorher-") and f.read().strip() == account.strip() and os.path.isfile(os.path.join(folder, "state.json")):
                    return True
        except OSError:
            pass
    return False


def tool_call(env, name, body=None, body_hex=None):
    request = {"name": name, "body": body or {}} if body_hex is None else {"name": name, "bodyHex": body_hex, "headers": {}}
    r = subprocess.run([tool_beside_app()], env=env, input=json.dumps(request) + "\n", capture_output=True, text=True, timeout=LIMIT)
    line = r.stdout.split("\n")[0]
    if not line.startswith("ok"):
        fail(f"{name}: {line} {r.stderr}")
    return json.loads(line[3:]) if line.startswith("ok ") else None


LISTS = ["people", "doraduza", "buckets", "tasks", "fileRoots", "files", "mailboxes", "mailFolders", "mails", "channels", "chat", "events", "work", "activities", "contacts", "notebooks", "sections", "pages", "templates", "sync"]


def full_state(extra):
    """A state the page starts from: someone signed in to a local workspace, and `extra`."""
    state = {"version": 3, "me": "u-local", "signedIn": True, "conversations": {}, "timerMemory": None,
             "company": {"id": "co", "name": "Mein Unternehmen", "domain": "", "sharedMailboxId": "", "teamName": ""}}
    state.update({name: [] for name in LISTS})
    state["people"] = [{"id": "u-local", "name": "Anna Berg", "initials": "AB", "email": "", "title": ""}]
    state.update(extra)
    return state


def seed_state(env, extra, mode="local"):
    """Saves `full_state(extra)` for the page's next start, one for its screens: the page's
    self-checks, which only the first start reads, are left out (`e2eScreen`)."""
    state = full_state(extra)
    # a chain of first screens runs none of them already, and its first-run steps read the state
    if "e2eNext" not in extra:
        state["e2eScreen"] = True
    body = {"format": 1, "mode": mode, "state": state}
    tool_call(env, "state_save", body_hex=json.dumps(body).encode("utf-8").hex())


def first_run(step, done=False, tips=None, preset=None):
    at = "2026-01-01T00:00:00.000Z"
    run = {"path": "local", "step": step, "startedAt": at, "doneAt": at if done else None, "skipped": [],
           "tour": {"seen": [], "skippedAt": at}, "tips": tips or {"seen": [], "off": True}, "presetId": preset}
    return {"personalSetup": {"u-local": {"firstRun": run, **({"completedAt": at} if done else {})}},
            **({"setup": {"completedAt": at}} if done else {})}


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
        seed_state(env, first_run("summary", done=True))
        APP = App(env, [])
        APP.wait_for(r"\[e2e\] " + screen, what)
        wid = wait_until(main_window_viewable, f"{what}: the main window was not shown")
        if crash:
            for p, comm in descendants(APP.proc.pid):
                if comm.startswith("WebKitWebProces"):
                    os.kill(p, signal.SIGKILL)
            APP.wait_for(r"\[e2e\] screen fault webview$", "fault screen after the crash")
        else:
            settled(what)
        non_blank_shot(wid, os.path.join(os.environ.get("TOLVENAR_SHOTS", tmp), f"{what.replace(' ', '-')}.png"), what)
        APP.stop()
        APP = None


def steady_shot(wid, path, what):
    """A non-blank screenshot that three captures 0.7 s apart agree on: under load the window can
    still show the frame before the reported screen for a while."""
    seen = []

    def steady():
        if captured(wid, path):
            with open(path, "rb") as f:
                seen.append(f.read())
            # the three agree, so the last one's colours stand for all
            if len(seen) >= 3 and seen[-1] == seen[-2] == seen[-3] and non_blank(path):
                return True
        time.sleep(0.7)
        return False
    wait_until(steady, f"the screenshot of {what} did not settle", 2 * STEP_TIMEOUT)


def signin_screens():
    """The welcome and the choice in German and English, the local wizard, the about dialog's
    licences and a tip, each a non-blank screenshot (kept in TOLVENAR_SHOTS when set)."""
    global APP
    de = {"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""}
    en = {"LANGUAGE": "en_GB", "LANG": "en_GB.UTF-8", "LC_ALL": ""}
    signed_out = {"signedIn": False, "me": "", "people": []}
    cases = [
        ("welcome-de", de, None, r"screen welcome de$"),
        ("welcome-en", en, None, r"screen welcome en$"),
        ("choice-de", de, {**signed_out, "e2eScreen": "choice"}, r"screen choice de$"),
        ("choice-en", en, {**signed_out, "e2eScreen": "choice"}, r"screen choice en$"),
        ("consent-de", de, {**signed_out, "e2eScreen": "consent"}, r"screen consent de$"),
        ("consent-en", en, {**signed_out, "e2eScreen": "consent"}, r"screen consent en$"),
        ("connect-de", de, {**signed_out, "e2eScreen": "connect"}, r"screen connect de$"),
        ("connect-en", en, {**signed_out, "e2eScreen": "connect"}, r"screen connect en$"),
        ("connecting-de", de, {**signed_out, "e2eScreen": "connecting"}, r"screen connecting de$"),
        ("connecting-en", en, {**signed_out, "e2eScreen": "connecting"}, r"screen connecting en$"),
        ("wizard-de", de, first_run("role"), r"screen wizard role de$"),
        ("wizard-modules-de", de, first_run("modules"), r"screen wizard modules de$"),
        ("wizard-preset-de", de, first_run("preset", preset="oebvi"), r"screen wizard preset de$"),
        ("licences-de", de, {**first_run("summary", done=True), "e2eScreen": "licences"}, r"screen licences de$"),
        ("tip-de", de, first_run("summary", done=True, tips={"seen": []}), r"screen tip intakeCount de$"),
        ("wizard-en", en, first_run("role"), r"screen wizard role en$"),
        ("wizard-modules-en", en, first_run("modules"), r"screen wizard modules en$"),
        ("wizard-preset-en", en, first_run("preset", preset="oebvi"), r"screen wizard preset en$"),
        ("about-de", de, {**first_run("summary", done=True), "e2eScreen": "about"}, r"screen about de$"),
        ("about-en", en, {**first_run("summary", done=True), "e2eScreen": "about"}, r"screen about en$"),
        ("licences-en", en, {**first_run("summary", done=True), "e2eScreen": "licences"}, r"screen licences en$"),
        ("tip-en", en, first_run("summary", done=True, tips={"seen": []}), r"screen tip intakeCount en$"),
    ]
    # TOLVENAR_SCREEN_LIST=connecting-de,… takes just those
    picked = [n for n in os.environ.get("TOLVENAR_SCREEN_LIST", "").split(",") if n]
    cases = [c for c in cases if not picked or c[0] in picked]

    def seeded(lang, state):
        if lang is en:
            # the local start names the company in the language it starts in
            state = {"company": {"id": "co", "name": "My company", "domain": "", "sharedMailboxId": "", "teamName": ""}, **state}
        return {"mode": "demo" if state.get("signedIn") is False else "local", "extra": state}

    # One start per language shows its seeded screens one after another (the page loads the next
    # state on a key of the test mode); a screen without a saved state has a start of its own.
    runs = []
    for lang in (de, en):
        runs += [[c] for c in cases if c[1] is lang and c[2] is None]
        chain = [c for c in cases if c[1] is lang and c[2] is not None]
        if chain:
            runs.append(chain)
    for chain in runs:
        lang = chain[0][1]
        env, tmp = screen_env(lang)
        env["HOME"] = tmp
        if chain[0][2] is not None:
            first, *rest = [seeded(lang, state) for _name, _lang, state, _screen in chain]
            rest = [{"mode": r["mode"], "state": full_state(r["extra"])} for r in rest]
            seed_state(env, {**first["extra"], "e2eNext": rest}, mode=first["mode"])
        APP = App(env, [])
        wid = None
        for index, (name, _lang, _state, screen) in enumerate(chain):
            stage(f"screen: {name}")
            if index:
                run(["xdotool", "key", "--window", wid, "ctrl+alt+shift+F6"])
            APP.wait_for(r"\[e2e\] " + screen, name)
            wid = wid or wait_until(main_window_viewable, f"{name}: the main window was not shown")
            if len(chain) == 1:
                settled(name)
            shot = os.path.join(os.environ.get("TOLVENAR_SHOTS", tmp), f"{name}.png")
            if name.startswith("connecting"):
                # its spinner turns: no two captures agree; one after the page came to rest
                time.sleep(2)
                non_blank_shot(wid, shot, name)
            else:
                steady_shot(wid, shot, name)
            print(f"screenshot {shot}", flush=True)
        APP.stop()
        APP = None


def ring_shows(focus):
    """Whether a reported focus has a ring a person sees: an outline of 2 px or more whose colour
    stands 3:1 against the background behind the control."""
    m = re.match(r"(\w+) ([\d.]+)px (.*)$", focus["outline"])
    if not m or m.group(1) == "none" or float(m.group(2)) < 2:
        return False

    def lum(text):
        r, g, b = (float(v) / 255 for v in re.findall(r"[\d.]+", text or "rgb(255,255,255)")[:3])
        f = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in (r, g, b)]
        return 0.2126 * f[0] + 0.7152 * f[1] + 0.0722 * f[2]
    a, b = sorted([lum(m.group(3)), lum(focus["behind"])], reverse=True)
    return (a + 0.05) / (b + 0.05) >= 3


def keys_walk(app, wid, key, presses):
    """The focus reports after each press of `key` in the real window."""
    seen = []
    for _ in range(presses):
        run(["xdotool", "key", "--window", wid, key])
        seen.append(json.loads(app.wait_for(r"\[e2e\] focus (\{.*\})$", f"focus after {key}").group(1)))
    return seen


def wizard_keys():
    """The first-run wizard's first step by keys alone in the real window, English at 1024x640 and
    German at 1600x1000: the keyboard starts in the step, Tab goes round the wizard's controls with
    a visible ring and never to the workspace behind, Enter on the primary button moves on."""
    global APP
    cases = [
        ("en", {"LANGUAGE": "en_GB", "LANG": "en_GB.UTF-8", "LC_ALL": ""}, (1024, 640), ("Later", "Next")),
        ("de", {"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""}, (1600, 1000), ("Später", "Weiter")),
    ]
    for lang, extra, (w, h), (later, nxt) in cases:
        stage(f"wizard by keys: {lang} {w}x{h}")
        env, tmp = screen_env(extra)
        env["HOME"] = tmp
        # the local start names the company in the language it starts in
        company = {"id": "co", "name": "My company" if lang == "en" else "Mein Unternehmen", "domain": "", "sharedMailboxId": "", "teamName": ""}
        seed_state(env, {**first_run("role"), "company": company})
        APP = App(env, [])
        APP.wait_for(r"\[e2e\] screen wizard role " + lang + "$", "the wizard's first step")
        wid = wait_until(main_window_viewable, "the main window was not shown")
        move_resize(wid, 0, 0, w, h)
        start = json.loads(APP.wait_for(r"\[e2e\] focus (\{.*\})$", "the keyboard in the wizard").group(1))
        if start["modal"] == "-":
            fail(f"the wizard opened without the keyboard in it: {start}")
        walk = keys_walk(APP, wid, "Tab", 8) + keys_walk(APP, wid, "shift+Tab", 3)
        bad = [f for f in walk if f["modal"] == "-" or not ring_shows(f)]
        if bad:
            fail(f"{lang}: a key took the focus out of the wizard or showed no ring: {bad}")
        for name in (later, nxt):
            if not any(f["name"] == name for f in walk):
                fail(f"{lang}: Tab never reached {name}: {[f['name'] for f in walk]}")
        at = walk[-1]
        for _ in range(12):
            if at["name"] == nxt:
                break
            at = keys_walk(APP, wid, "Tab", 1)[0]
        steady_shot(wid, os.path.join(os.environ.get("TOLVENAR_SHOTS", tmp), f"wizard-keys-{lang}.png"), f"{nxt} focused")
        run(["xdotool", "key", "--window", wid, "Return"])
        APP.wait_for(r"\[e2e\] screen wizard preset " + lang + "$", f"Enter on {nxt} moves on")
        APP.stop()
        APP = None


def invoke_tool():
    for base, _dirs, names in os.walk(os.path.dirname(os.path.abspath(EXE))):
        if "tolvenar-invoke" in names:
            return os.path.join(base, "tolvenar-invoke")
    fail("no tolvenar-invoke beside the application")


def files_screen():
    """The files tab of the company area in German, on a folder with a few files."""
    global APP
    stage("screen: files view in German")
    env, tmp = screen_env({"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""})
    env["HOME"] = tmp
    company = os.path.join(tmp, "OneDrive", "Firma")
    for sub in ("Eingang", "Ausgang", "Pläne"):
        os.makedirs(os.path.join(company, sub))
    for name, text in (("Angebot 26-014.txt", "Angebot"), ("Messpunkte.csv", "Punkt;Rechts;Hoch;Höhe\n1;2;3;4\n"), ("Notizen.md", "# Notizen\n")):
        with open(os.path.join(company, name), "w", encoding="utf-8") as f:
            f.write(text)
    # an image the preview pane shows through the shell's thumbnail
    run(["convert", "-size", "480x320", "gradient:#e8a33d-#5b8bd9", os.path.join(company, "Lageplan.png")])
    tool = invoke_tool()
    info = subprocess.run([tool], env=env, input='{"name":"app_info","body":{}}\n', capture_output=True, text=True, timeout=LIMIT)
    device = json.loads(info.stdout.split("\n")[0][3:])["deviceId"]
    roots = [{"id": "company", "kind": "company", "label": "Firma", "localPaths": {device: company}}]
    files = [{"id": "f-lageplan", "rootId": "company", "parentId": None, "name": "Lageplan.png", "kind": "file"}]
    seed_state(env, {**first_run("summary", done=True), "fileRoots": roots, "files": files, "e2eRoute": "#/company/files?item=f-lageplan"})
    APP = App(env, [])
    APP.wait_for(r"\[e2e\] screen route #/company/files\?item=f-lageplan de$", "files view")
    wid = wait_until(main_window_viewable, "files view: the main window was not shown")
    settled("files view")
    shot = os.path.join(os.environ.get("TOLVENAR_SHOTS", tmp), "files-de.png")
    non_blank_shot(wid, shot, "files view")
    print(f"screenshot {shot}", flush=True)
    APP.stop()
    APP = None


PREVIEW_FILES = """
import os, sys
sys.path.insert(0, os.path.join(sys.argv[2], "frontend", "e2e"))
from long_docx import long_docx
from openpyxl import Workbook
from openpyxl.styles import Font
out = sys.argv[1]
long_docx(os.path.join(out, "Protokoll.docx"), (f"Messung {i} ohne Befund." for i in range(1, 300_001)))
wb = Workbook()
for i in range(1, 101):
    wb.active.cell(row=i, column=1, value=f"Zeile {i}")
    wb.active.cell(row=i, column=16384).font = Font(bold=True)
wb.save(os.path.join(out, "Breit.xlsx"))
from big_files import big_plan, long_book
long_book(os.path.join(out, "Lang.xlsx"), 100_000)
big_plan(os.path.join(out, "Plan.dxf"), 100_000)
"""


def web_process_mb(pid):
    """The resident memory of the application's web processes, in MB."""
    total = 0
    for p, comm in descendants(pid):
        if comm.startswith("WebKitWebProces"):
            try:
                with open(f"/proc/{p}/status") as f:
                    total += next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            except (OSError, StopIteration):
                pass
    return total // 1024


def preview_screens():
    """The files view's preview pane in German on a Word document of 300,000 short paragraphs, on
    one of a 20,000-row table, a sheet formatted out to its last column, a sheet of 100,000 rows and
    a plan of 100,000 lines (drawn in the page's worker): shown without the web process giving up,
    the table's first rows with its web process under 1 GB."""
    global APP
    env, tmp = screen_env({"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""})
    env["HOME"] = tmp
    company = os.path.join(tmp, "OneDrive", "Firma")
    os.makedirs(company)
    # Debian's python-docx and openpyxl write them (the system's Python has them)
    made = run(["/usr/bin/python3", "-c", PREVIEW_FILES, company, ROOT])
    if made.returncode != 0:
        fail(f"the preview files were not written: {made.stderr}")
    # LibreOffice's Word document of one 20,000-row table (it lays the table out for a minute or more)
    office = temp_dir("tolvenar-office-")
    made = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "frontend", "e2e", "office_fixtures.py"), office, "tabelle-lo.docx"],
                          capture_output=True, text=True, timeout=900)
    if made.returncode != 0:
        fail(f"LibreOffice's table was not written: {made.stderr}")
    shutil.copy(os.path.join(office, "tabelle-lo.docx"), os.path.join(company, "Tabelle.docx"))
    device = tool_call(env, "app_info")["deviceId"]
    roots = [{"id": "company", "kind": "company", "label": "Firma", "localPaths": {device: company}}]
    for name, item in (("Protokoll.docx", "f-doc"), ("Tabelle.docx", "f-table"), ("Breit.xlsx", "f-sheet"), ("Lang.xlsx", "f-long"), ("Plan.dxf", "f-plan")):
        stage(f"screen: preview of {name}")
        files = [{"id": item, "rootId": "company", "parentId": None, "name": name, "kind": "file"}]
        route = f"#/company/files?item={item}"
        seed_state(env, {**first_run("summary", done=True), "fileRoots": roots, "files": files, "e2eRoute": route})
        APP = App(env, [])
        APP.wait_for(r"\[e2e\] screen route " + re.escape(route) + " de$", f"files view on {name}")
        wid = wait_until(main_window_viewable, f"{name}: the main window was not shown")
        settled(name)
        shot = os.path.join(os.environ.get("TOLVENAR_SHOTS", tmp), f"preview-{name.split('.')[0].lower()}-de.png")
        steady_shot(wid, shot, f"the preview of {name}")
        crashed = [l for l in APP.seen if re.search(r"ProcessFailed|Renderer\) beendet|screen fault", l)]
        if crashed or not any(comm.startswith("WebKitWebProces") for _p, comm in descendants(APP.proc.pid)):
            fail(f"the web process gave up on {name}: {crashed}")
        memory = web_process_mb(APP.proc.pid)
        print(f"{name}: web processes {memory} MB once shown", flush=True)
        if name == "Tabelle.docx" and memory > 1024:
            fail(f"the web processes hold {memory} MB with {name} shown")
        print(f"screenshot {shot}", flush=True)
        APP.stop()
        APP = None


def views_screens():
    """The project list of the company in German and a project's task board in English."""
    global APP
    at = "2026-01-01T00:00:00.000Z"
    projects, buckets, tasks = [], [], []
    for i, name in enumerate(("Umbau Rathaus", "Neubau Kita Süd")):
        pid = f"p{i + 1}"
        projects.append({"id": pid, "number": f"26-00{i + 1}", "name": name, "icon": "folder-kanban", "createdAt": at,
                         "lastActivity": at, "ownerId": "u-local", "memberIds": ["u-local"], "archived": False,
                         "variables": [], "roles": [], "outlookFolderIds": [],
                         "links": {"outlook": "owner", "sharedMailbox": True, "channel": True, "notes": "notebook"}})
        for j, (bname, kind) in enumerate((("Zu erledigen", "open"), ("In Bearbeitung", "active"), ("Abgeschlossen", "done"))):
            buckets.append({"id": f"b{i}{j}", "projectId": pid, "name": bname, "kind": kind, "order": j, **({"isDefault": True} if j == 0 else {})})
            tasks.append({"id": f"t{i}{j}", "projectId": pid, "bucketId": f"b{i}{j}", "title": f"Aufgabe {i + 1}.{j + 1}", "notes": "",
                          "assigneeIds": ["u-local"], "createdAt": at, "order": 10, "checklist": [], "comments": [], "attachments": [], "history": []})
    data = {**first_run("summary", done=True), "doraduza": projects, "buckets": buckets, "tasks": tasks}
    for name, lang, route in (("projects-de", {"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""}, "#/company/projects"),
                              ("tasks-en", {"LANGUAGE": "en_GB", "LANG": "en_GB.UTF-8", "LC_ALL": ""}, "#/project/p1/tasks")):
        stage(f"screen: {name}")
        env, tmp = screen_env(lang)
        env["HOME"] = tmp
        seed_state(env, {**data, "e2eRoute": route})
        APP = App(env, [])
        APP.wait_for(r"\[e2e\] screen route " + re.escape(route) + " (de|en)$", name)
        wid = wait_until(main_window_viewable, f"{name}: the main window was not shown")
        settled(name)
        shot = os.path.join(os.environ.get("TOLVENAR_SHOTS", tmp), f"{name}.png")
        non_blank_shot(wid, shot, name)
        print(f"screenshot {shot}", flush=True)
        APP.stop()
        APP = None


# --- the project and task screens --------------------------------------------------------------
VIEW_SCREENS = ["projects-table", "projects-board", "projects-notices", "new-project", "project-settings", "project-properties", "project-roles", "company-settings", "my-settings",
                "peek", "picker", "file-into", "tasks-board", "tasks-table", "notes-page", "notes-empty",
                "chat-channel", "chat-card", "chat-reactions-phone", "chat-project", "chat-upload", "join", "calendar-week", "calendar-month", "calendar-agenda",
                "calendar-event", "calendar-new", "calendar-settings", "contacts-list", "contacts-page", "people",
                "insights-personal", "insights-project", "insights-company", "templates", "connections",
                "api-pair", "api-confirm", "api-confirm-long", "api-pair-long", "api-approve", "toasts-long", "mail-list", "mail-actions", "mail-composer", "mail-search",
                "automations-list", "automation-runs", "automation-editor", "automation-approval", "automation-levels", "automation-included", "automation-delete", "automations-problems", "automation-trigger", "automation-schedule", "automation-target", "automation-consent", "full-access", "account-switch",
                "full-access-approval", "proposals", "proposals-notice",
                "template-editor", "template-automations", "word-template", "time-bar", "billing-settings", "budget-editor", "calendar-lanes",
                "sign-out", "account-restore", "files-pdf", "files-pdf-lines", "files-msg-parts", "files-tar-entries", "files-docx-runs", "files-docx-cells", "files-rtf-paragraph", "files-picture", "files-sheet", "files-mail", "files-tiff", "files-drawing", "files-cloud", "files-quicklook", "files-zip-menu", "files-archive", "files-drive-menu", "files-thispc", "files-linked", "files-downloads",
                "files-share", "files-versions", "files-m365-menu",
                "titlebar-phone", "sidebar-tree",
                "palette", "shortcuts", "palette-phone", "company-preset", "tour-offer", "tour", "tour-phone",
                # the sample company replaces the fixture from here on
                "demo-projects", "demo-tasks", "demo-mail", "demo-contacts", "demo-contacts-project", "demo-calendar", "demo-insights"]
VIEW_SCREENS_EN = VIEW_SCREENS


def scan_root(env, folder):
    """A project root on disk with a point cloud of a house front (x y z red green blue, in
    projected coordinates): the 3-D preview reads it through the native reader; beside it the
    heavy files."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "Scan Nordfassade.xyz")
    lines = []
    for i in range(160):
        for j in range(100):
            x, z = i * 0.075, j * 0.08
            window = (1 < x % 3 < 2.2) and (1.2 < z % 3.2 < 2.6)
            y = 0.35 if window else 0.02 * ((i * 7 + j * 13) % 5)
            r, g, b = (70, 90, 120) if window else (196 - j // 2, 150 - j // 3, 112)
            lines.append(f"{32500000 + x:.3f} {5700000 + y:.3f} {112 + z:.3f} {r} {g} {b}")
    for i in range(160):
        for k in range(30):
            lines.append(f"{32500000 + i * 0.075:.3f} {5700000 - k * 0.1:.3f} 112.000 120 128 96")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    info = subprocess.run([invoke_tool()], env=env, input='{"name":"app_info","body":{}}\n', capture_output=True, text=True, timeout=LIMIT)
    device = json.loads(info.stdout.split("\n")[0][3:])["deviceId"]
    root = {"id": "root:scans", "kind": "project", "projectId": "p1", "label": "Scans", "localPaths": {device: folder}}
    return root, [disk_node(folder, "f-scan", "Scan Nordfassade.xyz")] + heavy_files(folder)


def disk_node(folder, node_id, name):
    at = int(os.stat(os.path.join(folder, name)).st_mtime * 1000)
    return {"id": node_id, "rootId": "root:scans", "parentId": None, "name": name, "kind": "file",
            "size": os.path.getsize(os.path.join(folder, name)), "createdAt": at, "modifiedAt": at}


def heavy_files(folder):
    """A mail of 10,000 parts and an archive of 2,000,000 entries, ten and a hundred times what
    their previews take: each refused from what it declares."""
    sys.path.insert(0, os.path.join(ROOT, "frontend", "e2e"))
    import fixture_writers  # noqa: E402
    fixture_writers.outlook_message(os.path.join(folder, "Viele Anhänge.msg"), 9998)
    fixture_writers.repeated_tar(os.path.join(folder, "Archiv.tar.gz"), 2_000_000)
    return [disk_node(folder, "f-msg", "Viele Anhänge.msg"), disk_node(folder, "f-tar", "Archiv.tar.gz")]


def seed_workspace(data, screens, lang="de", env=None):
    """The views' fixture workspace (frontend/e2e/workspace-fixture.mjs) as the saved state,
    marked with the screens the page shall show one after another."""
    fixture = os.path.join(ROOT, "frontend", "e2e", "workspace-fixture.mjs")
    with_templates = any(n in ("templates", "template-editor", "template-automations", "word-template") for n in screens)
    code = (f"import {{ workspaceState }} from {json.dumps(fixture)};"
            f"process.stdout.write(JSON.stringify(workspaceState({{ lang: {json.dumps(lang)}, templates: {json.dumps(with_templates)} }})));")
    r = run(["node", "--input-type=module", "-e", code])
    if r.returncode != 0:
        fail(f"the workspace fixture: {r.stderr.strip()}")
    state = json.loads(r.stdout)
    state["e2eScreens"] = screens
    if env and any(n in ("files-cloud", "files-msg-parts", "files-tar-entries") for n in screens):
        root, nodes = scan_root(env, os.path.join(os.path.dirname(data), "Scans"))
        state["fileRoots"].append(root)
        state["files"].extend(nodes)
    os.makedirs(data, exist_ok=True)
    envelope = {"format": 1, "mode": "real", "state": state, "known": [], "savedAt": "2026-01-01T00:00:00.000Z",
                "seq": 0, "digest": {"v": 1}}
    with open(os.path.join(data, "state.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(envelope, ensure_ascii=False, separators=(",", ":")))


def view_screens():
    """One non-blank screenshot per project and task screen in German, the project list also in
    English; kept in $TOLVENAR_SCREENS when it is set."""
    global APP
    keep = os.environ.get("TOLVENAR_SCREENS")
    # TOLVENAR_SCREEN_LIST=a,b shows just those, in both languages
    picked = [n for n in os.environ.get("TOLVENAR_SCREEN_LIST", "").split(",") if n]
    cases = [("de", {"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""}, picked or VIEW_SCREENS),
             ("en", {"LANGUAGE": "en_GB", "LANG": "en_GB.UTF-8", "LC_ALL": ""}, picked or VIEW_SCREENS_EN)]
    for lang, extra, screens in cases:
        stage(f"view screens ({lang})")
        env, tmp = screen_env(extra)
        seed_workspace(env["TOLVENAR_DATA_DIR"], screens, lang, env)
        APP = App(env, [])
        # the page's thread as the kernel accounts it: a timed screen's tasks are weighed by it
        clock = e2e_wait.ThreadClock(lambda: [p for p, comm in descendants(APP.proc.pid) if comm.startswith("WebKitWebProces")])
        wid = None
        for index, name in enumerate(screens):
            m = APP.wait_for(r"\[e2e\] screen(-missing|-unknown|-crowded)? " + re.escape(name) + r"( (de|en)| .*)?$", name)
            timed = next((l for l in reversed(APP.seen) if f"[e2e] screen-gaps {name} " in l), None)
            if timed:
                longest, estimate = clock.longest_ms(json.loads(timed.split(f"screen-gaps {name} ", 1)[1]))
                print(f"screen {name} ({lang}): longest task {longest:.0f} ms of processor time (estimate {estimate:.0f} ms)", flush=True)
                if longest > e2e_wait.cpu_bound(50):
                    fail(f"screen {name}: a task held the page {longest:.0f} ms of processor time (bound {e2e_wait.cpu_bound(50):.0f} ms here)")
            if m.group(1) == "-crowded":
                fail(f"screen {name}: these touch or overlap: {m.group(2).strip()}")
            if m.group(1):
                fail(f"screen {name}: its view did not show")
            if m.group(3) != lang:
                fail(f"screen {name}: shown in {m.group(3)}, not {lang}")
            wid = wid or wait_until(main_window_viewable, f"{name}: the main window was not shown")
            non_blank_shot(wid, os.path.join(keep, f"{name}-{lang}.png") if keep else None, f"{name} ({lang})")
            screen_taken(APP, wid, name, index)
        clock.stop()
        APP.stop()
        APP = None


# --- the native sign-in in the window ------------------------------------------------------------
@contextlib.contextmanager
def identity_and_graph():
    """The identity mock and the mock Graph server, each in its own process: their addresses and
    the Graph mock's control call."""
    identity = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "mock_identity.py")], stdout=subprocess.PIPE, text=True)
    graph = subprocess.Popen(["node", os.path.join(ROOT, "tests", "graph-mock", "server.mjs"), "--stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        authority = "http://127.0.0.1:%s" % identity.stdout.readline().strip()
        mock = "http://127.0.0.1:%s" % re.search(r"\d+", graph.stdout.readline()).group(0)

        def control(path, body):
            req = urllib.request.Request(f"{mock}/_mock/{path}", data=json.dumps(body).encode(), method="POST", headers={"content-type": "application/json"})
            with urllib.request.urlopen(req, timeout=LIMIT) as r:
                return json.load(r)
        yield authority, mock, control
    finally:
        identity.terminate()
        identity.wait()
        graph.stdin.close()
        graph.wait(timeout=LIMIT)


def signin_env(authority, mock):
    de = {"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""}
    return screen_env({**de, "TOLVENAR_GRAPH_CLIENT_ID": "5c1d0e2a-7b3f-4e6a-9d21-0f4e8c7a6b13", "TOLVENAR_GRAPH_AUTHORITY_HOST": authority,
                       "TOLVENAR_GRAPH_BASE_URL": mock + "/v1.0", "TOLVENAR_AUTH_AUTO_FOLLOW": "1"})


def saved_text(env):
    """The saved state and the changes journalled since, as text; read from the files, since the
    running app holds its data folder."""
    text = ""
    for name in ("state.json", "state.journal"):
        try:
            with open(os.path.join(env["TOLVENAR_DATA_DIR"], name), "rb") as f:
                text += f.read().decode("utf-8", "replace")
        except OSError:
            pass
    return text


def native_signin():
    """From the welcome page by keyboard to "Mit Microsoft 365 anmelden": the native sign-in
    against the identity mock (its address through the sign-in's configuration), then the first
    pull from the mock Graph server fills the workspace. Screenshot kept in $TOLVENAR_SCREENS."""
    global APP
    stage("native sign-in")
    with identity_and_graph() as (authority, mock, control):
        control("seed", {"users": [{"id": "u-ada", "displayName": "Ada Muster", "mail": "ada@contoso.example", "tenantId": "11111111-2222-3333-4444-555555555555"}],
                         "as": "u-ada",
                         "items": {"/me/mailFolders/inbox/messages": [{"subject": "Willkommen bei Contoso", "receivedDateTime": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 3600)),
                                                                      "from": {"emailAddress": {"name": "Kunde", "address": "kunde@extern.test"}}, "body": {"contentType": "text", "content": "Guten Tag."}}]}})
        # the identity mock's access tokens are Ada's at the Graph mock
        control("tokens/accept", {"prefix": "at-", "user": "ada@contoso.example"})
        env, tmp = signin_env(authority, mock)
        for k in ("XDG_RUNTIME_DIR",):
            if k in os.environ:
                env[k] = os.environ[k]
        APP = App(env, [])
        APP.wait_for(r"\[e2e\] screen welcome de$", "the welcome page")
        wid = wait_until(main_window_viewable, "the main window was not shown")
        settled("welcome")
        # the start button has the focus; on the choice page the first option is the sign-in
        run(["xdotool", "windowfocus", "--sync", wid])
        run(["xdotool", "key", "--window", wid, "Return"])
        APP.wait_for(r"\[e2e\] screen choice de$", "the choice page")
        # the choice page drawn: a click on its first option, "Mit Microsoft 365 anmelden"
        # (the card is centred; the option sits just above the middle)
        steady_shot(wid, os.path.join(tmp, "choice.png"), "the choice page")
        geometry = run(["xdotool", "getwindowgeometry", "--shell", wid]).stdout
        size = dict(l.split("=", 1) for l in geometry.split() if "=" in l)
        run(["xdotool", "mousemove", "--window", wid, str(int(size["WIDTH"]) // 2), str(int(int(size["HEIGHT"]) * 0.466)), "click", "1"])

        def pulled():
            with urllib.request.urlopen(f"{mock}/_mock/log", timeout=LIMIT) as r:
                log = json.load(r)
            return [l for l in log if "/messages/delta" in l["path"] and l["authorization"] == "present" and l["status"] == 200 and l.get("user") == "u-ada"]
        wait_until(pulled, "no mail was read from the mock Graph server with the signed-in account's token")
        with urllib.request.urlopen(f"{authority}/_requests", timeout=LIMIT) as r:
            asked = [q["path"] for q in json.load(r)]
        if not any(p.endswith("/authorize") for p in asked) or not any(p.endswith("/token") for p in asked):
            fail(f"the identity mock saw no sign-in: {asked}")

        def saved():
            # signed in, the mock's mail among the saved state and its journal
            text = saved_text(env)
            return '"mode":"real"' in text and "Willkommen bei Contoso" in text and ('"signedIn":true' in text or '"path":["signedIn"],"value":true' in text)
        # signed in, in the real mode, the inbox from the mock in the saved workspace
        wait_until(saved, "the saved state is not signed in with the mock's mail")
        shot = os.path.join(os.environ.get("TOLVENAR_SCREENS", tmp), "native-signin-de.png")
        non_blank_shot(wid, shot, "the window after the native sign-in")
        print(f"screenshot {shot}", flush=True)
        APP.stop()
        APP = None


# --- a start on another account's workspace ------------------------------------------------------
def account_switch_start():
    """A start whose signed-in account is not the saved workspace's (a second sign-in, or a crash
    between the native switch and the parking): the workspace is drawn first and the question over
    it; Escape stays with the workspace's account, which keeps it and sends nothing under the other
    sign-in. Screenshot kept in $TOLVENAR_SCREENS."""
    global APP
    stage("account switch at start")
    with identity_and_graph() as (authority, mock, control):
        control("seed", {"users": [{"id": "u-ada", "displayName": "Ada Muster", "mail": "ada@contoso.example", "tenantId": "11111111-2222-3333-4444-555555555555"}], "as": "u-ada"})
        control("tokens/accept", {"prefix": "at-", "user": "ada@contoso.example"})
        env, tmp = signin_env(authority, mock)
        # Ada is signed in at the native side; the saved workspace is Bea's
        tool_call(env, "graph_auth_login", {"hint": None})
        at = "2026-01-01T00:00:00.000Z"
        done = {"path": "member", "step": "summary", "startedAt": at, "doneAt": at, "skipped": [], "tour": {"seen": [], "skippedAt": at}, "tips": {"seen": [], "off": True}}
        seed_state(env, {"me": "u-bea", "e2eNext": [],
                         "people": [{"id": "u-bea", "name": "Bea Alt", "initials": "BA", "email": "bea@contoso.example", "title": "", "graph": {"id": "u-bea"}}],
                         "doraduza": [{"id": "p-altbau", "name": "Altbau", "memberIds": ["u-bea"]}],
                         "personalSetup": {"u-bea": {"firstRun": done, "completedAt": at}}, "setup": {"completedAt": at}}, mode="real")
        APP = App(env, [])
        APP.wait_for(r"\[e2e\] screen workspace de$", "the workspace before the question (a black window)")
        wid = wait_until(main_window_viewable, "the main window was not shown")
        shot = os.path.join(os.environ.get("TOLVENAR_SCREENS", tmp), "account-switch-de.png")
        steady_shot(wid, shot, "the question over the workspace")
        print(f"screenshot {shot}", flush=True)
        auth_log = os.path.join(env["TOLVENAR_DATA_DIR"], "auth.log")
        if "[switch]" in (open(auth_log, encoding="utf-8").read() if os.path.exists(auth_log) else ""):
            fail("the switch was settled before anyone answered")
        run(["xdotool", "windowfocus", "--sync", wid])
        run(["xdotool", "key", "--window", wid, "Escape"])
        wait_until(lambda: os.path.exists(auth_log) and "[switch] bisheriges Konto" in open(auth_log, encoding="utf-8").read(),
                   "staying was not told to the sign-in")
        with urllib.request.urlopen(f"{mock}/_mock/log", timeout=LIMIT) as r:
            sent = [f"{l['method']} {l['path']}" for l in json.load(r) if l.get("user") == "u-ada"]
        if sent:
            fail(f"sent under Ada's sign-in to Bea's workspace: {sent}")
        def saved():
            return saved_text(env)
        if "Altbau" not in saved() or '"mode":"real"' not in saved():
            fail("Bea's workspace was not kept")
        APP.stop()
        # Ada signs in again; this time the danger button switches: Bea's workspace is kept aside and
        # Ada's first pull fills a fresh one
        stage("account switch at start: switching")
        tool_call(env, "graph_auth_login", {"hint": None})
        APP = App(env, [])
        APP.wait_for(r"\[e2e\] screen workspace de$", "the workspace before the second question")
        wid = wait_until(main_window_viewable, "the main window was not shown")
        steady_shot(wid, os.path.join(tmp, "account-switch-2.png"), "the second question")
        run(["xdotool", "windowfocus", "--sync", wid])
        run(["xdotool", "key", "--window", wid, "Tab", "Return"])
        wait_until(lambda: "[switch] neues Konto bleibt angemeldet" in open(auth_log, encoding="utf-8").read(), "switching was not told to the sign-in")
        wait_until(lambda: kept_for(env, "bea@contoso.example"), "Bea's workspace was not kept aside")
        wait_until(lambda: "ada@contoso.example" in saved() and "Altbau" not in saved().split("ada@contoso.example", 1)[1], "Ada's workspace did not start")
        APP.stop()
        APP = None


# --- the local interface across the native server and the page ---------------------------------
def http(method, url, token=None, body=None, headers=None):
    """One request with curl, the real client: status and body text."""
    cmd = ["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "-X", method, url, "-H", "Content-Type: application/json"]
    if token:
        cmd += ["-H", f"Authorization: Bearer {token}"]
    for k, v in (headers or {}).items():
        cmd += ["-H", f"{k}: {v}"]
    if body is not None:
        cmd += ["--data-binary", body if isinstance(body, str) else json.dumps(body)]
    r = run(cmd)
    text, _, status = r.stdout.rpartition("\n")
    return int(status or 0), text


def free_port():
    """A loopback port nobody holds, below the kernel's ephemeral range: a port from that range
    can be taken at any moment by another test's outgoing connection or port-0 listener."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            ephemeral = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        ephemeral = 32768
    low = 20000 if ephemeral > 21000 else 1024
    span = max(1, ephemeral - low)
    start = os.getpid() % span
    for i in range(span):
        port = low + (start + i * 7919) % span
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    fail("no free loopback port below the ephemeral range")


def project_on_disk(env, data, folder):
    """The saved workspace's first project given a folder on disk that holds what its records
    name, so the file layer finds the two in agreement."""
    path = os.path.join(data, "state.json")
    with open(path, encoding="utf-8") as f:
        envelope = json.load(f)
    state = envelope["state"]
    info = subprocess.run([tool_beside_app()], env=env, input='{"name":"app_info","body":{}}\n', capture_output=True, text=True, timeout=LIMIT)
    device = json.loads(info.stdout.split("\n")[0][3:])["deviceId"]
    next(r for r in state["fileRoots"] if r["id"] == "root:p1")["localPaths"] = {device: folder}
    nodes = {n["id"]: n for n in state["files"] if n["rootId"] == "root:p1"}

    def where(n):
        return os.path.join(where(nodes[n["parentId"]]) if n.get("parentId") else folder, n["name"])
    for n in sorted(nodes.values(), key=lambda n: n["kind"] != "folder"):
        if n["kind"] == "folder":
            os.makedirs(where(n), exist_ok=True)
        else:
            os.makedirs(os.path.dirname(where(n)), exist_ok=True)
            with open(where(n), "w", encoding="utf-8") as f:
                f.write(n.get("content", {}).get("text", ""))
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(envelope, ensure_ascii=False, separators=(",", ":")))


def approve_in_window(wid, button="Approve and run"):
    """Waits for the page's approval of a client's automation and approves it by keys."""
    focus = r"\[e2e\] focus (\{.*\})$"
    while json.loads(APP.wait_for(focus, "the approval asked for").group(1))["modal"] == "-":
        pass
    run(["xdotool", "windowfocus", "--sync", wid])
    for _ in range(12):
        run(["xdotool", "key", "--window", wid, "Tab"])
        if json.loads(APP.wait_for(focus, "the keys in the approval").group(1))["name"] == button:
            break
    else:
        fail(f"Tab never reached \"{button}\"")
    run(["xdotool", "key", "--window", wid, "Return"])


def api_contract():
    """MCP and REST through the native server to the real window's page and back."""
    global APP
    stage("local interface")
    env, tmp = screen_env({"LANGUAGE": "en_GB", "LANG": "en_GB.UTF-8", "LC_ALL": ""})
    seed_workspace(env["TOLVENAR_DATA_DIR"], [])
    project = os.path.join(tmp, "Projekte", "Rathaus")
    project_on_disk(env, env["TOLVENAR_DATA_DIR"], project)
    port = free_port()
    tool_call(env, "api_configure", {"enabled": True, "port": port})
    writer = tool_call(env, "api_client_create", {"name": "Contract", "scopes": ["read", "write"], "confirm": "none"})["token"]
    reader = tool_call(env, "api_client_create", {"name": "Reader", "scopes": ["read"], "confirm": "all"})["token"]
    APP = App(env, [])
    APP.wait_for(r"\[e2e\] screens done$", "the page started")
    base = f"http://127.0.0.1:{port}"

    def mcp(token, method, params=None, rid=1):
        status, text = http("POST", base + "/mcp", token, {"jsonrpc": "2.0", "id": rid, "method": method, "params": params or {}})
        if status != 200:
            fail(f"MCP {method}: {status} {text}")
        return json.loads(text)

    # the page may attach a moment after its first screen
    deadline = time.monotonic() + LIMIT
    while True:
        status, text = http("POST", base + "/mcp", writer, {"jsonrpc": "2.0", "id": 0, "method": "ping"})
        if status == 200:
            break
        if time.monotonic() > deadline:
            fail(f"the local interface on port {port} never answered a ping: {status} {text}")
        time.sleep(0.3)
    init = mcp(writer, "initialize", {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "curl", "version": "1"}})
    if init["result"]["protocolVersion"] != "2025-06-18" or init["result"]["serverInfo"]["name"] != "tolvenar-projects":
        fail(f"initialize: {init}")
    read_tools = [t["name"] for t in mcp(reader, "tools/list")["result"]["tools"]]
    all_tools = [t["name"] for t in mcp(writer, "tools/list")["result"]["tools"]]
    if "task_create" in read_tools or "task_create" not in all_tools or "doraduza_list" not in read_tools:
        fail(f"tools/list: {len(read_tools)} read, {len(all_tools)} all")
    listed = mcp(writer, "tools/call", {"name": "doraduza_list", "arguments": {}})["result"]["structuredContent"]["doraduza"]
    if not listed or listed[0]["id"] != "p1":
        fail(f"doraduza_list: {listed[:2]}")
    made = mcp(writer, "tools/call", {"name": "task_create", "arguments": {"projectId": listed[0]["number"], "title": "Vom Werkzeug"}})["result"]
    if made.get("isError"):
        fail(f"task_create: {made}")
    got = mcp(reader, "tools/call", {"name": "task_get", "arguments": {"taskId": made["structuredContent"]["id"]}})["result"]
    if got.get("structuredContent", {}).get("title") != "Vom Werkzeug":
        fail(f"task_get after task_create: {got}")
    refused = mcp(reader, "tools/call", {"name": "task_create", "arguments": {"projectId": "p1", "title": "x"}})["result"]
    if refused != {"content": [{"type": "text", "text": "“Reader” is read-only"}], "isError": True}:
        fail(f"read-only task_create: {refused}")
    res = mcp(reader, "resources/read", {"uri": "tolvenar://project/" + listed[0]["number"]})["result"]["contents"][0]
    if json.loads(res["text"])["id"] != "p1":
        fail(f"resources/read by number: {res['text'][:200]}")
    prompt = mcp(reader, "prompts/get", {"name": "projekt_status", "arguments": {"projectId": "p1"}})["result"]
    if not prompt["messages"][0]["content"]["text"].startswith("Briefly summarize the status of project"):
        fail(f"prompts/get: {prompt}")
    status, text = http("GET", base + "/api/v1/tasks/copy", reader)
    if status != 404 or json.loads(text) != {"error": "Task “copy” not found"}:
        fail(f"GET /tasks/copy: {status} {text}")
    status, text = http("DELETE", base + "/api/v1/doraduza", writer)
    if status != 405 or json.loads(text) != {"error": "DELETE isn't allowed here"}:
        fail(f"DELETE /doraduza: {status} {text}")
    status, text = http("POST", base + "/api/v1/tasks", writer, {"projectId": "p1", "title": "Per REST"})
    if status != 201 or json.loads(text)["title"] != "Per REST":
        fail(f"POST /tasks: {status} {text}")
    task = json.loads(text)["id"]
    for body, want in (({"title": "Per REST umbenannt"}, (200, "Per REST umbenannt")), ({"title": "  "}, (400, "title: can't be empty"))):
        status, text = http("PATCH", f"{base}/api/v1/tasks/{task}", writer, body)
        if (status, json.loads(text).get("title", json.loads(text).get("error"))) != want:
            fail(f"PATCH /tasks {body}: {status} {text}")
    # a folder takes one plain name, below a folder of the project's own: nothing lands outside
    for body, want in (({"name": "../../escape"}, (400, "Invalid file name: ../../escape")), ({"name": ".."}, (400, "Invalid file name: ..")),
                       ({"name": "a/b"}, (400, "Invalid file name: a/b")), ({"name": "Neu", "parentId": "f1-in"}, (404, "Folder “f1-in” not found"))):
        status, text = http("POST", base + "/api/v1/files", writer, {"projectId": "p1", **body})
        if (status, json.loads(text).get("error")) != want:
            fail(f"POST /files {body}: {status} {text}")
    status, text = http("POST", base + "/api/v1/files", writer, {"projectId": "p1", "name": "Statik"})
    if status != 201:
        fail(f"POST /files Statik: {status} {text}")
    wait_until(lambda: os.path.isdir(os.path.join(project, "Statik")), "the new folder did not reach the disk")
    strays = [x for x in (os.path.join(tmp, "escape"), os.path.join(tmp, "Projekte", "escape"), os.path.join(project, "a"), os.path.join(project, "Neu")) if os.path.exists(x)]
    if strays:
        fail(f"written outside: {strays}")
    # a file automation by hand through the interface: its extensions as the code writes them
    code = ('export const manifest = { name: "Pläne", trigger: { manual: "file", extensions: ["PDF", ".Dwg"] }, permissions: ["files.read"] };\n'
            'export default async function (event) { return event.file.name; }')
    status, text = http("POST", base + "/api/v1/automations", writer, {"code": code})
    if status not in (200, 201):
        fail(f"POST /automations: {status} {text}")
    automation = json.loads(text)["id"]
    files = {}
    for name in ("Plan.PDF", "notiz.txt"):
        status, text = http("POST", base + "/api/v1/files/content", writer, {"projectId": "p1", "name": name, "text": "x"})
        if status not in (200, 201):
            fail(f"POST /files/content {name}: {status} {text}")
        files[name] = json.loads(text)["id"]
    # a client's automation runs once the person approved it with its code shown: the first run
    # waits for that, and the keys go to "Approve and run"
    wid = wait_until(main_window_viewable, "the main window was not shown")
    runs = {}
    run_url = f"{base}/api/v1/automations/{automation}/run"
    first = threading.Thread(target=lambda: runs.update(plan=http("POST", run_url, writer, {"fileId": files["Plan.PDF"]})), daemon=True)
    first.start()
    approve_in_window(wid)
    first.join(LIMIT)
    if "plan" not in runs:
        fail("the approved run was not answered")
    for name, want in (("Plan.PDF", (200, "ok", 'Result: "Plan.PDF"')), ("notiz.txt", (400, None, "This automation runs on: file. Pick a matching one."))):
        status, text = runs.pop("plan") if name == "Plan.PDF" else http("POST", run_url, writer, {"fileId": files[name]})
        got = json.loads(text)
        if (status, got.get("status"), (got.get("logs") or [got.get("error")])[0]) != want:
            fail(f"run on {name}: {status} {text}")
    status, text = http("GET", base + "/api/v1/openapi.json", reader)
    if status != 200 or len(json.loads(text)["paths"]) < 100:
        fail(f"openapi.json: {status} {text[:200]}")
    # the real MCP client, over HTTP and through the stdio bridge
    sdk = os.path.join(ROOT, "tests", "mcp")
    if os.path.isdir(os.path.join(sdk, "node_modules", "@modelcontextprotocol", "sdk")):
        client = subprocess.Popen(["node", os.path.join(sdk, "app_client.mjs"), str(port), writer, reader, os.path.abspath(EXE)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env={**env, "npm_config_offline": "true"})
        # the automation it saves waits for the person's approval too
        approve_in_window(wid)
        try:
            out, err = client.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            client.kill()
            out, err = client.communicate()
        if "mcp app ok" not in out:
            fail(f"MCP client: {out} {err}")
    else:
        print("note: tests/mcp has no SDK installed; the MCP client step is left out", flush=True)
    APP.stop()
    APP = None


if __name__ == "__main__":
    main()
