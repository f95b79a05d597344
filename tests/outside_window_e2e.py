#!/usr/bin/env python3
"""Long texts from outside in the real window: a task's notes and comment, a chat message, a
contact's notes of a megabyte each and a note page of a megabyte in 20,000 blocks, each opened by
the screen tour over the views' fixture workspace. No task of the page takes over 50 ms of
processor time (the web process's main thread as the kernel accounts it, within the gaps of the
page's 10 ms timer), the first text comes within a second, and the markup in the texts stays text;
in German and in English, with screenshots in $TOLVENAR_SCREENS.
usage: outside_window_e2e.py <tolvenar-projects> <source-root>
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402
import shell_e2e as se  # noqa: E402  (the App runner, environment, state and tool calls)
from state_kill_e2e import fail, kill  # noqa: E402

se.STEP_TIMEOUT = 120

MARKUP = "<img src=x onerror=\"console.info('[e2e] outside-ran')\"><b>fett</b> &amp;\n"
LINES = MARKUP + "".join(f"Zeile {j}: Termine und Angebote der Woche\n" for j in range(1, 24_000))
KINDS = ["p", "bullet", "todo", "h2", "number", "quote"]
BLOCKS = [{"id": f"pg-1-{i + 1}", "type": KINDS[i % 6], "text": f"Punkt {i + 1}: Abstimmung der Ausführungsplanung mit dem Tragwerksplaner",
           **({"checked": False} if i % 6 == 2 else {})} for i in range(20_000)]
SCREENS = ["task-page", "chat-channel", "contacts-page", "notes-page"]


def with_long_texts(data):
    """The fixture's saved state with the long texts in the records the screens open."""
    path = os.path.join(data, "state.json")
    with open(path, encoding="utf-8") as f:
        envelope = json.load(f)
    s = envelope["state"]
    task = next(t for t in s["tasks"] if t["id"] == "t1")
    task["notes"] = LINES
    task["comments"] = [{"id": "cm-1", "by": "u2", "at": "2026-01-02T10:00:00.000Z", "text": LINES}]
    next(m for m in s["chat"] if m["id"] == "m1")["text"] = LINES
    next(c for c in s["contacts"] if c["id"] == "c-e2e-1")["notes"] = LINES
    next(p for p in s["pages"] if p["id"] == "pg-1")["blocks"] = BLOCKS
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(envelope, ensure_ascii=False, separators=(",", ":")))


def long_texts(env, tmp, lang):
    se.seed_workspace(env["TOLVENAR_DATA_DIR"], SCREENS, lang)
    with_long_texts(env["TOLVENAR_DATA_DIR"])
    app = se.App(env, [])
    clock = e2e_wait.ThreadClock(lambda: [p for p, comm in se.descendants(app.proc.pid) if comm.startswith("WebKitWebProces")])
    shots = os.environ.get("TOLVENAR_SCREENS", tmp)
    wid = None
    seen = []
    for k, name in enumerate(SCREENS):
        app.wait_for(r"\[e2e\] screen " + name + " " + lang + "$", f"{name} with its long text")
        wid = wid or se.wait_until(se.main_window_viewable, "the main window was not shown", timeout=se.STEP_TIMEOUT)
        path = os.path.join(shots, f"outside-{name}-{lang}.png")
        se.non_blank_shot(wid, path, name)
        print(f"screenshot {path}", flush=True)
        se.screen_taken(app, wid, name, k)
        line = next(l for l in reversed(app.seen) if f"[e2e] screen-beat {name} " in l)
        beat = json.loads(line.split(f"[e2e] screen-beat {name} ", 1)[1])
        longest, _ = clock.longest_ms(beat["gaps"])
        seen.append((name, beat["first"], round(longest)))
        bound = e2e_wait.cpu_bound(50)
        if longest > bound:
            fail(f"{name}: a task held the page {longest:.0f} ms of processor time (bound {bound:.0f} ms here)", app)
        if beat["first"] > e2e_wait.scaled(1000):
            fail(f"{name}: shown after {beat['first']} ms", app)
    app.wait_for(r"\[e2e\] screens done$", "the end of the screen tour")
    if any("[e2e] outside-ran" in l for l in app.seen):
        fail("the markup of a text ran", app)
    clock.stop()
    kill(app)
    print(f"ok: long texts from outside ({lang}); [screen, first shown ms, longest task ms of processor time] {seen}, "
          f"load {os.getloadavg()[0]:.1f}, {e2e_wait.describe()}", flush=True)


def main():
    for code, tags in [("de", {"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""}), ("en", {"LANGUAGE": "en_GB", "LANG": "en_GB.UTF-8", "LC_ALL": ""})]:
        env, tmp = se.screen_env(tags)
        env["HOME"] = tmp
        long_texts(env, tmp, code)


if __name__ == "__main__":
    main()
