import fc from "fast-check";
import { beforeEach, describe, expect, it } from "vitest";

import { emptyState, store } from "../../state/store";
import { runOp } from "../../state/op";
import { addFolderTree, childrenOf, createFolder, favoritesIn, fileIndex, freeName, keepFileIndexWarm, nodeById, nodesAtPath, relPathOf, placeNodes, renameNode, renameProblem, searchCovers, setSearchIncluded, unlinkFolderOp, updateLinkedFolderOp } from "./ops";
import { relPaths } from "./merge";
import { numberedFileName, type FileNode } from "./records";

const node = (id: string, name: string, parentId: string | null = null, kind: "file" | "folder" = "folder"): FileNode => ({ id, rootId: "r", parentId, name, kind });
const files = () => store.getState().files as FileNode[];

beforeEach(() => {
  const s = emptyState();
  s.files = [node("a", "A"), node("b", "B", "a"), node("t", "Text.txt", null, "file"), node("c", "Plan.csv", null, "file")];
  store.startReal(s);
});

describe("a folder's nodes and the favourites", () => {
  const ids = (l: FileNode[]) => l.map((f) => f.id).sort();
  const look = () => {
    const s = store.getState();
    return [ids(childrenOf(s, "r", null)), ids(childrenOf(s, "r", "a")), ids(favoritesIn(s, new Set(["r"])))];
  };
  it("follow each change of the list, asked before and after the change and inside it", () => {
    expect(look()).toEqual([["a", "c", "t"], ["b"], []]);
    let inside: string[] = [];
    store.mutate("x", (d) => {
      d.files.push(node("k", "K", "a"), { ...node("f", "Fav.txt", "a", "file"), favorite: true }, { ...node("o", "Other", null), rootId: "r2" });
      (d.files as FileNode[]).find((f) => f.id === "t")!.trashedAt = Date.UTC(2026, 0, 1);
      inside = ids(childrenOf(d, "r", "a"));
    });
    expect(inside).toEqual(["b", "f", "k"]);
    expect(look()).toEqual([["a", "c"], ["b", "f", "k"], ["f"]]);
    expect(placeNodes(["f"], { rootId: "r", folderId: null }, "move").placed).toEqual(["f"]);
    expect(look()).toEqual([["a", "c", "f"], ["b", "k"], ["f"]]);
  });
  // each list is made from the one before by nodes replaced in place (moved, starred, renamed),
  // taken out anywhere and appended, as undo and redo of a big paste make them
  it("made from the list before's, hold every node of a list edited, shortened and grown", () => {
    const folders = [null, "a", "b", "c"];
    const edit = fc.record({
      change: fc.array(fc.tuple(fc.nat(), fc.constantFrom(...folders), fc.boolean()), { maxLength: 8 }),
      out: fc.array(fc.nat(), { maxLength: 8 }),
      grow: fc.array(fc.tuple(fc.constantFrom(...folders), fc.boolean()), { maxLength: 8 }),
    });
    fc.assert(
      fc.property(fc.array(edit, { minLength: 1, maxLength: 6 }), (edits) => {
        let made = 0;
        const fresh = (parent: string | null, favorite: boolean): FileNode => ({ ...node(`m${made}`, `M${made++}`, parent, "file"), ...(favorite ? { favorite: true } : {}) });
        let l: FileNode[] = Object.freeze([node("a", "A", null), node("b", "B", "a"), node("c", "C", null), ...folders.map((p) => fresh(p, false))]) as FileNode[];
        const gone = new Set<string>();
        for (const e of edits) {
          fileIndex({ files: l });
          const next = [...l];
          for (const [at, parent, favorite] of e.change) {
            const k = at % next.length;
            if (["a", "b", "c"].includes(next[k].id)) continue;
            next[k] = { ...next[k], parentId: parent, favorite, name: `${next[k].name}'` };
          }
          for (const at of e.out) {
            const k = at % next.length;
            if (next.length <= 4 || ["a", "b", "c"].includes(next[k].id)) continue;
            gone.add(next.splice(k, 1)[0].id);
          }
          for (const [parent, favorite] of e.grow) next.push(fresh(parent, favorite));
          l = Object.freeze(next) as FileNode[];
        }
        const s = { files: l };
        for (const f of l) expect(nodeById(s, f.id)).toBe(f);
        for (const id of gone) if (!l.some((f) => f.id === id)) expect(nodeById(s, id)).toBeUndefined();
        for (const p of folders) expect(childrenOf(s, "r", p)).toEqual(l.filter((f) => f.parentId === p && !f.trashedAt));
        expect(favoritesIn(s, new Set(["r"]))).toEqual(l.filter((f) => f.favorite));
      }),
      { numRuns: 300 },
    );
  });
  it("built in idle slices across several slices, hold every node", async () => {
    store.mutate("x", (d) => {
      for (let i = 0; i < 45_000; i++) d.files.push({ ...node(`n${i}`, `N${i}`, i % 3 ? "a" : "b", "file"), favorite: i % 1000 === 0 });
    });
    const stop = keepFileIndexWarm(store);
    await new Promise((r) => setTimeout(r, 1500));
    stop();
    const [top, inA, favorites] = look();
    expect(top).toEqual(["a", "c", "t"]);
    expect(inA).toHaveLength(30_001);
    expect(favorites).toHaveLength(45);
  });
});

// A node's path by its parents and the nodes at a path by the folders' children are what the paths
// of the whole root say: trashed folders, twins of a name, nodes of another root, parents missing.
describe("paths of nodes", () => {
  it("by the parents and by the children, as the whole root's paths give them", () => {
    const names = ["a", "b", "a.txt"];
    const spec = fc.array(fc.record({ parent: fc.nat(), name: fc.constantFrom(...names), trashed: fc.boolean(), other: fc.boolean() }), { maxLength: 20 });
    fc.assert(
      fc.property(spec, fc.array(fc.array(fc.constantFrom(...names), { minLength: 1, maxLength: 3 }), { maxLength: 5 }), (nodes, asked) => {
        const l: FileNode[] = [];
        nodes.forEach((x, i) => {
          const parent = x.parent % (l.length + 2);
          l.push({ ...node(`n${i}`, x.name, parent < l.length ? l[parent].id : parent === l.length ? null : "absent"), ...(x.trashed && i % 3 === 0 ? { trashedAt: 1 } : {}), ...(x.other && i % 4 === 1 ? { rootId: "r2" } : {}) });
        });
        const s = { files: Object.freeze(l) as FileNode[] };
        const all = relPaths(l, "r");
        for (const f of l) expect(relPathOf(s, "r", f.id)).toBe(all.get(f.id) ?? null);
        for (const rel of [...all.values(), ...asked.map((p) => p.join("/"))]) {
          expect(nodesAtPath(s, "r", rel).map((f) => f.id).sort()).toEqual([...all].filter(([, r]) => r === rel).map(([id]) => id).sort());
        }
      }),
      { numRuns: 500 },
    );
  });
});

describe("file operations", () => {
  it("a folder pasted into its own subfolder is refused", () => {
    expect(placeNodes(["a"], { rootId: "r", folderId: "b" }, "move")).toEqual({ placed: [], error: "files.theDestinationFolderIsInside" });
    expect(files().find((f) => f.id === "a")!.parentId).toBeNull();
  });

  it("a move with keep-both numbers the name; undo puts it back", () => {
    store.mutate("x", (d) => void d.files.push(node("t2", "text.TXT", "a", "file")));
    const r = placeNodes(["t"], { rootId: "r", folderId: "a" }, "move", "keep-both");
    expect(r.placed).toEqual(["t"]);
    expect(files().find((f) => f.id === "t")).toMatchObject({ parentId: "a", name: "Text (2).txt" });
    store.undo();
    expect(files().find((f) => f.id === "t")).toMatchObject({ parentId: null, name: "Text.txt" });
  });

  it("renaming to a sibling's name in other case is refused; a new name is taken", () => {
    expect(renameProblem(store.getState(), "t", " plan.CSV ")).toEqual({ key: "files.alreadyExistsInThisFolder2", args: { trim: "plan.CSV" } });
    expect(renameNode("t", "plan.CSV")).toBe(false);
    expect(renameProblem(store.getState(), "t", "a/b")).toEqual({ key: "files.invalidName" });
    expect(renameNode("t", "  Brief.txt ")).toBe(true);
    expect(files().find((f) => f.id === "t")!.name).toBe("Brief.txt");
  });

  it("a folder tree reuses an existing folder of the same name without case", () => {
    store.mutate("p", (d) => void addFolderTree(d, "r", null, [{ name: "a", children: [{ name: "b" }, { name: "Neu" }] }]));
    expect(files().filter((f) => f.parentId === null && f.kind === "folder").map((f) => f.name)).toEqual(["A"]);
    expect(files().filter((f) => f.parentId === "a").map((f) => f.name).sort()).toEqual(["B", "Neu"]);
  });

  it("new folders take a free name", () => {
    createFolder({ rootId: "r", folderId: null }, "a");
    expect(files().filter((f) => f.parentId === null).map((f) => f.name)).toContain("a (2)");
    expect(freeName(["x.txt", "X (2).txt"], "x.txt")).toBe("x (3).txt");
  });
});

describe("numbered names", () => {
  it.each([
    ["Plan.pdf", 2, "Plan (2).pdf"],
    ["archiv.tar.gz", 3, "archiv.tar (3).gz"],
    ["README", 2, "README (2)"],
    [".profile", 2, ".profile (2)"],
  ])("%s, %i → %s", (name, n, want) => expect(numberedFileName(name, n)).toBe(want));
});

describe("folders in the search", () => {
  it.each([
    [{}, "a/b", true],
    [{ searchExclude: ["a"] }, "a/b", false],
    [{ searchExclude: ["a"] }, "ab", true],
    [{ searchExclude: ["a"], searchInclude: ["a/b"] }, "a/b/c", true],
    [{ searchExclude: ["a/b"], searchInclude: ["a"] }, "a/b", false],
  ])("%j covers %s: %s", (root, rel, want) => expect(searchCovers(root, rel)).toBe(want));

  it("leaving out a folder and taking back one inside it; undo restores the lists", () => {
    store.mutate("roots", (d) => void d.fileRoots.push({ id: "r", kind: "company" } as never));
    const root = () => (store.getState().fileRoots as { searchInclude?: string[]; searchExclude?: string[] }[])[0];
    setSearchIncluded("r", "a", false);
    setSearchIncluded("r", "a/b", true);
    expect(root()).toMatchObject({ searchExclude: ["a"], searchInclude: ["a/b"] });
    setSearchIncluded("r", "a", true);
    expect(root()).toMatchObject({ searchExclude: [], searchInclude: ["a/b"] });
    store.undo();
    store.undo();
    expect(root()).toMatchObject({ searchExclude: ["a"], searchInclude: [] });
  });
});

describe("linked folders", () => {
  const linkedState = () => {
    const s = emptyState();
    s.me = "u1";
    s.people = [{ id: "u1", name: "Anna" }, { id: "u9", name: "Admin", msRoles: ["global-admin"] }];
    s.doraduza = [{ id: "p1", name: "Halle", ownerId: "u2", memberIds: ["u1"] }];
    s.setup = { id: "setup", projectBases: [], doraduzaStorage: { kind: "sharepoint", url: "https://firma.example/sites/projekte/Dokumente", path: "" } };
    s.fileRoots = [{ id: "root:p1:l1", kind: "project", projectId: "p1", label: "Statik", linked: true, storage: { kind: "sharepoint", url: "https://firma.example/sites/projekte/Dokumente", path: "Statik" }, localPaths: { dev1: "/home/anna/Statik" } }];
    s.files = [node("s1", "Plan.pdf", null, "file")].map((n) => ({ ...n, rootId: "root:p1:l1" }));
    return s;
  };

  it("a move to another folder forgets this device's path; unlinking keeps the nodes and undo brings the root back", () => {
    store.startReal(linkedState());
    expect(runOp(updateLinkedFolderOp, { rootId: "root:p1:l1", storage: { kind: "sharepoint", url: "https://FIRMA.example/sites/projekte/Dokumente/", path: "Tragwerk" } }).ok).toBe(true);
    expect(store.getState().fileRoots[0]).toMatchObject({ storage: { path: "Tragwerk" }, location: "https://FIRMA.example/sites/projekte/Dokumente/Tragwerk" });
    expect(store.getState().fileRoots[0].localPaths).toBeUndefined();
    expect(runOp(unlinkFolderOp, { rootId: "root:p1:l1" }).ok).toBe(true);
    expect([store.getState().fileRoots.length, files().length]).toEqual([0, 1]);
    store.undo();
    expect(store.getState().fileRoots.map((r) => r.id)).toEqual(["root:p1:l1"]);
  });

  it.each([
    ["a member", "u1", true],
    ["a global admin outside the project", "u9", true],
    ["someone else", "u3", false],
  ])("%s may change the project's folders", (_c, me, may) => {
    const s = linkedState();
    s.me = me;
    store.startReal(s);
    expect(runOp(unlinkFolderOp, { rootId: "root:p1:l1" }).ok).toBe(may);
  });

  it("never unlinks or changes the project's own folder", () => {
    const s = linkedState();
    s.fileRoots.push({ id: "root:p1", kind: "project", projectId: "p1", linked: true });
    store.startReal(s);
    expect(runOp(unlinkFolderOp, { rootId: "root:p1" })).toMatchObject({ ok: false });
    expect(runOp(updateLinkedFolderOp, { rootId: "root:p1", label: "X" })).toMatchObject({ ok: false });
  });
});
