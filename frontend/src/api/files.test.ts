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

  it("copies and moves only into a folder of the project's own files that is not in the trash", async () => {
    store.mutate("x", (d) => {
      d.doraduza.push({ id: "p2", number: "26-002", name: "Lager", ownerId: "u1", memberIds: [] });
      d.files.push(
        { id: "d2", rootId: "root:p2", parentId: null, name: "Fremd", kind: "folder" },
        { id: "c1", rootId: "company", parentId: null, name: "Firma", kind: "folder" },
        { id: "t1", rootId: "root:p1", parentId: null, name: "Alt", kind: "folder", trashedAt: 1 },
        { id: "t2", rootId: "root:p1", parentId: "t1", name: "Darin", kind: "folder" },
        // a folder of this project's root hung below a stranger's folder
        { id: "x1", rootId: "root:p1", parentId: "d2", name: "Quer", kind: "folder" },
      );
    });
    const before = JSON.stringify(store.getState().files);
    for (const op of ["file_copy", "files_move"]) {
      const call = (folderId: string) => runOperation(appContext(writer), operationByName(op)!, { fileIds: ["f1"], projectId: "26-001", folderId } as never).then(() => null, (e: Error & { status: number }) => e.status);
      for (const folderId of ["d2", "c1", "nope", "f1", "t1", "t2", "x1"]) expect([op, folderId, await call(folderId)]).toEqual([op, folderId, 404]);
    }
    expect(JSON.stringify(store.getState().files)).toBe(before);
    const moved = (await runOperation(appContext(writer), operationByName("files_move")!, { fileIds: ["f1"], projectId: "26-001", folderId: "d1" })) as { moved: string[] };
    expect(moved.moved).toEqual(["f1"]);
    expect(store.getState().files.find((f) => f.id === "f1")).toMatchObject({ rootId: "root:p1", parentId: "d1" });
  });

  it("writes, files and saves only into the project's own folders outside the trash, under one plain name", async () => {
    store.mutate("x", (d) => {
      d.files.push(
        { id: "t1", rootId: "root:p1", parentId: null, name: "Alt", kind: "folder", trashedAt: 1 },
        { id: "t2", rootId: "root:p1", parentId: "t1", name: "Darin", kind: "folder" },
      );
    });
    const before = JSON.stringify(store.getState().files);
    const call = (op: string, input: object) => runOperation(appContext(writer), operationByName(op)!, input as never).then(() => null, (e: Error & { status: number }) => [e.status, e.message]);
    const refused: [string, object, number, string][] = [
      ["file_write", { text: "x", name: "a:b" }, 400, "Invalid file name: a:b"],
      ["file_write", { text: "x", name: "Plan." }, 400, "Invalid file name: Plan."],
      ["file_write", { text: "x", name: "../x" }, 400, "Invalid file name: ../x"],
      ["file_write", { text: "x", name: "x.txt", folderId: "t2" }, 404, "Folder “t2” not found"],
      ["file_write", { text: "x", name: "x.txt", folderId: "f1" }, 404, "Folder “f1” not found"],
      // a file is no folder to save into, whatever the message
      ["chat_attachment_save", { messageId: "msg1", attachmentId: "at1", folderId: "f1" }, 404, "Folder “f1” not found"],
      ["chat_attachment_save", { messageId: "msg1", attachmentId: "at1", folderId: "t2" }, 404, "Folder “t2” not found"],
    ];
    for (const [op, input, status, message] of refused) expect([op, input, await call(op, { projectId: "26-001", ...input })]).toEqual([op, input, [status, message]]);
    expect(JSON.stringify(store.getState().files)).toBe(before);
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
