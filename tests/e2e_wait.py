"""Waiting in the end-to-end tests on a machine that may be busy or small.

A test waits for the line, file, window or answer it needs, never for the clock. Each wait has
one deadline: a base figure picked for a quiet machine, times SLOWDOWN, which is measured once
when the module loads (a short fixed CPU loop against its time on a quiet machine, at least the
load per usable core; a deadline set later also takes the load then, should it have risen) or
taken from TOLVENAR_TEST_SLOWDOWN. A test whose subject is a time bound keeps its bound and measures
against a baseline taken in the same run instead (see `Baseline`).

`Output` keeps everything a process writes, so a failure shows the whole recent output, also the
lines no wait has read yet.
"""
import bisect
import collections
import os
import queue
import re
import threading
import time

# The probe's wall time on a quiet 8-core machine (its CPU time there).
QUIET_PROBE_S = 0.07
MAX_SLOWDOWN = 10.0


def _probe():
    t0 = time.perf_counter()
    x = 0
    for i in range(1_000_000):
        x = (x * 31 + i) & 0xFFFFFFFF
    return time.perf_counter() - t0


def _slowdown():
    given = os.environ.get("TOLVENAR_TEST_SLOWDOWN")
    if given:
        try:
            return max(1.0, float(given))
        except ValueError:
            pass
    # five slices a little apart against their quiet time: one lucky or unlucky slice does not
    # decide; the share of a processor the run can expect (load per usable core) is the floor,
    # since a probe this short may fall into a quiet moment of a busy machine
    took = 0.0
    for _ in range(5):
        took += _probe()
        time.sleep(0.02)
    return min(MAX_SLOWDOWN, max(1.0, took / (5 * QUIET_PROBE_S), _load()))


def _load():
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
    return os.getloadavg()[0] / cores


GIVEN = bool(os.environ.get("TOLVENAR_TEST_SLOWDOWN"))
SLOWDOWN = _slowdown()


def _cpu_factor(runs=5):
    # the probe's processor time against its quiet figure: how much more processor time the same
    # work takes here (a shared core, a lower clock), whatever the wait for a turn adds
    took = []
    for _ in range(runs):
        t0 = time.process_time()
        _probe()
        took.append(time.process_time() - t0)
    return min(3.0, max(1.0, sorted(took)[runs // 2] / QUIET_PROBE_S))


CPU_FACTOR = _cpu_factor()


def cpu_bound(ms):
    """A bound of processor time that holds on a quiet machine, here: by the factor at the start
    or now, the larger (the machine's other work may have grown since)."""
    return ms * max(CPU_FACTOR, _cpu_factor(1))


def scaled(seconds):
    """`seconds` on a quiet machine, here: times the factor from the start, or the load per core
    now when the machine has become busier since (not when the factor is given)."""
    now = 1.0 if GIVEN else min(MAX_SLOWDOWN, _load())
    return seconds * max(SLOWDOWN, now)


def describe():
    return f"slowdown x{SLOWDOWN:.1f}"


def until(pred, what, seconds, fail, interval=0.2):
    """Calls `pred` until it returns something true and returns that; `fail(what)` after the
    scaled deadline."""
    limit = scaled(seconds)
    deadline = time.monotonic() + limit
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() >= deadline:
            fail(f"{what} (waited {limit:.0f} s, {describe()})")
            return None
        time.sleep(interval)


class Baseline:
    """A bound on the application's own clock, checked relative to the same run: `allowed(bound)`
    is the bound plus what the same step took when nothing was wrong (measured with `measure`)."""

    def __init__(self):
        self.seconds = 0.0

    def measure(self, fn):
        t0 = time.monotonic()
        out = fn()
        self.seconds = max(self.seconds, time.monotonic() - t0)
        return out

    def allowed(self, bound):
        return bound + self.seconds


MARK = re.compile(r"\[mark\] (\S+)")


class Output:
    """Reads a process's standard output on a thread of its own: `lines` holds what no wait has
    taken yet, `seen` what the waits took, `recent` the last lines of both."""

    def __init__(self, proc, keep=400):
        self.proc = proc
        self.lines = queue.Queue()
        self.seen = []
        self._all = collections.deque(maxlen=keep)
        # when each of the page's marks ("[mark] <name> …") first arrived, for timings of the start
        self.marks = {}
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n") if isinstance(raw, bytes) else raw.rstrip("\n")
            mark = MARK.search(line)
            if mark:
                self.marks.setdefault(mark.group(1), time.monotonic())
            with self._lock:
                self._all.append(line)
            self.lines.put(line)

    def wait_for(self, pattern, what, seconds, fail):
        """The first line from now on that matches `pattern`, or `fail`."""
        rx = re.compile(pattern)
        limit = scaled(seconds)
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.proc.poll() is not None and self.lines.empty():
                    fail(f"{what}: the application ended with status {self.proc.returncode}")
                    return None
                continue
            self.seen.append(line)
            m = rx.search(line)
            if m:
                return m
        fail(f"{what}: no line matching {pattern!r} within {limit:.0f} s ({describe()})")
        return None

    def drain(self, seconds):
        """Reads lines for `seconds` (not scaled: a pause of the test's own choice); returns them."""
        out, deadline = [], time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            self.seen.append(line)
            out.append(line)
        return out

    def recent(self, settle=3.0):
        """The last lines the process wrote, once it has ended (or `settle` seconds passed)."""
        self._reader.join(timeout=settle if self.proc.poll() is not None else 0.5)
        with self._lock:
            return list(self._all)


EXCHANGER = r"""
import ctypes, select, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = sys.argv[1].encode(), sys.argv[2].encode()
n = 0
while n % 256 or not select.select([sys.stdin], [], [], 0)[0]:
    libc.renameat2(-100, a, -100, b, 2)  # RENAME_EXCHANGE
    n += 1
print(n)
"""


class Exchanger:
    """A second process that exchanges the paths `a` and `b` all the time, for as long as the test
    needs it rather than for a fixed time: a race lasts its seconds and its rounds however slow
    the machine is. `stop()` ends it and returns the number of exchanges."""

    def __init__(self, python, a, b):
        import subprocess
        self.proc = subprocess.Popen([python, "-c", EXCHANGER, a, b], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def stop(self):
        self.proc.stdin.close()
        return int(self.proc.stdout.read())


def race(seconds, enough, cap=60):
    """True while a race should go on: until `seconds` have passed and `enough()` holds, at most
    `cap` seconds (scaled)."""
    now = time.monotonic()
    end, limit = now + seconds, now + scaled(cap)
    return lambda: time.monotonic() < limit and (time.monotonic() < end or not enough())


class ThreadClock:
    """The processor time of a process's main thread (in a web process, its page's thread) as the
    kernel accounts it, sampled every millisecond on a thread of its own: `longest_ms(gaps)` is what
    the thread ran between two moments of the wall clock. A task of the
    page lies between two beats of a page timer, so the processor time of the longest gap between
    beats bounds the page's longest task from above, however long the machine kept it waiting."""

    INTERVAL = 0.001

    def __init__(self, find):
        """`find()` names the processes to follow; asked again every half second, as a web process
        may start after the clock."""
        self.find = find
        self.samples = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        looked = 0.0
        while not self._stop.is_set():
            if time.monotonic() - looked > 0.5:
                looked = time.monotonic()
                for p in self.find():
                    self.samples.setdefault(p, ([], []))
            for p, (at, cpu) in list(self.samples.items()):
                try:
                    with open(f"/proc/{p}/task/{p}/schedstat") as f:
                        ns = int(f.read().split()[0])
                except (OSError, ValueError, IndexError):
                    continue
                at.append(time.time())
                cpu.append(ns)
            time.sleep(self.INTERVAL)

    def stop(self):
        self._stop.set()
        self._thread.join()

    def _at(self, p, t):
        at, cpu = self.samples.get(p, ([], []))
        if not at:
            return 0.0
        i = bisect.bisect_left(at, t)
        if i <= 0:
            return cpu[0]
        if i >= len(at):
            return cpu[-1]
        # between two samples: as far along as the moment is
        share = (t - at[i - 1]) / max(at[i] - at[i - 1], 1e-9)
        return cpu[i - 1] + share * (cpu[i] - cpu[i - 1])

    def _inside(self, p, t0, t1):
        # between the first sample at or after t0 and the last at or before t1: run within [t0, t1]
        at, cpu = self.samples.get(p, ([], []))
        i, j = bisect.bisect_left(at, t0), bisect.bisect_right(at, t1) - 1
        return cpu[j] - cpu[i] if j > i else 0

    def longest_ms(self, gaps):
        """For the gaps ([from, to] in milliseconds since the epoch) the most processor time any of
        the processes' main threads surely ran within one of them (between samples inside it), and
        the same read between samples as far along as the gap's ends are (the estimate)."""
        surely, estimate = 0.0, 0.0
        for a, b in gaps:
            t0, t1 = a / 1000, b / 1000
            for p in list(self.samples):
                surely = max(surely, self._inside(p, t0, t1) / 1e6)
                estimate = max(estimate, (self._at(p, t1) - self._at(p, t0)) / 1e6)
        return surely, estimate
