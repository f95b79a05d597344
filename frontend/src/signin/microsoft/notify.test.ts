import { expect, it } from "vitest";

import { emptyState, type AppState, type Rec } from "../../state/store";
import { registerTexts } from "../../frame/texts/texte";
import { updatesOf } from "./notify";
import { de, en } from "./texts";

registerTexts(de, en);

const base = (): AppState => {
  const s = { ...emptyState(), me: "u-me" };
  s.people.push({ id: "u-me", email: "anna@firma.test" });
  s.mailboxes.push({ id: "mb", kind: "personal", ownerId: "u-me", address: "anna@firma.test" }, { id: "sh", kind: "shared", address: "info@firma.test" });
  s.doraduza.push({ id: "p1", name: "Haus", ownerId: "u-x", memberIds: ["u-me"] }, { id: "p2", name: "Fremd", ownerId: "u-x", memberIds: [] });
  return s;
};
const mail = (id: string, over: Rec | object = {}): Rec => ({ id, mailboxId: "mb", folderId: "mb:inbox", conversationId: `c-${id}`, direction: "in", from: { name: `Von ${id}`, email: `${id}@x.test` }, subject: `S ${id}`, read: false, ...over });

it.each<[string, Rec[], Rec[], string[]]>([
  ["one new unread mail from someone else", [mail("a")], [], ["mail:a"]],
  ["read, own, shared-mailbox or already known mails say nothing", [mail("r", { read: true }), mail("o", { from: { email: "anna@firma.test" } }), mail("s", { mailboxId: "sh", folderId: "sh:inbox" }), mail("k")], [], []],
  ["a task newly assigned to me, not a To Do one", [], [{ id: "t1", title: "Dach", projectId: "p1", assigneeIds: ["u-me"], graph: { id: "pt1" } }, { id: "t2", title: "Todo", assigneeIds: ["u-me"], graph: { id: "x", extra: { listId: "l" } } }], ["task:t1"]],
  ["a mail a colleague shared into my project", [mail("sh1", { mailboxId: "sh", folderId: "sh:inbox", share: { projectId: "p1", by: "u-x" } })], [], ["shared:sh1"]],
  ["shared by me, or into a project not mine: nothing", [mail("sh2", { mailboxId: "sh", folderId: "sh:inbox", share: { projectId: "p1", by: "u-me" } }), mail("sh3", { mailboxId: "sh", folderId: "sh:inbox", share: { projectId: "p2", by: "u-x" } })], [], []],
  ["four mails: two single notes and one summary of the other two", ["a", "b", "c", "d"].map((x) => mail(x)), [], ["mail:a", "mail:b", "more"]],
])("%s", (_n, mails, tasks, tags) => {
  const before = base();
  before.mails.push(mail("k"));
  const after = { ...base(), mails: [...before.mails, ...mails], tasks };
  const notes = updatesOf(before, after, mails.map((m) => m.conversationId));
  expect(notes.map((n) => n.tag)).toEqual(tags);
  if (tags.includes("more")) expect(notes[2]).toMatchObject({ title: "2 weitere Neuigkeiten", target: "#/personal/mail" });
});
