import { describe, expect, it } from "vitest";

import { performOp } from "../../state/op";
import { useFixedDate, workspace } from "../../test/workspace";
import { lendSendQueue, sendUndo } from "./sendhold";
import { arrivedInProjects, answerMeetingOp, archiveOp, assignConversationsOp, assignProjectOp, pinMailsToTaskOp, cancelSendOp, createOutlookFolderOp, fillInOp, linkFolderOp, mergeIntoConversationOp, ownItemOp, taskFromMailOp, unlinkFolderOp, demoReplyOp, deleteOp, markDoneOp, markReadOp, noReplyConversations, restoreFromArchiveOp, restoreOp, sendMail, noReplyDoneOp, noReplySettingsOf, setNoReplyDaysOp, withNoReplyDone } from "./ops";
import { conversationsOf, mailsOf, type Mail } from "./records";

useFixedDate(new Date(2026, 2, 10, 9, 0));

const base: Mail = { id: "m1", mailboxId: "mb1", folderId: "mb1:inbox", conversationId: "c1", direction: "in", from: { name: "Kunde", email: "k@kunde.example" }, to: [{ name: "Anna", email: "anna@berg.example" }], subject: "Dach", body: "", date: "2026-03-01T09:00:00Z", read: false, done: false, flagged: false, attachments: [] };
const folders = ["inbox", "sent", "drafts", "archive", "trash"].map((k) => ({ id: `mb1:${k}`, mailboxId: "mb1", parentId: null, name: k, kind: k }));
const setup = (mails: Partial<Mail>[]) =>
  workspace({ mailboxes: [{ id: "mb1", kind: "personal", name: "Anna", address: "anna@berg.example" }], mailFolders: folders, mails: mails.map((m, i) => ({ ...base, id: `m${i + 1}`, ...m })), doraduza: [{ id: "p1", name: "Dach" }] });

describe("conversation actions", () => {
  it("archives and restores to the folder a mail came from, each undoable", () => {
    const w = setup([{ folderId: "mb1:inbox" }, { folderId: "mb1:sent", direction: "out" }]);
    w.run(archiveOp, { ids: ["m1", "m2"] });
    expect(mailsOf(w.get()).map((m) => m.folderId)).toEqual(["mb1:archive", "mb1:archive"]);
    w.run(restoreFromArchiveOp, { ids: ["m1", "m2"] });
    expect(mailsOf(w.get()).map((m) => m.folderId)).toEqual(["mb1:inbox", "mb1:sent"]);
    w.run(deleteOp, { ids: ["m1"] });
    expect(conversationsOf(w.get(), mailsOf(w.get()))[0].trashed).toBe(false);
    w.run(restoreOp, { ids: ["m1"] });
    expect(mailsOf(w.get())[0].folderId).toBe("mb1:inbox");
    w.store.undo();
    expect(mailsOf(w.get())[0].folderId).toBe("mb1:trash");
  });

  it("changes only incoming mails' read and done marks, and says when nothing changed", () => {
    const w = setup([{}, { direction: "out", read: true }]);
    expect(w.run(markReadOp, { ids: ["m1", "m2"], read: true })).toMatchObject({ ok: true, count: 1 });
    expect(w.run(markReadOp, { ids: ["m1"], read: true })).toMatchObject({ ok: false, reason: "Nichts zu ändern." });
    w.run(markDoneOp, { ids: ["m1"], done: true });
    expect(conversationsOf(w.get(), mailsOf(w.get()))[0]).toMatchObject({ done: true, unread: false });
  });

  it("assigns a conversation to a project that exists", () => {
    const w = setup([{}]);
    expect(w.run(assignProjectOp, { conversationId: "c1", projectId: "nope" }).ok).toBe(false);
    w.run(assignProjectOp, { conversationId: "c1", projectId: "p1" });
    expect(w.get().conversations).toEqual({ c1: "p1" });
    w.run(assignProjectOp, { conversationId: "c1", projectId: null });
    expect(w.get().conversations).toEqual({});
  });

  it("suggests the senders of an assigned conversation as the project's contacts, in the same change", () => {
    const w = setup([{}, { direction: "out", from: { name: "Anna", email: "anna@berg.example" }, to: [{ name: "X", email: "x@out.example" }] }]);
    w.run(assignProjectOp, { conversationId: "c1", projectId: "p1" });
    expect(w.get().contacts).toEqual([expect.objectContaining({ name: "Kunde", emails: ["k@kunde.example"], status: "suggested", projectIds: ["p1"] })]);
    w.store.undo();
    expect(w.get().contacts).toEqual([]);
  });

  it("learns from the mails a linked folder brings", () => {
    const w = setup([{ folderId: "mb1:f1" }]);
    w.store.mutate("x", (d) => void d.mailFolders.push({ id: "mb1:f1", mailboxId: "mb1", parentId: null, name: "Dach", kind: "custom" }));
    w.run(linkFolderOp, { folderId: "mb1:f1", projectId: "p1" });
    expect(w.get().contacts).toEqual([expect.objectContaining({ emails: ["k@kunde.example"], projectIds: ["p1"] })]);
  });

  it("finds the incoming mails that reached a project: new ones and newly assigned ones", () => {
    const before = setup([{ id: "m1" }, { id: "m2", conversationId: "c2" }]).get();
    const after = { ...before, conversations: { c1: "p1", c3: "p1" }, mails: [...before.mails, { ...base, id: "m3", conversationId: "c3" }, { ...base, id: "m4", conversationId: "c3", direction: "out" }, { ...base, id: "m5", conversationId: "c4" }] };
    expect(arrivedInProjects(before, after)).toEqual(["m1", "m3"]);
    expect(arrivedInProjects(after, { ...after, mails: [...after.mails] })).toEqual([]);
  });
});

describe("dragged mails", () => {
  it("onto a project assign their conversations once, in one undoable change", () => {
    const w = setup([{}, { conversationId: "c1" }, { conversationId: "c2", subject: "Fenster" }, { conversationId: "c3" }]);
    w.run(assignProjectOp, { conversationId: "c3", projectId: "p1" });
    expect(w.run(assignConversationsOp, { mailIds: ["m1", "m2", "m3", "m4", "fehlt"], projectId: "p1" })).toMatchObject({ ok: true, count: 2 });
    expect(w.get().conversations).toEqual({ c1: "p1", c2: "p1", c3: "p1" });
    expect(w.run(assignConversationsOp, { mailIds: ["m1"], projectId: "p1" })).toMatchObject({ ok: false, count: 0 });
    expect(w.run(assignConversationsOp, { mailIds: ["m1"], projectId: "nope" }).ok).toBe(false);
    w.store.undo();
    expect(w.get().conversations).toEqual({ c3: "p1" });
  });

  it("onto a project suggest their senders as its contacts, as a single assignment does", () => {
    const w = setup([{}]);
    w.run(assignConversationsOp, { mailIds: ["m1"], projectId: "p1" });
    expect(w.get().contacts).toEqual([expect.objectContaining({ emails: ["k@kunde.example"], status: "suggested", projectIds: ["p1"] })]);
  });

  it("onto a task pin each conversation once, named by its subject", () => {
    const w = setup([{}, { conversationId: "c1" }, { conversationId: "c2", subject: "" }]);
    w.store.mutate("task", (d) => void d.tasks.push({ id: "t1", projectId: "p1", bucketId: "b1", title: "Dach prüfen", notes: "", assigneeIds: [], checklist: [], order: 0, attachments: [] } as never));
    expect(w.run(pinMailsToTaskOp, { taskId: "t1", mailIds: ["m1", "m2", "m3"] })).toMatchObject({ ok: true, count: 2 });
    expect((w.get().tasks[0] as any).attachments.map((a: any) => [a.name, a.conversationId])).toEqual([["Dach", "c1"], ["(ohne Betreff)", "c2"]]);
    expect(w.run(pinMailsToTaskOp, { taskId: "t1", mailIds: ["m2"] })).toMatchObject({ ok: false, count: 0 });
    expect(w.run(pinMailsToTaskOp, { taskId: "fehlt", mailIds: ["m1"] }).ok).toBe(false);
  });
});

describe("sending", () => {
  it("sends a draft and its undo makes it a draft again", () => {
    const w = setup([{ direction: "out", isDraft: true, folderId: "mb1:drafts", read: true }]);
    expect(sendMail("m1", w.store).ok).toBe(true);
    expect(mailsOf(w.get())[0]).toMatchObject({ folderId: "mb1:sent", sendAt: new Date().toISOString() });
    expect(mailsOf(w.get())[0].isDraft).toBeUndefined();
    // outside demo mode the send is not an undo entry of its own
    expect(w.store.canUndo()).toBe(false);
    // the running synchronisation's queue holds the send
    lendSendQueue({ ops: () => [{ key: "mail.send:m1" }], delayMs: 10_000 });
    expect(w.run(cancelSendOp, { id: "m1" }).ok).toBe(true);
    lendSendQueue(null);
    expect(mailsOf(w.get())[0]).toMatchObject({ isDraft: true, folderId: "mb1:drafts" });
    expect(sendMail("m1", w.store).ok).toBe(true);
    expect(sendMail("m1", w.store).ok).toBe(false);
    // no queue here to hold it: past the delay it may have left, and stays sent
    w.store.mutate("earlier", (d) => void (mailsOf(d)[0].sendAt = new Date(Date.now() - 60_000).toISOString()));
    expect(w.run(cancelSendOp, { id: "m1" })).toMatchObject({ ok: false, reason: "Schon gesendet – Rückgängig geht nicht mehr." });
    expect(mailsOf(w.get())[0]).toMatchObject({ folderId: "mb1:sent" });
  });
});

it("demo mode answers a sent mail from its outside recipient, in the same conversation", () => {
  const w = setup([{ direction: "out", folderId: "mb1:sent", from: { name: "Anna", email: "anna@berg.example" }, to: [{ name: "Ben", email: "ben@berg.example" }, { name: "Kunde", email: "k@kunde.example" }] }]);
  expect(w.run(demoReplyOp, { id: "m1" })).toMatchObject({ ok: true, name: "Kunde" });
  expect(mailsOf(w.get())[1]).toMatchObject({ direction: "in", conversationId: "c1", folderId: "mb1:inbox", from: { email: "k@kunde.example" }, read: false });
});

it("answers an invitation whose event is in the state there", () => {
  const w = setup([]);
  w.store.startReal({ ...w.get(), events: [{ id: "e1", graph: { id: "ev-1" } }] });
  expect(w.run(answerMeetingOp, { eventGraphId: "ev-1", answer: "tentativelyAccept" }).ok).toBe(true);
  expect(w.get().events[0].response).toBe("tentativelyAccepted");
  expect(w.run(answerMeetingOp, { eventGraphId: "ev-2", answer: "accept" }).ok).toBe(false);
});

describe("no reply", () => {
  const out = { direction: "out" as const, from: { name: "Anna", email: "anna@berg.example" }, to: [{ name: "Kunde", email: "k@kunde.example" }], folderId: "mb1:sent", read: true };
  it.each<[string, Partial<Mail>[], number]>([
    ["my mail four days old", [{ ...out, date: "2026-03-06T08:00:00Z" }], 1],
    ["only two days old", [{ ...out, date: "2026-03-08T08:00:00Z" }], 0],
    ["answered after it", [{ ...out, date: "2026-03-01T08:00:00Z" }, { date: "2026-03-02T08:00:00Z" }], 0],
    ["an answer before it does not count", [{ date: "2026-02-28T08:00:00Z" }, { ...out, date: "2026-03-01T08:00:00Z" }], 1],
    ["to colleagues only", [{ ...out, to: [{ name: "Ben", email: "ben@berg.example" }], date: "2026-03-01T08:00:00Z" }], 0],
  ])("%s", (_n, mails, want) => {
    expect(noReplyConversations(setup(mails).get(), {}, new Date())).toHaveLength(want);
  });

  it("keeps done marks out of the list and prunes marks older than 180 days", () => {
    const w = setup([{ ...out, date: "2026-03-01T08:00:00Z", internetMessageId: "<a@x>" }]);
    const s = withNoReplyDone({ days: 3, done: { "<old>": "2025-09-01T00:00:00Z", "<young>": "2026-01-01T00:00:00Z" } }, "<a@x>", new Date());
    expect(s).toEqual({ done: { "<young>": "2026-01-01T00:00:00Z", "<a@x>": new Date().toISOString() } });
    expect(noReplyConversations(w.get(), s, new Date())).toEqual([]);
    expect(withNoReplyDone({ days: 5 }, "k", new Date()).days).toBe(5);
  });
});

describe("no-reply days in my personal settings", () => {
  const out = { direction: "out" as const, from: { name: "Anna", email: "anna@berg.example" }, to: [{ name: "Kunde", email: "k@kunde.example" }], folderId: "mb1:sent", read: true, date: "2026-03-06T08:00:00Z" };
  const keyed = (entry: Record<string, unknown>) => ({ ...setup([out]).get(), ...("noReply" in entry ? { noReply: { days: 4 } } : {}), personalSetup: { u1: { id: "u1", ...entry }, u2: { id: "u2", noReply: { days: 1 } } } });
  it.each<[string, Record<string, unknown>, number | undefined]>([
    ["under its own name", { noReply: { days: 7 } }, 7],
    ["the older name still counts", { noReplyDays: 5 }, 5],
    ["the own name wins over the older one", { noReply: { days: 2 }, noReplyDays: 5 }, 2],
    ["nothing set is the default", {}, undefined],
    ["the state's older place still counts", { noReply: undefined }, 4],
  ])("%s", (_n, entry, days) => {
    expect(noReplySettingsOf(keyed(entry)).days).toBe(days);
  });

  it("a mail four days old leaves the list once the days are set to five, and undo brings it back", () => {
    const w = setup([out]);
    w.store.startReal({ ...w.get(), personalSetup: { u1: { id: "u1", noReplyDays: 2, noReply: { done: { "<x>": "2026-03-01T00:00:00Z" } } } } });
    expect(noReplyConversations(w.get(), noReplySettingsOf(w.get()), new Date())).toHaveLength(1);
    expect(w.run(setNoReplyDaysOp, { days: 5 }).ok).toBe(true);
    // the older name is taken over, the done marks stay
    expect((w.get().personalSetup as Record<string, unknown>).u1).toEqual({ id: "u1", noReply: { days: 5, done: { "<x>": "2026-03-01T00:00:00Z" } } });
    expect(noReplyConversations(w.get(), noReplySettingsOf(w.get()), new Date())).toHaveLength(0);
    expect(w.run(setNoReplyDaysOp, { days: 3 }).ok).toBe(true);
    expect((w.get().personalSetup as Record<string, unknown>).u1).toEqual({ id: "u1", noReply: { done: { "<x>": "2026-03-01T00:00:00Z" } } });
    expect(w.run(setNoReplyDaysOp, { days: 0 }).ok).toBe(false);
    w.store.undo();
    expect(noReplySettingsOf(w.get()).days).toBe(5);
    // done marks of the state's older place move over with the next mark
    w.store.startReal({ ...w.get(), noReply: { done: { "<old>": "2026-03-01T00:00:00Z" } } } as never);
    expect(w.run(noReplyDoneOp, { mailId: "m1" }).ok).toBe(true);
    expect([(w.get() as Record<string, unknown>).noReply, Object.keys(noReplySettingsOf(w.get()).done ?? {}).sort()]).toEqual([undefined, ["<old>", "<x>", "m1"]]);
    expect(noReplyConversations(w.get(), noReplySettingsOf(w.get()), new Date())).toHaveLength(0);
  });
});

it("performOp leaves the state alone when an action changes nothing", () => {
  const w = setup([{ read: true }]);
  const before = w.get();
  expect(performOp(before, markReadOp, { ids: ["m1"], read: true }).state).toBe(before);
});

describe("conversation actions on other areas", () => {
  const more = (mails: Partial<Mail>[], extra = {}) =>
    workspace({ mailboxes: [{ id: "mb1", kind: "personal", name: "Anna", address: "anna@berg.example" }], mailFolders: [...folders, { id: "mb1:f1", mailboxId: "mb1", parentId: null, name: "Bauamt", kind: "custom" }], mails: mails.map((m, i) => ({ ...base, id: `m${i + 1}`, ...m })), doraduza: [{ id: "p1", name: "Dach", outlookFolderIds: [] }], conversations: {}, ...extra });

  it.each([
    ["the conversation's project", {}, { c1: "p1" }, { ok: true }],
    ["the project given", { projectId: "p1" }, {}, { ok: true }],
    ["no project", {}, {}, { ok: false, reason: "Erst ein Projekt zuordnen – Aufgaben gehören zu einem Projekt." }],
    ["a project that is gone", { projectId: "p9" }, {}, { ok: false }],
  ])("a task from a mail goes into %s", (_what, input, conversations, want) => {
    const w = more([{ subject: "AW: Dachrinne", body: "Bitte\n\n\n\nprüfen", from: { name: "Kunde", email: "k@kunde.example" } }, { subject: "Entwurf", isDraft: true, direction: "out", date: "2026-03-02T09:00:00Z" }], { conversations });
    const r = w.run(taskFromMailOp, { conversationId: "c1", ...input });
    expect(r).toMatchObject(want);
    if (!r.ok) return expect(w.get().tasks).toEqual([]);
    const task = w.get().tasks.find((x) => x.id === r.id)!;
    expect(task).toMatchObject({ projectId: "p1", title: "Dachrinne", notes: "Aus Mail von Kunde, 01.03.2026:\n\nBitte\n\nprüfen", attachments: [{ conversationId: "c1" }] });
    w.store.undo();
    expect(w.get().tasks).toEqual([]);
  });

  it("treats a mail as its own conversation and merges it back or into another", () => {
    const w = more([{}, { id: "m2", date: "2026-03-02T09:00:00Z" }, { id: "m3", conversationId: "c2" }]);
    const keys = () => conversationsOf(w.get(), mailsOf(w.get())).map((c) => [c.id, c.mails.map((m) => m.id)]);
    w.run(ownItemOp, { mailId: "m2" });
    expect(keys()).toEqual([["c1", ["m1"]], ["own-m2", ["m2"]], ["c2", ["m3"]]]);
    w.run(mergeIntoConversationOp, { ids: ["m2"], conversationId: "c1" });
    expect(keys()).toEqual([["c1", ["m1", "m2"]], ["c2", ["m3"]]]);
    expect(mailsOf(w.get())[1].item).toBeUndefined();
    w.run(mergeIntoConversationOp, { ids: ["m3"], conversationId: "c1" });
    expect(keys()).toEqual([["c1", ["m1", "m3", "m2"]]]);
    expect(w.run(mergeIntoConversationOp, { ids: ["m1"], conversationId: "c9" })).toMatchObject({ ok: false, reason: "Diese Konversation gibt es nicht (mehr)." });
    w.store.undo();
    expect(keys()).toEqual([["c1", ["m1", "m2"]], ["c2", ["m3"]]]);
  });

  it("links a folder to a project, assigning its open conversations, and unlinks it", () => {
    const w = more([{ folderId: "mb1:f1" }, { id: "m2", conversationId: "c2", folderId: "mb1:f1", isDraft: true }, { id: "m3", conversationId: "c3", folderId: "mb1:f1" }], { conversations: { c3: "p0" }, doraduza: [{ id: "p1", name: "Dach", outlookFolderIds: [] }, { id: "p0", name: "Alt" }] });
    expect(w.run(linkFolderOp, { folderId: "mb1:inbox", projectId: "p1" })).toMatchObject({ ok: false, reason: "Standardordner lassen sich nicht mit einem Projekt verknüpfen." });
    expect(w.run(linkFolderOp, { folderId: "mb1:f1", projectId: "p1" }).ok).toBe(true);
    expect(w.get().conversations).toEqual({ c1: "p1", c3: "p0" });
    expect(w.get().doraduza[0].outlookFolderIds).toEqual(["mb1:f1"]);
    expect(w.get().mailFolders.find((f) => f.id === "mb1:f1")).toMatchObject({ kind: "project", projectId: "p1" });
    w.run(unlinkFolderOp, { folderId: "mb1:f1" });
    expect(w.get().doraduza[0].outlookFolderIds).toEqual([]);
    expect(w.get().mailFolders.find((f) => f.id === "mb1:f1")).toMatchObject({ kind: "custom" });
    expect(w.get().mailFolders.find((f) => f.id === "mb1:f1")!.projectId).toBeUndefined();
  });

  it("creates the project's folder under the projects folder once", () => {
    const w = more([]);
    expect(w.run(createOutlookFolderOp, { projectId: "p1", mailboxId: "mb1" })).toMatchObject({ ok: true, id: "mb1:p:p1" });
    expect(w.get().mailFolders.filter((f) => ["doraduza", "project"].includes(f.kind as string))).toEqual([
      { id: "mb1:doraduza", mailboxId: "mb1", parentId: null, name: "Projekte", kind: "doraduza" },
      { id: "mb1:p:p1", mailboxId: "mb1", parentId: "mb1:doraduza", name: "Dach", kind: "project", projectId: "p1" },
    ]);
    expect(w.get().doraduza[0].outlookFolderIds).toEqual(["mb1:p:p1"]);
    expect(w.run(createOutlookFolderOp, { projectId: "p1", mailboxId: "mb1" })).toMatchObject({ ok: false, reason: "Das Projekt hat in diesem Postfach schon einen Ordner." });
  });

  it.each([
    ["a value of a known field", "variables.frist", " 2026-04-01 ", true, [{ key: "frist", label: "Frist", type: "date", value: "2026-04-01" }]],
    ["a new field", "variables.bauherr", "Stadt Beispiel", true, [{ key: "frist", label: "Frist", type: "date", value: "" }, { key: "bauherr", label: "bauherr", type: "text", value: "Stadt Beispiel" }]],
    ["an empty value", "variables.frist", "  ", false, [{ key: "frist", label: "Frist", type: "date", value: "" }]],
    ["a path that is no project field", "project.name", "x", false, [{ key: "frist", label: "Frist", type: "date", value: "" }]],
  ])("stores %s typed into a placeholder in the project", (_what, path, value, ok, vars) => {
    const w = more([], { doraduza: [{ id: "p1", name: "Dach", variables: [{ key: "frist", label: "Frist", type: "date", value: "" }] }] });
    expect(w.run(fillInOp, { projectId: "p1", path, value }).ok).toBe(ok);
    expect(w.get().doraduza[0].variables).toEqual(vars);
  });
});

describe("undo of a send", () => {
  it.each([
    ["no queue in a demo workspace", null, 60_000, "cancel"],
    ["no queue in a signed-in workspace, within the delay", null, 1_000, "cancel"],
    ["no queue in a signed-in workspace, past the delay (before the sync starts, after it stops)", null, 60_000, "late"],
    ["its send still waits in the queue", [{ key: "mail.send:m1" }], 60_000, "cancel"],
    ["its send has begun", [{ key: "mail.send:m1", started: true }], 1_000, "late"],
    ["its send begun before a reload, to be checked", [{ key: "mail.send:m1", unknown: true }], 1_000, "late"],
    ["another mail's send has begun", [{ key: "mail.send:m2", started: true }], 1_000, "cancel"],
    ["not queued yet, within the delay", [], 1_000, "cancel"],
    ["no longer queued, after the delay", [], 11_000, "late"],
  ] as const)("with %s", (what, queue, ago, want) => expect(sendUndo(queue, "m1", ago, 10_000, what.includes("demo") ? "demo" : "real")).toBe(want));
});
