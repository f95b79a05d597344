import { describe, expect, it } from "vitest";

import type { FileNode } from "../../model/files/records";
import { readAll, readRange } from "../../previews/source";
import { contextLines, queryWords, spotOf, toPreview, type ContentHit } from "./preview";

const node = (over: Partial<FileNode>): FileNode => ({ id: "f1", rootId: "r", parentId: null, name: "a.txt", kind: "file", size: 3, modifiedAt: 5, ...over });

describe("toPreview", () => {
  const onDisk = (n: FileNode) => (n.id === "disk" ? "/home/x/a.pdf" : null);
  it.each([
    ["a local file gives its path and no bytes", node({ id: "disk", content: { type: "blob", key: "local:disk@3-5" } }), { path: "/home/x/a.pdf", bytes: undefined, load: false }],
    ["stored text gives its bytes", node({ content: { type: "text", text: "äb" } }), { path: null, bytes: 3, load: false }],
    ["a stored blob is read from the database", node({ content: { type: "blob", key: "blob:b1" } }), { path: null, bytes: undefined, load: true }],
    ["a local key without a local path reads nothing", node({ content: { type: "blob", key: "local:f1@3-5" } }), { path: null, bytes: undefined, load: false }],
  ])("%s", (_, n, want) => {
    const f = toPreview(n, onDisk);
    expect(f.key).toBe(n.id);
    expect(f.path).toBe(want.path);
    expect(f.bytes?.length).toBe(want.bytes);
    expect(!!f.load).toBe(want.load);
  });
  it("a sample descriptor is handed on as generated", () => {
    const f = toPreview(node({ name: "Plan.pdf", content: { type: "generated", preview: "plan", seed: 4 } as any }), () => null);
    expect(f.generated).toEqual({ type: "generated", preview: "plan", seed: 4 });
  });
  it("stored bytes are read once for the head and the whole file", async () => {
    let reads = 0;
    const f = toPreview(node({ id: "once", content: { type: "blob", key: "blob:b2" } }), () => null, async () => (reads++, new Uint8Array([1, 2, 3, 4])));
    expect(await readRange(f, 1, 2)).toEqual(new Uint8Array([2, 3]));
    expect((await readAll(f, 10)).length).toBe(4);
    expect(reads).toBe(1);
    await expect(readAll({ ...f, key: "twice", size: 20 }, 10)).rejects.toThrow();
  });
});

describe("the match bar", () => {
  const text = "Kopf\nDie Grenze   verläuft\nam Zaun\nEnde";
  it.each([
    ["middle line with its neighbours", 2, ["Kopf", "Die Grenze verläuft", "am Zaun"]],
    ["first line has no line before", 1, ["Kopf", "Die Grenze verläuft"]],
    ["last line has no line after", 4, ["am Zaun", "Ende"]],
  ])("%s", (_, line, want) => {
    expect(contextLines(text, line, ["grenze"]).map((l) => l.map((p) => p.text).join(""))).toEqual(want);
  });
  it("marks the hit's words in folded form and only whole words", () => {
    const [, l] = contextLines("x\nGRÉNZE grenzen Grenze\ny", 2, queryWords("grenze"));
    expect(l.filter((p) => p.hit).map((p) => p.text)).toEqual(["GRÉNZE", "Grenze"]);
  });
  it("cuts a long line at 220 characters", () => {
    const [l] = contextLines("a".repeat(300), 1, [], 0);
    expect(l.map((p) => p.text).join("")).toBe(`${"a".repeat(220)}…`);
  });
  it("asks the preview for the page only when the hit counts pages", () => {
    const hit = (unit: ContentHit["unit"]): ContentHit => ({ rootId: "r", rel: "a.pdf", name: "a.pdf", unit, spots: [{ page: 3, line: 1, parts: [] }], words: ["x"] });
    expect(spotOf(hit("page"), 0)).toEqual({ page: 3, words: ["x"] });
    expect(spotOf(hit("sheet"), 0).page).toBeUndefined();
  });
});
