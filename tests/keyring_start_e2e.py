#!/usr/bin/env python3
"""The main window does not wait for the credential store: the real window under a private X
server and session bus (the caller wraps it in xvfb-run and dbus-run-session) started beside a
gnome-keyring that answers, one whose process is held stopped, one that is locked, and a service
that never answers (with a saved signed-in workspace, drawn before the sign-in). The page's test mode reports the sign-in configuration's "persistent" as
"[e2e] token-store kept|memory": a command that needs the store, answered once the store has.

usage: keyring_start_e2e.py <tolvenar-projects> <source-root>
"""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.argv = [sys.argv[0], sys.argv[1], sys.argv[2]]
import shell_e2e as se  # noqa: E402  (the App runner, X helpers and environment)
import keyring_session  # noqa: E402

# the start's probe of the credential store gives up after this long
PROBE_LIMIT = 5.0
# a window that waited for a held store shows this much later than the start beside a store that answers
WAITED = 2.5


def start(env, hold=None):
    """Starts the application; returns it, the seconds from its exec to the main window on screen,
    and the seconds from exec at which `hold` (a held keyring) was let go, once the window showed."""
    se.APP = app = se.App(env, [])
    wid = se.wait_until(se.main_window_viewable, "the main window was not shown")
    shown = time.monotonic() - app.started
    released = None
    if hold:
        hold.resume()
        released = time.monotonic() - app.started
    se.stage(f"window on screen {shown:.2f} s after exec" + (f", store let go at {released:.2f} s" if hold else ""))
    return app, wid, shown, released


def token_store(app):
    m = app.wait_for(r"\[e2e\] token-store(?:-failed)? (.*)$", "the page's sign-in configuration", 60)
    return m.group(1), time.monotonic() - app.started


def saved_workspace(env, extra):
    """Writes a signed-in workspace as the state store keeps it, without a process of ours that
    would wake the session's credential service."""
    data = env["TOLVENAR_DATA_DIR"]
    os.makedirs(data, exist_ok=True)
    envelope = {"format": 1, "mode": "real", "state": se.full_state(extra), "known": [], "savedAt": "2026-01-01T00:00:00.000Z", "seq": 0, "digest": {"v": 1}}
    with open(os.path.join(data, "state.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(envelope, ensure_ascii=False, separators=(",", ":")))


def stop(app):
    app.stop()
    se.APP = None


def main():
    env, tmp = se.screen_env({})
    keyring = keyring_session.Keyring(os.path.join(tmp, "keyring-home"))
    env.update({k: v for k, v in keyring.env.items() if k.startswith("GNOME_KEYRING")})

    se.stage("a keyring that answers")
    app, _, base, _ = start(env)
    if (got := token_store(app)[0]) != "kept":
        se.fail(f"beside an unlocked keyring the store is {got!r}, not kept")
    stop(app)

    se.stage("a keyring that answers only after the window showed")
    keyring.hold()
    try:
        app, _, shown, released = start(env, hold=keyring)
    finally:
        keyring.resume()
    got, at = token_store(app)
    se.stage(f"store {got} at {at:.2f} s")
    if shown > base + WAITED:
        se.fail(f"the window showed {shown:.2f} s after exec beside a held keyring, {base:.2f} s beside one that answers")
    # let go well within the probe's limit (counted from exec, before the probe began): the store
    # is the keyring, and the command that asked for it meanwhile had waited for its answer
    if released < PROBE_LIMIT - 1 and got != "kept":
        se.fail(f"the keyring answered {released:.2f} s after exec, and the store is {got!r}, not kept")
    stop(app)

    se.stage("a locked keyring")
    keyring.lock()
    app, _, shown, _ = start(env)
    if (got := token_store(app)[0]) != "memory":
        se.fail(f"beside a locked keyring the store is {got!r}, not memory")
    if shown > base + WAITED:
        se.fail(f"the window showed {shown:.2f} s after exec beside a locked keyring, {base:.2f} s beside one that answers")
    stop(app)
    keyring.stop()

    se.stage("a service that never answers, beside a saved signed-in workspace")
    # the saved workspace needs no token: it is drawn while the sign-in waits for the store
    at = "2026-01-01T00:00:00.000Z"
    done = {"path": "member", "step": "summary", "startedAt": at, "doneAt": at, "skipped": [], "tour": {"seen": [], "skippedAt": at}, "tips": {"seen": [], "off": True}}
    saved_workspace(env, {"me": "u-ada",
                        "people": [{"id": "u-ada", "name": "Ada Muster", "initials": "AM", "email": "ada@firma.test", "title": "", "graph": {"id": "u-ada"}}],
                        "doraduza": [{"id": "p-altbau", "name": "Altbau Lindenstraße", "memberIds": ["u-ada"]}],
                        "personalSetup": {"u-ada": {"firstRun": done, "completedAt": at}}, "setup": {"completedAt": at}})
    silent = keyring_session.SilentService()
    try:
        app, wid, shown, _ = start(env)
        shots = os.environ.get("TOLVENAR_SHOTS", tmp)
        for second in (1, 2, 3):
            wait = app.started + second - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            path = os.path.join(shots, f"keyring-silent-{second}s.png")
            if se.captured(wid, path):
                print(f"screenshot {path} at {time.monotonic() - app.started:.2f} s", flush=True)
        # the page's first screen does not wait for the store either
        first = app.wait_for(r"\[e2e\] (screen workspace|token-store)", "the saved workspace as the page's first screen")
        if first.group(1) != "screen workspace":
            se.fail("the saved workspace waited for the credential store's answer")
        # when the page said so, not when this wait, which took the screenshots first, read it
        view = app.out.marks.get("tn:first-view", time.monotonic()) - app.started
        got, at = token_store(app)
        se.stage(f"first screen at {view:.2f} s, store {got} at {at:.2f} s")
        if view > PROBE_LIMIT - 1:
            se.fail(f"the page's first screen came {view:.2f} s after exec beside a silent service")
        if shown > base + WAITED:
            se.fail(f"the window showed {shown:.2f} s after exec beside a silent service, {base:.2f} s beside a keyring")
        # the store is memory once the probe's limit has passed, not before
        if got != "memory" or at < PROBE_LIMIT - 0.1:
            se.fail(f"beside a silent service the store is {got!r} at {at:.2f} s after exec")
        stop(app)
    finally:
        silent.stop()
    se.stage("done")
    print("ok", flush=True)


main()
