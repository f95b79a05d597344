#!/usr/bin/env python3
"""Folders removed, emptied, renamed and made while the program was closed: the index the real
window saved at its close lists, from the next start on, what the disk has (a shell script's
changes against `os.listdir`), also while its saved tree is scanned again (a large place beside
the project makes that scan take a while): through the test tool on that data folder, both the
index's pages (what the files view reads for a big folder) and the folder scan the page's state
is filled from; then, in the real window, the project's top folder in the page's state.

usage: roots_restart_e2e.py <tolvenar-projects> <source-root>
"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402
import shell_e2e as se  # noqa: E402  (the App runner and environment)

BIG = 20_000  # files elsewhere in the place: its scan and the check of what it found take a while


def fail(message, app=None):
    se.fail(message, app)


def names_line(app, root_id, what, want=None, seconds=se.STEP_TIMEOUT):
    """The next names the page reports for the root (the first equal to `want` when given)."""
    pattern = rf"\[e2e\] root-names {root_id} (\[.*\])$"
    deadline = time.monotonic() + e2e_wait.scaled(seconds)
    while True:
        m = app.wait_for(pattern, what, max(1, deadline - time.monotonic()))
        got = json.loads(m.group(1))
        if want is None or got == want:
            return got


def main():
    env, tmp = se.screen_env({"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""})
    env["HOME"] = tmp
    company = os.path.join(tmp, "OneDrive", "Firma")
    project = os.path.join(company, "26-001 Alpha")
    for d in ("01_Auftrag", "02_Plaene/Alt", "03_Messung/Rohdaten", "04_Auswertung", "05_Alt"):
        os.makedirs(os.path.join(project, d))
    for rel in ("01_Auftrag/Angebot.txt", "02_Plaene/Alt/Plan.txt", "03_Messung/Rohdaten/m.csv", "05_Alt/b.txt"):
        with open(os.path.join(project, rel), "w", encoding="utf-8") as f:
            f.write("x")
    for i in range(BIG):
        folder = os.path.join(company, "Archiv", f"Jahr {i // 500}")
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, f"Beleg {i}.pdf"), "w").close()
    info = subprocess.run([se.tool_beside_app()], env=env, input='{"name":"app_info","body":{}}\n',
                          capture_output=True, text=True, timeout=se.LIMIT)
    device = json.loads(info.stdout.split("\n")[0][3:])["deviceId"]
    roots = [{"id": "company", "kind": "company", "label": "Firma", "localPaths": {device: company}},
             {"id": "root:p1", "kind": "project", "projectId": "p1", "label": "26-001 Alpha", "linked": True,
              "localPaths": {device: project}}]
    projects = [{"id": "p1", "number": "26-001", "name": "Alpha", "ownerId": "u-local", "memberIds": [],
                 "createdAt": "2026-01-01T00:00:00Z"}]
    se.seed_state(env, {**se.first_run("summary", done=True), "doraduza": projects, "fileRoots": roots,
                        "e2eRootNames": ["root:p1"], "e2eRoute": "#/projects/p1/files"})

    # the first start lists the folders and saves the index with them
    app = se.App(env, [])
    names_line(app, "root:p1", "first start: the project's folders", sorted(os.listdir(project)))
    saved = os.path.join(env["TOLVENAR_DATA_DIR"], "cache", "file-index.bin")
    e2e_wait.until(lambda: os.path.exists(saved) and os.path.getsize(saved) > BIG * 8, "the saved index", 60,
                   lambda m: fail(m, app))
    app.drain(2)
    app.stop()

    # closed: what a script does to the project
    script = ("set -e; cd \"$1\"; rm -r 03_Messung; rmdir 04_Auswertung; mv 05_Alt 05_Archiv; "
              "mv 02_Plaene/Alt 07_Alt; mkdir -p 06_Neu/Fotos; for i in $(seq 1 40); do echo $i > 06_Neu/f$i.txt; done; "
              "touch Notiz.txt")
    subprocess.run(["sh", "-c", script, "sh", project], check=True)
    disk = sorted(os.listdir(project))

    # the native listings on the saved index, as the page registers the roots, until its scan is in
    tool = subprocess.Popen([se.tool_beside_app()], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def call(name, body):
        tool.stdin.write(json.dumps({"name": name, "body": body}) + "\n")
        tool.stdin.flush()
        line = tool.stdout.readline()
        if not line.startswith("ok "):
            fail(f"{name}: {line.strip()}")
        return json.loads(line[3:])
    call("files_set_roots", {"roots": [{"id": "company", "path": company}, {"id": "root:p1", "path": project}]})
    during = 0
    while True:
        building = any(s["building"] for s in call("files_index_status", {}) if s["rootId"] == "root:p1")
        page = sorted(e["name"] for e in call("files_index_list", {"rootId": "root:p1", "rel": ""})["items"])
        scan = sorted(e["rel"] for e in call("files_scan", {"root": project, "rel": "", "maxDepth": 1}))
        when = "while the saved index is scanned again" if building else "after the scan"
        if page != disk:
            fail(f"{when}: the index's page of the project lists {page}, the disk has {disk}")
        if scan != disk:
            fail(f"{when}: the folder scan of the project lists {scan}, the disk has {disk}")
        if not building:
            break
        during += 1
    tool.stdin.close()
    tool.wait(timeout=se.LIMIT)
    if not during:
        fail("the saved index's scan was over before the first listing: nothing was checked during it")

    app = se.App(env, [])
    names_line(app, "root:p1", "second start: the project's top folder as on disk", disk)
    # no later listing brings a removed folder back while the saved tree is scanned again
    for line in app.drain(e2e_wait.scaled(8)):
        if "root-names root:p1 " in line:
            got = json.loads(line.split("root-names root:p1 ", 1)[1])
            if got != disk:
                fail(f"the project's top folder lists {got}, the disk has {disk}", app)
    app.stop()
    shutil.rmtree(tmp, ignore_errors=True)
    print(f"ok: {disk}, {during} listings during the scan", flush=True)


if __name__ == "__main__":
    main()
