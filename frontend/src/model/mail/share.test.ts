// Sharing a mail: the operation's conditions, the writes a change asks for, the files' shapes.
import { expect, it } from "vitest";

import { performOp } from "../../state/op";
import { emptyState, type AppState, type Rec } from "../../state/store";
import { indexEntry, indexWith, marksWith, shareFileName, shareMailOp, shareOperations, unshareMailOp } from "./share";

const mail = (id: string, over: Record<string, unknown> = {}): Rec => ({ id, mailboxId: "mb", folderId: "mb:inbox", conversationId: "conv", direction: "in", from: { name: "Kunde", email: "k@x.test" }, to: [], subject: "Angebot", body: "", date: "2026-12-17T08:00:00Z", read: true, done: false, flagged: false, attachments: [{ id: "a", name: "p.pdf", mime: "application/pdf", size: 1 }, { id: "i", name: "logo.png", mime: "image/png", size: 1, inline: true }], graph: { id: "g1" }, ...over });
const state = (over: Partial<AppState> = {}): AppState => {
  const s = { ...emptyState(), me: "u-me", ...over };
  s.people.push({ id: "u-me", name: "Anna", email: "anna@firma.test" });
  s.doraduza.push({ id: "p1", name: "Haus" });
  s.mails.push(mail("m1"), mail("m2", { conversationId: "other" }));
  s.conversations = { conv: "p1" };
  return s;
};
const ctx = { now: new Date("2026-12-17T10:00:00Z"), me: "u-me", uid: (p: string) => `${p}-1` };

it.each<[string, AppState, string, string | null]>([
  ["a mail of a project conversation is shared", state(), "m1", null],
  ["a mail without project is not", state(), "m2", "Die Unterhaltung gehört zu keinem Projekt."],
  ["nor when the setup switched sharing off", state({ setup: { shareProjectMails: false } }), "m1", "Projektmails teilen ist in der Einrichtung ausgeschaltet."],
])("%s", (_n, s, id, reason) => {
  const { state: after, result } = performOp(s, shareMailOp, { ids: [id] }, ctx);
  expect(result.reason ?? null).toBe(reason);
  if (!reason) expect(after.mails[0].share).toEqual({ projectId: "p1", at: "2026-12-17T10:00:00.000Z", by: "u-me" });
});

it("sharing puts the copy; done patches the marks; unsharing deletes a written copy, cancels an unwritten one", () => {
  const s = state();
  const shared = performOp(s, shareMailOp, { ids: ["m1"] }, ctx).state;
  expect(shareOperations(s, shared)).toEqual([{ kind: "mailShare.put", ref: "m1" }]);
  expect(shareOperations(shared, performOp(shared, unshareMailOp, { ids: ["m1"] }, ctx).state)).toEqual([{ cancel: "mailShare.put:m1" }]);
  const written = { ...shared, mails: shared.mails.map((m) => (m.id === "m1" ? { ...m, share: { ...m.share, file: "m1.eml" } } : m)) };
  const done = { ...written, mails: written.mails.map((m) => (m.id === "m1" ? { ...m, done: true } : m)) };
  expect(shareOperations(written, done)).toEqual([{ kind: "mailShare.patch", ref: "m1", fields: { done: true }, base: { done: false } }]);
  expect(shareOperations(written, performOp(written, unshareMailOp, { ids: ["m1"] }, ctx).state)).toEqual([{ kind: "mailShare.delete", ref: "m1", data: { projectId: "p1", file: "m1.eml" } }]);
});

it("the index names each mail file with what a list needs; another's entries and keys stay", () => {
  const s = performOp(state(), shareMailOp, { ids: ["m1"] }, ctx).state;
  const entry = indexEntry(s, s.mails[0] as never);
  expect(entry).toEqual({ id: "m1", file: "m1.eml", subject: "Angebot", from: { name: "Kunde", email: "k@x.test" }, to: [], date: "2026-12-17T08:00:00Z", conversationId: "conv", attachments: 1, sharedBy: { id: "u-me", name: "Anna", email: "anna@firma.test" }, sharedAt: "2026-12-17T10:00:00.000Z" });
  const theirs = { format: 1, future: true, mails: [{ id: "x", file: "x.eml" }, { id: "m1", file: "old.eml" }] };
  expect(indexWith(theirs, entry)).toEqual({ format: 1, future: true, mails: [{ id: "x", file: "x.eml" }, entry] });
  expect(indexWith(theirs, null, "x").mails).toEqual([{ id: "m1", file: "old.eml" }]);
  expect(marksWith({ format: 1, mails: [{ id: "x", done: true }] }, "m1", { done: true, at: "t", by: "u-me" })).toEqual({ format: 1, mails: [{ id: "x", done: true }, { id: "m1", done: true, at: "t", by: "u-me" }] });
  expect(shareFileName("AAMk/+=x")).toBe("AAMk___x.eml");
});
