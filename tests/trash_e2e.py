#!/usr/bin/env python3
"""Batched file operations through tolvenar-invoke against the desktop trash, checked with the
peer tool: trash-list must show what the app trashed (former path, deletion time near "at"), and
after restore and purge both the app's trash index and trash-list are empty. Names too long for
".trashinfo" are trashed and restored; an item the peer tool put in the trash under the name of
one emptied meanwhile is neither purged nor restored in its place; items trashed in one zone
are restored and purged in another, beside the peer's; and after kill -9 at random
moments of large batches every item in the trash has its entry.

Usage: trash_e2e.py <tolvenar-invoke> <scratch folder on a disk file system>"""
import glob
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def scratch_parent(fallback):
    # A RAM disk has no trash for the app: use the build folder when /tmp is one.
    kind = subprocess.run(["stat", "-f", "-c", "%T", "/tmp"], capture_output=True, text=True).stdout.strip()
    return fallback if kind in ("tmpfs", "ramfs") else "/tmp"


def invoke(tool, env, calls):
    lines = "".join(json.dumps(c) + "\n" for c in calls)
    out = subprocess.run([tool], input=lines, capture_output=True, text=True, env=env, timeout=60)
    if out.returncode != 0:
        fail(f"tool exited {out.returncode}: {out.stderr}")
    answers = out.stdout.splitlines()
    if len(answers) != len(calls):
        fail(f"{len(calls)} calls, answers: {answers}")
    return answers


def ok_json(answer):
    if not answer.startswith("ok "):
        fail(f"not ok: {answer}")
    return json.loads(answer[3:])


def trash_list(env):
    out = subprocess.run(["trash-list"], capture_output=True, text=True, env=env, timeout=60)
    entries = {}
    for line in out.stdout.splitlines():
        when, path = line[:19], line[20:]
        entries[path] = time.mktime(time.strptime(when, "%Y-%m-%d %H:%M:%S"))
    return entries


def peer_reused_name(tool, env, root, gap):
    """The app trashes a.txt, trash-rm empties it, the peer trashes another a.txt under the same
    name `gap` seconds later (0: within the same second): purge and restore of the app's entry
    leave the peer's item alone."""
    roots = {"name": "files_set_roots", "body": {"roots": [{"id": "r", "path": root}]}}
    for name in ("a.txt", "b.txt"):
        with open(os.path.join(root, name), "w") as f:
            f.write("app")
    ops = [{"op": "trash", "id": i, "path": os.path.join(root, n), "members": []} for i, n in (("pa", "a.txt"), ("pb", "b.txt"))]
    answers = invoke(tool, env, [roots, {"name": "files_apply", "body": {"ops": ops}}])
    if [r["ok"] for r in ok_json(answers[1])] != [True, True]:
        fail(f"trash for the peer case: {answers[1]}")
    for name in ("a.txt", "b.txt"):
        subprocess.run(["trash-rm", name], env=env, check=True, timeout=60)
    time.sleep(gap)
    for name in ("a.txt", "b.txt"):
        with open(os.path.join(root, name), "w") as f:
            f.write("peer")
        subprocess.run(["trash-put", os.path.join(root, name)], env=env, check=True, timeout=60)
    ops = [{"op": "purge", "id": "pa", "confirmed": True}, {"op": "restore", "id": "pb", "to": os.path.join(root, "b.txt")}]
    answers = invoke(tool, env, [roots, {"name": "files_apply", "body": {"ops": ops}}])
    results = ok_json(answers[1])
    if results != [{"ok": False, "error": "Not in the trash."}] * 2:
        fail(f"purge/restore took the peer's item {gap} s later: {results}")
    listed = trash_list(env)
    if sorted(listed) != sorted(os.path.join(root, n) for n in ("a.txt", "b.txt")) or os.path.exists(os.path.join(root, "b.txt")):
        fail(f"peer items after: {listed}")
    subprocess.run(["trash-empty"], env=env, check=True, timeout=60)


def zone_changes(tool, env, root):
    """Trashed by the app in one zone, a same-named item trashed by the peer in another beside
    it, both listed by the peer in a third; the app restores and purges its own in that third
    zone, and the peer's item stays."""
    roots = {"name": "files_set_roots", "body": {"roots": [{"id": "r", "path": root}]}}
    utc, ny, berlin = (dict(env, TZ=z) for z in ("UTC", "America/New_York", "Europe/Berlin"))
    for name in ("z.txt", "y.txt"):
        with open(os.path.join(root, name), "w") as f:
            f.write("app")
    ops = [{"op": "trash", "id": i, "path": os.path.join(root, n), "members": []} for i, n in (("zz", "z.txt"), ("zy", "y.txt"))]
    if [r["ok"] for r in ok_json(invoke(tool, utc, [roots, {"name": "files_apply", "body": {"ops": ops}}])[1])] != [True, True]:
        fail("trash in UTC")
    with open(os.path.join(root, "z.txt"), "w") as f:
        f.write("peer")
    subprocess.run(["trash-put", os.path.join(root, "z.txt")], env=berlin, check=True, timeout=60)
    listed = subprocess.run(["trash-list"], capture_output=True, text=True, env=ny, timeout=60).stdout.splitlines()
    if sorted(line[20:] for line in listed) != sorted(os.path.join(root, n) for n in ("y.txt", "z.txt", "z.txt")):
        fail(f"trash-list in another zone: {listed}")
    ops = [{"op": "restore", "id": "zz", "to": os.path.join(root, "z.txt")}, {"op": "purge", "id": "zy"}]
    answers = invoke(tool, ny, [roots, {"name": "files_apply", "body": {"ops": ops}}, {"name": "files_trash_index"}])
    if ok_json(answers[1]) != [{"ok": True}] * 2 or {"zz", "zy"} & set(ok_json(answers[2])):
        fail(f"restore/purge in another zone: {answers[1]} {answers[2]}")
    with open(os.path.join(root, "z.txt")) as f:
        if f.read() != "app":
            fail("restored the peer's item in place of the app's")
    if list(trash_list(ny)) != [os.path.join(root, "z.txt")]:
        fail(f"after restore/purge in another zone: {trash_list(ny)}")
    subprocess.run(["trash-empty"], env=env, check=True, timeout=60)
    os.remove(os.path.join(root, "z.txt"))


def touched_and_copied(tool, env, root):
    """The Trash folder after a backup tool: info files whose times it set, and the whole folder
    put back from a copy that kept the times. The app restores and purges its items, the peer
    lists neither afterwards, and the peer's own item trashed beside them stays."""
    roots = {"name": "files_set_roots", "body": {"roots": [{"id": "r", "path": root}]}}
    trash = os.path.join(env["XDG_DATA_HOME"], "Trash")
    for change in ("touched", "copied"):
        names = (f"{change} 1.txt", f"{change} 2.txt")
        for name in names:
            with open(os.path.join(root, name), "w") as f:
                f.write("app")
        ops = [{"op": "trash", "id": f"{change}{i}", "path": os.path.join(root, n), "members": []} for i, n in enumerate(names)]
        if [r["ok"] for r in ok_json(invoke(tool, env, [roots, {"name": "files_apply", "body": {"ops": ops}}])[1])] != [True, True]:
            fail(f"trash before the {change} Trash folder")
        with open(os.path.join(root, "peer.txt"), "w") as f:
            f.write("peer")
        subprocess.run(["trash-put", os.path.join(root, "peer.txt")], env=env, check=True, timeout=60)
        if change == "touched":
            for info in glob.glob(os.path.join(trash, "info", "*.trashinfo")):
                st = os.stat(info)
                os.utime(info, ns=(st.st_atime_ns, st.st_mtime_ns + 5_000_000_000))
        else:
            subprocess.run(["cp", "-a", trash, trash + ".copy"], check=True)
            shutil.rmtree(trash)
            os.rename(trash + ".copy", trash)
        ops = [{"op": "restore", "id": f"{change}0", "to": os.path.join(root, names[0])}, {"op": "purge", "id": f"{change}1"}]
        answers = invoke(tool, env, [roots, {"name": "files_apply", "body": {"ops": ops}}, {"name": "files_trash_index"}])
        if ok_json(answers[1]) != [{"ok": True}] * 2 or {f"{change}0", f"{change}1"} & set(ok_json(answers[2])):
            fail(f"restore/purge in a {change} Trash folder: {answers[1]} {answers[2]}")
        if list(trash_list(env)) != [os.path.join(root, "peer.txt")]:
            fail(f"after restore/purge in a {change} Trash folder: {trash_list(env)}")
        subprocess.run(["trash-empty"], env=env, check=True, timeout=60)
        os.remove(os.path.join(root, names[0]))


def long_names(tool, env, root):
    """Names of 246-255 bytes fit no "<name>.trashinfo": trashed under a cut name, listed by the
    peer under the full one, restored to it."""
    names = ["l" * 246 + ".txt", "ä" * 125 + "end.x"]  # 250 and 255 bytes
    roots = {"name": "files_set_roots", "body": {"roots": [{"id": "r", "path": root}]}}
    for n in names:
        with open(os.path.join(root, n), "w") as f:
            f.write(n)
    ops = [{"op": "trash", "id": f"long{i}", "path": os.path.join(root, n), "members": []} for i, n in enumerate(names)]
    answers = invoke(tool, env, [roots, {"name": "files_apply", "body": {"ops": ops}}])
    if [r["ok"] for r in ok_json(answers[1])] != [True, True]:
        fail(f"long names trashed: {answers[1]}")
    listed = trash_list(env)
    if sorted(listed) != sorted(os.path.join(root, n) for n in names):
        fail(f"trash-list of long names: {listed}")
    ops = [{"op": "restore", "id": "long0", "to": os.path.join(root, names[0])}, {"op": "purge", "id": "long1", "confirmed": True}]
    answers = invoke(tool, env, [roots, {"name": "files_apply", "body": {"ops": ops}}])
    if ok_json(answers[1]) != [{"ok": True}] * 2 or trash_list(env):
        fail(f"long names restored/purged: {answers[1]} {trash_list(env)}")
    with open(os.path.join(root, names[0])) as f:
        if f.read() != names[0]:
            fail("long name restored content")


def kills(tool, env, root, rounds=20, items=400):
    """kill -9 at a random moment of each batch; then every item in the trash has its entry."""
    roots = {"name": "files_set_roots", "body": {"roots": [{"id": "r", "path": root}]}}
    rng = random.Random(46)
    for k in range(rounds):
        folder = os.path.join(root, f"k{k}")
        os.makedirs(folder)
        for i in range(items):
            open(os.path.join(folder, f"{i}.txt"), "w").close()
        ops = [{"op": "trash", "id": f"k{k}-{i}", "path": os.path.join(folder, f"{i}.txt"), "members": [],
                "confirmed": True} for i in range(items)]
        lines = json.dumps(roots) + "\n" + json.dumps({"name": "files_apply", "body": {"ops": ops}}) + "\n"
        p = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)
        p.stdin.write(lines.encode())
        p.stdin.flush()
        # Wait for the batch to start: the first item leaves its folder.
        t0 = time.time()
        while os.path.exists(os.path.join(folder, "0.txt")) and time.time() - t0 < 30:
            time.sleep(0.002)
        time.sleep(rng.uniform(0, 0.3))
        p.send_signal(signal.SIGKILL)
        p.wait()
    answers = invoke(tool, env, [{"name": "files_trash_index"}])
    known = {e["path"] for e in ok_json(answers[0]).values()}
    listed = trash_list(env)
    lost = [path for path in listed if path not in known]
    if lost:
        fail(f"{len(lost)} of {len(listed)} trashed items have no entry, e.g. {lost[:3]}")
    # A kill between an info file and its move leaves neither behind once the app started again.
    in_place = sorted(path for path in known | set(listed) if os.path.lexists(path))
    if in_place:
        fail(f"{len(in_place)} entries or trash items for files still in place, e.g. {in_place[:3]}")
    info = os.path.join(env["XDG_DATA_HOME"], "Trash", "info")
    for name in os.listdir(info):
        with open(os.path.join(info, name)) as f:
            if not name.endswith(".trashinfo") or "\nPath=" not in f.read():
                fail(f"a broken or stray file in the trash: {name}")
    peer = subprocess.run(["trash-list"], capture_output=True, text=True, env=env, timeout=60)
    if peer.stderr.strip():
        fail(f"trash-list complains: {peer.stderr.strip()[:300]}")
    if len(listed) < rounds:
        fail(f"only {len(listed)} items trashed in {rounds} rounds")
    print(f"kills: {len(listed)} items trashed in {rounds} killed batches, every one has its entry")


def main():
    tool, build = sys.argv[1], sys.argv[2]
    base = os.path.realpath(tempfile.mkdtemp(prefix="tv-trash-e2e-", dir=scratch_parent(build)))
    try:
        root = os.path.join(base, "root")
        os.makedirs(root)
        for name in ["a b.txt", "ä.txt", "50%.txt", "#1.txt"]:
            with open(os.path.join(root, name), "w") as f:
                f.write(name)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(base, "xdg"), TOLVENAR_DATA_DIR=os.path.join(base, "data"),
                   HOME=os.path.join(base, "home"), LANGUAGE="en")
        env.pop("TOLVENAR_NO_DISK_DELETE", None)
        p = lambda rel: os.path.join(root, rel)
        roots = {"name": "files_set_roots", "body": {"roots": [{"id": "r", "path": root}]}}
        trashed = {"t1": p("neu ä/a b.txt"), "t2": p("neu ä/ä.txt"), "t3": p("50%.txt"), "t4": p("#1.txt")}
        ops = [{"op": "mkdir", "path": p("neu ä")},
               {"op": "copy", "from": p("a b.txt"), "to": p("neu ä/a b.txt")},
               {"op": "move", "from": p("ä.txt"), "to": p("neu ä/ä.txt")}]
        ops += [{"op": "trash", "id": i, "path": path, "members": [i + "-m"]} for i, path in trashed.items()]
        answers = invoke(tool, env, [roots, {"name": "files_apply", "body": {"ops": ops}},
                                     {"name": "files_trash_index"}])
        results = ok_json(answers[1])
        if [r["ok"] for r in results] != [True] * len(ops) or "stamp" not in results[1]:
            fail(f"batch: {answers[1]}")
        index = ok_json(answers[2])
        if {i: e["path"] for i, e in index.items()} != trashed:
            fail(f"index: {index}")
        listed = trash_list(env)
        for i, path in trashed.items():
            if path not in listed:
                fail(f"trash-list lacks {path}: {listed}")
            if abs(listed[path] - index[i]["at"] / 1000) > 2:
                fail(f"deletion time of {path}: {listed[path]} vs at {index[i]['at']}")
        for gone in trashed.values():
            if os.path.lexists(gone):
                fail(f"still there: {gone}")

        # A new process reads the index back; restore to another name and to a case-only different
        # one, purge the rest.
        ops = [{"op": "restore", "id": "t1", "to": p("anders.txt")},
               {"op": "restore", "id": "t2", "to": p("neu ä/Ä.TXT")},
               {"op": "purge", "id": "t3"}, {"op": "purge", "id": "t4", "confirmed": True}]
        answers = invoke(tool, env, [roots, {"name": "files_apply", "body": {"ops": ops}},
                                     {"name": "files_trash_index"}])
        if ok_json(answers[1]) != [{"ok": True}] * 4:
            fail(f"restore/purge: {answers[1]}")
        if ok_json(answers[2]) != {}:
            fail(f"index after: {answers[2]}")
        if trash_list(env):
            fail(f"trash-list after: {trash_list(env)}")
        with open(p("anders.txt")) as f:
            if f.read() != "a b.txt":
                fail("restored content")
        if not os.path.exists(p("neu ä/Ä.TXT")) or os.path.exists(p("neu ä/ä.txt")):
            fail("case-only restore")
        with open(os.path.join(base, "data", "app.log")) as f:
            log = f.read()
        if "[ablage] Papierkorb 4 (davon 0 Ordner), endgültig gelöscht 0, verschoben 1, abgelehnt 0; Bereich r" not in log:
            fail(f"log: {log}")
        if "[ablage] Papierkorb 0 (davon 0 Ordner), endgültig gelöscht 2, verschoben 0, abgelehnt 0; Bereich \n" not in log:
            fail(f"log: {log}")
        for gap in (3.2, 0):
            peer_reused_name(tool, env, root, gap)
        zone_changes(tool, env, root)
        touched_and_copied(tool, env, root)
        long_names(tool, env, root)
        kills(tool, env, root)
        print("ok")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
