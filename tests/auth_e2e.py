#!/usr/bin/env python3
"""The sign-in across process restarts: tolvenar-invoke against the mock identity platform, with
refresh tokens in a real Secret Service (run inside tests/with_keyring.sh). Usage:
auth_e2e.py <tolvenar-invoke>"""
import json, os, subprocess, sys, tempfile, urllib.request

invoke = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
mock = subprocess.Popen([sys.executable, os.path.join(here, "mock_identity.py")], stdout=subprocess.PIPE, text=True)
base = "http://127.0.0.1:%s" % mock.stdout.readline().strip()
data = tempfile.mkdtemp(prefix="tv-auth-e2e-")
env = dict(os.environ, TOLVENAR_DATA_DIR=data, TOLVENAR_GRAPH_MOCK=base + "/", TOLVENAR_AUTH_AUTO_FOLLOW="1",
           ASAN_OPTIONS="detect_leaks=0:abort_on_error=1")
failures = []


def run(*calls):
    lines = "".join(json.dumps({"name": n, "body": b}) + "\n" for n, b in calls)
    out = subprocess.run([invoke], input=lines, capture_output=True, text=True, env=env, timeout=120)
    answers = out.stdout.splitlines()
    if len(answers) != len(calls):
        failures.append("answers %r, stderr %s" % (answers, out.stderr[-2000:]))
    return answers


def token_requests():
    with urllib.request.urlopen(base + "/_requests") as r:
        return [q for q in json.load(r) if q["path"].endswith("/token")]


def lookup(key):
    return subprocess.run(["secret-tool", "lookup", "service", "app.tolvenar.doraduza", "key", key],
                          capture_output=True, text=True).stdout


def check(what, ok):
    if not ok:
        failures.append(what)


try:
    cfg, login, token = run(("graph_auth_get_config", None), ("graph_auth_login", {"hint": None}),
                            ("graph_auth_token", None))
    check("persistent store: " + cfg, '"persistent":true' in cfg and '"mock":true' in cfg)
    check("login: " + login, login.startswith('ok {"name":"Ada Muster"'))
    account = json.loads(login[3:])
    client = json.loads(cfg[3:])["clientId"]
    key = "refresh:%s:%s:%s:%s" % (client, base, account["tenantId"].lower(), account["userId"].lower())
    check("refresh token in the keyring", lookup(key).startswith("rt-"))
    check("token served from the cache", token.startswith('ok "at-') and len(token_requests()) == 2)

    # A new process: the account from its file, the token redeemed from the keyring.
    again, token2 = run(("graph_auth_account", None), ("graph_auth_token", {"forceRefresh": False}))
    check("account after restart: " + again, again == login)
    check("token after restart: " + token2, token2.startswith('ok "at-') and token2 != token)
    check("one refresh after restart", len(token_requests()) == 3)

    out, = run(("graph_auth_logout", None))
    check("logout: " + out, out == "ok null")
    check("refresh token gone from the keyring", lookup(key) == "")
    check("account file gone", not os.path.exists(os.path.join(data, "graph-account.json")))
finally:
    mock.terminate()
    mock.wait()
    subprocess.run(["rm", "-rf", data])

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
