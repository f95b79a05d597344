import { describe, expect, it } from "vitest";

import type { FileNode } from "../../model/files/records";
import { blobKeyOf, contextLines, queryWords, spotOf, toPreview, type ContentHit } from "./preview";

const node = (over: Partial<FileNode>): FileNode => ({ id: "f1", rootId: "r", parentId: null, name: "a.txt", kind: "file", size: 3, modifiedAt: 5, ...over });

describe("toPreview", () => {
  const onDisk = (n: FileNode) => (n.id === "disk" ? "/home/x/a.pdf" : null);
  it.each([
    ["a local file gives its path and no bytes", node({ id: "disk", content: { type: "blob", key: "local:disk@3-5" } }), { path: "/home/x/a.pdf", bytes: undefined, blob: null }],
    ["stored text gives its bytes", node({ content: { type: "text", text: "äb" } }), { path: null, bytes: 3, blob: null }],
    ["a stored blob is read from the database", node({ content: { type: "blob", key: "blob:b1" } }), { path: null, bytes: undefined, blob: "blob:b1" }],
    ["a local key without a local path reads nothing", node({ content: { type: "blob", key: "local:f1@3-5" } }), { path: null, bytes: undefined, blob: null }],
  ])("%s", (_, n, want) => {
    const f = toPreview(n, onDisk);
    expect(f.key).toBe(n.id);
    expect(f.path).toBe(want.path);
    expect(f.bytes?.length).toBe(want.bytes);
    expect(blobKeyOf(n, f)).toBe(want.blob);
  });
  it("a sample descriptor is handed on as generated", () => {
    const f = toPreview(node({ name: "Plan.pdf", content: { type: "generated", preview: "plan", seed: 4 } as any }), () => null);
    expect(f.generated).toEqual({ type: "generated", preview: "plan", seed: 4 });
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
