import { beforeEach, describe, expect, it, vi } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { docxPlainText, minimalDocx } from "../model/templates/docx";
import { emptyState, store, type AppState } from "../state/store";
import { operationByName } from "./catalogue";
import { appContext, runOperation } from "./run";
import { reader, writer } from "./testing";

// The page keeps file bytes in IndexedDB, which the test runner lacks: a map stands in.
const blobs = vi.hoisted(() => new Map<string, { type: string; data: Uint8Array }>());
vi.mock("../model/files/blobs", () => ({
  putBlob: async (key: string, type: string, data: Uint8Array) => void blobs.set(key, { type, data }),
  getBlob: async (key: string) => blobs.get(key) ?? null,
}));

beforeEach(async () => {
  await applyLanguage("en");
  blobs.clear();
  blobs.set("blob:brief", { type: "application/octet-stream", data: minimalDocx(["Projekt f{projekt.nummer}: f{projekt.name}"]) });
  store.startReal({
    ...emptyState(),
    me: "u1",
    signedIn: true,
    people: [{ id: "u1", name: "Anna Berg" }],
    setup: { id: "setup", docTemplatesFolder: "Vorlagen" },
    doraduza: [{ id: "p1", number: "26-001", name: "Halle", ownerId: "u1", memberIds: [], variables: [] }],
    fileRoots: [{ id: "root:p1", kind: "project", projectId: "p1", label: "Halle" }, { id: "company", kind: "company", label: "Firma" }],
    files: [
      { id: "d1", rootId: "company", parentId: null, name: "Vorlagen", kind: "folder" },
      { id: "w1", rootId: "company", parentId: "d1", name: "brief.docx", kind: "file", content: { type: "blob", key: "blob:brief" } },
      { id: "t1", rootId: "root:p1", parentId: null, name: "notiz.txt", kind: "file", mime: "text/plain", content: { type: "text", text: "Dach prüfen" } },
    ],
  } as unknown as AppState);
});
const call = (name: string, input: object, client = writer) => runOperation(appContext(client), operationByName(name)!, input as never);
const failure = (name: string, input: object, client = writer) => call(name, input, client).then(() => null, (e: Error & { status: number }) => [e.status, e.message]);
const names = () => store.getState().files.filter((f) => f.rootId === "root:p1").map((f) => f.name);

describe("document and file content entries", () => {
  it("lists the Word templates and fills one into the project like the dialog, and undo takes it away", async () => {
    expect(await call("document_templates_list", { projectId: "26-001" })).toEqual({ templates: [{ id: "w1", name: "brief.docx", group: expect.any(String) }] });
    expect(await call("document_from_template", { projectId: "26-001", templateId: "w1" })).toMatchObject({ name: "brief.docx", unfilled: [] });
    const made = store.getState().files.find((f) => f.rootId === "root:p1" && f.name === "brief.docx")!;
    expect(docxPlainText(blobs.get(made.content.key)!.data)).toBe("Projekt 26-001: Halle");
    store.undo();
    expect(names()).toEqual(["notiz.txt"]);
  });

  it("writes text and bytes as new files and reads them back, and undo takes a file away", async () => {
    const { id } = (await call("file_write", { projectId: "26-001", name: "notiz.txt", text: "Zweite" })) as { id: string };
    expect(names()).toEqual(["notiz.txt", "notiz (2).txt"]);
    expect(await call("file_read", { fileId: id })).toMatchObject({ name: "notiz (2).txt", text: "Zweite" });
    const png = (await call("file_write", { projectId: "26-001", name: "bild.png", base64: btoa("\x89PNG") })) as { id: string };
    expect(await call("file_read", { fileId: png.id })).toMatchObject({ mime: "image/png", base64: btoa("\x89PNG") });
    store.undo();
    store.undo();
    expect(names()).toEqual(["notiz.txt"]);
  });

  it.each([
    ["file_read", { fileId: "d1" }, writer, [400, "“Vorlagen” is a folder"]],
    ["file_read", { fileId: "nope" }, writer, [404, "File “nope” not found"]],
    ["file_write", { projectId: "26-001", name: "../x.txt", text: "x" }, writer, [400, "Invalid file name: ../x.txt"]],
    ["file_write", { projectId: "26-001", name: "x.txt" }, writer, [400, "text: missing"]],
    ["file_write", { projectId: "26-001", name: "x.bin", base64: "%%%" }, writer, [400, "base64: not valid Base64"]],
    ["file_write", { projectId: "26-001", name: "x.txt", text: "x", folderId: "d1" }, writer, [404, "Folder “d1” not found"]],
    ["document_from_template", { projectId: "26-001", templateId: "t1" }, writer, [409, expect.stringMatching(/^Not done: /)]],
    ["file_write", { projectId: "26-001", name: "x.txt", text: "x" }, reader, [403, "“Leser” is read-only"]],
  ] as const)("%s %j is refused", async (name, input, client, answer) => {
    expect(await failure(name, input, client)).toEqual(answer);
    expect(names()).toEqual(["notiz.txt"]);
  });
});
