"""Credential stores on the caller's session bus (inside dbus-run-session), for starts of the
application: gnome-keyring on a home of its own, unlocked, locked or held (its process stopped, so
every call waits), and a service that owns the name and never answers."""
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SECRETS = "org.freedesktop.secrets"


def _bus(method, *args):
    r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", f"org.freedesktop.DBus.{method}", *args],
                       capture_output=True, text=True, timeout=30)
    return r.stdout.strip() if r.returncode == 0 else None


def owner_pid():
    """The process that owns the Secret Service's name, or None."""
    m = re.search(r"uint32 (\d+)", _bus("GetConnectionUnixProcessID", SECRETS) or "")
    return int(m.group(1)) if m else None


def _wait_owned(timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pid = owner_pid()
        if pid:
            return pid
        time.sleep(0.05)
    raise RuntimeError("nobody took the Secret Service's name")


class Keyring:
    """A gnome-keyring daemon with an unlocked login keyring (password "test") under `home`."""

    def __init__(self, home):
        self.env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                        XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=os.path.join(home, "run"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        for args, given in ((["--unlock"], "test"), (["--start"], "")):
            out = subprocess.run(["gnome-keyring-daemon", *args, "--components=secrets"], input=given, env=self.env,
                                 capture_output=True, text=True, timeout=30).stdout
            for line in out.splitlines():
                if "=" in line:
                    k, v = line.split("=", 1)
                    self.env[k] = v
        self.pid = _wait_owned()

    def hold(self):
        os.kill(self.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)

    def lock(self):
        subprocess.run(["gdbus", "call", "--session", "--dest", SECRETS, "--object-path", "/org/freedesktop/secrets",
                        "--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"],
                       capture_output=True, check=True, timeout=30)

    def stop(self):
        self.resume()
        os.kill(self.pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while owner_pid() == self.pid and time.monotonic() < deadline:
            time.sleep(0.05)


class SilentService:
    """Owns the Secret Service's name and never answers (tests/silent_secret_service.py)."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "silent_secret_service.py"),
                                      sys.executable, "-c", "import sys; sys.stdin.read()"], stdin=subprocess.PIPE)
        _wait_owned()

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
