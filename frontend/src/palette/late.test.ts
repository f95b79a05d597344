import { afterEach, describe, expect, it } from "vitest";

import { platform } from "../frame/platform";
import { store, type Rec } from "../state/store";
import { paletteFiles } from "./late";
import type { PaletteEntry } from "./results";

const was = platform.files;
afterEach(() => void (platform.files = was));

describe("the index's hits in the palette", () => {
  it("find their nodes in every root, a name twice in a root by its folder, and keep a hit without node", async () => {
    store.mutate("test", (d) => {
      d.fileRoots = [{ id: "r1", kind: "project", label: "Eins" }, { id: "r2", kind: "company", label: "Zwei" }] as never;
      d.files = [
        { id: "a", rootId: "r1", parentId: null, name: "Pläne", kind: "folder" },
        { id: "b", rootId: "r1", parentId: "a", name: "plan.pdf", kind: "file" },
        { id: "c", rootId: "r1", parentId: null, name: "plan.pdf", kind: "file" },
        { id: "d", rootId: "r2", parentId: null, name: "plan.pdf", kind: "file" },
      ] as Rec[] as never;
    });
    const hit = (rootId: string, rel: string) => ({ rootId, rel, name: rel.split("/").pop()! });
    platform.files = {
      index: {
        search: async () => ({ items: [hit("r1", "Pläne/plan.pdf"), hit("r2", "plan.pdf"), hit("r1", "plan.pdf"), hit("r2", "neu.pdf")] }),
        fulltext: async () => ({ hits: [{ ...hit("r1", "Pläne/plan.pdf"), spots: [{ parts: ["Grenze ", "am", " Kanal"] }] }] }),
      },
    } as never;
    const got = await new Promise<{ names: PaletteEntry[]; contents: PaletteEntry[] }>((resolve) =>
      paletteFiles("plan", (names, contents) => names.length && contents.length && resolve({ names, contents }), () => false),
    );
    expect(got.names.map((e) => [e.id, e.hint])).toEqual([
      ["file:b", "Eins"],
      ["file:d", "Zwei"],
      ["file:c", "Eins"],
      ["file:r2:neu.pdf", "Zwei"],
    ]);
    expect(got.contents.map((e) => [e.id, e.title, e.hint])).toEqual([["content:r1:Pläne/plan.pdf", "plan.pdf", "Grenze am Kanal"]]);
  });
});
