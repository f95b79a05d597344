import { describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../state/store";
import { OPS } from "./gross-disk.worker";
import { diskEntries, diskEntryChunks, GROSS_DISK, grossRootPath, USB_DISK } from "./grossDisk";

const R = `${GROSS_DISK}/Projekte/26-014 Rathaus`;
const state = (): AppState => ({
  ...emptyState(),
  doraduza: [{ id: "p1", number: "26-014", name: "Rathaus" }],
  fileRoots: [
    { id: "r1", kind: "project", projectId: "p1", localPaths: { web: R } },
    { id: "r2", kind: "company", localPaths: { web: "/elsewhere" } },
  ],
  files: [
    { id: "a", rootId: "r1", parentId: null, name: "Pläne", kind: "folder", modifiedAt: 1000 },
    { id: "b", rootId: "r1", parentId: "a", name: "Lage.pdf", kind: "file", size: 4096, modifiedAt: 2000, content: { type: "generated" } },
    { id: "c", rootId: "r1", parentId: null, name: "notiz.txt", kind: "file", size: 1, modifiedAt: 3000, content: { type: "text", text: "Grüße" } },
    { id: "d", rootId: "r1", parentId: null, name: "weg.txt", kind: "file", size: 1, trashedAt: 5 },
    { id: "e", rootId: "r1", parentId: null, name: "a/b", kind: "file", size: 1 },
    { id: "f", rootId: "r1", parentId: "gone", name: "lose.txt", kind: "file", size: 1 },
    { id: "g", rootId: "r2", parentId: null, name: "Firma.txt", kind: "file", size: 1 },
  ],
});

describe("the demo disk's layout", () => {
  it("lays out the state's folders and files below their roots; trashed, orphaned and multi-part names stay off", () => {
    const got = diskEntries(state(), 9).filter((e) => !e.path.startsWith(USB_DISK));
    expect(got.map((e) => [e.path.slice(R.length) || "/", e.kind, e.size])).toEqual([
      ["/", "folder", 0],
      ["/Pläne", "folder", 0],
      ["/Pläne/Lage.pdf", "file", 4096],
      ["/notiz.txt", "file", 7],
    ]);
  });

  it.each([
    [{ id: "r", kind: "project", projectId: "p1" }, `${GROSS_DISK}/Projekte/26-014 A-B`],
    [{ id: "r", kind: "company" }, `${GROSS_DISK}/Firma`],
    [{ id: "r", kind: "personal", ownerId: ".." }, `${GROSS_DISK}/Persönlich/-`],
  ])("a root's folder is one part per name: %j", (root, want) => expect(grossRootPath(root, new Map([["p1", { id: "p1", number: "26-014", name: "A/B" }]]))).toBe(want));
});

it("the disk's entries in pieces are its entries", () => {
  const chunks = [...diskEntryChunks(state(), 9, 1)];
  expect(chunks.length).toBeGreaterThan(2);
  expect(chunks.flat()).toEqual(diskEntries(state(), 9));
});

describe("the demo disk's worker", () => {
  OPS.mount(diskEntries(state(), 9));
  const names = (rel: string, depth: number | null) => (OPS.scan(R, rel, depth) as { rel: string }[] | null)?.map((e) => e.rel).sort() ?? null;

  it("lists one level or all of them; a missing folder is null", () => {
    expect(names("", 1)).toEqual(["Pläne", "notiz.txt"]);
    expect(names("", null)).toEqual(["Pläne", "Pläne/Lage.pdf", "notiz.txt"]);
    expect(names("Weg", 1)).toBeNull();
    expect(new TextDecoder().decode(OPS.read(`${R}/notiz.txt`) as Uint8Array)).toBe("Grüße");
    expect((OPS.read(`${R}/Pläne/Lage.pdf`) as Uint8Array).length).toBe(4096);
  });

  it("makes, moves, trashes and restores; refuses what is taken or leaves its place", () => {
    const results = OPS.apply([
      { op: "mkdir", path: `${R}/Neu` },
      { op: "move", from: `${R}/notiz.txt`, to: `${R}/Neu/notiz.txt` },
      { op: "move", from: `${R}/Pläne`, to: `${R}/Pläne/Unter` },
      { op: "copy", from: `${R}/Pläne`, to: `${R}/Neu` },
      { op: "trash", id: "x", path: `${R}/Pläne`, members: [] },
      { op: "mkdir", path: `${R}/../aus` },
    ]) as { ok: boolean; error?: string }[];
    expect(results.map((r) => r.ok)).toEqual([true, true, false, false, true, false]);
    expect(names("", null)).toEqual(["Neu", "Neu/notiz.txt"]);
    expect(OPS.apply([{ op: "restore", id: "x", to: `${R}/Zurück` }])).toEqual([{ ok: true }]);
    expect(names("Zurück", 1)).toEqual(["Zurück/Lage.pdf"]);
    expect(() => OPS.write(`${R}/Neu/notiz.txt`, new Uint8Array([1]), { createNew: true })).toThrow(/exists/);
    expect(OPS.write(`${R}/Neu/b.txt`, new Uint8Array([1, 2]), {})).toMatchObject({ size: 2 });
    expect(() => OPS.write(`${R}/Fehlt/b.txt`, new Uint8Array([1]), {})).toThrow(/not found/);
  });
});
