#!/usr/bin/env python3
"""Exec to the main window on screen (viewable, as the window manager gets it) and to the page's
first view painted (its "tn:first-view" mark in test mode) of the views' fixture workspace, beside a credential store that answers
(gnome-keyring, unlocked), a locked one and one that never answers; the minimal WebKitGTK window
showing the same page is the peer, started in the same run. Several builds of the application run
alternately, so their figures compare. Under a private X server and session bus:

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    bench/shell_keyring_start.py <runs> <shell_min_window> <tolvenar-projects> [<other tolvenar-projects> ...]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
import keyring_session  # noqa: E402
from procs import end_group, workspace_state  # noqa: E402

RUNS, PEER, EXES = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
FIRST_VIEW = "[mark] tn:first-view"
LIMIT = 60
# a first view that has not come this long after the window counts as never
VIEW_AFTER = float(os.environ.get("VIEW_AFTER", "20"))


def shown(pid):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.strip() != ""


def one(exe, env, state):
    """(exec to window on screen, exec to first view or None) in seconds, on a data folder of its own."""
    data = tempfile.mkdtemp(prefix="tolvenar-keyring-data-")
    with open(os.path.join(data, "state.json"), "w", encoding="utf-8") as f:
        json.dump(state, f, ensure_ascii=False)
    env = dict(env, TOLVENAR_DATA_DIR=data)
    t0 = time.monotonic()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    first = []

    def read():
        for raw in proc.stdout:
            if FIRST_VIEW.encode() in raw and not first:
                first.append(time.monotonic() - t0)

    threading.Thread(target=read, daemon=True).start()
    window = None
    try:
        while time.monotonic() - t0 < LIMIT:
            if window is None and shown(proc.pid):
                window = time.monotonic() - t0
            if window is not None and (first or exe == PEER or time.monotonic() - t0 > window + VIEW_AFTER):
                break
            time.sleep(0.02)
    finally:
        end_group(proc)
        shutil.rmtree(data, ignore_errors=True)
    if window is None:
        raise SystemExit(f"{exe}: no window on screen within {LIMIT} s")
    return window, (first[0] if first else None)


def main():
    tmp = tempfile.mkdtemp(prefix="tolvenar-keyring-bench-")
    env = dict(os.environ, TOLVENAR_E2E="1", NO_AT_BRIDGE="1", GTK_A11Y="none", HOME=tmp,
               XDG_DATA_HOME=os.path.join(tmp, "xdg"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
               XDG_CONFIG_HOME=os.path.join(tmp, "config"))
    state = workspace_state()
    keyring = keyring_session.Keyring(os.path.join(tmp, "keyring-home"))
    figures = {}

    def case(name):
        for _ in range(RUNS):
            for exe in [PEER, *EXES]:
                figures.setdefault((name, exe), []).append(one(exe, env, state))

    try:
        case("keyring unlocked")
        keyring.lock()
        case("keyring locked")
        keyring.stop()
        silent = keyring_session.SilentService()
        try:
            case("store never answers")
        finally:
            silent.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"exec to window on screen / to the page's first view, ms, medians (min-max) of {RUNS}")
    for (name, exe), runs in figures.items():
        w = [r[0] * 1000 for r in runs]
        f = [r[1] * 1000 for r in runs if r[1] is not None]
        peer = statistics.median(r[0] for r in figures[(name, PEER)]) * 1000
        view = f"; first view {statistics.median(f):.0f} ({min(f):.0f}-{max(f):.0f})" if f else ""
        if exe != PEER and len(f) < len(runs):
            view += f" [{len(runs) - len(f)} without a first view within {VIEW_AFTER:.0f} s of the window]"
        ratio = f", {statistics.median(w) / peer:.2f}x the peer" if exe != PEER else ""
        print(f"{name}: {exe}: window {statistics.median(w):.0f} ({min(w):.0f}-{max(w):.0f}){ratio}{view}")
    print(f"load {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f} on {os.cpu_count()} cores")


main()
