#!/usr/bin/env python3
"""The web processes' PSS in the real window with a large saved state (the "gross" sample, as the
page's samples make it, in a JSON file): once the workspace shows, and after each tab was clicked
once (the page's test key reports where the tabs lie). Several builds of the application run
alternately on the same state in one run, so their figures compare; prints the medians, the
ratios against the first build, where the memory lies after the tabs (the PSS by kind of
mapping), and the machine's load. FORM=sections saves the state as the page's own snapshot (its
long lists in lines of their own, as every save after the first start writes it) instead of one
line. Under a private X server and session bus:

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    bench/shell_memory.py <state.json> <runs> <tolvenar-projects> [<other tolvenar-projects> ...]
"""
import collections
import json
import os
import re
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
FORM = os.environ.get("FORM", "line")
# the page's snapshot: lists this long get lines of their own, of about a million characters
SECTION_LISTS = ("mails", "activities", "events", "chat", "pages", "files", "work", "contacts")
SECTION_FROM, LINE_LIMIT, SLICE = 500, 1_000_000, 200


def dumps(v):
    return json.dumps(v, ensure_ascii=False, separators=(",", ":"))


def write_state(path, state):
    sectioned = {k for k in SECTION_LISTS if FORM == "sections" and isinstance(state.get(k), list) and len(state[k]) >= SECTION_FROM}
    head = {k: v for k, v in state.items() if k not in sectioned}
    envelope = {"format": 1, "mode": "demo", "state": head, "known": [], "savedAt": "2026-01-01T00:00:00.000Z", "seq": 0, "digest": {"v": 1}}
    with open(path, "w", encoding="utf-8") as f:
        f.write(dumps(envelope))
        for k in SECTION_LISTS:
            if k not in sectioned:
                continue
            parts, chars = [], 0
            for i in range(0, len(state[k]), SLICE):
                if chars >= LINE_LIMIT:
                    f.write(f'\n{{"k":{dumps(k)},"v":[{",".join(parts)}]}}')
                    parts, chars = [], 0
                parts.append(dumps(state[k][i:i + SLICE])[1:-1])
                chars += len(parts[-1])
            f.write(f'\n{{"k":{dumps(k)},"v":[{",".join(parts)}]}}')


def kind(path, perms):
    """What a mapping of /proc/<pid>/smaps holds, as far as its name and rights tell."""
    if path == "":
        return "anonymous executable (JIT code)" if "x" in perms else "anonymous (engine and JS heaps, malloc)"
    if path == "[heap]":
        return "malloc heap"
    if path.startswith("[stack"):
        return "stacks"
    if path.startswith("["):
        return "anonymous (engine and JS heaps, malloc)" if path.startswith("[anon") else "other"
    if path.startswith(("/memfd:", "/dev/shm", "/SYSV")):
        return "shared memory"
    if path.startswith(("/dmabuf", "/dev/dri")):
        return "GPU buffers"
    if ".so" in os.path.basename(path):
        if re.search(r"LLVM|gallium|/dri/|swrast|libGL|libEGL|glapi|libgbm|libdrm", path):
            return "GL libraries"
        return "engine libraries" if re.search(r"webkit|javascriptcore", path) else "other libraries"
    if re.search(r"\.(ttf|otf|ttc|pfb|pcf)(\.gz)?$", path) or "/fonts/" in path:
        return "fonts"
    return "other files"


def pss_by_kind(pids):
    out = collections.Counter()
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps") as f:
                what = None
                for line in f:
                    if line.startswith("Pss:") and what:
                        out[what] += int(line.split()[1]) / 1024
                    elif re.match(r"[0-9a-f]+-[0-9a-f]+ ", line):
                        fields = line.split(None, 5)
                        what = kind(fields[5].strip() if len(fields) > 5 else "", fields[1])
        except OSError:
            pass
    return out


def pss_mib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except OSError:
            pass
    return total / 1024


def web_pids(app):
    return [p for p, comm in se.descendants(app.proc.pid) if comm.startswith("WebKitWebProces")]


def web_pss(app):
    return pss_mib(web_pids(app))


def one(exe, state):
    env, tmp = se.screen_env({"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""})
    data = env["TOLVENAR_DATA_DIR"]
    os.makedirs(data, exist_ok=True)
    write_state(os.path.join(data, "state.json"), state)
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
        return at_start, web_pss(app), peak, tabs, pss_by_kind(web_pids(app))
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
        spread = lambda i: f"{min(r[i] for r in runs):.0f}-{max(r[i] for r in runs):.0f}"  # noqa: E731
        print(f"{exe}: web processes' PSS at the workspace {start:.0f} MiB ({spread(0)}), after clicking the tabs ({' '.join(runs[0][3])}) "
              f"{after:.0f} MiB ({spread(1)}, peak {peak:.0f}), medians (ranges) of {len(runs)}; ratio after the tabs {after / base:.2f}x "
              f"(target under 600 MiB)")
        kinds = sorted({k for r in runs for k in r[4]}, key=lambda k: -statistics.median(r[4][k] for r in runs))
        print("  after the tabs by kind (MiB, medians): " + ", ".join(f"{k} {statistics.median(r[4][k] for r in runs):.0f}" for k in kinds))
    print(f"state as {FORM}; load {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")


main()
