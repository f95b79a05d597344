#!/usr/bin/env python3
"""End-to-end checks of the main window as a person uses it, under a private X server and session
bus (the caller wraps it in xvfb-run and dbus-run-session), with xdotool as the user's hand and
the page's test keys (Ctrl+Alt+Shift+F3/F9/F10/F11, test mode only):

- a page stuck in an endless loop, or a stopped web process, does not keep the app from closing;
- a stuck page without a close pending is reloaded once it stays stuck (15 s), and the reloaded
  page gets the note; a page busy for 10 s is left to finish;
- in background mode a stuck page's close hides the window, the app and its tray run on, and the
  tray's "open" shows the window with a new page;
- the log archive's summary holds the saved state's mode and counts;
- the downloads folder is chosen through the toolkit's folder picker (cancelled; a folder of the
  app's own data refused; a folder taken), then saves and the log archive go there, not to the
  system's folder;
- a right click shows no menu of the web view's own; icons are drawn, not missing glyphs;
- under a window manager (openbox) a double press on the title bar maximises and restores, and
  pressing and moving still moves the window.

usage: window_e2e.py <tolvenar-projects> <source-root> <shell_harness>
"""
import json
import os
import re
import signal
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402
import shell_e2e as se  # noqa: E402  (the App runner, X helpers and environment)
from desktop_e2e import bus, geometry, new_window, tray_item, viewable_windows, write_state, xdo  # noqa: E402

def seed(data):
    """A saved state with three projects and a task, signed in and past the first run."""
    write_state(data, {
        **se.first_run("summary", done=True),
        "signedIn": True, "me": "u-local", "people": [{"id": "u-local", "name": "Anna Berg", "initials": "AB"}],
        "doraduza": [{"id": "p1", "name": "Nord", "number": "26-001"}, {"id": "p2", "name": "Süd"},
                     {"id": "p3", "name": "Alt", "archived": True}],
        "tasks": [{"id": "t1", "title": "Prüfen", "projectId": "p1"}],
    })


def start(env, what):
    se.APP = app = se.App(env, [])
    app.wait_for(r"\[e2e\] ready$", f"{what}: the page's self-checks")
    wid = se.wait_until(se.main_window_viewable, f"{what}: the main window was not shown")
    return app, wid


def test_key(wid, key):
    xdo("windowfocus", "--sync", wid)
    time.sleep(0.2)
    xdo("key", "--clearmodifiers", f"ctrl+alt+shift+{key}")


def page_rects(app, wid):
    """The page's rectangles in the X window's coordinates: the toolkit's frame around the web
    view (resize edges) is as wide on each side."""
    test_key(wid, "F11")
    rects = json.loads(app.wait_for(r"\[e2e\] rects (\{.*\})$", "the page's rectangles").group(1))
    _, _, w, h = geometry(wid)
    dx, dy = (w - rects["view"]["w"]) // 2, (h - rects["view"]["h"]) // 2
    for r in rects.values():
        if r and "x" in r:
            r["x"] += dx
            r["y"] += dy
    return rects


def web_processes(app):
    return [p for p, comm in se.descendants(app.proc.pid) if comm.startswith("WebKitWebProces")]


# How long the app takes to end after a close when its page answers at once, on this machine in
# this run: the bounds of the stuck cases are on the app's own clock and come on top of it.
NORMAL_CLOSE = e2e_wait.Baseline()


def closes_within(app, wid, seconds, what, baseline=None):
    t0 = time.monotonic()
    se.ask_window_to_close(wid)
    limit = baseline.allowed(seconds) if baseline else seconds
    try:
        status = app.proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        se.fail(f"{what}: the app still ran {limit:.1f} s after the close")
    took = time.monotonic() - t0
    if not baseline:
        NORMAL_CLOSE.seconds = max(NORMAL_CLOSE.seconds, took)
    se.stage(f"{what}: ended after {took:.1f} s with status {status}")
    if status != 0:
        se.fail(f"{what}: the app ended with status {status}")
    se.APP = None


def stuck_pages(env0):
    se.stage("an endless loop, then close")
    env, _ = se.screen_env(env0)
    app, wid = start(env, "endless loop")
    test_key(wid, "F9")
    app.wait_for(r"\[e2e\] hang$", "the page entered its loop")
    time.sleep(1)
    closes_within(app, wid, 10, "endless loop", NORMAL_CLOSE)

    se.stage("a stopped web process, then close")
    env, _ = se.screen_env(env0)
    app, wid = start(env, "stopped web process")
    stopped = web_processes(app)
    for p in stopped:
        os.kill(p, signal.SIGSTOP)
    try:
        closes_within(app, wid, 10, "stopped web process", NORMAL_CLOSE)
    finally:
        for p in stopped:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass

    se.stage("an endless loop without a close: noted and reloaded")
    env, _ = se.screen_env(env0)
    app, wid = start(env, "reload")
    test_key(wid, "F9")
    app.wait_for(r"\[e2e\] hang$", "the page entered its loop")
    nudge(wid)
    logged(env, r"\[webview\] Fenster-Prozess antwortet nicht, wartet", "the stall noticed")
    logged(env, r"\[webview\] Fenster-Prozess \(Renderer\) antwortet nicht \(ProcessFailed 2\)",
           "the stall taken for a hang after its bound", timeout=60)
    app.wait_for(r"\[e2e\] crash-take \"Fenster-Prozess \(Renderer\) antwortet nicht \(ProcessFailed 2\)\"",
                 "the reloaded page's note of the stuck page")
    app.stop()
    se.APP = None

    se.stage("a page busy for 10 s: left to finish")
    env, _ = se.screen_env(env0)
    # the small workspace: the first start's sample brings an automation that keeps the app in
    # the background once the stall is over, and this close is a plain one
    seed(env["TOLVENAR_DATA_DIR"])
    app, wid = start(env, "busy page")
    started = len(app.seen)
    test_key(wid, "F8")
    app.wait_for(r"\[e2e\] stall$", "the page began its long task")
    nudge(wid)
    logged(env, r"\[webview\] Fenster-Prozess antwortet nicht, wartet", "the stall noticed")
    app.wait_for(r"\[e2e\] stall over$", "the long task finished in the same page")
    logged(env, r"\[webview\] Fenster-Prozess antwortet wieder", "the end of the stall")
    if any("crash-take" in line for line in app.seen[started:]) or "ProcessFailed" in app_log(env):
        se.fail("the busy page was taken for a dead one")
    closes_within(app, wid, 15, "busy page")


def app_log(env):
    try:
        with open(os.path.join(env["TOLVENAR_DATA_DIR"], "app.log"), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def logged(env, pattern, what, timeout=se.STEP_TIMEOUT):
    rx = re.compile(pattern)
    se.wait_until(lambda: rx.search(app_log(env)), f"{what}: no log line matching {pattern!r}", timeout)


def nudge(wid):
    """The web view notices a stuck page by a click and a key press it does not take."""
    x, y, w, h = geometry(wid)
    xdo("mousemove", x + w // 2, y + h // 2)
    xdo("click", 1)
    time.sleep(0.5)
    xdo("key", "a")


def background_seed(data):
    """The saved state of `seed` with an automation that runs on its own: background mode on."""
    seed(data)
    path = os.path.join(data, "state.json")
    with open(path, encoding="utf-8") as f:
        envelope = json.load(f)
    state = envelope["state"]
    at = "2026-01-01T00:00:00.000Z"
    state["personalSetup"]["u-local"]["automations"] = [{
        "id": "a-e2e", "code": "export default async function () {}", "enabled": True,
        "manifest": {"name": "Prüfung", "trigger": {"event": "task.completed"}},
        "createdBy": "u-local", "createdAt": at, "updatedAt": at}]
    state["automationBackground"] = {"keep": True, "autostart": False}
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(envelope, ensure_ascii=False, separators=(",", ":")))


def stuck_page_in_background(env0):
    se.stage("background mode: an endless loop, then close")
    env, _ = se.screen_env(env0)
    background_seed(env["TOLVENAR_DATA_DIR"])
    app, wid = start(env, "background")
    name = se.wait_until(tray_item, "no tray item on the bus", 60)[0]
    test_key(wid, "F9")
    app.wait_for(r"\[e2e\] hang$", "the page entered its loop")
    se.ask_window_to_close(wid)
    se.wait_until(lambda: not se.viewable(wid), "the stuck window stayed shown after its close")
    app.wait_for(r"\[e2e\] crash-take null$", "a new page in the hidden window")
    app.wait_for(r"\[e2e\] ready$", "the new page's self-checks")
    if app.proc.poll() is not None or name not in tray_item():
        se.fail("closing the stuck window ended the app or its tray")
    layout = bus(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]").stdout
    open_id = re.search(r"\((\d+), \{[^}]*'label': <'(Tolvenar Doraduza öffnen|Open Tolvenar Doraduza)", layout)
    if not open_id:
        se.fail(f"no open entry in the tray menu: {layout[:400]}")
    bus(name, "/MenuBar", "com.canonical.dbusmenu.Event", open_id.group(1), "clicked", "<0>", "0")
    wid = se.wait_until(se.main_window_viewable, "the tray's open entry did not show the window")
    page_rects(app, wid)  # the page answers its keys
    app.stop()
    se.APP = None


def viewable_children():
    tree = se.run(["xwininfo", "-root", "-children"]).stdout
    return {w for w in re.findall(r"^\s*(0x[0-9a-f]+) ", tree, re.M) if se.viewable(w)}


def crop(shot, rect, out):
    r = se.run(["convert", shot, "-crop", f"{rect['w']}x{rect['h']}+{rect['x']}+{rect['y']}", "+repage", out])
    if r.returncode != 0:
        se.fail(f"crop {rect}: {r.stderr}")
    return out


def distinct_colours(path):
    return int(se.run(["convert", path, "-format", "%k", "info:"]).stdout.strip() or 0)


def differing_pixels(a, b):
    r = se.run(["compare", "-metric", "AE", "-fuzz", "10%", a, b, "null:"])
    return int(float((r.stderr.strip() or "0").split()[0]))


def window_and_summary(env0, tmp_shots):
    se.stage("the log archive's summary, the context menu and the icons")
    env, tmp = se.screen_env(env0)
    seed(env["TOLVENAR_DATA_DIR"])
    home, config = os.path.join(tmp, "home"), os.path.join(tmp, "config")
    downloads = os.path.join(home, "Downloads")
    os.makedirs(downloads)
    os.makedirs(config)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
    env.update({"HOME": home, "XDG_CONFIG_HOME": config})
    app, wid = start(env, "summary")

    test_key(wid, "F10")
    saved = json.loads(app.wait_for(r"\[e2e\] logzip (\{.*\})$", "the log archive saved").group(1))
    if "path" not in saved:
        se.fail(f"the log archive was not saved: {saved}")
    with zipfile.ZipFile(saved["path"]) as z:
        summary = json.loads(z.read("zustand.json").decode("utf-8"))
    counts = summary.get("anzahl", {})
    if (summary.get("modus") != "demo" or counts.get("doraduza") != 3 or counts.get("tasks") != 1
            or summary.get("projekte", {}).get("status") != {"active": 2, "archived": 1}):
        se.fail(f"the summary does not hold the saved state: {json.dumps(summary, ensure_ascii=False)[:600]}")

    rects = page_rects(app, wid)
    x, y, _, _ = geometry(wid)
    # A right click in the view: the page has no menu there, and the web view shows none of its own.
    before = viewable_children()
    main = rects["main"]
    xdo("mousemove", x + main["x"] + main["w"] // 2, y + main["y"] + main["h"] // 2)
    xdo("click", 3)
    time.sleep(e2e_wait.scaled(1.5))  # a menu that must not come cannot be waited for
    popped = viewable_children() - before
    if popped:
        se.fail(f"a right click opened a window of its own: {popped}")
    xdo("key", "Escape")

    # The tab bar's window button is drawn by the icon set: something is drawn, and it is not what
    # the same symbol as text gives (a missing-glyph box where no font has it).
    shot = os.path.join(tmp_shots, "window-icons.png")
    se.non_blank_shot(wid, shot, "the main window")
    own, glyph = rects["ownWindow"], rects["glyph"]
    if not own or not glyph:
        se.fail(f"no window button or glyph probe: {rects}")
    side = 18
    icon_rect = {"x": own["x"] + (own["w"] - side) // 2, "y": own["y"] + (own["h"] - side) // 2, "w": side, "h": side}
    glyph_rect = {"x": glyph["x"], "y": glyph["y"], "w": side, "h": side}
    icon = crop(shot, icon_rect, os.path.join(tmp_shots, "window-icon.png"))
    text = crop(shot, glyph_rect, os.path.join(tmp_shots, "window-glyph.png"))
    if distinct_colours(icon) < 2:
        se.fail("the window button's icon region is empty")
    diff = differing_pixels(icon, text)
    se.stage(f"icon against the text symbol: {diff} of {side * side} pixels differ")
    if diff < side * side // 10:
        se.fail(f"the window button looks like the symbol drawn as text ({diff} pixels differ)")
    closes_within(app, wid, e2e_wait.scaled(15), "summary")


def chosen_downloads(env0):
    se.stage("the downloads folder chosen through the folder picker")
    env, tmp = se.screen_env(env0)
    seed(env["TOLVENAR_DATA_DIR"])
    home, config = os.path.join(tmp, "home"), os.path.join(tmp, "config")
    own = os.path.join(env["TOLVENAR_DATA_DIR"], "eigen")
    chosen, system = os.path.join(home, "Ablage"), os.path.join(home, "Downloads")
    for d in (own, chosen, system, config):
        os.makedirs(d, exist_ok=True)

    def system_folder(path):
        """The system's downloads folder; the picker opens at it until one is chosen."""
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{path}"\n')

    system_folder(own)
    env.update({"HOME": home, "XDG_CONFIG_HOME": config})
    app, wid = start(env, "downloads folder")
    known = viewable_windows()
    before = set(os.listdir(own))  # the shell's own checks saved a download there

    def picker(key):
        """F3 asks the page for the picker; `key` answers it as a person would."""
        test_key(wid, "F3")
        w = new_window(known, "folder picker")
        known.add(w)
        time.sleep(e2e_wait.scaled(0.8))  # the dialog takes keys once it has built its contents
        xdo("windowfocus", "--sync", w)
        xdo("key", key)
        return app.wait_for(r"\[e2e\] downloads-pick(-refused)? (.*)$", "the picker's answer reached the page")

    if picker("Escape").group(2) != "null":
        se.fail("a cancelled picker changed the downloads folder")
    refused = picker("Return")
    if refused.group(1) != "-refused" or own not in refused.group(2):
        se.fail(f"a folder of the app's own data was not refused: {refused.group(0)}")
    system_folder(chosen)
    taken = picker("Return")
    if taken.group(1) or json.loads(taken.group(2)) != {"path": chosen, "chosen": True}:
        se.fail(f"the folder taken is not the one kept: {taken.group(0)}")
    saved = json.loads(app.wait_for(r"\[e2e\] downloads-saved (.*)$", "a download after the choice").group(1))
    if saved != os.path.join(chosen, "e2e-wahl.txt") or open(saved, encoding="utf-8").read() != "gewählt":
        se.fail(f"the download went to {saved}")
    # The system names another folder now: the chosen one still takes the log archive.
    system_folder(system)
    test_key(wid, "F10")
    archive = json.loads(app.wait_for(r"\[e2e\] logzip (\{.*\})$", "the log archive saved").group(1))
    if os.path.dirname(archive.get("path", "")) != chosen:
        se.fail(f"the log archive went to {archive}, not the chosen folder")
    if os.listdir(system) or set(os.listdir(own)) != before:
        se.fail(f"the system's folders got files: {os.listdir(system)} {set(os.listdir(own)) - before}")
    closes_within(app, wid, e2e_wait.scaled(15), "downloads folder")


def is_maximised(wid):
    return "_NET_WM_STATE_MAXIMIZED_VERT" in se.run(["xprop", "-id", wid, "_NET_WM_STATE"]).stdout


def title_bar_under_window_manager(env0):
    se.stage("title bar under a window manager")
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        se.wait_until(lambda: "window id #" in se.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout,
                      "the window manager did not start")
        env, _ = se.screen_env(env0)
        seed(env["TOLVENAR_DATA_DIR"])
        app, wid = start(env, "window manager")
        se.wait_until(lambda: "Normal" in se.run(["xprop", "-id", wid, "WM_STATE"]).stdout,
                      "the window manager did not take the main window")
        rects = page_rects(app, wid)
        spacer = rects["spacer"]

        def empty_point():
            x, y, _, _ = geometry(wid)
            return x + spacer["x"] + spacer["w"] // 2, y + spacer["y"] + spacer["h"] // 2

        for want in (True, False):
            xdo("mousemove", *empty_point())
            time.sleep(0.3)
            xdo("click", "--repeat", 2, "--delay", 120, 1)
            se.wait_until(lambda: is_maximised(wid) == want or None,
                          f"a double press on the title bar did not {'maximise' if want else 'restore'}")
            time.sleep(0.8)
        # Pressing and moving still moves the window. The move starts once the page has seen the
        # pointer pass the threshold, which on a loaded machine can take a while: the button stays
        # down until the window manager has taken the move, then the window must follow every step.
        # A press whose move the window manager did not take is pressed again, as a person would;
        # the second one must move the window.
        x0, y0, _, _ = geometry(wid)
        for attempt in range(2):
            px, py = empty_point()
            xdo("mousemove", px, py)
            time.sleep(0.2)
            xdo("mousedown", 1)
            for i in range(1, 4):
                xdo("mousemove", px + 8 * i, py + 5 * i)
                time.sleep(0.05)
            qx, qy = px + 24, py + 15
            deadline = time.monotonic() + e2e_wait.scaled(15)
            while geometry(wid)[:2] == (x0, y0) and time.monotonic() < deadline:
                qx += 1
                xdo("mousemove", qx, qy)
                time.sleep(0.2)
            xa, ya, w, h = geometry(wid)
            if (xa, ya) != (x0, y0):
                break
            xdo("mouseup", 1)
            if attempt == 0:
                se.stage("the first press did not move the window; pressing again")
                time.sleep(1)
        else:
            se.fail("the window did not start to move under a press and drag on the title bar")

        # The window manager holds a window at a screen edge: the drag goes the way with room.
        def run(pos, size, screen):
            room_after, room_before = screen - pos - size, pos
            step = min(8, max(room_after, room_before) // 12)
            return step if room_after >= room_before else -step
        sx, sy = run(xa, w, 1600), run(ya, h, 1000)
        for i in range(1, 11):
            xdo("mousemove", qx + sx * i, qy + sy * i)
            time.sleep(0.05)
        time.sleep(0.3)
        xdo("mouseup", 1)

        def followed():
            x1, y1, _, _ = geometry(wid)
            return abs(x1 - xa - 10 * sx) <= 4 and abs(y1 - ya - 10 * sy) <= 4
        se.wait_until(lambda: followed() or None,
                      f"the window did not follow the drag: {geometry(wid)[:2]} from {(xa, ya)}")
        app.stop()
        se.APP = None
    finally:
        wm.terminate()
        wm.wait(timeout=10)


def main():
    env0 = {"UBSAN_OPTIONS": se.webkit_suppressed(os.environ)["UBSAN_OPTIONS"]}
    shots = os.environ.get("TOLVENAR_SHOTS") or se.temp_dir("tolvenar-window-shots-")
    os.makedirs(shots, exist_ok=True)
    # TOLVENAR_WINDOW_ONLY=chosen_downloads runs just that step (while working on it).
    only = os.environ.get("TOLVENAR_WINDOW_ONLY")
    if only:
        for name in only.split(","):
            globals()[name](env0)
        print("ok", flush=True)
        return
    window_and_summary(env0, shots)
    chosen_downloads(env0)
    stuck_pages(env0)
    stuck_page_in_background(env0)
    title_bar_under_window_manager(env0)
    se.stage("done" + (f" (screenshots in {shots})" if os.environ.get("TOLVENAR_SHOTS") else ""))
    print("ok", flush=True)


if __name__ == "__main__":
    main()
