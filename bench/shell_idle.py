#!/usr/bin/env python3
"""Processor time of the whole application at rest: every process of its tree (the native process,
the web and network processes, any child), from /proc/<pid>/stat over SECONDS once the start has
settled, as a share of one core; started hidden ("--background") and shown, on the views' fixture
workspace as a local workspace; beside the minimal WebKitGTK window showing the same page (the
peer, shown) in the same run. Several builds of the application run alternately, so their figures
compare; the threads' time by the scheduler's clock (finer than the ticks) and their wake-ups
beside. THREADS=1 adds, per build and way of start, the threads that ran or woke most at rest
(their time and voluntary context switches), to find what wakes. Under a private X server and
session bus:

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    bench/shell_idle.py <runs> <shell_min_window> <tolvenar-projects> [<other tolvenar-projects> ...]

SETTLE (s, default 20) is the wait after exec before measuring, SECONDS (default 60) the measure.
STATE names a saved state file (state.json's envelope, a sample's for instance) to start from instead
of the fixture; PEER "-" leaves the peer out (a build without the benchmark tools).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from procs import end_group, tree, workspace_state

RUNS, PEER, EXES = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
SETTLE = float(os.environ.get("SETTLE", "20"))
SECONDS = float(os.environ.get("SECONDS", "60"))
THREADS = os.environ.get("THREADS") == "1"
TICK = os.sysconf("SC_CLK_TCK")


def stat(path):
    """(name, user+system ticks) of a process or thread, None once it has gone."""
    try:
        with open(f"{path}/stat") as f:
            s = f.read()
    except OSError:
        return None
    fields = s[s.rindex(")") + 2:].split()
    return s[s.index("(") + 1:s.rindex(")")], int(fields[11]) + int(fields[12])


def thread_use(path):
    """(run time in ticks, from the scheduler's nanoseconds; voluntary context switches) of a thread."""
    try:
        with open(f"{path}/schedstat") as f:
            ran = int(f.read().split()[0]) * TICK / 1e9
        with open(f"{path}/status") as f:
            woke = next(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches:"))
        return ran, woke
    except (OSError, StopIteration, ValueError, IndexError):
        return None


def kind(name):
    return "web" if name.startswith("WebKitWebProces") else "network" if name.startswith("WebKitNetwork") else "other"


def sample(root):
    procs, threads = {}, {}
    for pid in tree(root):
        s = stat(f"/proc/{pid}")
        if not s:
            continue
        procs[pid] = ("app" if pid == root else kind(s[0]), s[1])
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            tids = []
        for tid in tids:
            t, use = stat(f"/proc/{pid}/task/{tid}"), thread_use(f"/proc/{pid}/task/{tid}")
            if t and use:
                threads[(pid, int(tid))] = (f"{procs[pid][0]}:{t[0]}", *use)
    return procs, threads


def one(exe, args, envelope):
    tmp = tempfile.mkdtemp(prefix="tolvenar-idle-")
    data = os.path.join(tmp, "data")
    os.makedirs(data)
    with open(os.path.join(data, "state.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(envelope, ensure_ascii=False, separators=(",", ":")))
    env = dict(os.environ, TOLVENAR_DATA_DIR=data, XDG_DATA_HOME=os.path.join(tmp, "xdg"),
               XDG_CACHE_HOME=os.path.join(tmp, "cache"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
               HOME=tmp, NO_AT_BRIDGE="1", GTK_A11Y="none", LANGUAGE="de_DE", LANG="de_DE.UTF-8")
    proc = subprocess.Popen([exe, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        time.sleep(SETTLE)
        before, tb = sample(proc.pid)
        t0 = time.monotonic()
        time.sleep(SECONDS)
        after, ta = sample(proc.pid)
        wall = time.monotonic() - t0
        if proc.poll() is not None:
            raise SystemExit(f"{exe} {' '.join(args)}: ended with status {proc.returncode} while measured")
    finally:
        end_group(proc)
        shutil.rmtree(tmp, ignore_errors=True)
    share = {"app": 0.0, "web": 0.0, "network": 0.0, "other": 0.0}
    for pid, (k, ticks) in after.items():  # ticks of 10 ms: a process's ended threads included
        share[k] += (ticks - before.get(pid, (k, 0))[1]) / TICK / wall * 100
    share["all"] = sum(share.values())
    busy = sorted(((name, (ticks - tb[key][1]) / TICK / wall * 100, (sw - tb[key][2]) / wall)
                   for key, (name, ticks, sw) in ta.items() if key in tb), key=lambda r: (-r[1], -r[2]))
    # the scheduler's nanoseconds of the threads that lived through the measure: finer than ticks
    share["threads"] = sum(pct for _, pct, _ in busy)
    share["wakes"] = sum(w for _, _, w in busy)
    return share, busy


def main():
    if os.environ.get("STATE"):
        with open(os.environ["STATE"], encoding="utf-8") as f:
            envelope = json.load(f)
    else:
        envelope = workspace_state()
    starts = ([] if PEER == "-" else [(PEER, "peer, shown", [])]) + [(exe, way, args) for exe in EXES
                                            for way, args in (("hidden", ["--background"]), ("shown", []))]
    figures = {(exe, way): [] for exe, way, _ in starts}
    threads = {}
    for _ in range(RUNS):
        for exe, way, args in starts:
            share, busy = one(exe, args, envelope)
            figures[(exe, way)].append(share)
            threads[(exe, way)] = busy
    peer = statistics.median(s["all"] for s in figures[(PEER, "peer, shown")]) if PEER != "-" else 0
    print(f"% of one core at rest over {SECONDS:.0f} s after {SETTLE:.0f} s, medians of {RUNS} (min-max of the whole); "
          "goal for the whole application 0.1 %")
    for (exe, way), runs in figures.items():
        med = {k: statistics.median(r[k] for r in runs) for k in runs[0]}
        spread = f"{min(r['all'] for r in runs):.3f}-{max(r['all'] for r in runs):.3f}"
        ratio = f", {med['all'] / peer:.2f}x the peer" if peer > 0 and exe != PEER else ""
        print(f"{exe} ({way}): all {med['all']:.3f} ({spread}){ratio}; native {med['app']:.3f}, web {med['web']:.3f}, "
              f"network {med['network']:.3f}, other {med['other']:.3f}; the threads by the scheduler's clock "
              f"{med['threads']:.3f}, {med['wakes']:.1f} wakes/s")
        if THREADS:
            for name, pct, wakes in threads[(exe, way)][:8]:
                print(f"    {name:<40} {pct:.3f} %  {wakes:.1f} wakes/s")
    print(f"load {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f} on {os.cpu_count()} cores")


main()
