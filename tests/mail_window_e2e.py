#!/usr/bin/env python3
"""The mail view in the real window:
- a mail whose body tries every way out (scripts, handlers, frames, styles, refresh, base, SVG,
  srcset, ping) is shown in WebKit's own engine (test mode, the screen tour's reading pane);
  nothing of it may run, and no request may reach the test's server. Screenshot kept in
  $TOLVENAR_SCREENS.
- mails whose HTML leaves end tags out are shown as sent (their blocks apart), one with a stray end
  tag after every opened block is refused at once, mails of one and two megabytes and a table
  whose column widens row by row show a piece at a time, and so do texts of one and five megabytes
  (many lines, one paragraph, the text of a refused mail); no task of the page takes over 50 ms of
  processor time, judged on any machine from the web process's main thread as the kernel accounts
  it, within the gaps of a 10 ms timer of the page; in German and in English, with screenshots in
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


def newsletter(kb):
    html = '<table width="600" cellpadding="4" border="1">'
    j = 0
    while len(html) < kb * 1024:
        j += 1
        html += (f'<tr><td>Zeile {j}</td><td style="color:#1f4e79">Neuigkeiten aus der Baustoffwelt, Termine und Angebote '
                 f'der Woche.</td><td><a href="https://news.example/a/{j}">Mehr</a></td></tr>')
    return html + "</table>"


def layout_newsletter():
    """An ordinary newsletter: a 600 px layout table with nested tables for its head, two columns of
    cards, and a table of 300 dates in three columns that a reader must see whole."""
    def card(i):
        return (f'<table width="100%" cellpadding="6" style="border:1px solid #d0d7e2"><tr><td style="background:#eef3f9"><b>Angebot {i}</b></td></tr>'
                f'<tr><td>Dämmstoffe, Mörtel und Zubehör zum Wochenpreis. <a href="https://news.example/o/{i}">Ansehen</a></td></tr></table>')
    cards = "".join(f'<tr><td width="50%" valign="top">{card(2 * i + 1)}</td><td width="50%" valign="top">{card(2 * i + 2)}</td></tr>' for i in range(3))
    dates = "".join(f'<tr><td>{1 + i % 28}.{1 + i // 28}.2027</td><td>Seminar {i + 1}: Brandschutz im Bestand</td><td align="right">{i * 37 % 500 + 50},00 €</td></tr>'
                    for i in range(300))
    return ('<table width="600" align="center" cellpadding="0" cellspacing="0" style="font-family:Arial,sans-serif"><tr><td>'
            '<table width="100%" cellpadding="12"><tr><td style="background:#1f4e79;color:#fff"><b>Baustoff-Verband</b> · Ausgabe 12</td>'
            '<td align="right" style="background:#1f4e79;color:#fff">Dezember</td></tr></table>'
            f'<table width="100%" cellpadding="4">{cards}</table>'
            f'<table width="100%" border="1" cellpadding="3"><tr><th>Datum</th><th>Termin</th><th>Preis</th></tr>{dates}</table>'
            '</td></tr></table>')


def lines(kb, line):
    out, j = [], 0
    size = 0
    while size < kb * 1024:
        j += 1
        out.append(line(j))
        size += len(out[-1])
    return "".join(out)


LONG_LINES = lines(976, lambda j: f"Zeile {j}: Termine und Angebote der Woche\n")
PARAGRAPH = lines(976, lambda j: f"Wort{j} ")
FIVE_MB = lines(5 * 1024, lambda j: f"Zeile {j}: Termine und Angebote der Woche\n")
REFUSED_TEXT = lines(976, lambda j: f"Zeile {j} des Rundbriefs\n")

# subject, body (empty: a text mail, its text the next field), what the pane holds (None:
# refused), screenshot name, the mail's plain text
BODIES = [
    ("Absätze ohne Ende", "".join(f"<p>Absatz {i}\n" for i in range(1, 451)), {"p": 450}, None, None),
    ("Liste ohne Ende", "<ul>" + "".join(f"<li>Punkt {i}" for i in range(1, 451)) + "</ul>", {"li": 450}, None, None),
    ("Zellen ohne Ende", "<table>" + "".join(f"<tr><td>{i}<td>Zelle {i}" for i in range(1, 151)) + "</table>", {"td": 300, "tr": 150}, None, None),
    ("Endtags", "<div></b>" * 100_000, None, "mail-refused", None),
    ("Ein Megabyte", newsletter(1024), {"tr": 1249, "held": 1, "tall": 0}, "mail-1mb", None),
    ("Zwei Megabyte", newsletter(1950), {"tr": 1249, "held": 1, "tall": 0}, None, None),
    # a column that widens as the rows go on: each wider row lays out every cell before it again
    ("Breitere Spalte", '<table width="600" border="1" cellpadding="4">' + "".join(f"<tr><td>{'W' * (1 + j // 20)}</td><td>Zeile {j}: Termine und Angebote der Woche</td></tr>"
                                                       for j in range(2000)) + "</table>",
     {"tr": 1999, "held": 1}, None, None),
    # an ordinary newsletter: its long table is held at the widths its columns have, no row wraps
    ("Rundbrief", layout_newsletter(), {"tr": 318, "held": 2, "tall": 0}, "mail-newsletter", None),
    # texts from outside of a megabyte and of five: many short lines, one paragraph, a text past
    # what is shown (told so), a mail refused for its 5 MB of HTML shown by its text, and markup
    # whose formatting the parser opens again in every paragraph (cut, and told by what it shows)
    ("Lange Zeilen", "", {"chars": len(LONG_LINES), "last": LONG_LINES.rstrip()[-40:], "cut": ""}, "mail-text", LONG_LINES),
    ("Ein Absatz", "", {"chars": len(PARAGRAPH), "last": PARAGRAPH.rstrip()[-40:], "cut": ""}, None, PARAGRAPH),
    ("Fünf Megabyte Text", "", {"chars": 1_000_000, "last": FIVE_MB[:1_000_000].rstrip()[-40:]}, "mail-text-cut", FIVE_MB),
    ("Abgelehnt mit Text", newsletter(5 * 1024), None, None, REFUSED_TEXT),
    ("Fett in jedem Absatz", "<p><b>" + "\n<p>".join(f"Absatz {i + 1} mit etwas Text" for i in range(40_000)), {}, "mail-cut", None),
]
SMALL = 3
# what the long-mail notice says of them, by language
CUT = {"Fünf Megabyte Text": {"de": "die ersten 1.000.000 von 5.242.905 Zeichen", "en": "the first 1,000,000 of 5,242,905 characters"},
       "Fett in jedem Absatz": {"de": "von 40.000 Abschnitten", "en": "of 40,000 sections"}}


def web_processes(app):
    return lambda: [p for p, comm in se.descendants(app.proc.pid) if comm.startswith("WebKitWebProces")]


def mail_bodies(env, tmp, lang):
    mails = [{"id": f"m-b{k}", "mailboxId": "mb-anna", "folderId": "mb-anna:inbox", "conversationId": f"c-b{k}", "direction": "in",
              "from": {"name": "Verband", "email": "info@verband.test"}, "to": [{"name": "Anna Berg", "email": "anna@firma.test"}],
              "subject": subject, "body": text if text is not None else f"Text von {subject}", "date": f"2026-01-02T{10 + k:02d}:00:00.000Z",
              "read": True, "done": False, "flagged": False, "attachments": [], **({"graph": {"id": f"gm-b{k}"}} if html else {})}
             for k, (subject, html, _, _, text) in enumerate(BODIES)]
    folder = {"id": "mb-anna:inbox", "mailboxId": "mb-anna", "parentId": None, "name": "Posteingang", "kind": "inbox"}
    se.seed_state(env, {**se.first_run("summary", done=True), "mailboxes": [MAILBOX], "mailFolders": [folder], "mails": mails,
                        "e2eScreens": ["mail-body"] * len(BODIES), "e2eMailBodies": [b for _, b, _, _, _ in BODIES]})
    app = se.App(env, [])
    # the page's thread as the kernel accounts it, from the start: a task of the page lies between
    # two beats of its timer, so the processor time within a gap bounds the task from above
    clock = e2e_wait.ThreadClock(web_processes(app))
    shots = os.environ.get("TOLVENAR_SCREENS", tmp)
    wid = None
    seen = []
    bounds = []
    for k, (subject, _, holds, shot, _) in enumerate(BODIES):
        app.wait_for(r"\[e2e\] screen mail-body " + lang + "$", f"{subject} in the reading pane")
        wid = wid or se.wait_until(se.main_window_viewable, "the main window was not shown", timeout=se.STEP_TIMEOUT)
        line = next(l for l in reversed(app.seen) if f"[e2e] mail-body {k} " in l)
        shape = json.loads(line.split(f"[e2e] mail-body {k} ", 1)[1])
        longest, estimate = clock.longest_ms(shape.pop("gaps"))
        print(f"{lang} {subject}: {shape}, longest task {longest:.0f} ms of processor time (estimate {estimate:.0f} ms)", flush=True)
        if holds is None and not shape["refused"]:
            fail(f"{subject} was shown, not refused: {shape}", app)
        if holds is not None and (shape["refused"] or any(shape[key] != n for key, n in holds.items())):
            fail(f"{subject} holds {shape}, not {holds}", app)
        if subject in CUT and CUT[subject][lang] not in shape["cut"]:
            fail(f"{subject}: the notice says {shape['cut']!r}, not {CUT[subject][lang]!r}", app)
        if shape["first"] > e2e_wait.scaled(1000):
            fail(f"{subject}: the first screen came late: {shape}", app)
        # no task of the page over 50 ms of processor time, on any machine: what the thread surely
        # ran within one gap of the beat (a sampler late at a gap's end misses a little of it)
        bound = e2e_wait.cpu_bound(50)
        bounds.append(round(bound))
        if longest > bound:
            fail(f"{subject}: a task held the page {longest:.0f} ms of processor time (bound {bound:.0f} ms here)", app)
        seen.append((subject, shape["first"], round(longest)))
        if shot:
            path = os.path.join(shots, f"{shot}-{lang}.png")
            se.non_blank_shot(wid, path, f"the reading pane with {subject}")
            print(f"screenshot {path}", flush=True)
        se.screen_taken(app, wid, "mail-body", k)
    app.wait_for(r"\[e2e\] screens done$", "the end of the screen tour")
    clock.stop()
    kill(app)
    load = os.getloadavg()[0]
    print(f"ok: mails shown as sent, refused and in pieces ({lang}); [subject, first screen ms, longest task ms of processor time] {seen}, "
          f"bounds {min(bounds)}-{max(bounds)} ms, load {load:.1f}, {e2e_wait.describe()}", flush=True)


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
    for code, tags in [("de", lang), ("en", {"LANGUAGE": "en_GB", "LANG": "en_GB.UTF-8", "LC_ALL": ""})]:
        env, tmp = se.screen_env(tags)
        env["HOME"] = tmp
        mail_bodies(env, tmp, code)
    env, tmp = se.screen_env(lang)
    env["HOME"] = tmp
    draft_crash(env)


if __name__ == "__main__":
    main()
