#!/usr/bin/env python3
"""Helpers of bench/engine_compare.sh.

  engine_compare.py timed OUT.json -- CMD ARGS...  runs CMD (standard streams passed on) and writes
                                                   {"wall_seconds", "cpu_seconds"} of it to OUT.json
  engine_compare.py brute CORPUS.jsonl QUERIES.tsv the full match count of every query, counted from
                                                   the corpus's words (result lines of tool "brute")
  engine_compare.py report RESULTS.jsonl           the tables, every ratio and every count that differs
"""
import json
import re
import resource
import subprocess
import sys
import time

TOOL_NAME = {"peer-skarnel": "skarnel"}
PEERS = ("fts5", "xapian", "lucene++")


def timed(out_path, cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    rc = subprocess.call(cmd)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    with open(out_path, "w") as f:
        json.dump({"wall_seconds": wall, "cpu_seconds": cpu}, f)
    return rc


# The words every compared tool is set up to cut: lower-case alphanumeric runs (bytes of multi-byte
# characters count as letters), under 40 bytes.
WORD = re.compile(rb"[A-Za-z0-9\x80-\xff]+")


def brute(corpus_path, queries_path):
    queries = []
    for line in open(queries_path):
        parts = line.rstrip("\n").split("\t")
        if len(parts) >= 2:
            queries.append((parts[0], parts[1:]))
    terms = {t.encode() for kind, ts in queries if kind != "prefix" for t in ts}
    prefixes = {ts[0].encode() for kind, ts in queries if kind == "prefix"}
    docs = {}
    for n, line in enumerate(open(corpus_path, "rb")):
        body = json.loads(line)["body"].encode()
        for w in set(WORD.findall(body.lower())):
            if len(w) >= 40:
                continue
            if w in terms:
                docs.setdefault(w, set()).add(n)
            if w[:3] in prefixes:
                docs.setdefault(b"prefix:" + w[:3], set()).add(n)
    for kind, ts in queries:
        sets = [docs.get((b"prefix:" if kind == "prefix" else b"") + t.encode(), set()) for t in ts]
        if kind == "and":
            count = len(set.intersection(*sets))
        else:
            count = len(set.union(*sets))
        print(json.dumps({"tool": "brute", "step": "count", "kind": kind, "terms": ts, "count": count}))


def ratio(a, b):
    return f"{a / b:.2f}" if b else "n/a"


def name(r):
    tool, pinned = r["tool"], r["tool"].endswith("-pinned")
    base = tool[: -len("-pinned")] if pinned else tool
    return TOOL_NAME.get(base, base) + ("-pinned" if pinned else "")


def report(results_path):
    rows = [json.loads(l) for l in open(results_path) if l.strip()]

    index = {}
    for r in rows:
        if r["step"] != "index":
            continue
        if "cli" in r:
            # MB/s from the command's own timing, as the peers report theirs; cores over the whole run.
            c, t = r["cli"], r["time"]
            cores = t["cpu_seconds"] / t["wall_seconds"] if t["wall_seconds"] else 0
            index[r["tool"]] = (c["mb_per_s"], r["index_bytes"], c["documents"], c["seconds"], t["cpu_seconds"], cores)
        else:
            cores = r["cpu_seconds"] / r["seconds"] if r["seconds"] else 0
            index[name(r)] = (r["mb_per_s"], r["index_bytes"], r["docs"], r["seconds"], r["cpu_seconds"], cores)
    print("== indexing (title and body with positions, both stored); pinned = one core (taskset)")
    for t, (mbs, size, docs, secs, cpu, cores) in index.items():
        print(f"{t:18} {docs:7} docs {secs:8.2f} s wall {cpu:8.2f} s CPU ({cores:4.2f} cores)"
              f" {mbs:8.2f} MB/s  index {size / 1e6:9.2f} MB")
    for ours, suffix in (("skarnel-t1", ""), ("skarnel-t2", ""), ("skarnel-t1-pinned", "-pinned")):
        for peer in PEERS:
            if ours in index and peer + suffix in index:
                target = " (target >= 2)" if peer == "fts5" and not suffix else ""
                print(f"ratio {ours} MB/s / {peer + suffix} MB/s = "
                      f"{ratio(index[ours][0], index[peer + suffix][0])}{target}")
                print(f"ratio {ours} CPU s / {peer + suffix} CPU s = "
                      f"{ratio(index[ours][4], index[peer + suffix][4])}")
    for peer in PEERS:
        if "skarnel-t1" in index and peer in index:
            print(f"ratio skarnel index size / {peer} index size = "
                  f"{ratio(index['skarnel-t1'][1], index[peer][1])}")

    merges = {name(r): r for r in rows if r["step"] == "merge"}
    for step, title in (("commits", "== commits every 500 documents, each tool right after its own indexing"
                         " (after what the earlier tools wrote), then a full merge"),
                        ("commits_after_sync", "== commits every 500 documents, the tools in a row after all"
                         " indexing, each after a sync (the same state of the disk for each)")):
        commits = {name(r): r for r in rows if r["step"] == step}
        if commits:
            print(title)
        for t, c in commits.items():
            m = merges.get(t, {}) if step == "commits" else {}
            line = f"{t:12} commit p50 {c['commit_ms_p50']:8.2f} ms max {c['commit_ms_max']:8.2f} ms"
            if "batch_ms_p50" in c:
                line += f"  batch p50 {c['batch_ms_p50']:8.2f} ms max {c['batch_ms_max']:8.2f} ms"
            if m.get("supported", True) and "written_bytes" in m:
                written = c["written_bytes"] + m["written_bytes"]
                line += (f"  merge {m['seconds']:6.2f} s, write amplification {written / max(m['index_bytes'], 1):.2f}"
                         f" ({written / 1e6:.1f} MB written for {m['index_bytes'] / 1e6:.1f} MB)")
            print(line)
        if "skarnel" in commits:
            for peer in PEERS:
                if peer in commits:
                    print(f"ratio skarnel commit p50 / {peer} = "
                          f"{ratio(commits['skarnel']['commit_ms_p50'], commits[peer]['commit_ms_p50'])}")
                    if "batch_ms_p50" in commits["skarnel"] and "batch_ms_p50" in commits[peer]:
                        print(f"ratio skarnel batch p50 / {peer} = "
                              f"{ratio(commits['skarnel']['batch_ms_p50'], commits[peer]['batch_ms_p50'])}")

    print("== warm top-10 queries per kind, microseconds (prefix_unscored: the peers' unscored prefix"
          " forms; the engine's prefix query is unscored in both)")
    queries = {}
    for r in rows:
        if r["step"] == "query":
            queries.setdefault(r["kind"], {})[name(r)] = r
    for kind, by_tool in queries.items():
        for t, r in by_tool.items():
            print(f"{kind:15} {t:16} p50 {r['p50_us']:10.1f}  p95 {r['p95_us']:10.1f}  top-10 hits {r['hits']}")
        for suffix in ("", "-pinned"):
            ours = by_tool.get("skarnel" + suffix)
            if not ours:
                print(f"{kind:15} skarnel{suffix}: not measured")
                continue
            for peer in PEERS:
                if peer + suffix in by_tool:
                    target = ""
                    if peer == "xapian" and not suffix:
                        target = " (target <= 1" + (", <= 0.5" if kind in ("common", "or") else "") + ")"
                    print(f"ratio {kind} skarnel{suffix} p50 / {peer}{suffix} p50 = "
                          f"{ratio(ours['p50_us'], by_tool[peer + suffix]['p50_us'])}{target}")

    print("== full match counts per query")
    counts = {}
    for r in rows:
        if r["step"] == "count":
            counts.setdefault((r["kind"], tuple(r["terms"])), {})[name(r)] = r["count"]
    tools = sorted({t for c in counts.values() for t in c}, key=lambda t: (t != "skarnel", t))
    if "skarnel" not in tools:
        print("skarnel: no counts")
        return
    for other in tools[1:]:
        by_kind = {}
        for (kind, terms), c in counts.items():
            if "skarnel" in c and other in c:
                agree, total, diffs = by_kind.get(kind, (0, 0, []))
                same = c["skarnel"] == c[other]
                if not same:
                    diffs.append(f"{' '.join(terms)}: skarnel {c['skarnel']}, {other} {c[other]}")
                by_kind[kind] = (agree + same, total + 1, diffs)
        for kind, (agree, total, diffs) in sorted(by_kind.items()):
            print(f"counts {kind:7} skarnel = {other}: {agree} of {total} distinct queries")
            for d in diffs[:10]:
                print(f"  differs: {d}")
            if len(diffs) > 10:
                print(f"  ... and {len(diffs) - 10} more")


if __name__ == "__main__":
    a = sys.argv[1:]
    if len(a) >= 4 and a[0] == "timed" and a[2] == "--":
        sys.exit(timed(a[1], a[3:]))
    elif len(a) == 3 and a[0] == "brute":
        brute(a[1], a[2])
    elif len(a) == 2 and a[0] == "report":
        report(a[1])
    else:
        sys.exit(__doc__)
