#!/usr/bin/env python3
"""The program started without a recognition thread limit sets one for itself and its children:
the OpenMP runtime of the recognition engine reads it only once, when it loads before main, and
otherwise runs every recognition job on all cores.

Usage: thread_limit_e2e.py <program>"""
import os
import subprocess
import sys
import time


def main():
    env = dict(os.environ)
    env.pop("OMP_THREAD_LIMIT", None)
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    p = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)
    try:
        found = None
        end = time.time() + 60
        while time.time() < end and found is None:
            with open(f"/proc/{p.pid}/environ", "rb") as f:
                names = f.read().split(b"\0")
            # The first image is the one started; the limit shows once it has started itself again.
            if b"OMP_THREAD_LIMIT=1" in names:
                found = True
            time.sleep(0.05)
        if not found:
            print("FAIL: the program runs without its thread limit")
            sys.exit(1)
    finally:
        p.stdin.close()
        p.wait(timeout=60)
    print("thread limit ok")


if __name__ == "__main__":
    main()
