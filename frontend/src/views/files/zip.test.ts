import { strToU8, unzipSync, zipSync } from "fflate";
import { describe, expect, it } from "vitest";

import type { FileNode } from "../../model/files/records";
import { pack, toIncoming, unpack, zipNameOf } from "./zip";

const zip = (files: Record<string, string>) => zipSync(Object.fromEntries(Object.entries(files).map(([k, v]) => [k, strToU8(v)])));
const shape = (l: { name: string; dir?: string }[]) => l.map((f) => `${f.dir ? `${f.dir}/` : ""}${f.name}`);

describe("extracting", () => {
  it.each([
    ["here keeps the archive's folders", { "a.txt": "1", "Pläne/b.txt": "2" }, "here", ["a.txt", "Pläne/b.txt"]],
    ["into a folder named after the archive", { "a.txt": "1", "x/b.txt": "2" }, "folder", ["Paket/a.txt", "Paket/x/b.txt"]],
    ["a single top folder of the same name is stripped", { "Paket/a.txt": "1", "Paket/x/b.txt": "2" }, "folder", ["Paket/a.txt", "Paket/x/b.txt"]],
    ["a top folder of another name stays", { "Anders/a.txt": "1" }, "folder", ["Paket/Anders/a.txt"]],
    ["extracting here strips nothing", { "Paket/a.txt": "1" }, "here", ["Paket/a.txt"]],
  ] as const)("%s", (_, files, mode, want) => {
    expect(shape(toIncoming(unpack(zip(files)).files, "Paket.zip", mode))).toEqual(want);
  });
  it("paths that climb out or are absolute are dropped, the rest is kept", () => {
    const { files, dropped } = unpack(zip({ "../böse.txt": "x", "a/../../b.txt": "x", "/etc/passwd": "x", "./c.txt": "x", "gut.txt": "ok" }));
    expect(files.map((f) => f.path)).toEqual(["gut.txt"]);
    expect(dropped).toHaveLength(4);
  });
  it("a file that is no archive throws", () => expect(() => unpack(strToU8("kein zip"))).toThrow());
});

describe("compressing", () => {
  const n = (id: string, name: string, kind: "file" | "folder", parentId: string | null = null): FileNode => ({ id, rootId: "r", parentId, name, kind });
  const all = [n("d", "Ordner", "folder"), n("e", "Leer", "folder", "d"), n("f", "a.txt", "file", "d"), n("g", "b.csv", "file")];
  const kids = (x: FileNode) => all.filter((c) => c.parentId === x.id);
  it("packs folders with their contents and empty folders as entries", async () => {
    const bytes = await pack([all[0], all[3]], kids, async (f) => strToU8(f.name));
    const back = unzipSync(bytes);
    expect(Object.keys(back).sort()).toEqual(["Ordner/Leer/", "Ordner/a.txt", "b.csv"]);
    expect(new TextDecoder().decode(back["Ordner/a.txt"])).toBe("a.txt");
  });
  it.each([
    [[{ name: "Bericht.docx", kind: "file" }], "Ablage", "Bericht.zip"],
    [[{ name: "Pläne", kind: "folder" }], "Ablage", "Pläne.zip"],
    [[{ name: "a.txt", kind: "file" }, { name: "b.txt", kind: "file" }], "Ablage", "Ablage.zip"],
    [[{ name: "a.txt", kind: "file" }, { name: "b.txt", kind: "file" }], null, "a.zip"],
  ] as const)("%j in %s is named %s", (items, folder, want) => expect(zipNameOf([...items], folder)).toBe(want));
});
