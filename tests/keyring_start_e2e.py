#!/usr/bin/env python3
"""The main window does not wait for the credential store: the real window under a private X
server and session bus (the caller wraps it in xvfb-run and dbus-run-session) started beside a
gnome-keyring that answers, one whose process is held stopped, one that is locked, and a service
that never answers. The page's test mode reports the sign-in configuration's "persistent" as
"[e2e] token-store kept|memory": a command that needs the store, answered once the store has.

usage: keyring_start_e2e.py <tolvenar-projects> <source-root>
"""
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

    se.stage("a service that never answers")
    silent = keyring_session.SilentService()
    try:
        app, _, shown, _ = start(env)
        # the page's first screen does not wait for the store either
        app.wait_for(r"\[e2e\] screen (workspace|signin)", "the page's first screen")
        view = time.monotonic() - app.started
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
