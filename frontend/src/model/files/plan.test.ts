import { describe, expect, it } from "vitest";

import { guardDeletions, planOps, type PlanContext } from "./plan";
import type { FileNode } from "./records";

const ctx = (o: Partial<PlanContext> = {}): PlanContext => ({
  roots: new Map([["r", "/w"]]),
  protect: ["/w"],
  trashMap: {},
  own: true,
  created: new Set(),
  sep: "/",
  platform: "linux",
  ...o,
});
let n = 0;
const f = (id: string, name: string, parentId: string | null = null, o: Partial<FileNode> = {}): FileNode => ({ id, rootId: "r", parentId, name, kind: "file", content: { type: "blob", key: `local:${id}@1-${n++}` }, ...o });
const dir = (id: string, name: string, parentId: string | null = null, o: Partial<FileNode> = {}): FileNode => ({ id, rootId: "r", parentId, name, kind: "folder", ...o });
const st = (...files: FileNode[]) => ({ files });

describe("planOps", () => {
  const A = dir("a", "A");
  const x = f("x", "x.txt", "a");
  const cases: [string, FileNode[], FileNode[], Partial<PlanContext>, unknown[]][] = [
    ["a new folder and a file with text below it, shallow first", [], [dir("n", "Neu"), f("t", "t.txt", "n", { content: { type: "text", text: "hi" } })], {}, [
      { op: "mkdir", id: "n", path: "/w/Neu" },
      { op: "create", id: "t", path: "/w/Neu/t.txt" },
    ]],
    ["a rename moves on disk", [A, x], [A, { ...x, name: "y.txt" }], {}, [{ op: "move", id: "x", from: "/w/A/x.txt", to: "/w/A/y.txt" }]],
    ["a folder moved with its child renamed: the child follows the folder", [A, dir("b", "B"), x], [{ ...A, parentId: "b" }, dir("b", "B"), { ...x, name: "z.txt" }], {}, [
      { op: "move", id: "a", from: "/w/A", to: "/w/B/A" },
      { op: "move", id: "x", from: "/w/B/A/x.txt", to: "/w/B/A/z.txt" },
    ]],
    ["a trashed folder: only the topmost, its members named", [A, x], [{ ...A, trashedAt: 1 }, x], {}, [{ op: "trash", id: "a", path: "/w/A", members: ["x"] }]],
    ["a child moved out of a trashed folder: the move runs first", [A, x], [{ ...A, trashedAt: 1 }, { ...x, parentId: null }], {}, [
      { op: "move", id: "x", from: "/w/A/x.txt", to: "/w/x.txt" },
      { op: "trash", id: "a", path: "/w/A", members: [] },
    ]],
    ["a node gone from the state by someone else's change is left alone", [x, A], [A], { own: false }, []],
    ["a node gone by the user's own change is trashed", [x, A], [A], {}, [{ op: "trash", id: "x", path: "/w/A/x.txt", members: [] }]],
    ["a folder holding a registered root is never touched", [A, x], [{ ...A, trashedAt: 1 }, x], { protect: ["/w/A/inner"] }, []],
    ["a node back from the trash map is restored with its members", [A], [A, dir("old", "Old"), f("m", "m.txt", "old")], { trashMap: { old: ["m"] } }, [{ op: "restore", id: "old", to: "/w/Old" }]],
    ["a file pointing at another node's bytes is copied", [A, x], [A, x, f("c", "x.txt", null, { content: x.content })], {}, [{ op: "copy", id: "c", from: "/w/A/x.txt", to: "/w/x.txt" }]],
    ["a file whose content is its own local key needs nothing", [], [f("l", "l.txt")], {}, []],
    ["a file that only refers to a mail needs nothing", [], [f("m", "m.eml", null, { content: null, sourceMailId: "mail-1" })], {}, []],
    ["changed content is written", [f("w", "w.txt", null, { content: { type: "text", text: "a" } })], [f("w", "w.txt", null, { content: { type: "text", text: "b" } })], {}, [{ op: "write", id: "w", path: "/w/w.txt" }]],
    ["trashed ids gone from the state are purged", [f("g", "g.txt", null, { trashedAt: 1 })], [], { trashMap: { g: [] } }, [{ op: "purge", id: "g" }]],
    ["trashed ids the state lacked before too stay in the trash for a redo", [A], [A, dir("n", "N")], { trashMap: { g: [], u: ["v"] } }, [{ op: "mkdir", id: "n", path: "/w/N" }]],
    ["nodes of roots not registered are not planned", [], [{ ...dir("o", "O"), rootId: "elsewhere" }], {}, []],
    ["an attachment \"../x\" filed into a folder stays in it: not planned", [A], [A, f("e", "../x", "a", { content: { type: "text", text: "!" } })], {}, []],
  ];
  it.each(cases)("%s", (_name, before, after, o, ops) => {
    expect(planOps(st(...before), st(...after), ctx(o)).ops).toEqual(ops);
  });

  // "gone" is a folder no longer in the state: what is newly put there is left to the caller
  it.each([
    ["a new file", [x, A], [x, A, f("t", "t.txt", "gone", { content: { type: "text", text: "" } })], ["t"]],
    ["a new folder", [A], [A, dir("n", "Neu", "gone")], ["n"]],
    ["a moved file, which must not leave the disk", [A, x], [A, { ...x, parentId: "gone" }], ["x"]],
    ["a moved folder with what it holds", [A, x], [{ ...A, parentId: "gone" }, x], ["a"]],
    ["a file moved from another root", [A, { ...x, rootId: "s", parentId: null }], [A, { ...x, parentId: "gone" }], ["x"]],
    ["one that was there before is no stray", [A, f("o", "o.txt", "gone")], [A, f("o", "o.txt", "gone", { content: { type: "text", text: "b" } })], []],
    ["a trashed one is no stray", [A], [A, f("t", "t.txt", "gone", { trashedAt: 1 })], []],
  ])("%s, put into a folder the state lacks: only strays, nothing planned", (_name, before, after, strays) => {
    const plan = planOps(st(...(before as FileNode[])), st(...(after as FileNode[])), ctx({ roots: new Map([["r", "/w"], ["s", "/s"]]) }));
    expect(plan.strays.map((s) => s.id)).toEqual(strays);
    if (strays.length) expect(plan.ops).toEqual([]);
  });

  it.each([[""], ["."], [".."], ["a/b"]])("a node named %j is not planned and is named once", (name) => {
    const bad = dir("bad", name);
    const plan = planOps(st(), st(bad, f("in", "in.txt", "bad", { content: { type: "text", text: "" } })), ctx());
    expect(plan.ops).toEqual([]);
    expect(plan.refused).toEqual([name]);
    // the same bad name in both states is not named again
    expect(planOps(st(bad), st(bad), ctx()).refused).toEqual([]);
  });

  it("a backslash splits only on Windows paths", () => {
    const after = st(dir("b", "a\\b"));
    expect(planOps(st(), after, ctx()).ops).toEqual([{ op: "mkdir", id: "b", path: "/w/a\\b" }]);
    const win = ctx({ roots: new Map([["r", "C:\\w"]]), sep: "\\", platform: "win32" });
    expect(planOps(st(), after, win)).toMatchObject({ ops: [], refused: ["a\\b"] });
  });

  it("a rename to a name that is no segment neither moves nor trashes the node", () => {
    expect(planOps(st(x), st({ ...x, parentId: null, name: "../up.txt" }), ctx())).toMatchObject({ ops: [], refused: ["../up.txt"] });
  });

  it("names the ids whose content becomes a local key", () => {
    const plan = planOps(st(), st(f("t", "t.txt", null, { content: { type: "text", text: "" } })), ctx());
    expect(plan.keys).toEqual(["t"]);
  });
});

describe("guardDeletions", () => {
  const files = (k: number) => Array.from({ length: k }, (_, i) => f(`f${i}`, `f${i}.txt`));
  const trashAll = (list: FileNode[]) => planOps(st(...list), st(...list.map((x) => ({ ...x, trashedAt: 1 }))), ctx()).ops;
  const guard = (list: FileNode[], o: { confirmed?: string[]; empty?: string[]; trashMap?: Record<string, string[]>; exempt?: string[] } = {}) =>
    guardDeletions(trashAll(list), { confirmed: new Map((o.confirmed ?? []).map((id) => [id, { permanent: false }])), emptyFolders: new Set(o.empty ?? []), before: st(...list), trashMap: o.trashMap ?? {}, ...(o.exempt ? { exempt: new Set(o.exempt) } : {}) });

  it.each([
    ["20 unconfirmed files go through", files(20), {}, 20, 0, 0],
    ["21 unconfirmed files are all held", files(21), {}, 0, 21, 21],
    ["21 confirmed files go through", files(21), { confirmed: files(21).map((x) => x.id) }, 21, 0, 0],
    ["a folder with content is held, the files beside it go", [...files(2), dir("d", "D"), f("in", "in.txt", "d")], {}, 2, 1, 2],
    ["an empty folder this page made goes through", [dir("d", "D")], { empty: ["d"] }, 1, 0, 0],
    ["25 files this page made, undone, go through", files(25), { exempt: files(25).map((x) => x.id) }, 25, 0, 0],
    ["a folder this page made, undone with its files, goes through", [dir("d", "D"), f("in", "in.txt", "d")], { exempt: ["d", "in"] }, 1, 0, 0],
    ["a folder this page made holding an older file is held", [dir("d", "D"), f("in", "in.txt", "d")], { exempt: ["d"] }, 0, 1, 2],
    ["21 made here among others: the others count", [...files(21)], { exempt: files(20).map((x) => x.id) }, 21, 0, 0],
  ] as const)("%s", (_n, list, o, kept, held, entries) => {
    const g = guard([...list], o as any);
    expect([g.ops.length, g.held.length, g.entries]).toEqual([kept, held, entries]);
  });

  it("confirmed deletions carry the flag, permanent ones both", () => {
    const list = files(1);
    const g = guardDeletions(trashAll(list), { confirmed: new Map([["f0", { permanent: true }]]), emptyFolders: new Set(), before: st(...list), trashMap: {} });
    expect(g.ops).toEqual([{ op: "trash", id: "f0", path: "/w/f0.txt", members: [], confirmed: true, permanent: true }]);
  });

  it("a purge of a trashed folder counts its members and is held as a folder", () => {
    const g = guardDeletions([{ op: "purge", id: "p" }], { confirmed: new Map(), emptyFolders: new Set(), before: st(), trashMap: { p: ["a", "b"] } });
    expect([g.held.length, g.entries]).toEqual([1, 3]);
  });
});
