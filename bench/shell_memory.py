#!/usr/bin/env python3
"""The web processes' PSS in the real window with a large saved state (the "gross" sample, as the
page's samples make it, in a JSON file: `JSON.stringify(seedGross())` of frontend/src/samples/gross.ts,
written for instance by a two-line script run with `npx vite-node` inside frontend/): once the workspace shows, and after each tab was clicked
once (the page's test key reports where the tabs lie); each click to its rows painted, as the
benchmark sees the page's report arrive and as the page counts it from the click's event (with
the longest time between two of its frames on the way); and the time from the application's exec
to the page's report of its first view painted. Several builds of the application run
alternately on the same state in one run, so their figures compare; prints the medians, the
ratios against the first build, where the memory lies after the tabs (the PSS by kind of
mapping), and the machine's load. FORM=sections saves the state as the page's own snapshot (its
long lists in lines of their own, as every save after the first start writes it) instead of one
line. REST=<s> measures rest instead of the tabs: the PSS of the native and the web processes at
the first view and every minute of REST seconds at rest (the window shown, nothing touched), and
where the web process's memory lies at the end. UI_LANG=en starts the window in English. SHOTS=<folder> keeps a capture of the window once
the tasks, mail and chat tabs painted, and of the palette with a query, per build and language.
Under a private X server and session bus:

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
# a tab whose rows are not painted by then counts as never painted
PAINT_SECONDS = 120
FORM = os.environ.get("FORM", "line")
UI_LANG = os.environ.get("UI_LANG", "de")
SHOTS = os.environ.get("SHOTS")
SHOT_TABS = ("tasks", "mail", "chat")
# the page's mark once its first view has been drawn and a frame has followed (test mode)
FIRST_VIEW = "tn:first-view"
PALETTE_QUERY = "grenz"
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


def painted(app, tab):
    """The page's report of the tab's rows painted: (the moment it arrived, the page's
    milliseconds from the click, its longest frame gap), or None after PAINT_SECONDS."""
    t0 = time.monotonic()
    deadline = t0 + PAINT_SECONDS
    rx = re.compile(rf"\[e2e\] painted {tab} (\d+) handled -?\d+ gap (\d+)|\[e2e\] painted {tab} none")
    while time.monotonic() < deadline:
        for line in app.drain(0.05):
            m = rx.search(line)
            if m:
                return (time.monotonic(), int(m.group(1)), int(m.group(2))) if m.group(1) else None
    return None


def shot(wid, name):
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        se.captured(wid, os.path.join(SHOTS, f"{name}.png"))


def one(exe, state, label):
    loc = {"de": ("de_DE", "de_DE.UTF-8"), "en": ("en_GB", "en_GB.UTF-8")}[UI_LANG]
    env, tmp = se.screen_env({"LANGUAGE": loc[0], "LANG": loc[1], "LC_ALL": ""})
    data = env["TOLVENAR_DATA_DIR"]
    os.makedirs(data, exist_ok=True)
    write_state(os.path.join(data, "state.json"), state)
    se.APP = app = se.App(env, [], exe=exe)
    try:
        app.wait_for(r"\[e2e\] ready$", "the page's self-checks", 240)
        wid = se.wait_until(se.main_window_viewable, "the main window was not shown")
        first_view = se.wait_until(lambda: app.out.marks.get(FIRST_VIEW), "the page did not report its first view") - app.started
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
        paints = {}
        for tab in tabs:
            r = rects["tabs"][tab]
            xdo("mousemove", "--window", wid, r["x"] + dx + r["w"] // 2, r["y"] + dy + r["h"] // 2)
            t0 = time.monotonic()
            xdo("click", "1")
            p = painted(app, tab)
            paints[tab] = None if p is None else (p[0] - t0, p[1], p[2])
            if p and tab in SHOT_TABS:
                time.sleep(1)
                shot(wid, f"{UI_LANG}-{tab}-{label}")
            time.sleep(max(0.0, TAB_SECONDS - (time.monotonic() - t0)))
            peak = max(peak, web_pss(app))
        after = web_pss(app)
        if SHOTS:
            xdo("key", "--clearmodifiers", "ctrl+k")
            time.sleep(1)
            xdo("type", "--delay", "120", PALETTE_QUERY)
            time.sleep(3)
            shot(wid, f"{UI_LANG}-palette-{label}")
        return at_start, after, peak, tabs, pss_by_kind(web_pids(app)), paints, first_view
    finally:
        app.stop()
        se.APP = None
        shutil.rmtree(tmp, ignore_errors=True)


def at_rest(exe, state, seconds):
    """(minute, native MiB, web MiB) from the first view through `seconds` at rest, and the web
    process's PSS by kind at the end."""
    loc = {"de": ("de_DE", "de_DE.UTF-8"), "en": ("en_GB", "en_GB.UTF-8")}[UI_LANG]
    env, tmp = se.screen_env({"LANGUAGE": loc[0], "LANG": loc[1], "LC_ALL": ""})
    os.makedirs(env["TOLVENAR_DATA_DIR"], exist_ok=True)
    write_state(os.path.join(env["TOLVENAR_DATA_DIR"], "state.json"), state)
    se.APP = app = se.App(env, [], exe=exe)
    try:
        # the first view, not the self-checks: a busy machine holds those for minutes
        end = time.monotonic() + 300
        while not app.out.marks.get(FIRST_VIEW) and time.monotonic() < end:
            app.drain(0.5)
        if not app.out.marks.get(FIRST_VIEW):
            se.fail("the page did not report its first view")
        app.drain(TAB_SECONDS)
        t0, curve = time.monotonic(), []
        while True:
            left = t0 + seconds - time.monotonic()
            curve.append((round((time.monotonic() - t0) / 60), pss_mib([app.proc.pid]), web_pss(app)))
            if left <= 0:
                break
            app.drain(min(60.0, left))
        return curve, pss_by_kind(web_pids(app))
    finally:
        app.stop()
        se.APP = None
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    with open(STATE, encoding="utf-8") as f:
        state = json.load(f)
    if "state" in state and "format" in state:
        state = state["state"]
    if os.environ.get("REST"):
        for exe in EXES:
            curve, kinds = at_rest(exe, state, float(os.environ["REST"]))
            print(f"{exe}: PSS at rest, MiB (minute: native + web = all): " + "; ".join(f"{m}: {n:.0f} + {w:.0f} = {n + w:.0f}" for m, n, w in curve))
            print("  web process at the end by kind (MiB): " + ", ".join(f"{k} {v:.0f}" for k, v in sorted(kinds.items(), key=lambda kv: -kv[1])))
        print(f"language {UI_LANG}; load {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")
        return
    figures = {exe: [] for exe in EXES}
    for _ in range(RUNS):
        for i, exe in enumerate(EXES):
            figures[exe].append(one(exe, state, f"build{i}"))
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
        # per tab: wall seconds from the click to the page's report, the page's own ms, its longest frame gap
        cells = []
        for tab in runs[0][3]:
            got = [r[5].get(tab) for r in runs]
            done = [g for g in got if g]
            if not done:
                cells.append(f"{tab} never")
                continue
            wall = statistics.median(g[0] for g in done) * 1000
            page = statistics.median(g[1] for g in done)
            gap = max(g[2] for g in done)
            cells.append(f"{tab} {wall:.0f} ({page:.0f}, gap {gap:.0f})" + (f" [{len(got) - len(done)} never]" if len(done) < len(got) else ""))
        print(f"  click to painted rows, ms, medians of {len(runs)} (the page's own count, the longest frame gap; target under 300 ms): " + "; ".join(cells))
        starts = [r[6] * 1000 for r in runs]
        print(f"  exec to the workspace's first view painted (the page's {FIRST_VIEW} mark), ms: median {statistics.median(starts):.0f} "
              f"({min(starts):.0f}-{max(starts):.0f}) of {len(runs)}; target under 3000 ms")
    print(f"state as {FORM}, language {UI_LANG}; load {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")


main()
