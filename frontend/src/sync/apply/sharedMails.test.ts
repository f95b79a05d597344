// Shared project mails from the pull: copies made and marked, taken-back ones removed.
import { expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import type { Snapshot } from "../graph/pull";
import { cachedMailView, sharedViewKey } from "../../model/mail/htmlcache";
import { readSharedMail, type SharedMailFile } from "../graph/mime";
import { applySharedMails, sharedBody } from "./sharedMails";

const state = (): AppState => {
  const s = { ...emptyState(), me: "u-me" };
  s.doraduza.push({ id: "p1", name: "Haus", graph: { id: "doc", extra: { folderId: "F1" } } });
  s.mails.push({ id: "mine", mailboxId: "mb", folderId: "mb:inbox", conversationId: "c-mine", direction: "in", subject: "Meine", done: false, attachments: [] });
  return s;
};
const entry = (id: string, over = {}) => ({ id, file: `${id}.eml`, subject: `S ${id}`, from: { name: "Kunde", email: "k@x.test" }, to: [], date: "2026-12-17T08:00:00Z", conversationId: `c-${id}`, sharedBy: { id: "u-ben", name: "Ben", email: "ben@x.test" }, sharedAt: "2026-12-17T09:00:00Z", ...over });
const snap = (index: unknown, marks: unknown = null, files: Record<string, SharedMailFile> = {}): Snapshot =>
  ({ at: 0, projects: [{ storageId: "s", place: null, complete: true, folders: [{ folder: { id: "F1" }, depth: 1, groupPath: [], storageId: "s", project: { state: "read", doc: {}, etag: null, itemId: null }, index, termine: null, mails: marks, team: null, mailFiles: files, unread: false }] }] }) as unknown as Snapshot;

it("a colleague's share becomes a mail of the project's conversation, with its text and the team's done mark", () => {
  const s = state();
  applySharedMails(s, snap({ format: 1, mails: [entry("m1"), { id: "bad" }] }, { format: 1, mails: [{ id: "m1", done: true }] }, { m1: { text: "Guten Tag", html: null, attachments: [{ name: "plan.pdf", mime: "application/pdf", size: 3 }] } }), new Set(), () => undefined);
  const m = s.mails.find((x) => x.id === "m1")!;
  expect([m.shared, m.share, m.body, m.done, s.conversations["c-m1"]]).toEqual([true, { projectId: "p1", at: "2026-12-17T09:00:00Z", by: "u-ben", file: "m1.eml" }, "Guten Tag", true, "p1"]);
  expect(m.attachments).toEqual([{ id: "m1:att0", name: "plan.pdf", mime: "application/pdf", size: 3 }]);
  expect(s.mails.some((x) => x.id === "bad")).toBe(false);
});

it("my own mail named in the index gets its share; a copy taken back goes, one with unsent changes stays", () => {
  const s = state();
  applySharedMails(s, snap({ format: 1, mails: [entry("mine"), entry("m1"), entry("m2")] }), new Set(), () => undefined);
  expect(s.mails.find((x) => x.id === "mine")!.share).toMatchObject({ projectId: "p1", file: "mine.eml" });
  applySharedMails(s, snap({ format: 1, mails: [entry("mine")] }), new Set(["m2"]), () => undefined);
  expect(s.mails.map((x) => x.id)).toEqual(["mine", "m2"]);
});

const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const utf8 = (text: string) => new TextEncoder().encode(text);
const H = "From: a@x.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
it.each<[string, Uint8Array, string, string | null, string[]]>([
  ["plain", utf8(`${H}Content-Type: text/plain; charset=utf-8\r\n\r\nHallo`), "Hallo", null, []],
  ["no header of its type", utf8("Subject: x\r\n\r\nHallo"), "Hallo", null, []],
  ["base64 in UTF-8", utf8(`${H}Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n${btoa(String.fromCharCode(...utf8("Hallo Jürgen")))}`), "Hallo Jürgen", null, []],
  ["8 bit in windows-1252", latin1(`${H}Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: 8bit\r\n\r\nGr\xfc\xdfe`), "Grüße", null, []],
  ["HTML only, quoted-printable in ISO-8859-1", latin1(`${H}Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<p>Gr=FC=DFe aus M=FC=\r\nnchen</p>`), "Grüße aus München", "<p>Grüße aus München</p>", []],
  [
    "alternative with an attachment",
    utf8(`${H}Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText\r\n--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<b>Text</b>\r\n--a--\r\n--m\r\nContent-Type: application/pdf; name=plan.pdf\r\nContent-Disposition: attachment; filename=plan.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--m--\r\n`),
    "Text",
    "<b>Text</b>",
    ["plan.pdf application/pdf 4"],
  ],
])("a MIME copy: %s", async (name, bytes, text, html, attachments) => {
  const f = await readSharedMail(bytes, `m-${name}`);
  expect([sharedBody(f), f.html?.trim() ?? null, f.attachments.map((a) => `${a.name} ${a.mime} ${a.size}`)]).toEqual([text, html, attachments]);
  // the HTML waits for the mail view, which sanitises it at display
  expect((await cachedMailView(sharedViewKey(`m-${name}`)))?.html ?? null).toBe(f.html);
});
