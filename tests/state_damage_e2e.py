#!/usr/bin/env python3
"""A damaged saved state in the real shell. The page (test mode, the kill drill on a local
workspace with small records, no compaction) adds numbered tasks, each reported "[e2e] acked N"
once stored, until the whole process is SIGKILLed; "state.json" is then damaged (one byte flipped,
emptied, cut to two thirds, a key changed, replaced by another program's JSON) and the application
started again:
- with a kept copy of the work in "backups" (beside the sample the first start wrote before the
  choice): the page reports every acknowledged task, read from the copy and the journal, says so
  in its log, and the damaged file and the journal lie aside under their own names; the start
  after that one reports them all again from a sound state;
- with only that sample: the page writes nothing (it asks first), and every acknowledged task is
  in the journal kept aside;
- damage that leaves the file JSON (a flipped bit in a key, another program's object) is handled
  as damage that does not, and a state of a newer format is shown from the newest copy, read only,
  with nothing written over it.

usage: state_damage_e2e.py <tolvenar-projects> <source-root>
"""
import glob
import json
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402
import shell_e2e as se  # noqa: E402  (the App runner, process tree and environment)

LISTS = ["people", "doraduza", "buckets", "tasks", "fileRoots", "files", "mailboxes", "mailFolders", "mails",
         "channels", "chat", "events", "work", "activities", "contacts", "notebooks", "sections", "pages",
         "templates", "sync"]
TASKS = 57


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


def envelope(mode, state):
    return json.dumps({"format": 1, "mode": mode, "state": state, "known": [], "savedAt": "2026-01-01T00:00:00.000Z",
                       "seq": 0, "digest": {"v": 1}}, ensure_ascii=False, separators=(",", ":"))


def state(signed_in, company, extra):
    s = {"version": 3, "me": "u-local" if signed_in else "", "signedIn": signed_in,
         "company": {"id": "co", "name": company, "domain": "", "sharedMailboxId": "", "teamName": ""},
         "conversations": {}, "timerMemory": None}
    s.update({name: [] for name in LISTS})
    s.update(extra)
    return s


def seed(data, with_copy):
    """A local workspace with one journal line; in "backups" the sample before the choice and,
    when `with_copy`, an hourly copy of the work."""
    os.makedirs(os.path.join(data, "backups"))
    work = envelope("local", state(True, "Mein Unternehmen", {"e2eKill": "leicht"}))
    sample = envelope("demo", state(False, "Beispiel GmbH", {}))
    write(os.path.join(data, "backups", "state-1600000000.json"), sample)
    if with_copy:
        write(os.path.join(data, "backups", "state-1600003600.json"), work)
    write(os.path.join(data, "state.json"), work)
    write(os.path.join(data, "state.journal"), '{"seq":1}\n')


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def records(app, acked, what):
    m = app.wait_for(r"\[e2e\] records ([\d,]*)$", what)
    got = [int(x) for x in m.group(1).split(",") if x]
    top = max(got, default=0)
    if sorted(got) != list(range(1, top + 1)):
        fail(f"{what}: records not 1..{top} once each: {got[:20]}", app)
    if top < acked:
        fail(f"{what}: {top} records, but {acked} were acknowledged", app)
    return top


def drill_until_killed(env, want):
    """One start that adds tasks until `want` were acknowledged, killed a moment later."""
    app = se.App(env, [])
    records(app, 0, "first start")
    app.wait_for(rf"\[e2e\] acked {want}$", f"{want} acknowledged tasks", seconds=120)
    app.drain(0.05)
    kill(app)
    acked = [int(m.group(1)) for m in (re.search(r"\[e2e\] acked (\d+)$", l) for l in app.seen) if m]
    return max(acked)


def flip(text):
    at = text.index('"state":') + 7  # the colon becomes a control character
    return text[:at] + chr(ord(text[at]) ^ 0x22) + text[at + 1:]


DAMAGES = {
    "flipped": lambda b: flip(b.decode("utf-8")).encode("utf-8"),
    "empty": lambda b: b"",
    "cut": lambda b: b[: len(b) * 2 // 3],
    # still JSON, which only the page cannot use
    "format key": lambda b: b.replace(b'"format"', b'"fOrmat"', 1),
    "foreign": lambda b: b'{"programm":"Tabellen","zeilen":[1,2,3]}',
}


def damage(data, how):
    path = os.path.join(data, "state.json")
    with open(path, "rb") as f:
        before = f.read()
    after = DAMAGES[how](before)
    with open(path, "wb") as f:
        f.write(after)
    return after


def aside(data, prefix):
    names = sorted(glob.glob(os.path.join(data, prefix + "*")))
    return names[-1] if names else None


def tasks_in(path):
    with open(path, encoding="utf-8") as f:
        return {int(m) for m in re.findall(r'"id":"k-(\d+)"', f.read())}


def wait_for_log(data, pattern, what, seconds=60):
    limit = time.monotonic() + e2e_wait.scaled(seconds)
    log = os.path.join(data, "app.log")
    while time.monotonic() < limit:
        if os.path.exists(log):
            with open(log, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if re.search(pattern, text):
                return text
        time.sleep(0.2)
    fail(f"{what}: no log line /{pattern}/ within {seconds} s")


def with_copy(how):
    env, _tmp = se.screen_env({})
    data = env["TOLVENAR_DATA_DIR"]
    seed(data, True)
    acked = drill_until_killed(env, TASKS)
    damaged = damage(data, how)

    app = se.App(env, [])
    top = records(app, acked, f"{how}: the start after the damage")
    log = wait_for_log(data, r"hinweis\] .*(wiederhergestellt aus der Sicherung vom|restored from the backup of)", f"{how}: the notice")
    if "geladen: Sicherung backups/state-1600003600.json" not in log:
        fail(f"{how}: no log line names the copy loaded", app)
    state_aside, journal_aside = aside(data, "state.json.unlesbar-"), aside(data, "state.journal.unlesbar-")
    if not state_aside or open(state_aside, "rb").read() != damaged:
        fail(f"{how}: the damaged state is not kept aside as it was ({state_aside})", app)
    if not journal_aside or not set(range(1, acked + 1)) <= tasks_in(journal_aside):
        fail(f"{how}: the journal kept aside lacks acknowledged tasks ({journal_aside})", app)
    app.wait_for(r"\[e2e\] acked \d+$", f"{how}: a change after the restore")
    app.drain(0.5)
    kill(app)
    acked = max([acked, *[int(m.group(1)) for m in (re.search(r"\[e2e\] acked (\d+)$", l) for l in app.seen) if m]])

    app = se.App(env, [])
    again = records(app, acked, f"{how}: the start after that one")
    kill(app)
    print(f"ok: {how} with a copy: {acked} acknowledged, {top} after the damage, {again} at the next start", flush=True)


def sample_only(how):
    env, _tmp = se.screen_env({})
    data = env["TOLVENAR_DATA_DIR"]
    seed(data, False)
    acked = drill_until_killed(env, TASKS)
    damage(data, how)

    # Without the test mode's self-checks, which write through the adapter on their own.
    plain = dict(env)
    plain.pop("TOLVENAR_E2E")
    app = se.App(plain, [])
    wait_for_log(data, r"es wird gefragt, bevor etwas geschrieben wird", f"{how}: the question")
    if os.environ.get("TOLVENAR_SCREENS"):
        wid = se.wait_until(se.main_window_viewable, "the main window was not shown")
        se.steady_shot(wid, os.path.join(os.environ["TOLVENAR_SCREENS"], f"state-damaged-{how}.png"), "the question")
    time.sleep(e2e_wait.scaled(3))
    if os.path.exists(os.path.join(data, "state.json")):
        fail(f"{how}: a state was written before the question was answered: "
             + open(os.path.join(data, "state.json"), encoding="utf-8", errors="replace").read()[:200], app)
    journal_aside = aside(data, "state.journal.unlesbar-")
    if not journal_aside or not set(range(1, acked + 1)) <= tasks_in(journal_aside):
        fail(f"{how}: the journal kept aside lacks acknowledged tasks ({journal_aside})", app)
    kill(app)
    print(f"ok: {how} with only the sample: {acked} tasks kept in {os.path.basename(journal_aside)}", flush=True)


def newer_format():
    """A state of a newer format: the newest copy and the journal are shown, nothing is written
    over the newer files, and the person is asked."""
    env, _tmp = se.screen_env({})
    data = env["TOLVENAR_DATA_DIR"]
    seed(data, True)
    acked = drill_until_killed(env, TASKS)
    path, journal = os.path.join(data, "state.json"), os.path.join(data, "state.journal")
    with open(path, "rb") as f:
        newer = f.read().replace(b'{"format":1,', b'{"format":2,', 1)
    write(path, newer.decode("utf-8"))
    with open(journal, "rb") as f:
        lines = f.read()

    app = se.App(env, [])
    top = records(app, acked, "newer: the start")
    wait_for_log(data, r"neueren Version \(Format 2\); nur lesen", "newer: read only")
    if os.environ.get("TOLVENAR_SCREENS"):
        wid = se.wait_until(se.main_window_viewable, "the main window was not shown")
        se.steady_shot(wid, os.path.join(os.environ["TOLVENAR_SCREENS"], "state-newer.png"), "the question")
    time.sleep(e2e_wait.scaled(3))
    for name, was in ((path, newer), (journal, lines)):
        with open(name, "rb") as f:
            if f.read() != was:
                fail(f"newer: {os.path.basename(name)} was written over", app)
    if aside(data, "state.json.unlesbar-") or aside(data, "state.json.neuer-"):
        fail("newer: the newer state was moved before the person chose", app)
    kill(app)
    print(f"ok: a newer format: {top} of {acked} acknowledged tasks shown from the copy, nothing written", flush=True)


def main():
    with_copy("flipped")
    with_copy("empty")
    with_copy("format key")
    with_copy("foreign")
    sample_only("cut")
    newer_format()


if __name__ == "__main__":
    main()
