import { describe, expect, it } from "vitest";

import type { Drag } from "../../frame/dnd";
import type { AppState } from "../../state/store";
import { planDrop, readTaken, tabDropOffer, type EntryLike } from "./drops";

const state = {
  me: "u1",
  fileRoots: [
    { id: "a", kind: "company" },
    { id: "b", kind: "project", projectId: "p1", storage: { kind: "local" } },
    { id: "c", kind: "project", projectId: "p2" },
    { id: "me", kind: "personal", ownerId: "u1" },
  ],
  files: [
    { id: "dir", rootId: "a", parentId: null, name: "Ablage", kind: "folder" },
    { id: "sub", rootId: "a", parentId: "dir", name: "Unten", kind: "folder" },
    { id: "x", rootId: "a", parentId: null, name: "x.txt", kind: "file" },
    { id: "gone", rootId: "a", parentId: null, name: "weg.txt", kind: "file", trashedAt: 1 },
  ],
} as unknown as AppState;
const files = (ids: string[], copy = false): Drag => ({ kind: "file", items: ids.map((id) => ({ kind: "file", id, title: id })), copy });
// roots a and b share a storage; the personal root is another one
const keyOf = (rootId: string) => (rootId === "me" ? "other" : "one");

describe("a drop on the files list", () => {
  it.each([
    ["OS files upload into the folder", { kind: "os", items: [], copy: false } as Drag, { rootId: "a", folderId: "dir" }, { kind: "upload" }],
    ["a file onto a folder of the same storage moves", files(["x"]), { rootId: "a", folderId: "dir" }, { kind: "place", mode: "move", ids: ["x"] }],
    ["with Ctrl it copies", files(["x"], true), { rootId: "a", folderId: "dir" }, { kind: "place", mode: "copy" }],
    ["into another storage it copies", files(["x"]), { rootId: "me", folderId: null }, { kind: "place", mode: "copy" }],
    ["moving into its own folder offers nothing", files(["x"]), { rootId: "a", folderId: null }, null],
    ["copying into its own folder is a copy", files(["x"], true), { rootId: "a", folderId: null }, { kind: "place", mode: "copy" }],
    ["a folder into its own subfolder offers nothing", files(["dir"]), { rootId: "a", folderId: "sub" }, null],
    ["a folder onto itself offers nothing", files(["dir"]), { rootId: "a", folderId: "dir" }, null],
    ["trashed items are not carried", files(["gone"]), { rootId: "a", folderId: "dir" }, null],
    ["no folder shown: nothing", files(["x"]), null, null],
    ["other kinds come with their views", { kind: "task", items: [{ kind: "task", id: "t1", title: "A" }], copy: false } as Drag, { rootId: "a", folderId: "dir" }, null],
  ])("%s", (_, drag, into, want) => {
    const plan = planDrop(state, drag, into, keyOf);
    if (want === null) expect(plan).toBeNull();
    else expect(plan).toMatchObject(want);
  });
});

describe("OS files dropped on the files tab", () => {
  const os: Drag = { kind: "os", items: [], copy: true };
  it.each([
    ["a project with storage uploads into its root", { scope: "company", projectId: "p1" }, "b"],
    ["the personal area uploads into the person's root", { scope: "personal", projectId: null }, "me"],
  ] as const)("%s", (_, place, root) => {
    expect(tabDropOffer(state, os, place)?.target).toEqual({ rootId: root, folderId: null });
  });
  it.each([
    ["the company area without a project", { scope: "company", projectId: null }, "Öffne zuerst ein Projekt"],
    ["a project without storage", { scope: "company", projectId: "p2" }, "Dieses Projekt hat keine Ablage"],
  ] as const)("%s is refused", (_, place, label) => {
    const offer = tabDropOffer(state, os, place);
    expect(offer?.target).toBeUndefined();
    expect(offer?.label).toBe(label);
  });
  it("a task drag is not the files tab's", () => expect(tabDropOffer(state, { kind: "task", items: [], copy: false }, { scope: "personal", projectId: null })).toBeNull());
});

describe("a folder dropped from the operating system", () => {
  const file = (name: string, text: string): EntryLike => ({ name, isFile: true, isDirectory: false, file: (ok) => ok(new File([text], name, { type: "text/plain" })) });
  // a reader that hands its entries out in batches of two, then an empty one
  const folder = (name: string, kids: EntryLike[]): EntryLike => ({
    name,
    isFile: false,
    isDirectory: true,
    createReader: () => {
      let at = 0;
      return { readEntries: (ok) => ok(kids.slice(at, (at += 2))) };
    },
  });
  it("brings every file with its folder path, the dropped folder's name first, past the reader's batches", async () => {
    const tree = folder("Aufmaß", [file("a.txt", "1"), file("b.txt", "2"), file("c.txt", "3"), folder("Fotos", [file("d.jpg", "4")]), folder("leer", [])]);
    const got = await readTaken({ entries: [tree, file("lose.txt", "5")], files: [] });
    expect(got.map((g) => `${g.dir ?? ""}|${g.name}|${new TextDecoder().decode(g.data)}`)).toEqual(["Aufmaß|a.txt|1", "Aufmaß|b.txt|2", "Aufmaß|c.txt|3", "Aufmaß/Fotos|d.jpg|4", "|lose.txt|5"]);
  });
  it("without a folder takes the files as they are", async () => {
    const got = await readTaken({ entries: null, files: [new File(["x"], "x.txt")] });
    expect(got).toMatchObject([{ name: "x.txt" }]);
    expect(got[0].dir).toBeUndefined();
  });
  it("a failing entry fails the whole read, nothing half-stored", async () => {
    const bad: EntryLike = { name: "weg.txt", isFile: true, isDirectory: false, file: (_ok, fail) => fail?.(new Error("Nicht gefunden")) };
    await expect(readTaken({ entries: [folder("A", [bad])], files: [] })).rejects.toThrow("Nicht gefunden");
  });
});
