#!/usr/bin/env python3
"""Runs the application and the minimal window alternately; prints the medians and ratios of
exec-to-first-paint time and the PSS of each process tree at first paint (+1 s)."""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from procs import end_group, tree

APP, PEER, RUNS = sys.argv[1], sys.argv[2], int(sys.argv[3])


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            for line in open(f"/proc/{p}/smaps_rollup"):
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def one(exe, env):
    painted = threading.Event()
    t0 = time.monotonic()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    result = {}

    def read():
        for raw in proc.stdout:
            if b"[paint] first" in raw and not painted.is_set():
                result["t"] = time.monotonic() - t0
                painted.set()

    threading.Thread(target=read, daemon=True).start()
    ok = painted.wait(60)
    if ok:
        time.sleep(1.0)
        result["pss"] = pss_kib(tree(proc.pid))
    end_group(proc)
    if not ok:
        raise SystemExit(f"{exe}: no first-paint mark within 60 s")
    return result["t"], result["pss"]


def main():
    tmp = tempfile.mkdtemp(prefix="tolvenar-bench-")
    env = dict(os.environ, TOLVENAR_DATA_DIR=os.path.join(tmp, "data"), TOLVENAR_E2E="1",
               XDG_DATA_HOME=os.path.join(tmp, "xdg"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
               NO_AT_BRIDGE="1")
    results = {"app": [], "peer": []}
    one(APP, env)  # warm the page cache for both
    one(PEER, env)
    for _ in range(RUNS):
        results["app"].append(one(APP, env))
        results["peer"].append(one(PEER, env))
    med = {k: (statistics.median(t for t, _ in v), statistics.median(p for _, p in v)) for k, v in results.items()}
    print(f"runs per program: {RUNS}")
    print(f"{'program':<22}{'first paint ms':>16}{'PSS MiB':>10}")
    for name, key in (("tolvenar-projects", "app"), ("minimal WebKit window", "peer")):
        t, p = med[key]
        print(f"{name:<22}{t * 1000:>16.0f}{p / 1024:>10.1f}")
    print(f"ratio app/peer: time {med['app'][0] / med['peer'][0]:.2f}, PSS {med['app'][1] / med['peer'][1]:.2f}")


main()
