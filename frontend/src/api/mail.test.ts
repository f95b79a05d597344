import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { mailsOf, type Mail } from "../model/mail/records";
import type { AppState } from "../state/store";
import { apiWorkspace, call, refusal, roundTrip } from "./testing";

const base = { mailboxId: "mb1", folderId: "mb1:inbox", conversationId: "c1", direction: "in", from: { name: "Kunde", email: "k@kunde.example" }, to: [{ name: "Anna", email: "anna@berg.example" }], subject: "Dach", body: "", read: false, done: false, flagged: false, attachments: [] };
const mails = [
  { ...base, id: "m1", date: "2026-03-01T09:00:00Z" },
  { ...base, id: "m2", date: "2026-03-02T09:00:00Z" },
  { ...base, id: "m3", conversationId: "c2", subject: "Fenster", date: "2026-03-03T09:00:00Z" },
  { ...base, id: "d1", conversationId: "c3", direction: "out", isDraft: true, folderId: "mb1:drafts", to: [], subject: "Angebot", read: true, date: "2026-03-04T09:00:00Z" },
];
const setup = () =>
  apiWorkspace(undefined, {
    mailboxes: [{ id: "mb1", kind: "personal", name: "Anna", address: "anna@berg.example", categories: [{ displayName: "Rot", color: "preset0" }] }],
    mailFolders: ["inbox", "sent", "drafts", "archive", "trash"].map((k) => ({ id: `mb1:${k}`, mailboxId: "mb1", parentId: null, name: k, kind: k })),
    mails,
  });
const field = (key: keyof Mail) => (s: AppState) => mailsOf(s).map((m) => [m.id, m[key] ?? null]);

beforeEach(() => applyLanguage("en"));

describe("mail entries", () => {
  it.each([
    ["mail_read", { mailId: "m1" }, field("read"), "Mark email read"],
    ["mail_set_done", { mailId: "m2" }, field("done"), null],
    ["mail_message_done", { messageId: "m3" }, field("done"), null],
    ["mail_flag", { mailId: "m1", due: "2026-03-09" }, field("flagDue"), null],
    ["mail_archive", { mailId: "m1" }, field("folderId"), null],
    ["mail_move", { mailId: "m3", folderId: "mb1:archive" }, field("folderId"), null],
    ["mail_categorize", { mailId: "m1", categories: ["Rot"] }, field("categories"), null],
    ["mail_trash", { mailIds: ["m3"] }, field("folderId"), null],
    ["mails_purge", { mailIds: ["m3"] }, field("id"), null],
    ["mail_folder_read", { folderId: "mb1:inbox" }, field("read"), null],
    ["mail_draft_discard", { draftId: "d1" }, field("id"), null],
    ["mail_assign", { mailId: "m2", projectId: "26-001" }, (s: AppState) => s.conversations, null],
  ] as const)("%s reaches the operation and undo reverts it", async (name, input, look, label) => {
    const w = setup();
    const r = await roundTrip(w, name, input, look);
    expect([r.changed, r.reverted]).toEqual([true, true]);
    if (label) expect(r.label).toBe(`${label} (Claude)`);
  });

  it("mail_share shares a mail of a project with its team, once; a mail without project is refused", async () => {
    const w = setup();
    expect(await refusal(w, "mail_share", { mailId: "m3" })).toEqual([409, expect.stringContaining("project")]);
    await call(w, "mail_assign", { mailId: "m1", projectId: "26-001" });
    expect(await call(w, "mail_share", { mailId: "m1" })).toEqual({ shared: "m1" });
    expect(mailsOf(w.get()).find((m) => m.id === "m1")).toMatchObject({ share: { projectId: expect.any(String), by: w.get().me } });
    expect(w.store.undoLabel()).toBe("Share email (Claude)");
    expect(await refusal(w, "mail_share", { mailId: "m1" })).toEqual([409, expect.any(String)]);
    expect(await refusal(w, "mail_share", { mailId: "nope" })).toEqual([404, expect.any(String)]);
  });

  it("acts on the whole conversation of the given mail, as the reading pane does", async () => {
    const w = setup();
    expect(await call(w, "mail_read", { mailId: "m2" })).toMatchObject({ id: "m2", read: true });
    expect(field("read")(w.get())).toEqual([["m1", true], ["m2", true], ["m3", false], ["d1", true]]);
  });

  it("makes a draft in my mailbox, lists it and refuses to send it without recipient", async () => {
    const w = setup();
    const made = (await call(w, "mail_draft_create", { to: ["k@kunde.example"], subject: "Termin", body: "Hallo", replyTo: "m1" })) as { id: string };
    expect(mailsOf(w.get()).find((m) => m.id === made.id)).toMatchObject({ isDraft: true, conversationId: "c1", from: { email: "anna@berg.example" }, folderId: "mb1:drafts" });
    expect(await refusal(w, "mail_send", { draftId: "d1" })).toEqual([409, "No recipient given"]);
    expect(await call(w, "mail_send", { draftId: made.id })).toMatchObject({ draft: false, folderId: "mb1:sent" });
    expect(await refusal(w, "mail_send", { draftId: made.id })).toEqual([409, expect.stringMatching(/^Not done: /)]);
  });

  it.each([
    ["mail_read", { mailId: "nope" }, [404, "Email “nope” not found"]],
    ["mail_read", { mailId: "m1", read: "yes" }, [400, "read: expected true/false"]],
    ["mail_trash", { mailIds: ["m1", 2] }, [400, "mailIds[1]: expected text"]],
    ["mail_move", { mailId: "m1", folderId: "mb1:nowhere" }, [409, expect.stringMatching(/^Not done: /)]],
    ["mails_list", { folderId: "x" }, [404, "Mail folder “x” not found"]],
  ] as const)("%s with %j is refused", async (name, input, answer) => {
    expect(await refusal(setup(), name, input)).toEqual(answer);
  });

  it("lists a folder's or a project's mails newest first", async () => {
    const w = setup();
    const list = async (input: object) => ((await call(w, "mails_list", input as Record<string, unknown>)) as { mails: { id: string }[] }).mails.map((m) => m.id);
    expect(await list({ folderId: "inbox" })).toEqual(["m3", "m2", "m1"]);
    w.store.mutate("x", (d) => void (d.conversations.c2 = d.doraduza[0].id));
    expect(await list({ projectId: "26-001" })).toEqual(["m3"]);
  });
});
