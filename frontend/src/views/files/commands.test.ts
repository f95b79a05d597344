import { beforeEach, describe, expect, it } from "vitest";

import { itemLinks } from "../../frame/clip";
import { emptyState, store } from "../../state/store";
import type { FileNode, FileRoot } from "../../model/files/records";
import { describeFiles, prepareLines } from "./commands";

(globalThis as any).window ??= { location: { origin: "https://app", pathname: "/" } };
const node = (id: string, name: string): FileNode => ({ id, rootId: "r", parentId: null, name, kind: "file" });
const fresh = (ids: string[]) => itemLinks(store.getState(), { kind: "file", items: ids.map((id) => ({ kind: "file", id, title: (store.getState().files as FileNode[]).find((f) => f.id === id)!.name })) });

beforeEach(() => {
  const s = emptyState();
  s.fileRoots = [{ id: "r", kind: "company" } as FileRoot];
  s.files = Array.from({ length: 2500 }, (_, i) => node(`n${i}`, `Plan <${i}>.txt`));
  store.startReal(s);
});

// A copy's lines are made ahead for a big selection; what the key then gives is what making them
// at once gives, also after the nodes or their root changed in between.
describe("the text of a copy of files", () => {
  it.each([
    ["unchanged", () => {}],
    ["a node renamed", () => store.mutate("x", (d) => void ((d.files as FileNode[])[7].name = "Neu & anders.txt"))],
    ["the root given to a project", () => store.mutate("x", (d) => void ((d.fileRoots as FileRoot[])[0].projectId = "p1"))],
  ])("made ahead, then %s", async (_, change) => {
    const ids = (store.getState().files as FileNode[]).map((f) => f.id);
    await prepareLines(ids);
    change();
    const d = describeFiles(ids)!;
    const want = fresh(ids);
    expect(d.text).toBe(want.text);
    expect(d.html).toEqual(want.html);
  });
});
