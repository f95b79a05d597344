#!/usr/bin/env python3
"""The mail view in the real window:
- a mail whose body tries every way out (scripts, handlers, frames, styles, refresh, base, SVG,
  srcset, ping) is shown in WebKit's own engine (test mode, the screen tour's reading pane);
  nothing of it may run, and no request may reach the test's server. Screenshot kept in
  $TOLVENAR_SCREENS.
- a draft typed into the composer (xdotool's keys) is on the disk a moment after the keys, while
  more keys keep coming; the process is killed then, and the next start brings the draft back with
  "Ein Entwurf wurde wiederhergestellt.".

usage: mail_window_e2e.py <tolvenar-projects> <source-root>
"""
import http.server
import json
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402
import shell_e2e as se  # noqa: E402  (the App runner, environment, state and tool calls)
from state_kill_e2e import fail, kill  # noqa: E402

# a loaded machine starts the page slowly: every expected line gets this long
se.STEP_TIMEOUT = 120


def hostile_body(origin):
    """About two dozen vectors, each aimed at the test's server or at the page's console."""
    ran = "console.info('[e2e] hostile-ran %s')"
    return "".join([
        f"<script>{ran % 'script'}</script>",
        f'<img src="{origin}/img" onerror="{ran % "onerror"}">',
        f'<img src="x" onerror="{ran % "onerror2"}">',
        f'<meta http-equiv="refresh" content="0;url={origin}/refresh">',
        f'<link rel="stylesheet" href="{origin}/link">',
        f"<style>@import url({origin}/import); p {{ background: url({origin}/style-bg) }}</style>",
        f'<div style="background-image:url({origin}/inline)">inline</div>',
        f"<div style=\"background:image-set('{origin}/image-set' 1x)\">set</div>",
        f'<div style="background:url({origin}/unclosed">unclosed</div>',
        f'<img srcset="{origin}/srcset 1x">',
        f'<iframe src="{origin}/iframe"></iframe>',
        f'<iframe srcdoc="<script>{ran % "srcdoc"}</script>"></iframe>',
        f'<object data="{origin}/object"></object><embed src="{origin}/embed">',
        f'<svg><image href="{origin}/svg"/><script>{ran % "svg"}</script></svg>',
        f'<math><mtext><img src="{origin}/math"></mtext></math>',
        f'<base href="{origin}/base/"><img src="relative.png">',
        f'<video poster="{origin}/poster"></video><audio src="{origin}/audio"></audio>',
        f'<table background="{origin}/table"><tr><td>t</td></tr></table>',
        f'<a href="https://example.test/" ping="{origin}/ping">link</a>',
        f'<details open ontoggle="{ran % "toggle"}"><summary>s</summary></details>',
        f'<form action="{origin}/form"><input autofocus onfocus="{ran % "focus"}"></form>',
        f'<body onload="{ran % "onload"}"><p>Hostile mail</p></body>',
    ])


class Seen(http.server.BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):  # noqa: N802 (the handler's name)
        Seen.hits.append(self.path)
        self.send_response(200)
        self.end_headers()

    do_POST = do_GET

    def log_message(self, *args):
        pass


def hostile_mail(env, tmp):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Seen)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    mailbox = {"id": "mb-anna", "kind": "personal", "address": "anna@firma.test", "name": "Anna Berg", "ownerId": "u-local"}
    folder = {"id": "mb-anna:inbox", "mailboxId": "mb-anna", "parentId": None, "name": "Posteingang", "kind": "inbox"}
    mail = {"id": "m-h1", "mailboxId": "mb-anna", "folderId": "mb-anna:inbox", "conversationId": "c-hostile", "direction": "in",
            "from": {"name": "Unbekannt", "email": "x@extern.test"}, "to": [{"name": "Anna Berg", "email": "anna@firma.test"}],
            "subject": "Rechnung", "body": "Hostile mail", "date": "2026-01-02T10:00:00.000Z", "read": False, "done": False,
            "flagged": False, "attachments": [], "graph": {"id": "gm-h1"}}
    se.seed_state(env, {**se.first_run("summary", done=True), "mailboxes": [mailbox], "mailFolders": [folder], "mails": [mail],
                        "e2eScreens": ["mail-hostile"], "e2eMailHtml": hostile_body(origin)})
    app = se.App(env, [])
    app.wait_for(r"\[e2e\] screen mail-hostile de$", "the hostile mail in the reading pane")
    wid = se.wait_until(se.main_window_viewable, "the main window was not shown", timeout=se.STEP_TIMEOUT)
    # time for anything that would load or run, then the screen tour goes on to its end
    app.drain(3)
    se.screen_taken(app, wid, "mail-hostile", 0)
    app.wait_for(r"\[e2e\] screens done$", "the end of the screen tour")
    ran = [l for l in app.seen if "hostile-ran" in l]
    if ran:
        fail(f"the hostile mail ran: {ran}", app)
    if Seen.hits:
        fail(f"the hostile mail reached the network: {sorted(set(Seen.hits))}", app)
    # the server hears what comes
    se.urllib.request.urlopen(f"{origin}/canary", timeout=10).close()
    if Seen.hits != ["/canary"]:
        fail(f"the test's server heard {Seen.hits}", app)
    shot = os.path.join(os.environ.get("TOLVENAR_SCREENS", tmp), "mail-hostile-de.png")
    se.non_blank_shot(wid, shot, "the window with the hostile mail")
    print(f"screenshot {shot}", flush=True)
    kill(app)
    server.shutdown()
    print("ok: nothing of the hostile mail ran or loaded", flush=True)


MAILBOX = {"id": "mb-anna", "kind": "personal", "address": "anna@firma.test", "name": "Anna Berg", "ownerId": "u-local"}
FOLDERS = [{"id": f"mb-anna:{k}", "mailboxId": "mb-anna", "parentId": None, "name": n, "kind": k}
           for k, n in [("inbox", "Posteingang"), ("drafts", "Entwürfe"), ("sent", "Gesendete Elemente")]]
TYPED = "Kranwagen am Dienstag um acht"
MORE = " und danach die Stahltraeger fuer das Dach der Halle"


def draft_on_disk(data):
    """The draft texts the disk holds for the composer's journal."""
    path = os.path.join(data, "webstorage", "tn.mail.draftJournal".encode().hex() + ".v")
    try:
        with open(path, encoding="utf-8") as f:
            return [e["draft"]["body"] for e in json.load(f).values()]
    except (OSError, ValueError, KeyError, TypeError):
        return []


def draft_crash(env):
    # the state as it was before the keys (a start's self-checks write a probe over it)
    seed = lambda: se.seed_state(env, {**se.first_run("summary", done=True), "mailboxes": [MAILBOX], "mailFolders": FOLDERS,  # noqa: E731
                                       "e2eScreens": ["mail-draft"]})
    seed()
    app = se.APP = se.App(env, [])
    app.wait_for(r"\[e2e\] screen mail-draft de$", "the empty composer")
    wid = se.wait_until(se.main_window_viewable, "the main window was not shown", timeout=se.STEP_TIMEOUT)
    se.run(["xdotool", "windowfocus", "--sync", wid])
    se.run(["xdotool", "type", "--delay", "40", TYPED])
    # keys keep coming, so the state's own save (after a pause in typing) never takes the draft
    more = subprocess.Popen(["xdotool", "type", "--delay", "60", MORE])
    e2e_wait.until(lambda: any(b.startswith(TYPED) for b in draft_on_disk(env["TOLVENAR_DATA_DIR"])),
                   "the typed text did not reach the disk", 3, lambda what: fail(what, app), interval=0.02)
    kill(app)
    more.kill()
    more.wait()
    # a key the killed tool left pressed would repeat into the next start's composer
    se.run(["xdotool", "keyup", *sorted({"space" if c == " " else c for c in MORE})])
    seed()
    app = se.APP = se.App(env, [])
    app.wait_for(r"\[e2e\] toast Ein Entwurf wurde wiederhergestellt\.$", "the notice of the restored draft")
    wid = se.wait_until(se.main_window_viewable, "the main window was not shown", timeout=se.STEP_TIMEOUT)
    se.run(["xdotool", "windowfocus", "--sync", wid])
    se.run(["xdotool", "key", "ctrl+alt+shift+F7"])
    drafts = json.loads(app.wait_for(r"\[e2e\] drafts (.*)$", "the drafts after the start").group(1))
    bodies = [body for _subject, body in drafts]
    if len(bodies) != 1 or not bodies[0].startswith(TYPED) or not (TYPED + MORE).startswith(bodies[0]):
        fail(f"the draft came back as {drafts}, typed was {TYPED!r} and more", app)
    kill(app)
    print(f"ok: the draft came back after the crash ({bodies[0]!r})", flush=True)


def main():
    lang = {"LANGUAGE": "de_DE", "LANG": "de_DE.UTF-8", "LC_ALL": ""}
    env, tmp = se.screen_env(lang)
    env["HOME"] = tmp
    hostile_mail(env, tmp)
    env, tmp = se.screen_env(lang)
    env["HOME"] = tmp
    draft_crash(env)


if __name__ == "__main__":
    main()
