#!/usr/bin/env python3
"""The application at rest wakes its page's process rarely: the real window under a private X
server and session bus (the caller wraps it in xvfb-run and dbus-run-session) on a local workspace,
started hidden ("--background") and then shown; once each has settled, the web process's main
thread is followed with strace over one poll period of the engine's memory measurement: how often
its loop woke, and whether it read its whole memory map.

usage: rest_e2e.py <tolvenar-projects> <source-root>
"""
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.argv = [sys.argv[0], sys.argv[1], sys.argv[2]]
import e2e_wait  # noqa: E402
import shell_e2e as se  # noqa: E402  (the App runner, X helpers and environment)

# longer than the engine's default memory poll of 30 s, so an old setting shows once at least
WATCH_SECONDS = 32
# a loop woken by timers every two seconds or more often does more than rest needs
MOST_WAKES = WATCH_SECONDS // 2


def workspace(data):
    fixture = os.path.join(se.ROOT, "frontend", "e2e", "workspace-fixture.mjs")
    code = (f"import {{ workspaceState }} from {json.dumps(fixture)};"
            "process.stdout.write(JSON.stringify(workspaceState({ lang: 'de', templates: false })));")
    r = se.run(["node", "--input-type=module", "-e", code])
    if r.returncode != 0:
        se.fail(f"the workspace fixture: {r.stderr.strip()}")
    os.makedirs(data, exist_ok=True)
    envelope = {"format": 1, "mode": "local", "state": json.loads(r.stdout), "known": [],
                "savedAt": "2026-01-01T00:00:00.000Z", "seq": 0, "digest": {"v": 1}}
    with open(os.path.join(data, "state.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(envelope, ensure_ascii=False))


def at_rest(what):
    """The web process's main thread over WATCH_SECONDS: its loop's wake-ups and memory-map reads."""
    web = [p for p, comm in se.descendants(se.APP.proc.pid) if comm.startswith("WebKitWebProces")]
    if len(web) != 1:
        se.fail(f"{what}: web processes {web}")
    # the start's own work (warm-ups in idle slices, the self-checks' last timers) done first
    time.sleep(e2e_wait.scaled(10))
    out = os.path.join(se.temp_dir("tolvenar-rest-"), "strace")
    subprocess.run(["timeout", str(WATCH_SECONDS), "strace", "-tt", "-p", str(web[0]), "-e", "trace=poll,ppoll,openat", "-o", out],
                   capture_output=True, timeout=WATCH_SECONDS + 30)
    with open(out, encoding="utf-8", errors="replace") as f:
        calls = f.read().splitlines()
    # one wake-up may take several turns of the loop within a few milliseconds
    polls = [c.split()[0] for c in calls if re.match(r"[\d:.]+ p?poll\(", c)]
    at = [int(h) * 3600 + int(m) * 60 + float(sec) for h, m, sec in (p.split(":") for p in polls)]
    wakes = sum(1 for i, t in enumerate(at) if i == 0 or t - at[i - 1] > 0.05)
    maps = [c for c in calls if "/proc/self/smaps" in c]
    if os.environ.get("TOLVENAR_REST_TRACE"):
        print("\n".join(calls), flush=True)
    se.stage(f"{what}: {wakes} wake-ups and {len(maps)} memory-map reads in {WATCH_SECONDS} s")
    if maps:
        se.fail(f"{what}: the web process read its whole memory map at rest: {maps[0]}")
    if wakes > MOST_WAKES:
        se.fail(f"{what}: the web process woke {wakes} times in {WATCH_SECONDS} s at rest (at most {MOST_WAKES})")


def main():
    env, tmp = se.screen_env({})
    workspace(env["TOLVENAR_DATA_DIR"])
    se.stage("started hidden")
    se.APP = se.App(env, ["--background"])
    se.APP.wait_for(r"\[e2e\] ready$", "the page's self-checks", 120)
    if se.main_window_viewable():
        se.fail("a background start showed the main window")
    at_rest("hidden")
    se.stage("shown")
    se.start_second(env, [])
    se.wait_until(se.main_window_viewable, "the main window was not shown after a second start")
    se.APP.wait_for(r"\[e2e\] visibility visible", "the page visible")
    at_rest("shown")
    se.APP.stop()
    se.stage("done")
    print("ok", flush=True)


main()
