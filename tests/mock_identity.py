#!/usr/bin/env python3
"""A small identity platform for the sign-in tests: authorize (302 with code and state), token
(grant type, PKCE verifier and scopes checked, JWT id tokens), adminconsent, openid-configuration,
scriptable errors and expiry, and every request recorded. Listens on 127.0.0.1 with a free port,
printed as the first line of standard output. Control: POST /_control (JSON merged into the
script), GET /_requests."""
import base64, hashlib, json, secrets, sys, threading, time
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
from urllib.parse import urlsplit, parse_qsl, urlencode

RESOURCE = "https://graph.microsoft.com/"
OPENID = {"openid", "profile", "offline_access", "email"}
ADMIN = {"TeamMember.Read.All", "Channel.Create", "ChannelMessage.Read.All", "ChannelMessage.ReadWrite"}
WORK = {"Mail.ReadWrite.Shared", "Mail.Send.Shared", "Calendars.ReadWrite.Shared", "Contacts.ReadWrite.Shared",
        "Team.ReadBasic.All", "Channel.ReadBasic.All", "ChannelMessage.Send", "Chat.ReadWrite",
        "Notes.ReadWrite.All", "Sites.Read.All"}

lock = threading.Lock()
script = {
    "user": {"name": "Ada Muster", "preferred_username": "ada@contoso.example",
             "tid": "11111111-2222-3333-4444-555555555555", "oid": "AAAA0000-bbbb-cccc-dddd-eeeeffff0000"},
    "refuse": [],          # "admin" and/or "work": scopes of that group are refused (AADSTS65001)
    "expires_in": 3600,    # null: no expires_in member
    "errors": [],          # next token answers: [{"status":400,"error":"...","error_description":"..."}]
    "hold": False,         # authorize redirects without a result, so the listener keeps waiting
    "deny": None,          # text: authorize answers error=access_denied with this description
    "domains": {},         # domain -> issuer
}
requests = []
codes = {}
refresh_tokens = {}
counter = [0]


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def id_token(user):
    head = b64(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    return head + "." + b64(json.dumps(user).encode()) + ".sig"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def json(self, status, value):
        self.answer(status, json.dumps(value).encode(), [("Content-Type", "application/json")])

    def record(self, form=None):
        u = urlsplit(self.path)
        with lock:
            requests.append({"method": self.command, "path": u.path, "query": dict(parse_qsl(u.query)),
                             "form": form or {}})
        return u.path, dict(parse_qsl(u.query))

    def do_GET(self):
        if self.path == "/_requests":
            with lock:
                return self.json(200, requests)
        path, q = self.record()
        parts = path.strip("/").split("/")
        if path.endswith("/oauth2/v2.0/authorize"):
            code = secrets.token_urlsafe(12)
            with lock:
                codes[code] = {"challenge": q.get("code_challenge"), "redirect_uri": q.get("redirect_uri"),
                               "client_id": q.get("client_id"), "tenant": parts[0]}
                hold = script["hold"]
                deny = script.get("deny")
            if hold:
                result = {"waiting": "1"}
            elif deny:
                result = {"error": "access_denied", "error_description": deny, "state": q.get("state", "")}
            else:
                result = {"code": code, "state": q.get("state", "")}
            return self.answer(302, headers=[("Location", q["redirect_uri"] + "?" + urlencode(result))])
        if path.endswith("/v2.0/adminconsent"):
            with lock:
                tid = script["user"]["tid"]
            return self.answer(302, headers=[("Location", q["redirect_uri"] + "?" + urlencode(
                {"admin_consent": "True", "tenant": tid, "state": q.get("state", "")}))])
        if path.endswith("/v2.0/.well-known/openid-configuration"):
            with lock:
                issuer = script["domains"].get(parts[0])
            if issuer is None:
                return self.json(400, {"error": "invalid_tenant"})
            return self.json(200, {"issuer": issuer})
        self.answer(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        if self.path == "/_control":
            with lock:
                script.update(json.loads(body))
            return self.json(200, {})
        form = dict(parse_qsl(body, keep_blank_values=True))
        path, _ = self.record(form)
        if not path.endswith("/oauth2/v2.0/token"):
            return self.answer(404)
        with lock:
            if script["errors"]:
                e = script["errors"].pop(0)
                return self.json(e.get("status", 400), {k: v for k, v in e.items() if k != "status"})
            grant = form.get("grant_type")
            if grant == "authorization_code":
                c = codes.pop(form.get("code", ""), None)
                verifier = form.get("code_verifier", "")
                if not c or b64(hashlib.sha256(verifier.encode()).digest()) != c["challenge"] \
                        or c["redirect_uri"] != form.get("redirect_uri"):
                    return self.json(400, {"error": "invalid_grant", "error_description": "AADSTS70008: bad code"})
            elif grant == "refresh_token":
                if form.get("refresh_token") not in refresh_tokens:
                    return self.json(400, {"error": "invalid_grant", "error_description": "AADSTS700082: expired"})
            else:
                return self.json(400, {"error": "unsupported_grant_type"})
            asked = [s for s in form.get("scope", "").split() if s not in OPENID]
            refused = set()
            if "admin" in script["refuse"]:
                refused |= ADMIN
            if "work" in script["refuse"]:
                refused |= WORK
            if any(s in refused for s in asked):
                return self.json(400, {"error": "invalid_grant",
                                       "error_description": "AADSTS65001: The user or administrator has not consented"})
            granted = [s[len(RESOURCE):] if s.startswith(RESOURCE) else s for s in asked]
            if granted == [".default"]:
                granted = [s for s in refresh_tokens.get(form.get("refresh_token"), []) if s not in refused]
            counter[0] += 1
            rt = "rt-%d-%s" % (counter[0], secrets.token_urlsafe(8))
            refresh_tokens[rt] = granted
            answer = {"access_token": "at-%d-%s" % (counter[0], secrets.token_urlsafe(30)), "refresh_token": rt,
                      "id_token": id_token(script["user"]), "token_type": "Bearer",
                      "scope": " ".join(["openid", "profile"] + [RESOURCE + s for s in granted])}
            if script["expires_in"] is not None:
                answer["expires_in"] = script["expires_in"]
        self.json(200, answer)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
