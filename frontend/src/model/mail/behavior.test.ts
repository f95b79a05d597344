import { describe, expect, it } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import { behaviorOn, openMailRule, withMyBehavior } from "./behavior";
import { listConversations, mailsInFolder } from "./list";
import { taskFromMailOp } from "./ops";
import { conversationsOf, mailsOf, type Mail } from "./records";

const NOW = new Date("2026-03-10T09:00:00Z");
useFixedDate(NOW);

const base: Mail = { id: "m1", mailboxId: "mb1", folderId: "mb1:inbox", conversationId: "c1", direction: "in", from: { name: "Kunde", email: "k@kunde.example" }, to: [], subject: "Dach", body: "", date: "2026-03-01T09:00:00Z", read: false, done: false, flagged: false, attachments: [] };
const folders = ["inbox", "archive"].map((k) => ({ id: `mb1:${k}`, mailboxId: "mb1", parentId: null, name: k, kind: k }));
const setup = (over: Record<string, unknown> = {}, mails: Partial<Mail>[] = [{}]) =>
  workspace({
    mailboxes: [{ id: "mb1", kind: "personal", name: "Anna", address: "anna@berg.example" }],
    mailFolders: folders,
    mails: mails.map((m, i) => ({ ...base, id: `m${i + 1}`, conversationId: `c${i + 1}`, ...m })),
    doraduza: [{ id: "p1", name: "Dach" }],
    conversations: {},
    ...over,
  });

describe("mail behaviours", () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ["on by default", {}, true],
    ["off when the company switched it off", { setup: { behavior: { "pref.inbox.hide-assigned": { enabled: false } } } }, false],
    ["my own value wins over the company's", { setup: { behavior: { "pref.inbox.hide-assigned": { enabled: false } } }, personalSetup: { u1: { id: "u1", behavior: { "pref.inbox.hide-assigned": true } } } }, true],
    ["another person's value is not mine", { personalSetup: { u2: { id: "u2", behavior: { "pref.inbox.hide-assigned": false } } } }, true],
  ])("a behaviour is %s", (_n, over, on) => {
    expect(behaviorOn(setup(over).get(), "u1", "pref.inbox.hide-assigned")).toBe(on);
  });

  it("going with the company again drops my value", () => {
    const s = setup({ personalSetup: { u1: { id: "u1", behavior: { "pref.inbox.hide-assigned": false } } } }).get();
    expect(withMyBehavior(s, "u1", "pref.inbox.hide-assigned", "like")).toBeUndefined();
    expect(withMyBehavior(s, "u1", "pref.mail.counts-as-open", "off")).toEqual({ "pref.inbox.hide-assigned": false, "pref.mail.counts-as-open": false });
  });

  // an incoming mail of 1 March, one of last year, one of 2024, one done
  const mails: Partial<Mail>[] = [{}, { date: "2025-05-01T09:00:00Z" }, { date: "2024-01-01T09:00:00Z" }, { done: true }, { direction: "out" }];
  it.each<[string, Record<string, unknown>, string[]]>([
    ["the last 12 months by default", {}, ["m1", "m2"]],
    ["the company's period", { setup: { behavior: { "pref.mail.older-than-year-settled": { months: 6 } } } }, ["m1"]],
    ["every mail without the settled period", { setup: { behavior: { "pref.mail.older-than-year-settled": { enabled: false } } } }, ["m1", "m2", "m3"]],
    ["from my start on", { personalSetup: { u1: { id: "u1", completedAt: "2026-02-01T00:00:00Z" } } }, ["m1"]],
    ["from the company's start on when I have none", { setup: { completedAt: "2026-02-01T00:00:00Z" } }, ["m1"]],
    ["before my start too when I switched that off", { personalSetup: { u1: { id: "u1", completedAt: "2026-02-01T00:00:00Z", behavior: { "pref.mail.before-start-settled": false } } } }, ["m1", "m2"]],
    ["none when mails do not count as open", { setup: { behavior: { "pref.mail.counts-as-open": { enabled: false } } } }, []],
  ])("open mails are %s", (_n, over, open) => {
    const s = setup(over, mails).get();
    expect(mailsOf(s).filter(openMailRule(s, "u1", NOW)).map((m) => m.id)).toEqual(open);
    expect(listConversations(s, mailsOf(s), "open", "date-desc", null).map((c) => c.mails[0].id).sort()).toEqual(open);
  });

  it("the inbox leaves out conversations of a project while the behaviour is on; the archive never", () => {
    const over = { conversations: { c1: "p1" } };
    const mails = [{}, {}, { folderId: "mb1:archive" }];
    expect(mailsInFolder(setup(over, mails).get(), "mb1:inbox", null).map((m) => m.id)).toEqual(["m2"]);
    expect(mailsInFolder(setup({ ...over, conversations: { c3: "p1" } }, mails).get(), "mb1:archive", null).map((m) => m.id)).toEqual(["m3"]);
    const off = setup({ ...over, personalSetup: { u1: { id: "u1", behavior: { "pref.inbox.hide-assigned": false } } } }, mails).get();
    expect(mailsInFolder(off, "mb1:inbox", null).map((m) => m.id)).toEqual(["m1", "m2"]);
  });

  it.each<[string, Record<string, unknown>, boolean, string]>([
    ["marks the conversation done", {}, true, "Aufgabe aus Mail erstellt, Mail erledigt"],
    ["leaves it open when I switched that off", { personalSetup: { u1: { id: "u1", behavior: { "std.task-from-mail.complete-mail": false } } } }, false, "Aufgabe aus Mail erstellt"],
  ])("a task from a mail %s, in the same change", (_n, over, done, label) => {
    const w = setup({ conversations: { c1: "p1" }, ...over }, [{}, { conversationId: "c1", date: "2026-03-02T09:00:00Z" }]);
    expect(taskFromMailOp.label({ conversationId: "c1" }, w.get())).toBe(label);
    expect(w.run(taskFromMailOp, { conversationId: "c1" }).ok).toBe(true);
    expect(conversationsOf(w.get(), mailsOf(w.get()))[0].done).toBe(done);
    w.store.undo();
    expect(w.get().tasks).toEqual([]);
    expect(mailsOf(w.get()).some((m) => m.done)).toBe(false);
  });
});
