#!/usr/bin/env python3
"""The local interface while the main window's page cannot answer, in the real window under a
private X server and session bus (the caller wraps it in xvfb-run and dbus-run-session), with
curl, the MCP SDK client (tests/mcp) and the stdio bridge as the peers:

- a page in a hidden window (a start for the background) answers;
- requests and a pairing that wait for a page whose web process is then killed end at once with
  the not-ready answer, over REST, MCP, the SDK client and the bridge; new ones get it at once
  while the page loaded anew shows the crash, and once it is loaded again from there every peer
  is answered again (the same bridge process);
- a page busy for 10 s keeps its request and answers it when done;
- a page stuck in an endless loop keeps its requests until it is taken for unresponsive and
  loaded anew: then they end with the not-ready answer as well;
- a web process stopped in a hidden window that nobody gives input (the web view then never
  finds it unresponsive): the shell's checks while requests wait find it within their bound, the
  waiting requests and the pairing end with the not-ready answer, the stuck process is ended and
  the page loaded anew.
The crash page is loaded again by its focused button (xdotool as the user's hand).

usage: api_page_e2e.py <tolvenar-projects> <source-root> <shell_harness>
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402
import shell_e2e as se  # noqa: E402  (the App runner, curl, the tool and the environment)
from desktop_e2e import xdo  # noqa: E402
from window_e2e import logged, nudge, test_key  # noqa: E402  (the page's test keys, input it does not take)

NOT_READY = "Tolvenar Doraduza isn't ready yet (the app is starting or not signed in)."
PAIR_NOT_READY = "Tolvenar Doraduza isn't ready yet."
# How soon a wait must end once the web process is gone: the shell hears of it at once; the rest
# is this machine's slowness.
AT_ONCE = e2e_wait.scaled(5)


class Pending:
    """A call on a thread of its own: `result` once it ended, with the seconds it took."""

    def __init__(self, fn):
        self.result, self.ended = None, None
        self.thread = threading.Thread(target=self._run, args=(fn,), daemon=True)
        self.thread.start()

    def _run(self, fn):
        self.result = fn()
        self.ended = time.monotonic()

    def done(self):
        return self.ended is not None


class Bridge:
    """The stdio bridge as an MCP client starts it: one line in, its answer line out."""

    def __init__(self, env, port, token):
        self.proc = subprocess.Popen([se.EXE, "--mcp-stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True,
                                     env={**se.webkit_suppressed(env), "TOLVENAR_API_URL": f"http://127.0.0.1:{port}",
                                          "TOLVENAR_TOKEN": token, "TOLVENAR_NO_KEYRING": "1"})
        self.n = 0

    def ask(self, method="ping"):
        self.n += 1
        self.proc.stdin.write(json.dumps({"jsonrpc": "2.0", "id": self.n, "method": method}) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


class Sdk:
    """tests/mcp's real MCP client, driven line by line (page_gone.mjs)."""

    def __init__(self, env, port, token):
        script = os.path.join(se.ROOT, "tests", "mcp", "page_gone.mjs")
        self.proc = subprocess.Popen(["node", script, str(port), token], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, env={**env, "npm_config_offline": "true"})
        line = self.proc.stdout.readline()
        if '"connected":true' not in line:
            se.fail(f"the MCP client did not connect: {line!r}")

    def call(self, fresh=False):
        self.proc.stdin.write(("new" if fresh else "call") + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def start(env, args, port):
    se.APP = app = se.App(env, args)
    base = f"http://127.0.0.1:{port}"
    # the page attaches a moment after its start
    se.wait_until(lambda: rest(base)[0] == 200, "the page never answered a request", e2e_wait.scaled(90))
    return app, base


TOKEN = None


def rest(base, path="/api/v1/doraduza"):
    status, text = se.http("GET", base + path, TOKEN)
    return status, text


def mcp(base):
    return se.http("POST", base + "/mcp", TOKEN, {"jsonrpc": "2.0", "id": 1, "method": "ping"})


def pair(base):
    return se.http("POST", base + "/api/v1/pair", None, {"name": "Wartet", "scopes": ["read"]})


def web_processes(app):
    return [p for p, comm in se.descendants(app.proc.pid) if comm.startswith("WebKitWebProces")]


def error_of(text):
    try:
        return json.loads(text).get("error")
    except (ValueError, AttributeError):
        return text


def check_not_ready(what, status_text, want=NOT_READY):
    status, text = status_text
    if (status, error_of(text)) != (503, want):
        se.fail(f"{what}: {status} {text[:300]}")


def prepare():
    env, tmp = se.screen_env({"LANGUAGE": "en_GB", "LANG": "en_GB.UTF-8", "LC_ALL": ""})
    se.seed_workspace(env["TOLVENAR_DATA_DIR"], [])
    # The page's self-checks would write their probe over the saved workspace: the page loaded
    # again would find nobody signed in. A seeded list of next states keeps them off.
    path = os.path.join(env["TOLVENAR_DATA_DIR"], "state.json")
    with open(path, encoding="utf-8") as f:
        envelope = json.load(f)
    envelope["state"]["e2eNext"] = []
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(envelope, ensure_ascii=False, separators=(",", ":")))
    port = se.free_port()
    se.tool_call(env, "api_configure", {"enabled": True, "port": port})
    global TOKEN
    TOKEN = se.tool_call(env, "api_client_create", {"name": "Wartend", "scopes": ["read", "write"], "confirm": "none"})["token"]
    return env, port


# kStallBoundSeconds of the shell
STALL_BOUND = 15


def killed_page(env, port):
    se.stage("a page in a hidden window answers")
    app, base = start(env, ["--background"], port)
    if se.main_window_viewable():
        se.fail("a background start showed the main window")
    if mcp(base)[0] != 200:
        se.fail(f"MCP to the hidden page: {mcp(base)}")
    sdk = Sdk(env, port, TOKEN) if shutil.which("node") and os.path.isdir(
        os.path.join(se.ROOT, "tests", "mcp", "node_modules", "@modelcontextprotocol", "sdk")) else None
    if sdk is None:
        print("note: tests/mcp has no SDK installed; the MCP client is left out", flush=True)
    bridge = Bridge(env, port, TOKEN)
    if "result" not in bridge.ask():
        se.fail("the bridge got no answer from the hidden page")

    se.stage("requests wait for a stopped web process, which is then killed")
    web = web_processes(app)
    if not web:
        se.fail("no web process found")
    for p in web:
        os.kill(p, signal.SIGSTOP)
    waits = {
        "REST": Pending(lambda: rest(base)),
        "MCP": Pending(lambda: mcp(base)),
        "pairing": Pending(lambda: pair(base)),
        "bridge": Pending(lambda: bridge.ask("tools/list")),
    }
    if sdk:
        waits["SDK"] = Pending(sdk.call)
    # not scaled past half the shell's bound for a stuck page (15 s): past it the shell rightly
    # ends the process, and the requests are answered as the page is gone (seen at slowdown x10)
    time.sleep(min(e2e_wait.scaled(2), STALL_BOUND / 2))
    answered = [name for name, w in waits.items() if w.done()]
    if answered:
        se.fail(f"answered while the page was stopped: {answered} {[waits[n].result for n in answered]}")
    killed = time.monotonic()
    for p in web:
        os.kill(p, signal.SIGKILL)
    se.wait_until(lambda: all(w.done() for w in waits.values()),
                  f"still waiting {AT_ONCE:.0f} s after the web process was killed: "
                  f"{[n for n, w in waits.items() if not w.done()]}", AT_ONCE)
    # at once, and before the page loaded anew could answer: the first request after them
    now = rest(base)
    se.stage("ended after " + ", ".join(f"{n} {w.ended - killed:.2f} s" for n, w in waits.items()))
    check_not_ready("REST waiting", waits["REST"].result)
    check_not_ready("MCP waiting", waits["MCP"].result)
    check_not_ready("pairing waiting", waits["pairing"].result, PAIR_NOT_READY)
    b = waits["bridge"].result
    if b.get("error") != {"code": -32000, "message": NOT_READY} or b.get("id") != bridge.n:
        se.fail(f"bridge waiting: {b}")
    if sdk and (waits["SDK"].result["ok"] or NOT_READY not in waits["SDK"].result["text"]):
        se.fail(f"SDK client waiting: {waits['SDK'].result}")
    check_not_ready("REST after the kill", now)
    check_not_ready("pairing after the kill", pair(base), PAIR_NOT_READY)

    # The page loaded anew shows the crash and offers to load it again: it takes no requests,
    # hidden or shown.
    se.stage("the crash page, hidden and shown, is answered for at once")
    refused_at_once(base, bridge, e2e_wait.scaled(3))
    se.start_second(env, ["--x"])
    wid = se.wait_until(se.main_window_viewable, "the main window was not shown after a second start")
    app.wait_for(r"\[e2e\] screen fault webview$", "the crash page after the kill")
    refused_at_once(base, bridge, 1)

    se.stage("loaded again from the crash page: it attaches and answers every peer")
    load_again(app, wid, base)
    if mcp(base)[0] != 200:
        se.fail(f"MCP after the reload: {mcp(base)}")
    if "result" not in bridge.ask():
        se.fail("the same bridge got no answer from the reloaded page")
    if sdk:
        again = sdk.call(fresh=True)
        if not again["ok"]:
            se.fail(f"SDK client after the reload: {again}")
        sdk.stop()
    bridge.stop()
    return app


def refused_at_once(base, bridge, seconds):
    """For `seconds`, REST, MCP and the bridge are each refused as not ready, every answer at once."""
    until = time.monotonic() + seconds
    while True:
        t0 = time.monotonic()
        check_not_ready("REST to the crash page", rest(base))
        check_not_ready("MCP to the crash page", mcp(base))
        b = bridge.ask()
        if b.get("error", {}).get("message") != NOT_READY:
            se.fail(f"bridge to the crash page: {b}")
        if time.monotonic() - t0 > AT_ONCE:
            se.fail(f"the crash page's refusals took {time.monotonic() - t0:.1f} s")
        if time.monotonic() > until:
            return
        time.sleep(0.3)


def load_again(app, wid, base):
    """Presses the crash page's "load again", which has the focus, and waits for the page to answer."""
    xdo("windowfocus", "--sync", wid)
    time.sleep(0.5)
    xdo("key", "--clearmodifiers", "Return")
    se.wait_until(lambda: rest(base)[0] == 200, "the page loaded again never answered", e2e_wait.scaled(90))


def busy_page(app, env, port):
    """A page busy for 10 s is left to finish: its request waits and is answered, not refused."""
    se.stage("a request to a page busy for 10 s is answered once it is done")
    base = f"http://127.0.0.1:{port}"
    wid = se.wait_until(se.main_window_viewable, "the main window is not shown")
    test_key(wid, "F8")
    app.wait_for(r"\[e2e\] stall$", "the page began its long task")
    waiting = Pending(lambda: rest(base))
    nudge(wid)
    logged(env, r"\[webview\] Fenster-Prozess antwortet nicht, wartet", "the stall noticed")
    app.wait_for(r"\[e2e\] stall over$", "the long task finished in the same page")
    se.wait_until(waiting.done, "the busy page's request was not answered after its task", AT_ONCE)
    if waiting.result[0] != 200:
        se.fail(f"the busy page's request: {waiting.result}")


def stuck_page(app, env, port):
    """A page in an endless loop: the web view takes it for unresponsive only once it does not
    take input, so the test gives it a click and a key, as a person would."""
    se.stage("requests wait for a page in an endless loop until it is loaded anew")
    base = f"http://127.0.0.1:{port}"
    wid = se.wait_until(se.main_window_viewable, "the main window is not shown")
    test_key(wid, "F9")
    app.wait_for(r"\[e2e\] hang$", "the page entered its loop")
    waiting = Pending(lambda: rest(base))
    nudge(wid)
    # the shell's bound for a stuck page, then the reload ends the wait
    se.wait_until(waiting.done, "the request to the stuck page never ended", e2e_wait.scaled(60))
    check_not_ready("REST to the stuck page", waiting.result)
    app.wait_for(r"\[e2e\] screen fault webview$", "the crash page after the stuck one")
    check_not_ready("REST to the crash page", rest(base))
    load_again(app, wid, base)


# A wait for a stuck page ends after the shell's bound for an unanswered check (15 s) and at
# most one check period (3 s) more; no sooner: a page busy for a while keeps its requests.
STUCK_AFTER = 14
STUCK_BY = e2e_wait.scaled(15 + 3 + 4)


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stopped_page(env, port):
    """A web process stopped in a hidden window without any input: only the shell's own checks
    while requests wait can tell it is stuck."""
    se.stage("requests to a stopped web process in a hidden window end after the shell's bound")
    app, base = start(env, ["--background"], port)
    bridge = Bridge(env, port, TOKEN)
    if "result" not in bridge.ask():
        se.fail("the bridge got no answer from the hidden page")
    web = web_processes(app)
    if not web:
        se.fail("no web process found")
    for p in web:
        os.kill(p, signal.SIGSTOP)
    stopped = time.monotonic()
    waits = {
        "REST": Pending(lambda: rest(base)),
        "MCP": Pending(lambda: mcp(base)),
        "pairing": Pending(lambda: pair(base)),
        "bridge": Pending(lambda: bridge.ask("tools/list")),
    }
    se.wait_until(lambda: all(w.done() for w in waits.values()),
                  f"still waiting {STUCK_BY:.0f} s after the web process was stopped: "
                  f"{[n for n, w in waits.items() if not w.done()]}", STUCK_BY)
    se.stage("ended after " + ", ".join(f"{n} {w.ended - stopped:.2f} s" for n, w in waits.items()))
    early = [n for n, w in waits.items() if w.ended - stopped < STUCK_AFTER]
    if early:
        se.fail(f"ended before the shell's bound: {early}")
    check_not_ready("REST waiting", waits["REST"].result)
    check_not_ready("MCP waiting", waits["MCP"].result)
    check_not_ready("pairing waiting", waits["pairing"].result, PAIR_NOT_READY)
    b = waits["bridge"].result
    if b.get("error") != {"code": -32000, "message": NOT_READY} or b.get("id") != bridge.n:
        se.fail(f"bridge waiting: {b}")
    logged(env, r"\[webview\] Fenster-Prozess \(Renderer\) antwortet nicht", "the stuck page taken for unresponsive")
    # as for an unresponsive page: the process is ended and the page loaded anew shows the fault
    se.wait_until(lambda: not any(running(p) for p in web), "the stopped web process still runs",
                  e2e_wait.scaled(10))
    refused_at_once(base, bridge, 1)
    se.start_second(env, ["--x"])
    se.wait_until(se.main_window_viewable, "the main window was not shown after a second start")
    app.wait_for(r"\[e2e\] screen fault webview$", "the crash page after the stopped one")
    bridge.stop()
    return app


def main():
    env, port = prepare()
    app = killed_page(env, port)
    busy_page(app, env, port)
    stuck_page(app, env, port)
    app.stop()
    app = stopped_page(env, port)
    app.stop()
    se.APP = None
    se.stage("done")
    print("ok", flush=True)


if __name__ == "__main__":
    main()
