import fc from "fast-check";
import { describe, expect, it } from "vitest";

import type { FileNode } from "../../model/files/records";
import { compareNames, crumbs, deleteWay, driveOf, itemsAt, keptOrder, msOf, sortItems, companyDetected, zipListing, type DriveInfo } from "./places";

const file = (i: number, o: Partial<FileNode> = {}): FileNode => ({ id: `f${i}`, rootId: "r", parentId: null, name: `f${i}.txt`, kind: "file", ...o });
const drives: DriveInfo[] = [
  { path: "/", label: "System", kind: "fixed" },
  { path: "/media/u/STICK", label: "STICK", kind: "removable" },
];
const companyRoot = { id: "r", kind: "company" };
const way = (items: FileNode[], base = "/home/u/Firma", empty: string[] = [], root: Record<string, unknown> = companyRoot) =>
  deleteWay(items, { pathOf: (n) => `${base}/${n.name}`, drives, rootOf: () => ({ ...companyRoot, ...root }) as never, listedEmpty: (n) => empty.includes(n.id) });
// a project in the local main storage: a folder given by its path
const localProject = { kind: "project", storage: { kind: "network", site: "", library: "", path: "26-001 Halle", url: "/home/u/Projekte" } };

describe("how a deletion asks", () => {
  it.each([
    ["20 files go to the trash without a question", Array.from({ length: 20 }, (_, i) => file(i)), undefined, [], { way: "silent" }],
    ["21 files ask", Array.from({ length: 21 }, (_, i) => file(i)), undefined, [], { way: "ask" }],
    ["a folder with content asks", [file(1, { kind: "folder", name: "D" })], undefined, [], { way: "ask" }],
    ["an empty listed folder goes without a question", [file(1, { kind: "folder", name: "D" })], undefined, ["f1"], { way: "silent" }],
    ["a USB stick asks for permanent deletion", [file(1)], "/media/u/STICK/x", [], { way: "permanent", drive: "STICK" }],
    ["a UNC path asks for permanent deletion", [file(1)], "\\\\srv\\share\\p", [], { way: "permanent", drive: "\\\\srv\\share" }],
  ] as const)("%s", (_n, items, base, empty, want) => expect(way([...items], base, [...empty])).toEqual(want));

  it.each([
    ["one file of a local project goes to the trash without a question", "/home/u/Projekte/26-001 Halle", { way: "silent" }],
    ["a project folder on a share asks for permanent deletion", "\\\\nas\\projekte\\26-001", { way: "permanent", drive: "\\\\nas\\projekte" }],
  ] as const)("%s", (_n, base, want) => expect(way([file(1)], base, [], localProject)).toEqual(want));

  it("the drive is the longest mount that holds the path", () => expect(driveOf("/media/u/STICK/a/b", drives)?.label).toBe("STICK"));
});

describe("sorting", () => {
  const items = [file(1, { name: "b10.txt", size: 5 }), file(2, { name: "B2.csv", size: 50 }), file(3, { name: "Zeta", kind: "folder" })];
  it.each([
    ["name", 1, ["Zeta", "B2.csv", "b10.txt"]],
    ["size", -1, ["Zeta", "B2.csv", "b10.txt"]],
    ["type", 1, ["Zeta", "B2.csv", "b10.txt"]],
    ["name", -1, ["Zeta", "b10.txt", "B2.csv"]],
  ] as const)("by %s, %i: folders first, numbers in order", (sort, dir, want) => expect(sortItems(items, { sort, dir }).map((n) => n.name)).toEqual(want));

  // the folder's own order agrees with the comparator's, ties and the reverse order included
  it.each([1, -1] as const)("a big folder in the order of the pairwise comparison (%i)", (dir) => {
    const names = ["Plan 10.pdf", "plan 9.pdf", "Plan 009.pdf", "Plan 0009.pdf", "a.txt", "A.txt", "Aerger.txt", "Ärger.txt", "Zeta", "zeta", "a b", "a-b", "ab", "a1", "A01", ""];
    const many = Array.from({ length: 600 }, (_, i) => file(i, { name: names[(i * 7) % names.length] + (i % 5 ? "" : ` ${i % 13}`), kind: i % 9 ? "file" : "folder" }));
    const pairwise = many.map((_, i) => i).sort((i, j) => {
      const [a, b] = [many[i], many[j]];
      if (a.kind !== b.kind) return a.kind === "folder" ? -1 : 1;
      return compareNames(a.name, b.name) * dir;
    });
    expect(sortItems(many, { sort: "name", dir }).map((n) => n.id)).toEqual(pairwise.map((i) => many[i].id));
  });
});

// A folder growing and shrinking a slice at a time keeps its order: the rows it kept and the rows
// it gained merged are what a sort of the whole folder gives, in every order.
describe("a kept order", () => {
  const row = (i: number) => file(i, { name: `Plan ${i % 97} ${String.fromCharCode(97 + (i % 26))}${i}.txt`, kind: i % 11 ? "file" : "folder", size: i % 7, modifiedAt: 1_700_000_000_000 + (i % 5) * 1000 });
  const steps = fc.array(fc.tuple(fc.integer({ min: 0, max: 400 }), fc.integer({ min: 0, max: 300 }), fc.boolean()), { minLength: 1, maxLength: 6 });
  it.each([["name", 1], ["name", -1], ["size", 1], ["modified", -1], ["type", 1]] as const)("by %s, %i: as a whole sort after each slice", (sort, dir) =>
    fc.assert(
      fc.property(steps, (seq) => {
        const order = keptOrder();
        let items = Array.from({ length: 1200 }, (_, i) => row(i));
        let next = items.length;
        for (const [gain, lose, renamed] of seq) {
          items = items.slice(lose).concat(Array.from({ length: gain }, () => row(next++)));
          // a renamed row is a new record in its old place
          if (renamed) items[0] = { ...items[0], name: `0 ${items[0].name}` };
          expect(order(items, { sort, dir }).map((n) => n.id)).toEqual(sortItems(items, { sort, dir }).map((n) => n.id));
        }
      }),
      { numRuns: 40 },
    ),
  );
});

describe("times of records", () => {
  it.each([
    [1767225600000, 1767225600000],
    ["2026-01-01T00:00:00.000Z", 1767225600000],
    ["kein Datum", undefined],
    [null, undefined],
    [Number.NaN, undefined],
  ])("%s reads as %s", (v, want) => expect(msOf(v as never)).toBe(want));
});

describe("name order", () => {
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  const names = ["Plan 10.pdf", "plan 9.pdf", "Plan 009.pdf", "Plan 0009.pdf", "Ärger.txt", "Aerger.txt", "Straße.txt", "Strasse.txt", "Ørsted.txt", "Oslo.txt", "a-b", "a b", "ab", "a1", "A01", "x 99999999999999999", "x 1000000000000000000", "Zeta", "zeta"];
  it("orders as the numeric collator does", () => {
    const ours = [...names].sort((a, b) => compareNames(a, b));
    const sign = (x: number) => Math.sign(x);
    for (let i = 1; i < ours.length; i++) expect(sign(collator.compare(ours[i - 1], ours[i]))).toBeLessThanOrEqual(0);
  });
});

describe("an archive browsed as a place", () => {
  const entries = [
    { name: "Plan.pdf", size: 10, dir: false },
    { name: "Fotos/", size: 0, dir: true },
    { name: "Fotos/a.jpg", size: 5, dir: false },
    { name: "Fotos/Alt/b.jpg", size: 6, dir: false },
    { name: "Nur/implizit/c.txt", size: 1, dir: false },
    { name: "../aussen.txt", size: 1, dir: false },
    { name: "Fotos//leer.txt", size: 1, dir: false },
    { name: "win\\teil.txt", size: 2, dir: false },
  ];
  it.each([
    ["", ["Plan.pdf:file:10", "Fotos:folder:0", "Nur:folder:0", "win:folder:0"]],
    ["Fotos", ["a.jpg:file:5", "Alt:folder:0"]],
    ["Fotos/Alt", ["b.jpg:file:6"]],
    ["Nur", ["implizit:folder:0"]],
    ["win", ["teil.txt:file:2"]],
    ["Fehlt", []],
  ])("in %j lists %j", (dir, want) => expect(zipListing(entries, dir).map((r) => `${r.name}:${r.kind}:${r.size}`)).toEqual(want));
  it("gives each row the member path that opens it", () => expect(zipListing(entries, "Fotos").map((r) => r.path)).toEqual(["Fotos/a.jpg", "Fotos/Alt"]));
});

describe("a company root detected from the main storage", () => {
  const fb = { kind: "network" as const, url: "/home/a/Projekte", path: "" };
  it.each([
    [{ kind: "company", storageFallback: fb }, true],
    [{ kind: "company", storageFallback: fb, storage: fb }, false],
    [{ kind: "company", storageFallback: fb, localPaths: { d1: "/x" } }, false],
    [{ kind: "company", storageFallback: fb, localPaths: { d2: "/x" } }, true],
    [{ kind: "company" }, false],
    [{ kind: "project", storageFallback: fb }, false],
  ])("%j gives %j", (root, want) => expect(companyDetected(root as never, "d1")).toBe(want));
});

describe("a folder's rows and its path bar", () => {
  const files = [
    file(1, { kind: "folder", name: "Plan" }),
    file(2, { kind: "folder", name: "Alt", parentId: "f1" }),
    file(3, { parentId: "f2" }),
    file(4, { parentId: "f2", trashedAt: 1 }),
    file(5, { parentId: "f2", hidden: true } as Partial<FileNode>),
    file(6, { parentId: "f2", rootId: "other" }),
    file(7, { parentId: "f2" }),
  ];
  const s = { files, fileRoots: [{ id: "r", label: "Firma" }] } as never;
  it.each([
    [null, ["f1"]],
    ["f1", ["f2"]],
    ["f2", ["f3", "f7"]],
    ["f3", []],
  ])("in %j lists %j, without trashed, hidden or other roots' nodes", (folderId, want) => expect(itemsAt(s, { kind: "folder", rootId: "r", folderId }, ["r"]).map((f) => f.id)).toEqual(want));
  it("names the root and each folder down to the shown one", () => expect(crumbs(s, { kind: "folder", rootId: "r", folderId: "f2" })).toEqual([{ id: null, name: "Firma" }, { id: "f1", name: "Plan" }, { id: "f2", name: "Alt" }]));
  it("stops at a parent that is gone", () => expect(crumbs({ files: files.slice(1), fileRoots: [] } as never, { kind: "folder", rootId: "r", folderId: "f2" }).map((c) => c.name)).toEqual(["r", "Alt"]));
});
