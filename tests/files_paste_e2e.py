#!/usr/bin/env python3
"""A paste of a whole big selection in the real window (WebKitGTK), driven by the keys alone:
a folder of 2,001 files opened from the route, Ctrl+A and Ctrl+C there, Alt+Up, the type-ahead to
"01_Auftrag", Enter and Ctrl+V. Every file reaches the disk, the web process keeps answering (the
shell's "antwortet nicht" never shows), and Ctrl+Z takes the paste back off the disk.

usage: files_paste_e2e.py <tolvenar-projects> <source-root>
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402
import shell_e2e as se  # noqa: E402  (the App runner, environment, state and tool calls)
from state_kill_e2e import fail, kill  # noqa: E402

se.STEP_TIMEOUT = 120
COUNT = 2001


def keys(wid, *names):
    se.run(["xdotool", "windowfocus", "--sync", wid])
    for k in names:
        se.run(["xdotool", "key", "--clearmodifiers", k])


def main():
    env, tmp = se.screen_env({"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""})
    env["HOME"] = tmp
    company = os.path.join(tmp, "OneDrive", "Firma")
    source, into = os.path.join(company, "Quelle"), os.path.join(company, "01_Auftrag")
    os.makedirs(source)
    os.makedirs(into)
    for i in range(1, COUNT + 1):
        with open(os.path.join(source, f"Plan {i:05d}.txt"), "w", encoding="utf-8") as f:
            f.write("x")
    info = subprocess.run([se.invoke_tool()], env=env, input='{"name":"app_info","body":{}}\n', capture_output=True, text=True, timeout=se.LIMIT)
    device = json.loads(info.stdout.split("\n")[0][3:])["deviceId"]
    roots = [{"id": "company", "kind": "company", "label": "Firma", "localPaths": {device: company}}]
    folders = [{"id": "f-quelle", "rootId": "company", "parentId": None, "name": "Quelle", "kind": "folder", "onDisk": True},
               {"id": "f-auftrag", "rootId": "company", "parentId": None, "name": "01_Auftrag", "kind": "folder", "onDisk": True}]
    se.seed_state(env, {**se.first_run("summary", done=True), "fileRoots": roots, "files": folders, "e2eRoute": "#/company/files?item=f-quelle"})
    app = se.APP = se.App(env, [])
    app.wait_for(r"\[e2e\] screen route #/company/files\?item=f-quelle de$", "the big folder's view")
    wid = se.wait_until(se.main_window_viewable, "the main window was not shown", timeout=se.STEP_TIMEOUT)
    se.settled("the big folder's view")
    shot = os.path.join(os.environ.get("TOLVENAR_SCREENS", tmp), "files-big-folder-de.png")
    se.non_blank_shot(wid, shot, "the big folder's view")
    print(f"screenshot {shot}", flush=True)
    # the list takes the keys once it has the focus, as after a click on its empty part
    geo = se.run(["xdotool", "getwindowgeometry", "--shell", wid]).stdout
    size = dict(line.split("=") for line in geo.split())
    se.run(["xdotool", "mousemove", "--window", wid, str(int(size["WIDTH"]) // 2), str(int(size["HEIGHT"]) - 120), "click", "1"])
    on_disk = lambda: len(os.listdir(into))  # noqa: E731
    # Ctrl+A before the folder is known as big selects what is shown so far: copied again until
    # the clip holds every file
    for attempt in range(20):
        keys(wid, "ctrl+a", "ctrl+c")
        line = app.wait_for(r"\[e2e\] toast (.*) kopiert$", "the copy's toast").group(1)
        if line.startswith("2.001 "):
            break
    else:
        fail(f"the copy held {line}, not all {COUNT}", app)
    # each key once the page is where the last one took it: under load the typed name reached a
    # list not drawn yet, and Return opened no folder
    keys(wid, "alt+Up")
    app.wait_for(r"\[e2e\] files-at Firma$", "the company's files after Alt+Up")
    for attempt in range(10):
        se.run(["xdotool", "type", "--delay", "30", "01"])
        keys(wid, "Return")
        if app.out.wait_for(r"\[e2e\] files-at 01_Auftrag$", "01_Auftrag opened", 10, lambda what: None):
            break
    else:
        fail("01_Auftrag was not opened by its typed name and Return", app)
    # the list takes the paste once it has the focus again, after the folder's view was drawn anew
    se.run(["xdotool", "mousemove", "--window", wid, str(int(size["WIDTH"]) // 2), str(int(size["HEIGHT"]) - 120), "click", "1"])
    keys(wid, "ctrl+v")
    e2e_wait.until(lambda: on_disk() == COUNT, f"{COUNT} files pasted on disk", 120, lambda what: fail(f"{what}: {on_disk()}", app))
    keys(wid, "ctrl+z")
    e2e_wait.until(lambda: on_disk() == 0, "the paste undone on disk", 120, lambda what: fail(f"{what}: {on_disk()} left", app))
    stalled = [l for l in app.seen + app.drain(1) if "antwortet nicht" in l]
    if stalled:
        fail(f"the web process stopped answering: {stalled[:3]}", app)
    if len(os.listdir(source)) != COUNT:
        fail("the source lost files", app)
    kill(app)
    print(f"ok: {COUNT} files pasted and taken back in the real window, the web process answering", flush=True)


if __name__ == "__main__":
    main()
