#!/usr/bin/env python3
"""The web processes' PSS in the real window with a large saved state (the "gross" sample, as the
page's samples make it, in a JSON file): once the workspace shows, and after each tab was clicked
once (the page's test key reports where the tabs lie). Several builds of the application run
alternately on the same state in one run, so their figures compare; prints the medians, the
ratios against the first build, and the machine's load. Under a private X server and session bus:

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    bench/shell_memory.py <state.json> <runs> <tolvenar-projects> [<other tolvenar-projects> ...]
"""
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STATE, RUNS, EXES = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
sys.argv = [sys.argv[0], EXES[0], ROOT, ""]
sys.path.insert(0, os.path.join(ROOT, "tests"))
import shell_e2e as se  # noqa: E402  (the App runner, X helpers and environment)
from desktop_e2e import geometry, xdo  # noqa: E402

TAB_SECONDS = 5


def pss_mib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except OSError:
            pass
    return total / 1024


def web_pss(app):
    return pss_mib([p for p, comm in se.descendants(app.proc.pid) if comm.startswith("WebKitWebProces")])


def one(exe, state):
    env, tmp = se.screen_env({"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""})
    data = env["TOLVENAR_DATA_DIR"]
    os.makedirs(data, exist_ok=True)
    envelope = {"format": 1, "mode": "demo", "state": state, "known": [], "savedAt": "2026-01-01T00:00:00.000Z", "seq": 0, "digest": {"v": 1}}
    with open(os.path.join(data, "state.json"), "w", encoding="utf-8") as f:
        json.dump(envelope, f, ensure_ascii=False, separators=(",", ":"))
    se.APP = app = se.App(env, [], exe=exe)
    try:
        app.wait_for(r"\[e2e\] ready$", "the page's self-checks", 240)
        wid = se.wait_until(se.main_window_viewable, "the main window was not shown")
        time.sleep(TAB_SECONDS)
        at_start = web_pss(app)
        xdo("windowfocus", "--sync", wid)
        time.sleep(0.2)
        xdo("key", "--clearmodifiers", "ctrl+alt+shift+F11")
        rects = json.loads(app.wait_for(r"\[e2e\] rects (\{.*\})$", "the page's rectangles").group(1))
        _, _, w, h = geometry(wid)
        dx, dy = (w - rects["view"]["w"]) // 2, (h - rects["view"]["h"]) // 2
        peak = at_start
        # every tab once, the one shown at the start last
        shown = [t for t, r in rects.get("tabs", {}).items() if r]
        tabs = [t for t in shown if t != "projects"] + [t for t in shown if t == "projects"]
        for tab in tabs:
            r = rects["tabs"][tab]
            xdo("mousemove", "--window", wid, r["x"] + dx + r["w"] // 2, r["y"] + dy + r["h"] // 2)
            xdo("click", "1")
            time.sleep(TAB_SECONDS)
            peak = max(peak, web_pss(app))
        return at_start, web_pss(app), peak, tabs
    finally:
        app.stop()
        se.APP = None
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    with open(STATE, encoding="utf-8") as f:
        state = json.load(f)
    figures = {exe: [] for exe in EXES}
    for _ in range(RUNS):
        for exe in EXES:
            figures[exe].append(one(exe, state))
    base = None
    for exe, runs in figures.items():
        start, after, peak = (statistics.median(r[i] for r in runs) for i in range(3))
        base = base or after
        print(f"{exe}: web processes' PSS at the workspace {start:.0f} MiB, after clicking the tabs ({' '.join(runs[0][3])}) {after:.0f} MiB "
              f"(peak {peak:.0f}), medians of {len(runs)}; ratio after the tabs {after / base:.2f}x (target under 600 MiB)")
    print(f"load {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")


main()
