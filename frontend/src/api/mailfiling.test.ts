import { beforeEach, describe, expect, it, vi } from "vitest";

import { prefs } from "../frame/prefs";
import { applyLanguage } from "../frame/texts/texte";
import { signatureKey } from "../model/mail/compose";
import { emptyState, store, type AppState } from "../state/store";
import { operationByName } from "./catalogue";
import { appContext, runOperation } from "./run";
import { apiWorkspace, reader, refusal, roundTrip, writer } from "./testing";

// The page keeps file bytes in IndexedDB, which the test runner lacks.
vi.mock("../model/files/blobs", () => ({ putBlob: async () => undefined, getBlob: async () => null }));

const base = { mailboxId: "mb1", folderId: "mb1:inbox", conversationId: "c1", direction: "in", from: { name: "Kunde", email: "k@kunde.example" }, to: [{ name: "Anna", email: "anna@berg.example" }], subject: "AW: Dach", body: "Anbei der Plan.", read: true, done: false, flagged: false, date: "2026-03-01T09:00:00Z" };
const plan = { id: "at1", name: "plan.pdf", mime: "application/pdf", size: 3, content: btoa("PDF") };
const sent = { ...base, id: "m2", conversationId: "c2", direction: "out", from: { name: "Anna", email: "anna@berg.example" }, to: [{ name: "Kunde", email: "k@kunde.example" }], folderId: "mb1:sent", attachments: [], date: "2026-02-01T09:00:00Z" };
const state = (extra: Partial<AppState> = {}) => ({
  company: { id: "co", name: "Berg Bau", domain: "berg.example", sharedMailboxId: "", teamName: "" },
  mailboxes: [{ id: "mb1", kind: "personal", name: "Anna", address: "anna@berg.example" }],
  mailFolders: [...["inbox", "sent", "archive", "trash"].map((k) => ({ id: `mb1:${k}`, mailboxId: "mb1", parentId: null, name: k, kind: k })), { id: "mb1:x", mailboxId: "mb1", parentId: null, name: "Kunden", kind: "custom" }],
  mails: [{ ...base, id: "m1", attachments: [plan] }, sent],
  ...extra,
});

beforeEach(() => applyLanguage("en"));

describe("mail folder, no-reply and signature entries", () => {
  it.each([
    ["mail_no_reply_done", { mailId: "m2" }, (s: AppState) => s.noReply],
    ["mail_folder_update", { folderId: "mb1:x", projectId: "26-001" }, (s: AppState) => [s.mailFolders, s.doraduza]],
    ["project_outlook_folder", { projectId: "26-001" }, (s: AppState) => s.mailFolders],
  ] as const)("%s %j reaches the operation and undo reverts it", async (name, input, look) => {
    const r = await roundTrip(apiWorkspace(undefined, state()), name, input, look);
    expect([r.changed, r.reverted]).toEqual([true, true]);
  });

  it("takes the mail off the no-reply list and unlinks a folder with null", async () => {
    const w = apiWorkspace(undefined, state());
    const list = () => runOperation(w.ctx, operationByName("mail_no_reply_list")!, {}) as Promise<{ mails: { id: string }[] }>;
    expect((await list()).mails.map((m) => m.id)).toEqual(["m2"]);
    await runOperation(w.ctx, operationByName("mail_no_reply_done")!, { mailId: "m2" });
    expect((await list()).mails).toEqual([]);
    await runOperation(w.ctx, operationByName("mail_folder_update")!, { folderId: "mb1:x", projectId: "26-001" });
    expect(await runOperation(w.ctx, operationByName("mail_folder_update")!, { folderId: "mb1:x", projectId: null })).toEqual({ id: "mb1:x", projectId: null });
  });

  it("keeps the signature where the composer reads it", async () => {
    const w = apiWorkspace(undefined, state());
    await runOperation(w.ctx, operationByName("mail_signature_set")!, { text: "Anna Berg\nBerg Bau" });
    expect(prefs().get(signatureKey("mb1"))).toBe("Anna Berg\nBerg Bau");
  });

  it.each([
    ["mail_folder_update", { folderId: "mb1:inbox", projectId: "26-001" }, writer, [409, expect.stringMatching(/^Not done: /)]],
    ["mail_folder_update", { folderId: "nope", projectId: "26-001" }, writer, [404, "Mail folder “nope” not found"]],
    ["mail_no_reply_done", { mailId: "nope" }, writer, [404, "Email “nope” not found"]],
    ["mail_signature_set", { text: 5 }, writer, [400, "text: expected text"]],
    ["project_outlook_folder", { projectId: "26-001" }, reader, [403, "“Leser” is read-only"]],
  ] as const)("%s %j is refused", async (name, input, client, answer) => {
    expect(await refusal(apiWorkspace(client, state()), name, input)).toEqual(answer);
  });
});

// Filing writes through the file layer into the workspace's own store.
describe("mail filing entries", () => {
  beforeEach(() =>
    store.startReal({
      ...emptyState(),
      me: "u1",
      signedIn: true,
      people: [{ id: "u1", name: "Anna Berg" }],
      doraduza: [{ id: "p1", number: "26-001", name: "Halle", ownerId: "u1", memberIds: [] }],
      fileRoots: [{ id: "root:p1", kind: "project", projectId: "p1", label: "Halle" }],
      conversations: { c1: "p1" },
      ...(state() as object),
    } as AppState),
  );
  const names = () => store.getState().files.map((f) => f.name);

  it.each([
    ["mail_attachments_file", { mailId: "m1" }, ["plan.pdf"]],
    ["mail_attachment_save", { mailId: "m1", attachmentId: "at1", projectId: "26-001" }, ["plan.pdf"]],
    ["mail_file_eml", { mailId: "m1" }, ["Dach.eml"]],
    ["save_as_file", { mailId: "m1", projectId: "26-001" }, ["Dach.eml"]],
  ] as const)("%s files into the conversation's project, and undo takes it away", async (name, input, filed) => {
    expect(await runOperation(appContext(writer), operationByName(name)!, input)).toEqual({ filed: 1 });
    expect(names()).toEqual(filed);
    store.undo();
    expect(names()).toEqual([]);
  });

  it.each([
    ["mail_attachment_save", { mailId: "m1", attachmentId: "nope" }, [404, "Attachment “nope” not found"]],
    ["mail_file_eml", { mailId: "m2" }, [400, "projectId: missing"]],
    ["save_as_file", { projectId: "26-001" }, [400, "mailId: missing"]],
  ] as const)("%s %j is refused", async (name, input, answer) => {
    const r = await runOperation(appContext(writer), operationByName(name)!, input).then(() => null, (e: Error & { status: number }) => [e.status, e.message]);
    expect(r).toEqual(answer);
  });
});
