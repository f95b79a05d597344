// The commands on a whole selection (place, copy, duplicate, trash, restore, delete) against a
// plain model of what each does, over random trees and selections: the same folders, names,
// kinds and trash marks. The commands work on positions and a copy of the list; the model looks
// every node up in the list.
import fc from "fast-check";
import { describe, expect, it } from "vitest";

import { emptyState, STEP_SLICE, store, type Source } from "../../state/store";
import { childrenOf, deleteForever, deleteForeverInSlices, duplicateNodes, duplicateNodesInSlices, freeName, nodeById, placeNodes, placeNodesInSlices, restoreNodes, restoreNodesInSlices, SLICE_NODES, trashNodes, trashNodesInSlices, type ClashPolicy, type Target } from "./ops";
import type { FileNode } from "./records";

type N = Pick<FileNode, "id" | "rootId" | "parentId" | "name" | "kind"> & { trashedAt?: number | null };
const lower = (s: string) => s.toLocaleLowerCase();
const live = (l: N[], rootId: string, parentId: string | null) => l.filter((f) => f.rootId === rootId && f.parentId === parentId && !f.trashedAt);
let made = 0;

function copyTree(l: N[], src: N, rootId: string, parentId: string | null, name: string): string {
  const id = `m${made++}`;
  l.push({ ...src, id, rootId, parentId, name, trashedAt: src.trashedAt ?? null });
  for (const c of live(l, src.rootId, src.id)) copyTree(l, c, rootId, id, c.name);
  return id;
}
function modelPlace(start: N[], ids: string[], t: Target, mode: "move" | "copy", policy: ClashPolicy): N[] {
  const l = start.map((f) => ({ ...f }));
  for (const id of ids) {
    const src = l.find((f) => f.id === id);
    if (!src || (mode === "move" && src.rootId === t.rootId && src.parentId === t.folderId)) continue;
    const siblings = live(l, t.rootId, t.folderId);
    const clash = siblings.find((f) => lower(f.name) === lower(src.name));
    if (clash === src) {
      copyTree(l, src, t.rootId, t.folderId, freeName(siblings.map((f) => f.name), src.name));
      continue;
    }
    if (clash && policy === "skip") continue;
    if (clash && policy === "replace") clash.trashedAt = 1;
    const name = clash && policy === "keep-both" ? freeName(siblings.map((f) => f.name), src.name) : src.name;
    if (mode === "copy") {
      copyTree(l, src, t.rootId, t.folderId, name);
      continue;
    }
    const below = [id];
    for (let i = 0; i < below.length; i++) for (const f of l) if (f.parentId === below[i]) below.push(f.id);
    for (const f of l) if (below.includes(f.id)) f.rootId = t.rootId;
    Object.assign(src, { parentId: t.folderId, name });
  }
  return l;
}

// What a list shows: each node by its path of names, its kind and whether it is in the trash.
function shape(l: N[]): string[] {
  const byId = new Map(l.map((f) => [f.id, f]));
  const path = (f: N): string => (f.parentId ? `${path(byId.get(f.parentId)!)}/${f.name}` : `${f.rootId}:${f.name}`);
  return l.map((f) => `${path(f)} ${f.kind}${f.trashedAt ? " trashed" : ""}`).sort();
}

// Two roots of a few folders and files, names unique per folder without regard to case.
const tree = fc.array(fc.tuple(fc.integer({ min: 0, max: 40 }), fc.constantFrom("a", "B.txt", "c.txt", "Plan.pdf", "d"), fc.boolean(), fc.boolean()), { minLength: 1, maxLength: 40 }).map((specs) => {
  const out: N[] = [];
  specs.forEach(([up, name, folder, second], i) => {
    const parent = out.length && up < out.length && out[up].kind === "folder" ? out[up] : null;
    const rootId = parent?.rootId ?? (second ? "r2" : "r1");
    const n = `${name}${i % 3 ? "" : i}`;
    if (live(out, rootId, parent?.id ?? null).some((f) => lower(f.name) === lower(n))) return;
    out.push({ id: `n${i}`, rootId, parentId: parent?.id ?? null, name: n, kind: folder ? "folder" : "file" });
  });
  return out;
});

const start = (l: N[]) => {
  const s = emptyState();
  s.files = l.map((f) => ({ ...f }));
  store.startReal(s);
};
const now = () => store.getState().files as N[];
const picks = (l: N[], sel: number[]) => [...new Set(sel.map((i) => l[i % l.length].id))];
const targetOf = (l: N[], k: number): Target => {
  const folders = l.filter((f) => f.kind === "folder");
  const f = folders[k % (folders.length + 1)];
  return f ? { rootId: f.rootId, folderId: f.id } : { rootId: k % 2 ? "r2" : "r1", folderId: null };
};
const selection = fc.array(fc.nat(), { minLength: 1, maxLength: 12 });

// The index an edit hands on to its list (its folders, each node's position) is the one the list
// would get made afresh.
function indexHolds() {
  const s = store.getState();
  const l = s.files as FileNode[];
  for (const f of l) expect(nodeById(s, f.id)).toBe(f);
  const folders = new Set(l.map((f) => `${f.rootId}\n${f.parentId ?? ""}`));
  for (const k of folders) {
    const [rootId, id] = k.split("\n");
    const folderId = id || null;
    expect(childrenOf(s, rootId, folderId)).toEqual(l.filter((f) => f.rootId === rootId && f.parentId === folderId && !f.trashedAt));
  }
}

describe("commands on a selection", () => {
  it("place, copy and duplicate what the model does, and undo gives the list back", () => {
    fc.assert(
      fc.property(tree, selection, fc.nat(), fc.constantFrom("move", "copy"), fc.constantFrom<ClashPolicy>("keep-both", "replace", "skip"), (l, sel, k, mode, policy) => {
        start(l);
        const ids = picks(l, sel);
        const t = targetOf(l, k);
        const before = shape(now());
        const r = placeNodes(ids, t, mode, policy);
        if (r.error) return;
        expect(shape(now())).toEqual(shape(modelPlace(l, ids, t, mode, policy)));
        indexHolds();
        store.undo();
        expect(shape(now())).toEqual(before);
        indexHolds();
        duplicateNodes(ids);
        const dup = l.map((f) => ({ ...f }));
        for (const id of ids) {
          const src = dup.find((f) => f.id === id)!;
          copyTree(dup, src, src.rootId, src.parentId, freeName(live(dup, src.rootId, src.parentId).map((f) => f.name), src.name));
        }
        expect(shape(now())).toEqual(shape(dup));
        indexHolds();
      }),
      { numRuns: 300 },
    );
  });

  it("trash, restore and delete mark or take exactly the chosen nodes (and what lies below a deleted one)", () => {
    fc.assert(
      fc.property(tree, selection, (l, sel) => {
        start(l);
        const ids = picks(l, sel);
        trashNodes(ids);
        expect(now().filter((f) => f.trashedAt).map((f) => f.id).sort()).toEqual([...ids].sort());
        restoreNodes(ids.slice(1));
        expect(now().filter((f) => f.trashedAt).map((f) => f.id)).toEqual(ids.slice(0, 1));
        deleteForever(ids);
        const gone = new Set(ids);
        for (let grew = true; grew; ) {
          grew = false;
          for (const f of l) if (f.parentId && gone.has(f.parentId) && !gone.has(f.id)) (gone.add(f.id), (grew = true));
        }
        expect(now().map((f) => f.id).sort()).toEqual(l.filter((f) => !gone.has(f.id)).map((f) => f.id).sort());
      }),
      { numRuns: 200 },
    );
  });

  // A command on more nodes than a slice runs in slices, each its own change, and its undo and redo
  // in slices too: one task for 20,000 nodes held the page. Each ends where the command made in
  // one change ends, and undo and redo are one step.
  const many = SLICE_NODES * 2 + STEP_SLICE / 4;
  const folderOf = (trashed: boolean): N[] => [
    { id: "A", rootId: "r1", parentId: null, name: "A", kind: "folder" },
    { id: "B", rootId: "r1", parentId: null, name: "B", kind: "folder" },
    ...Array.from({ length: many }, (_, i) => ({ id: `f${i}`, rootId: "r1", parentId: "A", name: `Plan ${i}.txt`, kind: "file" as const, trashedAt: trashed ? 5 : null })),
  ];
  const B = { rootId: "r1", folderId: "B" };
  const cases: [string, boolean, (ids: string[]) => Promise<unknown>, (ids: string[]) => unknown][] = [
    ["paste", false, (ids) => placeNodesInSlices(ids, B, "copy"), (ids) => placeNodes(ids, B, "copy")],
    ["cut and paste", false, (ids) => placeNodesInSlices(ids, B, "move"), (ids) => placeNodes(ids, B, "move")],
    ["duplicate", false, (ids) => duplicateNodesInSlices(ids), (ids) => duplicateNodes(ids)],
    ["trash", false, (ids) => trashNodesInSlices(ids), (ids) => trashNodes(ids)],
    ["restore", true, (ids) => restoreNodesInSlices(ids), (ids) => restoreNodes(ids)],
    ["delete forever", true, (ids) => deleteForeverInSlices(ids), (ids) => deleteForever(ids)],
  ];
  it.each(cases)("%s of a selection larger than a slice: in slices, undone and redone in slices, as one step", async (_name, trashed, sliced, whole) => {
    const l = folderOf(trashed);
    const ids = l.slice(2).map((f) => f.id);
    start(l);
    whole(ids);
    const expected = shape(now());
    start(l);
    const before = shape(now());
    const changes: Source[] = [];
    const off = store.onStateChange((_o, _n, source) => void changes.push(source));
    try {
      await sliced(ids);
      expect(shape(now())).toEqual(expected);
      indexHolds();
      expect(changes.filter((c) => c === "mutate").length).toBe(3);
      store.undo();
      await store.stepsDone();
      expect(shape(now())).toEqual(before);
      indexHolds();
      expect(changes.filter((c) => c === "undo").length).toBeGreaterThan(1);
      expect(store.canUndo()).toBe(false);
      store.redo();
      await store.stepsDone();
      expect(shape(now())).toEqual(expected);
      expect(changes.filter((c) => c === "redo").length).toBeGreaterThan(1);
      indexHolds();
    } finally {
      off();
    }
  });
});
