import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { emptyState, store } from "../state/store";
import { operationByName } from "./catalogue";
import { appContext, runOperation } from "./run";
import { writer } from "./testing";

// The file layer changes the workspace's own store, so these run on it.
beforeEach(async () => {
  await applyLanguage("en");
  store.startReal({
    ...emptyState(),
    me: "u1",
    signedIn: true,
    people: [{ id: "u1", name: "Anna Berg" }],
    doraduza: [{ id: "p1", number: "26-001", name: "Halle", ownerId: "u1", memberIds: [] }],
    files: [
      { id: "f1", rootId: "root:p1", parentId: null, name: "plan.pdf", kind: "file" },
      { id: "d1", rootId: "root:p1", parentId: null, name: "Pläne", kind: "folder" },
    ],
  });
});

describe("file entries", () => {
  it("copies into a folder like a paste, and undo takes the copy away", async () => {
    const r = (await runOperation(appContext(writer), operationByName("file_copy")!, { fileIds: ["f1"], projectId: "26-001", folderId: "d1" })) as { copied: string[] };
    expect(store.getState().files.find((f) => f.id === r.copied[0])).toMatchObject({ name: "plan.pdf", parentId: "d1" });
    store.undo();
    expect(store.getState().files.map((f) => f.id)).toEqual(["f1", "d1"]);
  });

  it("refuses a copy of a folder into itself and an unknown file", async () => {
    const call = (input: object) => runOperation(appContext(writer), operationByName("file_copy")!, input as never).then(() => null, (e: Error & { status: number }) => [e.status, e.message]);
    expect(await call({ fileIds: ["d1"], projectId: "26-001", folderId: "d1" })).toEqual([409, expect.any(String)]);
    expect(await call({ fileIds: ["nope"], projectId: "26-001" })).toEqual([404, "File “nope” not found"]);
  });

  it("makes a folder of one plain name inside the project's own folders only", async () => {
    store.mutate("x", (d) => {
      d.doraduza.push({ id: "p2", number: "26-002", name: "Lager", ownerId: "u1", memberIds: [] });
      d.files.push({ id: "d2", rootId: "root:p2", parentId: null, name: "Fremd", kind: "folder" }, { id: "c1", rootId: "company", parentId: null, name: "Firma", kind: "folder" });
    });
    const call = (input: object) => runOperation(appContext(writer), operationByName("folder_create")!, input as never).then(() => null, (e: Error & { status: number }) => [e.status, e.message]);
    const refused: [object, number][] = [
      [{ name: ".." }, 400],
      [{ name: "../../escape" }, 400],
      [{ name: "a/b" }, 400],
      [{ name: "a\\b" }, 400],
      [{ name: " . " }, 400],
      [{ name: "Neu", parentId: "d2" }, 404],
      [{ name: "Neu", parentId: "c1" }, 404],
      [{ name: "Neu", parentId: "nope" }, 404],
      [{ name: "Neu", parentId: "f1" }, 404],
    ];
    for (const [input, status] of refused) expect([input, await call({ projectId: "26-001", ...input })]).toEqual([input, [status, expect.any(String)]]);
    expect(store.getState().files.map((f) => f.id)).toEqual(["f1", "d1", "d2", "c1"]);
    const made = (await runOperation(appContext(writer), operationByName("folder_create")!, { projectId: "26-001", parentId: "d1", name: " Statik " })) as { id: string };
    expect(store.getState().files.find((f) => f.id === made.id)).toMatchObject({ rootId: "root:p1", parentId: "d1", name: "Statik" });
  });
});
