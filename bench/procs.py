"""What the shell benchmarks share about the processes they start: the views' fixture workspace to
start on, an application's process tree and ending its process group."""
import json
import os
import signal
import subprocess


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def workspace_state():
    """The views' fixture workspace (frontend/e2e/workspace-fixture.mjs) as a saved local workspace."""
    fixture = os.path.join(ROOT, "frontend", "e2e", "workspace-fixture.mjs")
    code = (f"import {{ workspaceState }} from {json.dumps(fixture)};"
            "process.stdout.write(JSON.stringify(workspaceState({ lang: 'de', templates: false })));")
    state = json.loads(subprocess.run(["node", "--input-type=module", "-e", code], capture_output=True, text=True,
                                      check=True).stdout)
    return {"format": 1, "mode": "local", "state": state, "known": [], "savedAt": "2026-01-01T00:00:00.000Z",
            "seq": 0, "digest": {"v": 1}}


def tree(pid):
    """`pid` and every process below it."""
    kids = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            kids.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(d))
    out, todo = [pid], [pid]
    while todo:
        for c in kids.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def end_group(proc):
    """Ends a process started with start_new_session and everything of its group."""
    if proc.poll() is not None:
        return
    os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
