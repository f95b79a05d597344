#!/usr/bin/env python3
"""End-to-end checks of the desktop integration under a private X server and session bus (the
caller wraps it in xvfb-run and dbus-run-session), with xdotool as the user's hand:

- the shell harness drags files out of a window onto a toolkit drop target and onto nothing,
  shows the folder picker (cancelled, then a folder typed) and the program chooser (cancelled,
  then a program chosen with "always use"), on a private desktop database;
- the application's window drill: two project windows beside the main window, the window under
  given screen points, a change in one window reaching the others, closing the main window while
  both are open, and quitting from the tray with the close let through or cancelled.

usage: desktop_e2e.py <tolvenar-projects> <source-root> <shell_harness>
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402
import shell_e2e as se  # noqa: E402  (the App runner, X helpers and environment)

EXE, HARNESS = sys.argv[1], sys.argv[3]


def xdo(*args):
    r = se.run(["xdotool", *map(str, args)])
    if r.returncode != 0:
        se.fail(f"xdotool {args}: {r.stderr.strip()}")
    return r.stdout.strip()


def geometry(wid):
    """The window's absolute upper-left corner and size."""
    info = se.run(["xwininfo", "-id", wid]).stdout
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))  # noqa: E731
    return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")


def viewable_windows():
    """Shown top-level windows, without the toolkit's 10 x 10 helper windows."""
    tree = se.run(["xwininfo", "-root", "-children"]).stdout
    return {w for w, width in re.findall(r"^\s*(0x[0-9a-f]+) .*?(\d+)x\d+[+-]", tree, re.M)
            if int(width) > 20 and se.viewable(w)}


def new_window(before, what):
    return se.wait_until(lambda: next(iter(viewable_windows() - before), None), f"no {what} appeared")


def drag(from_xy, to_xy):
    """Presses over `from_xy`, moves in steps while holding the button, releases over `to_xy`."""
    xdo("mousemove", *from_xy)
    time.sleep(0.2)
    xdo("mousedown", 1)
    time.sleep(0.6)  # the page asks for the drag while the button is held
    (x0, y0), (x1, y1) = from_xy, to_xy
    for i in range(1, 11):
        xdo("mousemove", x0 + (x1 - x0) * i // 10, y0 + (y1 - y0) * i // 10)
        time.sleep(0.05)
    time.sleep(0.3)
    xdo("mouseup", 1)


def private_desktop(tmp):
    """A MIME type for *.tvt, two programs that record their arguments, no default yet."""
    data, bin_, config = (os.path.join(tmp, d) for d in ("data", "bin", "config"))
    os.makedirs(os.path.join(data, "mime", "packages"))
    os.makedirs(os.path.join(data, "applications"))
    os.makedirs(bin_)
    os.makedirs(config)
    with open(os.path.join(data, "mime", "packages", "tv.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">'
                '<mime-type type="application/x-tolvenar-test"><comment>Tolvenar test file</comment>'
                '<glob pattern="*.tvt"/></mime-type></mime-info>\n')
    se.run(["update-mime-database", os.path.join(data, "mime")])
    for app, name in (("tv-viewer", "Viewer"), ("tv-editor", "Editor")):
        script = os.path.join(bin_, app)
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{tmp}/{app}.argv'\n")
        os.chmod(script, 0o755)
        with open(os.path.join(data, "applications", f"{app}.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName={name}\nExec={script} %f\n"
                    "MimeType=application/x-tolvenar-test;\n")
    with open(os.path.join(data, "applications", "mimeinfo.cache"), "w") as f:
        f.write("[MIME Cache]\napplication/x-tolvenar-test=tv-viewer.desktop;tv-editor.desktop;\n")
    return {"XDG_DATA_HOME": data, "XDG_DATA_DIRS": data + ":/usr/share", "XDG_CONFIG_HOME": config,
            "XDG_CONFIG_DIRS": config}


def harness_desktop(env0):
    se.stage("harness: drag-out, folder picker, program chooser")
    tmp = se.temp_dir("tolvenar-desk-")
    env = dict(env0)
    env.update(private_desktop(tmp))
    out = os.path.join(tmp, "out")
    os.makedirs(os.path.join(tmp, "chosen"))
    os.makedirs(out)
    files = [os.path.join(out, "Brief 1.tvt"), os.path.join(out, "ä b.tvt")]
    for p in files:
        with open(p, "w") as f:
            f.write("x")
    se.APP = h = se.App(env, [os.path.join(tmp, "harness"), "desktop", *files], exe=HARNESS)
    h.wait_for(r"^\[h\] src ready", "the drag source page loaded")
    src = se.wait_until(lambda: se.windows_titled("src"), "no X window src")[0]
    target = se.wait_until(lambda: se.windows_titled("target"), "no X window target")[0]
    sx, sy, sw, sh = geometry(src)
    tx, ty, tw, th = geometry(target)
    # Each dialog is a new window; the ones before may still be on their way out.
    known = {src, target}

    def dialog_window(what):
        w = new_window(known, what)
        known.add(w)
        time.sleep(e2e_wait.scaled(0.8))  # the dialog takes keys once it has built its contents
        xdo("windowfocus", "--sync", w)

    # The folder picker: cancelled at a missing folder, then taken at the folder it opened.
    for key, want in (("Escape", "null"), ("Return", json.dumps(out))):
        dialog_window("folder picker")
        xdo("key", key)
        h.wait_for(r"^\[h\] src pick " + re.escape(want) + "$", f"the picker answered {want}")

    # The program chooser: the type information it empties, cancelled, then "always use"
    # ticked and the second program in the list taken.
    mimeapps = os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list")
    names = {"tv-viewer": "Viewer", "tv-editor": "Editor"}
    before = h.wait_for(r"^\[h\] src type (\S+)$", "the type's program before the chooser").group(1)
    dialog_window("program chooser")
    other = next(a for a, n in names.items() if n != before)
    with open(mimeapps, "w") as f:  # the desktop's settings change while the chooser is open
        f.write(f"[Default Applications]\napplication/x-tolvenar-test={other}.desktop\n")
    time.sleep(e2e_wait.scaled(1.5))  # for the desktop's settings monitor to see the change
    xdo("key", "Escape")
    h.wait_for(r"^\[h\] src choose false$", "the cancelled chooser answered false")
    h.wait_for(r"^\[h\] src type " + names[other] + "$", "the type cache emptied by the cancelled chooser")
    dialog_window("program chooser")
    # from the list past its two buttons to the check, back, and one program down
    xdo("key", "Tab", "Tab", "Tab", "space", "shift+Tab", "shift+Tab", "shift+Tab", "Down")
    time.sleep(0.3)
    xdo("key", "Return")
    h.wait_for(r"^\[h\] src choose true$", "the chooser answered true")
    ran = se.wait_until(lambda: [a for a in names if os.path.exists(f"{tmp}/{a}.argv")], "no chosen program ran")
    time.sleep(0.2)
    ran = [a for a in names if os.path.exists(f"{tmp}/{a}.argv")]
    if len(ran) != 1 or open(f"{tmp}/{ran[0]}.argv").read().strip() != files[0]:
        se.fail(f"programs that ran: {ran}; the chosen one must have got the file alone")
    text = open(mimeapps).read()
    if not re.search(r"\[Default Applications\][^\[]*application/x-tolvenar-test=" + ran[0] + r"\.desktop", text):
        se.fail(f"mimeapps.list does not name the chosen program the default: {text!r}")
    h.wait_for(r"^\[h\] src type " + names[ran[0]] + "$", "the type information names the chosen program")

    # Drags after the dialogs: over nothing, then onto the drop target. The web view misses the
    # release of a drag the toolkit took over; a click in between sets it right.
    h.wait_for(r"^\[h\] src drags ready$", "the page ready for drags")
    mark = len(h.seen)
    drag((sx + sw // 2, sy + sh // 2), (1500, 950))
    h.wait_for(r"^\[h\] src drag none$", "a drag over nothing answered none")
    xdo("mousemove", sx + sw // 2, sy + sh // 2)
    xdo("click", 1)
    time.sleep(0.5)
    drag((sx + sw // 2, sy + sh // 2), (tx + tw // 2, ty + th // 2))
    uris = " ".join("file://" + p.replace(" ", "%20").replace("ä", "%C3%A4") for p in files)
    h.wait_for(r"^\[h\] target drop " + re.escape(uris) + "$", "the URIs at the drop target")
    h.wait_for(r"^\[h\] src drag copy$", "the drag answered copy")
    drops = [line for line in h.seen[mark:] if "target drop" in line]
    if len(drops) != 1:
        se.fail(f"drops at the target: {drops}")
    h.stop()
    se.APP = None


# ---- the application's window drill ---------------------------------------------------------

def label_of(project_id):
    return "fenster-" + hashlib.sha256(("projekt:" + project_id).encode()).hexdigest()[:16]


LISTS = ["people", "doraduza", "buckets", "tasks", "fileRoots", "files", "mailboxes", "mailFolders", "mails",
         "channels", "chat", "events", "work", "activities", "contacts", "notebooks", "sections", "pages",
         "templates", "sync"]


def write_state(data, members):
    """A saved state of the demo mode: the empty lists, then `members` over them."""
    os.makedirs(data, exist_ok=True)
    state = {"version": 3, "me": "", "signedIn": False,
             "company": {"id": "co", "name": "Prüfbüro", "domain": "", "sharedMailboxId": "", "teamName": ""},
             "conversations": {}, "timerMemory": None}
    for name in LISTS:
        state[name] = []
    state.update(members)
    envelope = {"format": 1, "mode": "demo", "state": state, "known": [], "savedAt": "2026-01-01T00:00:00.000Z",
                "seq": 0, "digest": {"v": 1}}
    with open(os.path.join(data, "state.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(envelope, ensure_ascii=False, separators=(",", ":")))


def seed(data, plan, points):
    write_state(data, {
        "doraduza": [{"id": "p1", "name": "Nord"}, {"id": "p2", "name": "Süd"}],
        "e2eWindows": {
            "plan": plan,
            "points": points,
            # below the minimum size: the windows take 800 x 500 at these corners
            "windows": [{"id": "p1", "title": "Nord", "geometry": {"x": 0, "y": 0, "width": 400, "height": 300}},
                        {"id": "p2", "title": "Süd", "geometry": {"x": 800, "y": 500, "width": 400, "height": 300}}],
        },
    })


def drill_env(env0):
    return se.screen_env({"UBSAN_OPTIONS": env0["UBSAN_OPTIONS"]})


def wait_all(app, patterns, what):
    """Waits until every pattern matched a line, in whatever order the windows wrote them."""
    deadline = time.monotonic() + se.LIMIT
    left = list(patterns)
    while left and time.monotonic() < deadline:
        app.drain(0.2)
        left = [p for p in left if not any(re.search(p, line) for line in app.seen)]
    if left:
        se.fail(f"{what}: no line matching {left}")


def start_drill(env0, plan, points=()):
    env, _ = drill_env(env0)
    seed(env["TOLVENAR_DATA_DIR"], plan, list(points))
    se.APP = app = se.App(env, [])
    wait_all(app, [r"\[e2e\] opened " + label_of(pid) + "$" for pid in ("p1", "p2")], "both windows opened")
    return app


def bus(dest, path, method, *args):
    return se.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method, "--", *args])


def tray_item():
    names = bus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames").stdout
    return re.findall(r"'(org\.kde\.StatusNotifierItem-\d+-\d+)'", names)


def window_of(title):
    return se.wait_until(lambda: [w for w in se.windows_titled(title) if se.viewable(w)], f"no shown window {title}")[0]


def app_drill(env0):
    p1, p2 = label_of("p1"), label_of("p2")
    if p1 != "fenster-0df3318535c3d2d6":
        se.fail(f"label of p1: {p1}")
    se.stage("drill: two project windows beside the main window")
    # another program's window, away from the application's windows
    xmsg = subprocess.Popen(["xmessage", "-geometry", "+1530+5", "x"])
    try:
        se.wait_until(lambda: se.windows_titled("xmessage"), "no xmessage window")
        points = {(400, 250): p1, (1200, 750): p2, (1200, 250): "main", (1545, 15): None, (20, 980): None}
        app = start_drill(env0, "coord", list(points))
        wait_all(app, [rf"\[e2e\] sees {who} e2e-p1,e2e-p2$" for who in ("main", p1, p2)],
                 "every window holds both windows' changes")
        wait_all(app, [rf"\[e2e\] unter {x},{y} {re.escape(json.dumps(label))}$" for (x, y), label in points.items()],
                 "fenster_unter over the windows, another program and the bare root")
    finally:
        xmsg.kill()
    wait_all(app, [r"\[e2e\] drill ready$"], "drill ready")

    se.stage("drill: closing the main window while both are open hides it; closing both closes it")
    main = window_of("Tolvenar Doraduza")
    w1, w2 = window_of("Nord – Tolvenar Doraduza"), window_of("Süd – Tolvenar Doraduza")
    se.ask_window_to_close(main)
    se.wait_until(lambda: not se.viewable(main), "the main window stayed shown")
    time.sleep(e2e_wait.scaled(1))  # an end that must not come cannot be waited for
    if app.proc.poll() is not None:
        se.fail("the application ended when its main window was closed with two project windows open")
    se.ask_window_to_close(w1)
    time.sleep(e2e_wait.scaled(1))
    if app.proc.poll() is not None:
        se.fail("the application ended with one project window still open")
    se.ask_window_to_close(w2)
    # how long a normal end takes in this run: the tray's bounds below come on top of it
    ended = e2e_wait.Baseline()
    try:
        status = ended.measure(lambda: app.proc.wait(timeout=e2e_wait.scaled(15)))
    except subprocess.TimeoutExpired:
        se.fail("closing both project windows did not close the hidden main window")
    if status != 0:
        se.fail(f"the application ended with status {status}")
    se.APP = None

    # "tn-quit" from the tray: the page lets the close through (at once) or cancels it (15 s).
    for plan, low, high in (("quit", 0, 2), ("cancel", 14.5, 17)):
        se.stage(f"drill: tn-quit with two project windows, close {'let through' if plan == 'quit' else 'cancelled'}")
        app = start_drill(env0, plan)
        wait_all(app, [rf"\[e2e\] tray {plan}$"], "background mode on")
        name = se.wait_until(tray_item, "no tray item on the bus")[0]
        menu = bus(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")
        layout = menu.stdout
        quit_id = re.search(r"\((\d+), \{[^}]*'label': <'(Beenden|Quit)", layout)
        if not quit_id:
            se.fail(f"no quit entry in the tray menu: {layout[:400]} {menu.stderr[:300]}")
        t0 = time.monotonic()
        bus(name, "/MenuBar", "com.canonical.dbusmenu.Event", quit_id.group(1), "clicked", "<0>", "0")
        try:
            status = app.proc.wait(timeout=ended.allowed(20))
        except subprocess.TimeoutExpired:
            se.fail("tn-quit did not end the application")
        took = time.monotonic() - t0
        if status != 0 or not low <= took < ended.allowed(high):
            se.fail(f"tn-quit ({plan}): status {status} after {took:.1f} s, wanted 0 within [{low}, {ended.allowed(high):.1f}) s"
                    f" ({high} s and a normal end's {ended.seconds:.1f} s)")
        se.APP = None


def main():
    env = dict(os.environ)
    env.update({"ASAN_OPTIONS": "detect_leaks=0", "GTK_A11Y": "none", "NO_AT_BRIDGE": "1"})
    env = se.webkit_suppressed(env)
    harness_desktop(env)
    app_drill(env)
    se.stage("done")
    print("ok", flush=True)


if __name__ == "__main__":
    main()
