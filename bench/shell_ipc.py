#!/usr/bin/env python3
"""A command call against an asset fetch in the application's own page: the page's test mode
times 300 sequential `app_info` calls and 300 fetches of an embedded asset (no pre-flight) in the
same page and run; prints both medians and their ratio.

usage: shell_ipc.py <tolvenar-projects> [runs]
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile

APP, RUNS = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3


def one(env):
    proc = subprocess.Popen([APP], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        for raw in proc.stdout:
            m = re.search(rb"\[bench\] ipc-vs-asset ([\d.]+) ([\d.]+)", raw)
            if m:
                return float(m.group(1)), float(m.group(2))
        raise SystemExit("shell_ipc.py: the page reported no timing")
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(10)


def main():
    tmp = tempfile.mkdtemp(prefix="tolvenar-bench-ipc-")
    env = dict(os.environ, TOLVENAR_DATA_DIR=os.path.join(tmp, "data"), TOLVENAR_E2E="1",
               XDG_DATA_HOME=os.path.join(tmp, "xdg"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
               NO_AT_BRIDGE="1")
    results = [one(env) for _ in range(RUNS)]
    ipc = statistics.median(r[0] for r in results)
    asset = statistics.median(r[1] for r in results)
    ratio = statistics.median(r[0] / r[1] for r in results)
    print(f"runs: {RUNS}, 300 calls of each kind per run")
    print(f"{'app_info call, median ms':<34}{ipc:>8.3f}")
    print(f"{'embedded asset fetch, median ms':<34}{asset:>8.3f}")
    print("ratio call/asset per run: " + " ".join(f"{r[0] / r[1]:.2f}" for r in results))
    print(f"ratio call/asset, median of the runs: {ratio:.2f}")


main()
