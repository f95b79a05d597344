#!/usr/bin/env python3
"""Kill drill of the state store in the real shell: the page (test mode, a state carrying
`e2eKill` and a section list) keeps adding numbered records and reports "[e2e] acked N" after each
resolved flush; this script SIGKILLs the process group at random moments, some in the middle of a
snapshot, once only the web process, and starts again. Every start must report the records
1..M, each once, with M not below the last acknowledged N.

usage: state_kill_e2e.py <tolvenar-projects> <source-root>
"""
import json
import os
import queue
import random
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_e2e as se  # noqa: E402  (the App runner, process tree and environment)

ROUNDS = 12
DEADLINE = time.monotonic() + 240  # CTest bounds the whole run as well
rng = random.Random(int(os.environ.get("KILL_SEED", "1507")))


def fail(message, app=None):
    print(f"FAIL: {message}", flush=True)
    if app:
        print("--- application output ---\n" + "\n".join(app.seen[-40:]), flush=True)
        kill(app)
    sys.exit(1)


def kill(app):
    try:
        os.killpg(app.proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    app.proc.wait()


def seed_state(data):
    """A saved state with a section list (2,000 mails, over 1 MB: the snapshots go through the
    worker that sends large bodies) and the drill's marker."""
    os.makedirs(data, exist_ok=True)
    lists = ["people", "doraduza", "buckets", "tasks", "fileRoots", "files", "mailboxes", "mailFolders",
             "channels", "chat", "events", "work", "activities", "contacts", "notebooks", "sections", "pages",
             "templates", "sync"]
    state = {"version": 3, "me": "", "signedIn": False,
             "company": {"id": "co", "name": "Prüfbüro", "domain": "", "sharedMailboxId": "", "teamName": ""},
             "conversations": {}, "timerMemory": None, "e2eKill": True}
    for name in lists:
        state[name] = []
    envelope = {"format": 1, "mode": "demo", "state": state, "known": [], "savedAt": "2026-01-01T00:00:00.000Z",
                "seq": 0, "digest": {"v": 1}}
    mails = [{"id": f"m{i}", "subject": f"Betreff {i} – Grüße", "body": "ä" * 400} for i in range(2000)]
    with open(os.path.join(data, "state.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(envelope, ensure_ascii=False, separators=(",", ":")))
        f.write('\n{"k":"mails","v":' + json.dumps(mails, ensure_ascii=False, separators=(",", ":")) + "}")


def records(app, acked, what):
    m = app.wait_for(r"\[e2e\] records ([\d,]*)$", what)
    got = [int(x) for x in m.group(1).split(",") if x]
    top = max(got, default=0)
    if sorted(got) != list(range(1, top + 1)):
        missing = sorted(set(range(1, top + 1)) - set(got))
        dups = sorted({x for x in got if got.count(x) > 1})
        fail(f"{what}: records not 1..{top} once each (missing {missing[:10]}, twice {dups[:10]})", app)
    if top < acked:
        fail(f"{what}: {top} records, but {acked} were acknowledged", app)
    return top


def acks_in(lines):
    return [int(m.group(1)) for m in (re.search(r"\[e2e\] acked (\d+)$", l) for l in lines) if m]


def collect_rest(app):
    """The lines the killed process wrote before it went."""
    out = []
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        try:
            out.append(app.lines.get(timeout=0.2))
        except queue.Empty:
            break
    app.seen.extend(out)
    return out


def main():
    env, tmp = se.screen_env({})
    seed_state(env["TOLVENAR_DATA_DIR"])
    acked = 0
    plan = ["snapshot" if i % 3 == 1 else "random" for i in range(ROUNDS)]
    plan[5] = "web"
    snapshot_kills = 0
    for r, how in enumerate(plan):
        if time.monotonic() > DEADLINE:
            fail(f"out of time after {r} rounds")
        app = se.App(env, [])
        top = records(app, acked, f"round {r} start")
        print(f"round {r:2d} {how:8s} records 1..{top}", flush=True)
        if how == "snapshot":
            app.wait_for(r"\[e2e\] snapshot begin \d+$", f"round {r}: a snapshot")
            time.sleep(rng.uniform(0, 0.04))
        elif how == "web":
            app.wait_for(r"\[e2e\] acked \d+$", f"round {r}: a first change")
            app.drain(rng.uniform(0.3, 2.0))
            for pid, comm in se.descendants(app.proc.pid):
                if comm.startswith("WebKitWebProces"):
                    os.kill(pid, signal.SIGKILL)
            before = acks_in(app.seen)
            acked = max([acked, *before])
            records(app, acked, f"round {r}: the page after its web process was killed")
        else:
            app.wait_for(r"\[e2e\] acked \d+$", f"round {r}: a first change")
            app.drain(rng.uniform(0.2, 4.0))
        seen = len(app.seen)
        kill(app)
        rest = collect_rest(app)
        lines = app.seen[:seen] + rest
        begins = [i for i, l in enumerate(lines) if re.search(r"\[e2e\] snapshot begin", l)]
        if begins and not any(re.search(r"\[e2e\] snapshot end", l) for l in lines[begins[-1]:]):
            snapshot_kills += 1
        acked = max([acked, *acks_in(lines)])
    app = se.App(env, [])
    top = records(app, acked, "last start")
    kill(app)
    if acked < ROUNDS:
        fail(f"only {acked} changes acknowledged over {ROUNDS} rounds")
    print(f"ok: {top} records, {acked} acknowledged, {snapshot_kills} kills inside a snapshot", flush=True)


if __name__ == "__main__":
    main()
