#!/usr/bin/env python3
"""A client's megabytes in the confirmation prompt, in the real window under a private X server
and session bus (the caller wraps it in xvfb-run and dbus-run-session), with curl as the peer: a
client that must confirm every change creates a task whose title is 4,194,000 letters (inside the
body limit). The prompt shows it cut in a box of its own while a reading client is answered; the
window's page does not crash; Escape (xdotool as the user's hand) declines and the client hears
so. The prompt held the page 16 s, drew one letter a line, and the window showed its crash page.

usage: api_prompt_e2e.py <tolvenar-projects> <source-root> <shell_harness>
"""
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402
import shell_e2e as se  # noqa: E402  (the App runner, curl, the tool and the environment)
from desktop_e2e import xdo  # noqa: E402

TITLE_CHARS = 4_194_000


def big_post(url, token, body_path):
    """POST of a body from a file (too long for an argument): status and body text."""
    r = subprocess.run(["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "-X", "POST", url, "-H", "Content-Type: application/json",
                        "-H", f"Authorization: Bearer {token}", "--data-binary", f"@{body_path}"],
                       capture_output=True, text=True, timeout=e2e_wait.scaled(240))
    text, _, status = r.stdout.rpartition("\n")
    return int(status or 0), text


def main():
    env, tmp = se.screen_env({"LANGUAGE": "en_GB", "LANG": "en_GB.UTF-8", "LC_ALL": ""})
    se.seed_workspace(env["TOLVENAR_DATA_DIR"], [])
    port = se.free_port()
    se.tool_call(env, "api_configure", {"enabled": True, "port": port})
    asking = se.tool_call(env, "api_client_create", {"name": "Fragt immer", "scopes": ["read", "write"], "confirm": "all"})["token"]
    reader = se.tool_call(env, "api_client_create", {"name": "Leser", "scopes": ["read"], "confirm": "all"})["token"]
    base = f"http://127.0.0.1:{port}"

    se.stage("the page answers")
    se.APP = app = se.App(env, [])
    se.wait_until(lambda: se.http("GET", base + "/api/v1/doraduza", reader)[0] == 200, "the page never answered", e2e_wait.scaled(90))
    wid = se.wait_until(se.main_window_viewable, "the main window was not shown")

    se.stage("a 4 MiB title in the prompt")
    body = os.path.join(tmp, "task.json")
    with open(body, "w", encoding="utf-8") as f:
        json.dump({"projectId": "26-001", "title": "A" * TITLE_CHARS}, f)
    result = {}
    post = threading.Thread(target=lambda: result.update(answer=big_post(base + "/api/v1/tasks", asking, body)), daemon=True)
    post.start()
    # the reader is answered while the prompt waits
    answered = 0
    end = time.monotonic() + e2e_wait.scaled(20)
    while time.monotonic() < end and answered < 10:
        status, text = se.http("GET", base + "/api/v1/doraduza", reader)
        if status != 200:
            se.fail(f"the reader while the prompt waits: {status} {text[:300]}")
        answered += 1
        time.sleep(0.5)
    if not post.is_alive():
        se.fail(f"the change was not held for its confirmation: {result.get('answer')}")
    shot = os.path.join(os.environ.get("TOLVENAR_SHOTS", tmp), "api-prompt-4mib.png")
    se.non_blank_shot(wid, shot, "the prompt with the 4 MiB title")
    print(f"screenshot {shot}", flush=True)

    se.stage("Escape declines")
    xdo("windowfocus", "--sync", wid)
    xdo("key", "--clearmodifiers", "Escape")
    post.join(e2e_wait.scaled(60))
    status, text = result.get("answer", (0, ""))
    if (status, json.loads(text or "{}").get("error")) != (403, "Declined in the app"):
        se.fail(f"the declined change: {status} {text[:300]}")
    if se.http("GET", base + "/api/v1/doraduza", reader)[0] != 200:
        se.fail("the page does not answer after the prompt")
    crashed = [line for line in [*app.seen, *(app.drain(1) or [])] if "screen fault" in line or "antwortet nicht" in line]
    if crashed:
        se.fail(f"the page was taken for crashed or unresponsive: {crashed[:3]}")
    app.stop()
    se.APP = None
    se.stage("done")
    print("ok", flush=True)


if __name__ == "__main__":
    main()
