// Shared project mails from the pull: copies made and marked, taken-back ones removed.
import { expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import type { Snapshot } from "../graph/pull";
import { applySharedMails, mimeText } from "./sharedMails";

const state = (): AppState => {
  const s = { ...emptyState(), me: "u-me" };
  s.doraduza.push({ id: "p1", name: "Haus", graph: { id: "doc", extra: { folderId: "F1" } } });
  s.mails.push({ id: "mine", mailboxId: "mb", folderId: "mb:inbox", conversationId: "c-mine", direction: "in", subject: "Meine", done: false, attachments: [] });
  return s;
};
const entry = (id: string, over = {}) => ({ id, file: `${id}.eml`, subject: `S ${id}`, from: { name: "Kunde", email: "k@x.test" }, to: [], date: "2026-12-17T08:00:00Z", conversationId: `c-${id}`, sharedBy: { id: "u-ben", name: "Ben", email: "ben@x.test" }, sharedAt: "2026-12-17T09:00:00Z", ...over });
const snap = (index: unknown, marks: unknown = null, files: Record<string, string> = {}): Snapshot =>
  ({ at: 0, projects: [{ storageId: "s", place: null, complete: true, folders: [{ folder: { id: "F1" }, depth: 1, groupPath: [], storageId: "s", project: { state: "read", doc: {}, etag: null, itemId: null }, index, termine: null, mails: marks, team: null, mailFiles: files, unread: false }] }] }) as unknown as Snapshot;

it("a colleague's share becomes a mail of the project's conversation, with its text and the team's done mark", () => {
  const s = state();
  applySharedMails(s, snap({ format: 1, mails: [entry("m1"), { id: "bad" }] }, { format: 1, mails: [{ id: "m1", done: true }] }, { m1: "Subject: S m1\r\nContent-Type: text/plain\r\n\r\nGuten Tag" }), new Set(), () => undefined);
  const m = s.mails.find((x) => x.id === "m1")!;
  expect([m.shared, m.share, m.body, m.done, s.conversations["c-m1"]]).toEqual([true, { projectId: "p1", at: "2026-12-17T09:00:00Z", by: "u-ben", file: "m1.eml" }, "Guten Tag", true, "p1"]);
  expect(s.mails.some((x) => x.id === "bad")).toBe(false);
});

it("my own mail named in the index gets its share; a copy taken back goes, one with unsent changes stays", () => {
  const s = state();
  applySharedMails(s, snap({ format: 1, mails: [entry("mine"), entry("m1"), entry("m2")] }), new Set(), () => undefined);
  expect(s.mails.find((x) => x.id === "mine")!.share).toMatchObject({ projectId: "p1", file: "mine.eml" });
  applySharedMails(s, snap({ format: 1, mails: [entry("mine")] }), new Set(["m2"]), () => undefined);
  expect(s.mails.map((x) => x.id)).toEqual(["mine", "m2"]);
});

it.each<[string, string]>([
  ["Subject: x\r\n\r\nHallo", "Hallo"],
  ["Content-Type: text/html\r\n\r\n<b>x</b>", ""],
  ["Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nSGFsbG8=", ""],
  ["no body", ""],
])("the text of a MIME copy: %j", (raw, text) => expect(mimeText(raw)).toBe(text));
