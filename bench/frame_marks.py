#!/usr/bin/env python3
"""Start-up of the front end's frame: time from exec to the page's "tn:first-frame" and
"tn:first-view" marks in the application, beside the first paint of the same page in the minimal
WebKitGTK window, alternating in one run; prints medians and the ratio."""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from procs import end_group

APP, PEER, RUNS = sys.argv[1], sys.argv[2], int(sys.argv[3])


def one(exe, env, wanted):
    seen = {}
    done = threading.Event()
    t0 = time.monotonic()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)

    def read():
        for raw in proc.stdout:
            for name, needle in wanted.items():
                if needle in raw and name not in seen:
                    seen[name] = time.monotonic() - t0
            if len(seen) == len(wanted):
                done.set()

    threading.Thread(target=read, daemon=True).start()
    ok = done.wait(60)
    end_group(proc)
    if not ok:
        raise SystemExit(f"{exe}: marks {sorted(set(wanted) - set(seen))} missing within 60 s")
    return seen


def main():
    tmp = tempfile.mkdtemp(prefix="tolvenar-bench-frame-")
    run_dir = os.path.join(tmp, "run")
    os.makedirs(run_dir, mode=0o700)
    env = dict(os.environ, TOLVENAR_DATA_DIR=os.path.join(tmp, "data"), TOLVENAR_E2E="1",
               XDG_DATA_HOME=os.path.join(tmp, "xdg"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
               XDG_RUNTIME_DIR=run_dir, NO_AT_BRIDGE="1")
    app_marks = {"first-frame": b"[mark] tn:first-frame", "first-view": b"[mark] tn:first-view"}
    peer_marks = {"first-paint": b"[paint] first"}
    one(APP, env, app_marks)  # warm the page cache for both
    one(PEER, env, peer_marks)
    app, peer = [], []
    for _ in range(RUNS):
        app.append(one(APP, env, app_marks))
        peer.append(one(PEER, env, peer_marks))
    ff = statistics.median(r["first-frame"] for r in app)
    fv = statistics.median(r["first-view"] for r in app)
    pp = statistics.median(r["first-paint"] for r in peer)
    print(f"runs per program: {RUNS}")
    print(f"tolvenar-projects exec to tn:first-frame  {ff * 1000:7.0f} ms")
    print(f"tolvenar-projects exec to tn:first-view   {fv * 1000:7.0f} ms")
    print(f"minimal WebKit window exec to first paint {pp * 1000:7.0f} ms")
    print(f"ratio first-frame/peer {ff / pp:.2f} (target at most 1.3 and under 1000 ms)")
    print(f"ratio first-view/peer  {fv / pp:.2f}")


main()
