#!/usr/bin/env python3
"""The update commands through tolvenar-invoke of the test build, whose release key
(TOLVENAR_UPDATE_PUBKEY) belongs to the secret key given here, against a release server on
127.0.0.1 started by this test; packages are signed with the minisign tool.

Usage: update_e2e.py <tolvenar-invoke> <secret key> <minisign>"""
import base64
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

MiB = 1 << 20


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.routes = {}  # path -> bytes, or ("flood", announced length or None)
        self.sent = {}  # path -> body bytes written before the client went away

    def url(self, path):
        return f"http://127.0.0.1:{self.server_address[1]}{path}"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        route = self.server.routes.get(self.path)
        if route is None:
            self.send_error(404)
            return
        self.send_response(200)
        sent = 0
        try:
            if isinstance(route, bytes):
                self.send_header("Content-Length", str(len(route)))
                self.end_headers()
                self.wfile.write(route)
                sent = len(route)
            else:
                # Endless blanks: what a hostile server sends until the client hangs up.
                if route[1] is not None:
                    self.send_header("Content-Length", str(route[1]))
                self.end_headers()
                block = b" " * (256 * 1024)
                while sent < 4096 * MiB:
                    self.wfile.write(block)
                    sent += len(block)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.server.sent[self.path] = sent


class Tool:
    """One tolvenar-invoke process; one call per line."""

    def __init__(self, tool, env):
        self.p = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def call(self, name, body=None):
        msg = {"name": name} if body is None else {"name": name, "body": body}
        self.p.stdin.write(json.dumps(msg) + "\n")
        self.p.stdin.flush()
        line = self.p.stdout.readline()
        if not line:
            fail(f"{name}: no answer")
        return line.rstrip("\n")

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=60)


def main():
    tool, seckey, minisign = sys.argv[1:4]
    base = tempfile.mkdtemp(prefix="tv-update-e2e-")
    server = Server()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        def sign(path, version):
            sig = path + ".minisig"
            subprocess.run([minisign, "-S", "-s", seckey, "-m", path, "-x", sig, "-t", f"version:{version}"],
                           check=True, capture_output=True, input=b"")
            with open(sig, "rb") as f:
                return base64.b64encode(f.read()).decode()

        def document(version, pkg_path, signature):
            return json.dumps({"version": version, "notes": "n", "pub_date": "2026-01-02T03:04:05Z",
                               "platforms": {"linux-x86_64": {"url": server.url(pkg_path),
                                                              "signature": signature}}}).encode()

        def start(case, channel_file=None):
            data = os.path.join(base, case, "data")
            os.makedirs(data)
            if channel_file is not None:
                with open(os.path.join(data, "update.json"), "w") as f:
                    json.dump(channel_file, f)
            app = os.path.join(base, case, "app.AppImage")
            with open(app, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(app, 0o755)
            env = dict(os.environ, TOLVENAR_DATA_DIR=data, HOME=os.path.join(base, case),
                       TOLVENAR_UPDATE_URL=server.url(f"/{case}/latest.json"), APPIMAGE=app,
                       XDG_DATA_DIRS=os.path.join(base, "none"), ASAN_OPTIONS="detect_leaks=0")
            t = Tool(tool, env)
            if t.call("set_locale", {"lang": "en"}) != "ok null":
                fail("set_locale")
            return t, data, app

        pkg = os.path.join(base, "pkg")
        with open(pkg, "wb") as f:
            f.write(b"not a program " * 40000)  # executable bit, but no format the kernel runs
        pkg_bytes = open(pkg, "rb").read()
        server.routes["/pkg"] = pkg_bytes
        signature = sign(pkg, "9.9.9")

        # An oversized release document, announced or not: refused after at most 1 MiB.
        for case, announced in (("doc-len", 600_000_000), ("doc-nolen", None)):
            server.routes[f"/{case}/latest.json"] = ("flood", announced)
            t, _, _ = start(case)
            got = t.call("update_check", {"manual": True})
            if got != "err Update information too large.":
                fail(f"{case}: {got}")
            if t.call("set_locale", {"lang": "de"}) != "ok null" or \
                    t.call("update_check", {"manual": True}) != "err Update-Angaben zu groß.":
                fail(f"{case}: German text")
            t.close()
            if server.sent.get(f"/{case}/latest.json", 0) > 64 * MiB:
                fail(f"{case}: the client read {server.sent[f'/{case}/latest.json']} bytes")

        # A package announced above 1 GiB: refused from its length, its body not read.
        server.routes["/pkg-huge"] = ("flood", 2 * 1024 * MiB)
        server.routes["/huge/latest.json"] = document("9.9.9", "/pkg-huge", signature)
        t, data, _ = start("huge")
        got = t.call("update_check", {"manual": True})
        if got != "err the update package is larger than 1 GiB":
            fail(f"huge package: {got}")
        t.close()
        if server.sent.get("/pkg-huge", 0) > 64 * MiB:
            fail(f"huge package: {server.sent['/pkg-huge']} bytes read")
        left = os.listdir(os.path.join(data, "cache", "updates"))
        if left:
            fail(f"huge package left {left}")

        # Check without "manual" reports the skipped version; the package waits as a file; the
        # restart after the install fails and says so, and the notice stays for the next start.
        server.routes["/inst/latest.json"] = document("9.9.9", "/pkg", signature)
        t, data, app = start("inst", {"channel": "stable", "skip": "9.9.9"})
        for body in ({}, {"manual": None}):
            got = t.call("update_check", body)
            if not got.startswith('ok {"version":"9.9.9"'):
                fail(f"check {body}: {got}")
        if t.call("update_check", {"manual": False}) != "ok null":
            fail("a periodic check offered the skipped version")
        packages = os.listdir(os.path.join(data, "cache", "updates"))
        if len(packages) != 1 or \
                open(os.path.join(data, "cache", "updates", packages[0]), "rb").read() != pkg_bytes:
            fail(f"the package is not waiting as a file: {packages}")
        got = t.call("update_install")
        if got != "err Restart after the update failed: Exec format error (os error 8)":
            fail(f"install: {got}")
        if open(app, "rb").read() != pkg_bytes:
            fail("the AppImage was not replaced by the package")
        status = t.call("update_status")
        if "justUpdated" in status:
            fail(f"the old version reported the update: {status}")
        t.close()
        notice = json.load(open(os.path.join(data, "update-notice.json")))
        if notice["to"] != "9.9.9":
            fail(f"notice: {notice}")
        log = open(os.path.join(data, "app.log"), encoding="utf-8").read()
        if "[update] Neustart nach dem Update fehlgeschlagen: Exec format error" not in log:
            fail("the failed restart is not logged")
        if os.listdir(os.path.join(data, "cache", "updates")):
            fail("the installed package was left in the cache")
        print("update_e2e: ok")
    finally:
        server.shutdown()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
