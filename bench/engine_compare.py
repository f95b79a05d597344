#!/usr/bin/env python3
"""Prints the tables and ratios of bench/engine_compare.sh from its JSON result lines."""
import json
import sys

rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
tool_name = {"peer-skarnel": "skarnel", "fts5": "fts5", "xapian": "xapian", "lucene++": "lucene++"}


def name(r):
    return tool_name.get(r["tool"], r["tool"])


def ratio(a, b):
    return f"{a / b:.2f}" if b else "n/a"


index = {}
for r in rows:
    if r["step"] != "index":
        continue
    if "cli" in r:
        c = r["cli"]
        index[r["tool"]] = (c["mb_per_s"], r["index_bytes"], c["documents"], c["seconds"])
    else:
        index[name(r)] = (r["mb_per_s"], r["index_bytes"], r["docs"], r["seconds"])
print("== indexing (title and body with positions, both stored)")
for t, (mbs, size, docs, secs) in index.items():
    print(f"{t:12} {docs:7} docs {secs:8.2f} s {mbs:8.2f} MB/s  index {size / 1e6:9.2f} MB")
if "fts5" in index:
    for t in ("skarnel-t1", "skarnel-t2"):
        if t in index:
            print(f"ratio {t} MB/s / fts5 MB/s = {ratio(index[t][0], index['fts5'][0])} (target >= 2)")
    for peer in ("xapian", "lucene++"):
        if peer in index and "skarnel-t1" in index:
            print(f"ratio skarnel-t1 MB/s / {peer} MB/s = {ratio(index['skarnel-t1'][0], index[peer][0])}")
    if "skarnel-t1" in index:
        for peer in ("fts5", "xapian", "lucene++"):
            if peer in index:
                print(f"ratio skarnel index size / {peer} index size = "
                      f"{ratio(index['skarnel-t1'][1], index[peer][1])}")

print("== commits every 500 documents, then a full merge")
commits = {name(r): r for r in rows if r["step"] == "commits"}
merges = {name(r): r for r in rows if r["step"] == "merge"}
for t, c in commits.items():
    m = merges.get(t, {})
    line = f"{t:12} commit p50 {c['commit_ms_p50']:8.2f} ms max {c['commit_ms_max']:8.2f} ms"
    if m.get("supported", True) and "written_bytes" in m:
        written = c["written_bytes"] + m["written_bytes"]
        line += (f"  merge {m['seconds']:6.2f} s, write amplification {written / max(m['index_bytes'], 1):.2f}"
                 f" ({written / 1e6:.1f} MB written for {m['index_bytes'] / 1e6:.1f} MB)")
    print(line)
if "skarnel" in commits:
    for peer in ("fts5", "xapian", "lucene++"):
        if peer in commits:
            print(f"ratio skarnel commit p50 / {peer} = "
                  f"{ratio(commits['skarnel']['commit_ms_p50'], commits[peer]['commit_ms_p50'])}")

print("== warm top-10 queries (1,000 per kind), microseconds")
queries = {}
for r in rows:
    if r["step"] == "query":
        queries.setdefault(r["kind"], {})[name(r)] = r
for kind, by_tool in queries.items():
    for t, r in by_tool.items():
        print(f"{kind:7} {t:10} p50 {r['p50_us']:10.1f}  p95 {r['p95_us']:10.1f}  hits {r['hits']}")
    ours = by_tool.get("skarnel")
    if not ours:
        print(f"{kind:7} skarnel: not measured")
        continue
    for peer in ("xapian", "fts5", "lucene++"):
        if peer in by_tool:
            target = {"xapian": " (target <= 1" + (", <= 0.5" if kind in ("common", "or") else "") + ")"}
            print(f"ratio {kind} skarnel p50 / {peer} p50 = {ratio(ours['p50_us'], by_tool[peer]['p50_us'])}"
                  f"{target.get(peer, '')}")
