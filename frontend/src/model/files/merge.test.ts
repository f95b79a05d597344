import fc from "fast-check";
import { describe, expect, it } from "vitest";

import { mergeScan, relPaths, RootIndex, type MergeContext, type ScanEntry } from "./merge";
import type { FileNode } from "./records";

let k = 0;
const ctx = (o: Partial<MergeContext> = {}): MergeContext => ({ platform: "linux", seen: new Set(), busy: new Set(), busyRels: new Set(), newId: () => `new${++k}`, ...o });
const file = (rel: string, size = 1, mtimeMs = 100): ScanEntry => ({ rel, kind: "file", size, mtimeMs });
const folder = (rel: string): ScanEntry => ({ rel, kind: "folder", size: 0, mtimeMs: 100 });
const node = (id: string, name: string, parentId: string | null = null, o: Partial<FileNode> = {}): FileNode => ({ id, rootId: "r", parentId, name, kind: "file", ...o });
const names = (files: FileNode[]) => files.map((f) => f.name).sort();

describe("mergeScan", () => {
  // made here and not written yet, inside a folder another program removed: goes with it, named
  it("what was made in a folder gone from disk goes with it and is named with the folder", () => {
    const files = [
      node("d1", "04_Auswertung", null, { kind: "folder", onDisk: true }),
      node("d2", "Unter", "d1", { kind: "folder", onDisk: true }),
      node("n1", "Neues Textdokument.txt", "d2", { content: { type: "text", text: "" } }),
      node("n2", "alt.txt", "d2", { onDisk: true }),
      node("n3", "Neu", "d1", { kind: "folder" }),
    ];
    const r = mergeScan(files, "r", { rel: "", depth: 1, entries: [] }, ctx());
    expect(files).toEqual([]);
    expect(r.dropped.sort((a, b) => a.id.localeCompare(b.id))).toEqual([
      { id: "n1", name: "Neues Textdokument.txt", folder: "Unter" },
      { id: "n3", name: "Neu", folder: "04_Auswertung" },
    ]);
    expect(r.missing).toEqual([]);
  });

  // another program replaced a folder by a file of the same name, or the other way round
  const shape = (files: FileNode[]) => files.map((f) => `${f.parentId === null ? "" : `${files.find((p) => p.id === f.parentId)?.name}/`}${f.name}:${f.kind}`).sort();
  it.each([
    ["a folder replaced by a file", [node("d", "04_Auswertung", null, { kind: "folder", onDisk: true }), node("c", "in.txt", "d", { onDisk: true })], 1, [file("04_Auswertung")], ["04_Auswertung:file"]],
    ["a file replaced by a folder", [node("f", "04_Auswertung", null, { onDisk: true })], null, [folder("04_Auswertung"), file("04_Auswertung/in.txt")], ["04_Auswertung/in.txt:file", "04_Auswertung:folder"]],
    ["a folder and a file of one name, the disk holding the file", [node("d", "X", null, { kind: "folder", onDisk: true }), node("f", "X", null, { onDisk: true })], 1, [file("X")], ["X:file"]],
    ["a folder and a file of one name, the disk holding the folder", [node("f", "X", null, { onDisk: true }), node("d", "X", null, { kind: "folder", onDisk: true })], 1, [folder("X")], ["X:folder"]],
  ] as const)("%s: the state follows the disk's kind", (_n, before, depth, entries, want) => {
    for (const platform of ["linux", "win32"]) {
      const files = before.map((n) => ({ ...n }));
      mergeScan(files, "r", { rel: "", depth, entries: [...entries] }, ctx({ platform }));
      expect(shape(files)).toEqual(want);
    }
  });

  it.each([
    ["linux", ["a.txt", "A.txt"]],
    ["win32", ["a.txt", "A.txt"]],
  ])("on %s \"a.txt\" and \"A.txt\" are both listed, neither renamed", (platform, want) => {
    const files = [node("n1", "a.txt")];
    mergeScan(files, "r", { rel: "", depth: 1, entries: [file("a.txt"), file("A.txt")] }, ctx({ platform }));
    expect(names(files)).toEqual(want.sort());
    expect(files.find((f) => f.id === "n1")!.name).toBe("a.txt");
  });

  it.each([
    ["win32", true],
    ["darwin", true],
    ["linux", false],
  ])("on %s a case change on disk keeps the node: %s", (platform, kept) => {
    const files = [node("n1", "plan.pdf")];
    mergeScan(files, "r", { rel: "", depth: 1, entries: [file("Plan.PDF")] }, ctx({ platform, seen: new Set(["n1"]) }));
    expect(files.map((f) => f.name)).toEqual(["Plan.PDF"]);
    expect(files[0].id === "n1").toBe(kept);
  });

  it.each([
    // a fresh page (nothing seen in memory): what the saved state says about the disk decides
    ["a folder listed before the restart", "removed", node("d1", "Alt", null, { kind: "folder", onDisk: true })],
    ["a file whose bytes were in its own place", "removed", node("d1", "a.txt", null, { content: { type: "blob", key: "local:d1@1-100" } })],
    ["a folder made in the workspace", "missing", node("d1", "Neu", null, { kind: "folder" })],
    ["a file pointing at another node's bytes", "missing", node("d1", "b.txt", null, { content: { type: "blob", key: "local:x@1-100" } })],
  ])("a listing without %s: %s", (_n, want, n) => {
    const files = [n];
    const r = mergeScan(files, "r", { rel: "", depth: 1, entries: [] }, ctx());
    expect(r.removed.length ? "removed" : r.missing.length ? "missing" : "kept").toBe(want);
  });

  it("marks what it matched or added as on disk", () => {
    const files = [node("n1", "a", null, { kind: "folder" })];
    mergeScan(files, "r", { rel: "", depth: 1, entries: [folder("a"), file("b.txt")] }, ctx());
    expect(files.map((f) => [f.name, f.onDisk])).toEqual([["a", true], ["b.txt", true]]);
  });

  it("updates what differs and sets the local key", () => {
    const files = [node("n1", "a.txt", null, { size: 1, modifiedAt: 1 })];
    const r = mergeScan(files, "r", { rel: "", depth: 1, entries: [{ ...file("a.txt", 7, 900), cloud: "online", hidden: true }] }, ctx());
    expect(files[0]).toMatchObject({ size: 7, modifiedAt: 900, cloud: "online", hidden: true, content: { type: "blob", key: "local:n1@7-900" } });
    expect(r.changed).toBe(1);
  });

  it("a new entry becomes a node with missing parent folders made", () => {
    const files: FileNode[] = [];
    const r = mergeScan(files, "r", { rel: "", depth: null, entries: [file("x/y/z.csv", 3, 5)] }, ctx());
    expect(r.created.length).toBe(3);
    const z = files.find((f) => f.name === "z.csv")!;
    expect(z).toMatchObject({ kind: "file", mime: "text/csv", size: 3, content: { type: "blob", key: `local:${z.id}@3-5` } });
    expect(files.find((f) => f.id === z.parentId)!.name).toBe("y");
  });

  it("a node seen on disk before leaves with its subtree; one made here is to be written", () => {
    const files = [node("d", "D", null, { kind: "folder" }), node("in", "in.txt", "d"), node("fresh", "fresh.txt")];
    const r = mergeScan(files, "r", { rel: "", depth: 1, entries: [] }, ctx({ seen: new Set(["d", "in"]) }));
    expect(r.removed.sort()).toEqual(["d", "in"]);
    expect(r.missing).toEqual(["fresh"]);
    expect(names(files)).toEqual(["fresh.txt"]);
  });

  it("a vanished folder takes its whole subtree, wherever it sits in the list; the rest keeps its order", () => {
    const files = [
      node("x1", "x.txt", null, { rootId: "other" }),
      node("deep", "tief.txt", "sub"),
      node("d", "D", null, { kind: "folder" }),
      node("keep", "bleibt.txt"),
      node("sub", "U", "d", { kind: "folder" }),
      node("x2", "D", null, { rootId: "other", kind: "folder" }),
    ];
    const r = mergeScan(files, "r", { rel: "", depth: 1, entries: [file("bleibt.txt")] }, ctx({ seen: new Set(["d", "sub", "deep", "keep"]), index: new RootIndex(files) }));
    expect(r.removed.sort()).toEqual(["d", "deep", "sub"]);
    expect(files.map((f) => f.id)).toEqual(["x1", "keep", "x2"]);
  });

  it("only the listed part is compared; busy nodes and paths are left alone", () => {
    const files = [node("d", "D", null, { kind: "folder" }), node("deep", "deep.txt", "d"), node("b", "busy.txt", null, { size: 1 })];
    const r = mergeScan(files, "r", { rel: "", depth: 1, entries: [folder("D"), file("busy.txt", 9), file("new.txt")] }, ctx({ seen: new Set(["d", "deep", "b"]), busy: new Set(["b"]), busyRels: new Set(["new.txt"]) }));
    expect(r.removed).toEqual([]);
    expect(files.find((f) => f.id === "b")!.size).toBe(1);
    expect(names(files)).toEqual(["D", "busy.txt", "deep.txt"]);
  });

  it("a partial listing only adds: the nodes it does not name stay", () => {
    const files = [node("a", "a.txt"), node("d", "D", null, { kind: "folder" })];
    const r = mergeScan(files, "r", { rel: "", depth: null, entries: [file("D/E/x.txt")], partial: true }, ctx({ seen: new Set(["a", "d"]) }));
    expect([r.removed, r.missing]).toEqual([[], []]);
    expect(names(files)).toEqual(["D", "E", "a.txt", "x.txt"]);
    expect(files.find((f) => f.name === "E")!.parentId).toBe("d");
  });

  it("entries with names that climb are ignored", () => {
    const files: FileNode[] = [];
    mergeScan(files, "r", { rel: "", depth: null, entries: [file("../etc"), file("a/./b")] }, ctx());
    expect(files).toEqual([]);
  });

  it("merges many roots into one list with a shared index as it does root by root", () => {
    const start = (): FileNode[] => [
      node("a1", "alt.txt", null, { rootId: "a" }),
      node("b1", "weg", null, { rootId: "b", kind: "folder" }),
      node("b2", "drin.txt", "b1", { rootId: "b" }),
      node("c1", "plan.pdf", null, { rootId: "c", size: 1 }),
      node("a2", "bleibt.txt", null, { rootId: "a" }),
    ];
    const seen = ["a1", "a2", "b1", "b2", "c1"];
    // roots a and c grow, b loses a folder (which moves the later nodes), then a again
    const listings: [string, ScanEntry[]][] = [
      ["a", [file("alt.txt"), file("bleibt.txt"), folder("neu"), file("neu/x.txt")]],
      ["b", []],
      ["c", [file("plan.pdf", 5), file("c.txt")]],
      ["a", [file("bleibt.txt"), folder("neu"), file("neu/x.txt", 2)]],
    ];
    const merge = (withIndex: boolean) => {
      k = 0;
      const files = start();
      const c = ctx({ seen: new Set(seen), ...(withIndex ? { index: new RootIndex(files) } : {}) });
      for (const [root, entries] of listings) mergeScan(files, root, { rel: "", depth: null, entries }, c);
      return files;
    };
    const plain = merge(false);
    expect(merge(true)).toEqual(plain);
    expect(plain.map((f) => `${f.rootId}:${f.name}`).sort()).toEqual(["a:bleibt.txt", "a:neu", "a:x.txt", "c:c.txt", "c:plan.pdf"]);
  });
  it("copies a shared list at its first change and notes each position it replaced in place", () => {
    const disk = (n: string, size = 1) => node(n, `${n}.txt`, null, { onDisk: true, size, modifiedAt: 100, content: { type: "blob", key: `local:${n}@${size}-100` } });
    const base = [disk("a"), node("b", "b.txt", null, { size: 1 }), disk("c")];
    let copied: FileNode[] | null = null;
    const c = ctx({ replaced: new Set(), copy: () => (copied ??= base.slice()), seen: new Set(["a", "c"]) });
    mergeScan(base, "r", { rel: "", depth: 1, entries: [file("a.txt")], partial: true }, c);
    expect(copied).toBe(null);
    mergeScan(base, "r", { rel: "", depth: 1, entries: [file("a.txt"), file("b.txt", 4), file("c.txt", 9), file("d.txt")] }, c);
    expect(base.map((n) => n.id)).toEqual(["a", "b", "c"]);
    expect(copied!.map((n) => n.name)).toEqual(["a.txt", "b.txt", "c.txt", "d.txt"]);
    expect([...c.replaced!].sort()).toEqual(base.flatMap((n, i) => (copied![i] !== n ? [i] : [])));
    expect([...c.replaced!].sort()).toEqual([1, 2]);
  });
});

// A merge reads only the paths its listing touches: whatever the tree (trashed folders, twins of a
// name, nodes deep below), every listed path ends at a node of its kind with that path, an
// existing node of that kind keeps its id, what the listed part lacks leaves (seen on disk) or is
// to be written, and every node outside the part stays as it was.
describe("mergeScan over random trees and listings", () => {
  const names = ["a", "b", "B", "c.txt"];
  const tree = fc.array(fc.record({ parent: fc.nat(), name: fc.constantFrom(...names), folder: fc.boolean(), trashed: fc.boolean(), onDisk: fc.boolean() }), { maxLength: 25 });
  const paths = fc.array(fc.array(fc.constantFrom(...names, "n"), { minLength: 1, maxLength: 3 }), { maxLength: 8 });
  const build = (spec: { parent: number; name: string; folder: boolean; trashed: boolean; onDisk: boolean }[]): FileNode[] => {
    const out: FileNode[] = [];
    spec.forEach((x, i) => {
      const folders = out.filter((f) => f.kind === "folder");
      const parent = i && x.parent % (folders.length + 1) ? folders[(x.parent % (folders.length + 1)) - 1].id : null;
      out.push(node(`n${i}`, x.name, parent, { kind: x.folder ? "folder" : "file", ...(x.trashed && i % 3 === 0 ? { trashedAt: 1 } : {}), ...(x.onDisk ? { onDisk: true } : {}) }));
    });
    return out;
  };
  it("the listed paths, the part's leavers and the rest of the root", () => {
    fc.assert(
      fc.property(tree, paths, fc.constantFrom("", "a", "a/b"), fc.constantFrom(1, null), fc.boolean(), (spec, listed, base, depth, partial) => {
        const before = build(spec);
        const under = (rel: string) => (base === "" || rel.startsWith(`${base}/`)) && (depth === null || rel.split("/").length - (base === "" ? 0 : base.split("/").length) <= depth);
        // a listing names the folders above each path it has, within its part
        const rels = new Set<string>();
        for (const p of listed) {
          const rel = [...(base ? base.split("/") : []), ...p].join("/");
          for (let i = (base ? base.split("/").length : 0) + 1; i <= rel.split("/").length; i++) if (under(rel.split("/").slice(0, i).join("/"))) rels.add(rel.split("/").slice(0, i).join("/"));
        }
        const entries = [...rels].map((rel) => ({ rel, kind: [...rels].some((r) => r.startsWith(`${rel}/`)) ? ("folder" as const) : ("file" as const), size: 1, mtimeMs: 100 }));
        const had = relPaths(before, "r");
        const files = [...before];
        const r = mergeScan(files, "r", { rel: base, depth, entries, partial }, ctx());
        const now = relPaths(files, "r");
        for (const e of entries) {
          const id = r.ids.get(e.rel)!;
          expect(now.get(id)).toBe(e.rel);
          // a node of the other kind at the path is not the entry's
          const old = [...had].filter(([id, rel]) => rel === e.rel && before.find((f) => f.id === id)!.kind === e.kind).map(([id]) => id);
          if (old.length) expect(old).toContain(id);
          expect(files.find((f) => f.id === id)!.kind).toBe(e.kind);
        }
        const kept = new Set(files.map((f) => f.id));
        for (const f of before) {
          const rel = had.get(f.id);
          const inPart = !partial && rel !== undefined && under(rel);
          // to be written: itself, or with the folder above it
          const written = (id: string | null): boolean => !!id && (r.missing.includes(id) || written(before.find((x) => x.id === id)!.parentId));
          if (inPart && !rels.has(rel)) expect(!kept.has(f.id) || written(f.id)).toBe(true);
          else if (!inPart && kept.has(f.id) && !r.ids.has(rel ?? "\n")) expect(files.find((x) => x.id === f.id)).toBe(f);
        }
      }),
      { numRuns: 500 },
    );
  });
});
