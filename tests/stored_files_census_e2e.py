#!/usr/bin/env python3
"""Every file the app keeps, damaged, through tolvenar-invoke. A day of use is played first (a
local company with projects and tasks in the state and its journal, an hourly copy, files
written, trashed and restored, settings in the key-value store, a paired local client, the
content index switched on, an update channel chosen); then every file found by walking the data
and cache folders (so a store added later is tested the day it is written) is damaged in a copy
of that day: one flipped byte at its start, middle and end, a cut to 2/3, a zeroed 4 KiB page,
another program's JSON, and a newer version where the file names one. Each damaged day is
started and asked what the person has; against the undamaged day:
- the process answers every question and ends cleanly (no sanitizer report, no hang);
- what differs belongs to the damaged file alone (its loss is at most what it held);
- the damaged bytes are still there: in place, or kept aside under another name; only files of
  the cache folder and the logs, which hold nothing of the person's, may be rebuilt.
The table (file x damage -> what was kept, what was lost) is printed at the end.

Usage: stored_files_census_e2e.py <tolvenar-invoke>"""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402

TASKS = 80


def fail(msg):
    print("FAIL:", msg, flush=True)
    sys.exit(1)


def env_for(home):
    data = os.path.join(home, "data")
    return dict(os.environ, TOLVENAR_DATA_DIR=data, HOME=home, XDG_DATA_HOME=os.path.join(home, "xdg-data"),
                XDG_CACHE_HOME=os.path.join(home, "xdg-cache"), XDG_DATA_DIRS=os.path.join(home, "none"),
                LANGUAGE="en", LC_ALL="", LANG="en_US.UTF-8",
                ASAN_OPTIONS="detect_leaks=0:abort_on_error=1", UBSAN_OPTIONS="halt_on_error=1")


def run(tool, home, calls, timeout=90):
    lines = "".join(json.dumps(c) + "\n" for c in calls)
    limit = e2e_wait.scaled(timeout)
    try:
        out = subprocess.run([tool], input=lines, capture_output=True, text=True, env=env_for(home), timeout=limit)
    except subprocess.TimeoutExpired:
        return None, f"no end within {limit:.0f} s"
    answers = out.stdout.splitlines()
    if out.returncode != 0 or "Sanitizer" in out.stderr or "runtime error" in out.stderr:
        return None, f"exit {out.returncode}: {out.stderr[-1500:]}"
    answers = [a for a in answers if not a.startswith("event ")]
    if len(answers) != len(calls):
        return None, f"{len(answers)} answers to {len(calls)} calls"
    return answers, ""


def task(i):
    return {"id": f"k-{i}", "title": f"Aufgabe {i} – Prüfung", "projectId": f"p-{i % 4}", "done": i % 3 == 0}


def envelope(tasks, seq):
    state = {"version": 3, "me": "u-local", "signedIn": True,
             "company": {"id": "co", "name": "Vermessung Süd", "domain": "", "sharedMailboxId": "", "teamName": ""},
             "conversations": {}, "timerMemory": None,
             "projects": [{"id": f"p-{i}", "name": f"Projekt {i}"} for i in range(4)],
             "tasks": tasks, "sync": [{"id": "q1", "kind": "task", "op": "update", "target": "k-1"}],
             "automations": [{"id": "a1", "name": "Wochenbericht", "lastRun": "2026-12-25T08:00:00Z"}]}
    return json.dumps({"format": 1, "mode": "local", "state": state, "known": [], "savedAt": "2026-12-25T09:00:00.000Z",
                       "seq": seq, "digest": {"v": 1}}, ensure_ascii=False, separators=(",", ":"))


def append(seq, i):
    return {"name": "state_append", "body": {"text": json.dumps({"seq": seq, "patches": [
        {"op": "ins", "path": ["tasks"], "value": task(i), "after": None, "index": 0}]}, ensure_ascii=False)}}


def play_day(tool, home):
    root = os.path.join(home, "Ablage")
    os.makedirs(os.path.join(root, "Projekt 1"))
    for i in range(12):
        with open(os.path.join(root, "Projekt 1", f"Bericht {i}.txt"), "w", encoding="utf-8") as f:
            f.write(f"Messbericht {i}: Höhe {100 + i} m\n" * 20)
    roots = {"name": "files_set_roots", "body": {"roots": [{"id": "company", "path": root}]}}
    first = [
        {"name": "app_info"}, roots,
        {"name": "state_save", "body": {"text": envelope([task(i) for i in range(1, 41)], 0)}, "headers": {"x-tolvenar-seq": "0"}},
    ]
    answers, why = run(tool, home, first)
    if answers is None:
        fail(f"the day's first start: {why}")
    # an hour on: the save keeps its copy of the work, then changes go to the journal
    later = [
        roots,
        {"name": "state_save", "body": {"text": envelope([task(i) for i in range(1, 61)], 0)}, "headers": {"x-tolvenar-seq": "0"}},
        *[append(i - 60, i) for i in range(61, TASKS + 1)],
        {"name": "files_apply", "body": {"ops": [
            {"op": "trash", "id": f"t{i}", "path": os.path.join(root, "Projekt 1", f"Bericht {i}.txt"), "members": []} for i in range(4)]}},
        {"name": "files_apply", "body": {"ops": [
            {"op": "restore", "id": "t0", "to": os.path.join(root, "Projekt 1", "Bericht 0.txt")}]}},
        {"name": "files_mkdirp", "body": {"path": os.path.join(root, "Projekt 2", "Pläne")}},
        {"name": "durable_put", "body": {"key": "tolvenar:lang", "value": "de"}},
        {"name": "durable_put", "body": {"key": "tolvenar:props-peek", "value": "true"}},
        {"name": "api_client_create", "body": {"name": "Tabellenwerkzeug", "scopes": ["read"], "confirm": "none"}},
        {"name": "update_set_channel", "body": {"channel": "test"}},
        {"name": "files_fulltext_set", "body": {"enabled": True}},
    ]
    answers, why = run(tool, home, later)
    if answers is None:
        fail(f"the day's second start: {why}")
    bad = [(c["name"], a) for c, a in zip(later, answers) if not a.startswith("ok") and not a.startswith("raw")]
    if bad:
        fail(f"the day: {bad}")
    # a while open: the file index is saved and the content index fills
    p = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         env=env_for(home))
    p.stdin.write(json.dumps(roots) + "\n")
    p.stdin.flush()
    time.sleep(e2e_wait.scaled(17))
    p.stdin.close()
    if p.wait(timeout=e2e_wait.scaled(60)) != 0:
        fail(f"the day's third start: {p.stderr.read()[-1500:]}")


# What the person has: one question per store, asked the same way of every damaged day.
PROBES = [
    ("state", {"name": "state_load"}),
    ("journal", {"name": "state_journal"}),
    ("trash", {"name": "files_trash_index"}),
    ("settings", {"name": "durable_all"}),
    ("clients", {"name": "api_status"}),
    ("channel", {"name": "update_status"}),
    ("content index", {"name": "files_fulltext_status"}),
]


def owner(rel):
    """The probes a file's loss may show in."""
    name = os.path.basename(rel)
    if rel.startswith("data/state.") or rel.startswith("data/backups/"):
        return {"state", "journal"}
    if name.startswith("trash-index"):
        return {"trash"}
    if rel.startswith("data/webstorage/"):
        return {"settings"}
    if name.startswith("api"):
        return {"clients"}
    if name.startswith("update"):
        return {"channel"}
    if "/fulltext/" in rel:
        return {"content index"}
    return set()


def regenerable(rel):
    """Files that hold nothing of the person's: the caches, the logs, the lock, and the list of
    temporaries an interrupted copy left for the next start to remove."""
    name = os.path.basename(rel)
    return (not rel.startswith("data/") or rel.startswith("data/cache/") or name.endswith(".log")
            or name in (".lock", "unfinished-copies"))


def stable(name, answer):
    """The answer without what changes between starts by itself."""
    if name == "clients" and answer.startswith("ok "):
        v = json.loads(answer[3:])
        v.pop("port", None)
        v.pop("running", None)
        for c in v.get("clients", []):
            c.pop("lastSeen", None)
        return json.dumps(v, sort_keys=True)
    if name == "content index" and answer.startswith("ok "):
        v = json.loads(answer[3:])
        return json.dumps({"enabled": v.get("enabled")})
    if name == "channel" and answer.startswith("ok "):
        v = json.loads(answer[3:])
        return json.dumps({"channel": v.get("channel")})
    return answer


def flip(b, at):
    b = bytearray(b)
    b[at] ^= 0x10
    return bytes(b)


def newer(b):
    try:
        v = json.loads(b.decode("utf-8").split("\n")[0])
    except (ValueError, UnicodeDecodeError):
        return None
    if not isinstance(v, dict):
        return None
    for key in ("format", "version", "v"):
        if isinstance(v.get(key), int) and not isinstance(v.get(key), bool):
            text = b.decode("utf-8")
            first, sep, rest = text.partition("\n")
            v[key] += 1
            return (json.dumps(v, ensure_ascii=False, separators=(",", ":")) + sep + rest).encode("utf-8")
    return None


def damages(b):
    out = {}
    if b:
        out["byte at the start"] = flip(b, 0)
        out["byte in the middle"] = flip(b, len(b) // 2)
        out["byte at the end"] = flip(b, len(b) - 1)
        out["cut to 2/3"] = b[: len(b) * 2 // 3]
        page = min(4096, len(b))
        at = (len(b) - page) // 2
        out["zeroed 4 KiB"] = b[:at] + b"\0" * page + b[at + page:]
    out["another program's JSON"] = b'{"programm":"Tabellen","zeilen":[1,2,3]}'
    if (n := newer(b)) is not None:
        out["newer version"] = n
    return out


def files_of(home):
    out = []
    for top in ("data", "xdg-cache"):
        for base, dirs, files in os.walk(os.path.join(home, top)):
            for name in files:
                p = os.path.join(base, name)
                if os.path.isfile(p) and not os.path.islink(p):
                    out.append(os.path.relpath(p, home))
    return sorted(out)


def bytes_somewhere(home, wanted):
    for top in ("data", "xdg-cache"):
        for base, dirs, files in os.walk(os.path.join(home, top)):
            for name in files:
                p = os.path.join(base, name)
                try:
                    if os.path.getsize(p) == len(wanted) and open(p, "rb").read() == wanted:
                        return os.path.relpath(p, home)
                except OSError:
                    pass
    return None


def one_case(tool, day, work, baseline, rel, how, damaged):
    home = os.path.join(work, f"{abs(hash((rel, how))):x}")
    shutil.copytree(day, home, symlinks=True)
    with open(os.path.join(home, rel), "wb") as f:
        f.write(damaged)
    answers, why = run(tool, home, [c for _, c in PROBES])
    if answers is None:
        return rel, how, None, why
    lost = [name for (name, _), a, b in zip(PROBES, answers, baseline) if stable(name, a) != stable(name, b)]
    stray = [n for n in lost if n not in owner(rel)]
    where = bytes_somewhere(home, damaged) if damaged else (rel if os.path.exists(os.path.join(home, rel)) else None)
    problem = ""
    if stray:
        problem = f"lost what it did not hold: {stray}"
    elif where is None and not regenerable(rel):
        problem = "the damaged bytes are gone"
    kept = "rebuilt" if where is None else ("in place" if where == rel else f"kept aside as {os.path.basename(where)}")
    shutil.rmtree(home, ignore_errors=True)
    return rel, how, (kept, lost), problem


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tv-census-") as work:
        day = os.path.join(work, "day")
        os.makedirs(day)
        play_day(tool, day)
        baseline, why = run(tool, day, [c for _, c in PROBES])
        if baseline is None:
            fail(f"the undamaged day: {why}")
        again, _ = run(tool, day, [c for _, c in PROBES])
        moving = [n for (n, _), a, b in zip(PROBES, again, baseline) if stable(n, a) != stable(n, b)]
        if moving:
            fail(f"answers change between two undamaged starts: {moving}")
        files = files_of(day)
        if not any(f.endswith("state.json") for f in files) or not any("trash-index" in f for f in files):
            fail(f"the day left too little: {files}")
        cases = []
        for rel in files:
            with open(os.path.join(day, rel), "rb") as f:
                b = f.read()
            for how, damaged in damages(b).items():
                cases.append((rel, how, damaged))
        rows, problems = [], []
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            futures = [pool.submit(one_case, tool, day, work, baseline, rel, how, damaged) for rel, how, damaged in cases]
            for fut in futures:
                rel, how, result, problem = fut.result()
                if result is None:
                    problems.append(f"{rel} / {how}: {problem}")
                    continue
                kept, lost = result
                rows.append((rel, how, kept, ", ".join(lost) or "nothing"))
                if problem:
                    problems.append(f"{rel} / {how}: {problem}")
        print(f"| file | damage | damaged bytes | lost |\n|---|---|---|---|")
        for rel, how, kept, lost in rows:
            print(f"| {rel} | {how} | {kept} | {lost} |")
        print(f"{len(files)} files, {len(cases)} damaged days", flush=True)
        if problems:
            fail("\n  " + "\n  ".join(problems))
    print("ok")


if __name__ == "__main__":
    main()
