import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import type { AppState } from "../state/store";
import { apiWorkspace, call, refusal, roundTrip } from "./testing";

const contact = (id: string, extra = {}) => ({ id, name: id.toUpperCase(), emails: [`${id}@kunde.example`], phones: [], status: "confirmed", projectIds: [], source: "manual", createdAt: "2026-01-01T00:00:00Z", ...extra });
const message = (id: string, channelId: string, authorId: string, extra = {}) => ({ id, channelId, authorId, text: `Text ${id}`, at: `2026-03-01T09:0${id.slice(-1)}:00Z`, reactions: [], attachments: [], ...extra });
const setup = () =>
  apiWorkspace(undefined, {
    contacts: [contact("c1"), contact("c2", { ownerId: "u2" }), contact("c3")],
    channels: [
      { id: "ch1", kind: "chat", name: "", memberIds: ["u1", "u2"] },
      { id: "ch2", kind: "chat", name: "Geheim", memberIds: ["u2"] },
    ],
    chat: [message("msg1", "ch1", "u2", { attachments: [{ id: "at1", name: "plan.pdf", content: "x" }] }), message("msg2", "ch1", "u1", { sendError: "offline" }), message("msg3", "ch2", "u2")],
    notebooks: [
      { id: "nb1", name: "Meins", scope: "personal", ownerId: "u1" },
      { id: "nb2", name: "Bens", scope: "personal", ownerId: "u2" },
    ],
    sections: [
      { id: "sec1", notebookId: "nb1", name: "Allgemein", order: 1 },
      { id: "sec2", notebookId: "nb2", name: "Privat", order: 1 },
    ],
    pages: [
      { id: "pg1", sectionId: "sec1", title: "Aufmaß", blocks: [{ id: "b1", type: "p", text: "Dach 120 m²" }], createdAt: "", updatedAt: "", updatedBy: "u1", order: 1 },
      { id: "pg2", sectionId: "sec2", title: "Bens Seite", blocks: [], createdAt: "", updatedAt: "", updatedBy: "u2", order: 1 },
    ],
  });
const contacts = (s: AppState) => [s.contacts, s.doraduza.map((p) => p.roles)];
const chat = (s: AppState) => [s.chat, s.channels, s.tasks, s.files];
const pages = (s: AppState) => s.pages;
const VCARD = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Clara Stein\r\nEMAIL:clara@stein.example\r\nEND:VCARD\r\n";

beforeEach(() => applyLanguage("en"));

describe("contacts, chat and notes entries", () => {
  it.each([
    ["contact_create", { name: "Dora Kern", emails: ["dora@kern.example"], projectId: "26-001" }, contacts],
    ["contact_update", { contactId: "c1", jobTitle: "Statiker" }, contacts],
    ["contact_delete", { contactId: "c1" }, contacts],
    ["contacts_merge", { keepId: "c1", dropId: "c3" }, contacts],
    ["contacts_copy", { contactIds: ["c1", "c3"], projectId: "26-001" }, contacts],
    ["contacts_import", { vcard: VCARD }, contacts],
    ["chat_send", { chatId: "ch1", text: "Passt" }, chat],
    ["chat_message_update", { messageId: "msg2", text: "Neu" }, chat],
    ["chat_resend", { messageId: "msg2" }, chat],
    ["chat_forward", { messageId: "msg1", chatId: "ch1" }, chat],
    ["chat_create", { members: ["ben@berg.example"], name: "Baustelle" }, chat],
    ["chat_attachment_save", { messageId: "msg1", attachmentId: "at1", projectId: "26-001" }, chat],
    ["chat_task_create", { messageId: "msg1", projectId: "26-001" }, chat],
    ["note_page_save", { sectionId: "sec1", title: "Protokoll" }, pages],
  ] as const)("%s reaches the operation and undo reverts it", async (name, input, look) => {
    const r = await roundTrip(setup(), name, input, look);
    expect([r.changed, r.reverted]).toEqual([true, true]);
  });

  it("finds only what the user may see", async () => {
    const w = setup();
    expect(((await call(w, "contacts_list", {})) as { contacts: { id: string }[] }).contacts.map((c) => c.id)).toEqual(["c1", "c3"]);
    expect(((await call(w, "contacts_list", { query: "c3@kunde" })) as { contacts: { id: string }[] }).contacts.map((c) => c.id)).toEqual(["c3"]);
    const chats = ((await call(w, "chats_list", {})) as { chats: { id: string }[] }).chats.map((c) => c.id);
    expect([chats.includes("ch1"), chats.includes("ch2")]).toEqual([true, false]);
    expect(((await call(w, "chat_messages", { chatId: "ch1" })) as { messages: { id: string }[] }).messages.map((m) => m.id)).toEqual(["msg1", "msg2"]);
    expect(await call(w, "notes_list", {})).toEqual({ pages: [expect.objectContaining({ id: "pg1", notebook: "Meins", text: "Dach 120 m²" })] });
  });

  it.each([
    ["contact_update", { contactId: "c2", name: "X" }, [404, "Contact “c2” not found"]],
    ["contacts_merge", { keepId: "c1", dropId: "c1" }, [409, expect.stringMatching(/^Not done: /)]],
    ["contacts_import", { vcard: "kein vcard" }, [409, expect.stringMatching(/^Not done: /)]],
    ["contact_create", { name: "A", emails: "a@b.example" }, [400, "emails: expected a list"]],
    ["chat_messages", { chatId: "ch2" }, [404, "Chat “ch2” not found"]],
    ["chat_forward", { messageId: "msg3", chatId: "ch1" }, [404, "Message “msg3” not found"]],
    ["chat_message_update", { messageId: "msg1", text: "fremd" }, [409, expect.stringMatching(/^Not done: /)]],
    ["chat_send", { chatId: "ch1", text: "  " }, [400, "text: can't be empty"]],
    ["note_page_save", { sectionId: "sec2", title: "Fremd" }, [404, "Section “sec2” not found"]],
    ["note_page_save", { sectionId: "sec1" }, [400, "title: missing"]],
  ] as const)("%s %j is refused", async (name, input, answer) => {
    expect(await refusal(setup(), name, input)).toEqual(answer);
  });
});
