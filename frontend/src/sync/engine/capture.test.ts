import { describe, expect, it } from "vitest";

import { emptyState, type AppState, type Rec } from "../../state/store";
import { copiesOf, creationsOf, deriveOperations } from "./capture";

const state = (parts: Partial<Record<"doraduza" | "buckets" | "tasks" | "mails", Rec[]>>): AppState => Object.assign(emptyState(), parts);
const task = (id: string, more: Rec | object = {}): Rec => ({ id, projectId: "p1", bucketId: "b1", title: "A", notes: "", assigneeIds: [], checklist: [], order: 0, ...more });
const linked = (id: string, more: object = {}, gid = `g-${id}`) => task(id, { graph: { id: gid, etag: "W/\"1\"", extra: { planId: "plan1" } }, ...more });
const mail = (id: string, more: object = {}): Rec => ({ id, mailboxId: "mb1", folderId: "inbox", subject: "Angebot", body: "", to: [], read: false, ...more });
const draft = (id: string, more: object = {}) => mail(id, { isDraft: true, folderId: "drafts", ...more });
const sent = (id: string, more: object = {}) => mail(id, { folderId: "sent", sendAt: "2026-12-17T10:00:00Z", ...more });
const project = (id: string, more: object = {}): Rec => ({ id, name: "Haus", memberIds: [], ...more });

describe("deriving operations", () => {
  it.each<[string, AppState, AppState, object[]]>([
    ["a new local task is created", state({}), state({ tasks: [task("t1")] }), [{ kind: "task.create", ref: "t1" }]],
    ["a task arriving with a remote id is not written back", state({}), state({ tasks: [linked("t1")] }), []],
    ["a changed field is a patch with its base", state({ tasks: [linked("t1")] }), state({ tasks: [linked("t1", { title: "B", due: "2026-12-20" })] }), [{ kind: "task.patch", ref: "t1", fields: { title: "B", due: "2026-12-20" }, base: { title: "A", due: null } }]],
    ["an unchanged task gives nothing", state({ tasks: [linked("t1")] }), state({ tasks: [linked("t1")] }), []],
    ["a removed task is deleted with its remote ids", state({ tasks: [linked("t1")] }), state({}), [{ kind: "task.delete", ref: "t1", data: { graphId: "g-t1", etag: "W/\"1\"", planId: "plan1", projectId: "p1" } }]],
    ["a task marked deleted is deleted", state({ tasks: [linked("t1")] }), state({ tasks: [linked("t1", { deleted: true })] }), [{ kind: "task.delete", ref: "t1", data: { graphId: "g-t1" } }]],
    ["a task removed before it was created cancels its create", state({ tasks: [task("t1")] }), state({}), [{ cancel: "task.create:t1" }]],
    ["a copy of a task is created anew", state({ tasks: [linked("t1")] }), state({ tasks: [linked("t1"), linked("t2", {}, "g-t1")] }), [{ kind: "task.create", ref: "t2" }]],
    ["a renamed status is a bucket patch", state({ buckets: [{ id: "b1", name: "Offen", order: 0, graph: { id: "gb" } }] }), state({ buckets: [{ id: "b1", name: "Neu", order: 0, graph: { id: "gb" } }] }), [{ kind: "bucket.patch", ref: "b1", fields: { name: "Neu" }, base: { name: "Offen" } }]],
    ["a comment rewrites the project's document", state({ doraduza: [project("p1", { graph: { id: "f1" } })], tasks: [linked("t1")] }), state({ doraduza: [project("p1", { graph: { id: "f1" } })], tasks: [linked("t1", { comments: [{ id: "k1" }] })] }), [{ kind: "project.doc", ref: "p1" }]],
    ["a new status is a bucket and a rewritten document", state({ doraduza: [project("p1", { graph: { id: "f1" } })] }), state({ doraduza: [project("p1", { graph: { id: "f1" } })], buckets: [{ id: "b2", projectId: "p1", name: "Neu", order: 1 }] }), [{ kind: "bucket.create", ref: "b2" }, { kind: "project.doc", ref: "p1" }]],
    ["a project on a network drive keeps its document here", state({}), { ...state({ doraduza: [project("p1")] }), fileRoots: [{ id: "r1", kind: "project", projectId: "p1", storage: { kind: "network", path: "", url: "\\\\srv\\p" } }] } as AppState, [{ kind: "project.folder", ref: "p1" }]],
    ["a new project with tasks gets folder, plan and document", state({}), state({ doraduza: [project("p1")], tasks: [task("t1")] }), [{ kind: "project.folder", ref: "p1" }, { kind: "project.plan", ref: "p1" }, { kind: "project.doc", ref: "p1" }, { kind: "task.create", ref: "t1" }]],
    ["a new task in a project with neither plan nor list asks for one", state({ doraduza: [project("p1", { graph: { id: "f1", extra: { folderId: "f1" } } })] }), state({ doraduza: [project("p1", { graph: { id: "f1", extra: { folderId: "f1" } } })], tasks: [task("t1")] }), [{ kind: "task.create", ref: "t1" }, { kind: "project.plan", ref: "p1" }, { kind: "project.doc", ref: "p1" }]],
    ["a folder of ours renamed here is renamed there; one removed is deleted", { ...state({}), mailFolders: [{ id: "c1", mailboxId: "mb1", parentId: null, name: "A", kind: "custom", graph: { id: "g1" } }, { id: "c2", mailboxId: "mb1", parentId: null, name: "B", kind: "custom", graph: { id: "g2" } }] } as AppState, { ...state({}), mailFolders: [{ id: "c1", mailboxId: "mb1", parentId: null, name: "A2", kind: "custom", graph: { id: "g1" } }] } as AppState, [{ kind: "mailFolder.patch", ref: "c1", fields: { name: "A2" }, base: { name: "A" } }, { kind: "mailFolder.delete", ref: "c2", data: { graphId: "g2", mailboxId: "mb1" } }]],
    ["a new project without tasks gets no plan", state({}), state({ doraduza: [project("p1")] }), [{ kind: "project.folder", ref: "p1" }, { kind: "project.doc", ref: "p1" }]],
    ["a renamed project is renamed; a document field rewrites the document", state({ doraduza: [project("p1", { graph: { id: "f1" } })] }), state({ doraduza: [project("p1", { name: "Hof", memberIds: ["u2"], graph: { id: "f1" } })] }), [{ kind: "project.rename", ref: "p1", fields: { name: "Hof" }, base: { name: "Haus" } }, { kind: "project.doc", ref: "p1" }]],
    ["a new draft goes to Outlook", state({}), state({ mails: [draft("m1")] }), [{ kind: "mail.draft", ref: "m1" }]],
    ["a draft edited is written again", state({ mails: [draft("m1", { graph: { id: "gm" } })] }), state({ mails: [draft("m1", { subject: "Neu", graph: { id: "gm" } })] }), [{ kind: "mail.draft", ref: "m1" }]],
    ["a sent draft is sent, not moved", state({ mails: [draft("m1", { graph: { id: "gm" } })] }), state({ mails: [sent("m1", { graph: { id: "gm" } })] }), [{ kind: "mail.send", ref: "m1" }]],
    ["drafted and sent in one go makes the draft first", state({}), state({ mails: [sent("m1")] }), [{ kind: "mail.draft", ref: "m1", data: { sending: true } }, { kind: "mail.send", ref: "m1" }]],
    ["a send undone is a draft again and cancels the send", state({ mails: [sent("m1", { graph: { id: "gm" } })] }), state({ mails: [draft("m1", { graph: { id: "gm" } })] }), [{ kind: "mail.draft", ref: "m1" }, { cancel: "mail.send:m1" }]],
    ["marks are one patch with their base", state({ mails: [mail("m1", { graph: { id: "gm" } })] }), state({ mails: [mail("m1", { read: true, categories: ["Rot"], graph: { id: "gm" } })] }), [{ kind: "mail.patch", ref: "m1", fields: { read: true, categories: ["Rot"] }, base: { read: false, categories: null } }]],
    ["a moved mail is moved", state({ mails: [mail("m1", { graph: { id: "gm" } })] }), state({ mails: [mail("m1", { folderId: "archive", graph: { id: "gm" } })] }), [{ kind: "mail.move", ref: "m1" }]],
    ["a pulled mail is not written back", state({}), state({ mails: [mail("m1", { graph: { id: "gm" } })] }), []],
    ["a removed mail is deleted in its mailbox", state({ mails: [mail("m1", { graph: { id: "gm" } })] }), state({}), [{ kind: "mail.delete", ref: "m1", data: { graphId: "gm", mailboxId: "mb1" } }]],
    ["a discarded draft never made cancels its creation", state({ mails: [draft("m1")] }), state({}), [{ cancel: "mail.draft:m1" }]],
  ])("%s", (_n, before, after, want) => {
    const ops = deriveOperations(before, after);
    expect(ops).toMatchObject(want);
    expect(ops).toHaveLength(want.length);
  });

  it("names only the copies, not the original that keeps its id", () => {
    const before = state({ tasks: [linked("t1")] });
    expect(copiesOf(before, state({ tasks: [linked("t1"), linked("t2", {}, "g-t1"), linked("t4")] }), "tasks")).toEqual(["t2"]);
    // the original replaced under a new id is still a copy: its remote record belongs to the old one
    expect(copiesOf(before, state({ tasks: [linked("t3", {}, "g-t1")] }), "tasks")).toEqual(["t3"]);
  });
});

it("on sign-in, every record without a remote counterpart is queued for creation, a pending send aside", () => {
  const s = state({ doraduza: [project("p1"), project("p2", { graph: { id: "doc", extra: { planId: "x" } } })], tasks: [task("t1"), linked("t2")], mails: [draft("m1"), sent("m2"), mail("m3", { graph: { id: "g3" } })] });
  s.chat.push({ id: "msg1", channelId: "c1", text: "Hallo" }, { id: "msg2", channelId: "c1", text: "x", graph: { id: "gm" } });
  s.pages.push({ id: "pg1", sectionId: "s1" });
  expect(creationsOf(s).map((o) => ("kind" in o ? `${o.kind}:${o.ref}` : ""))).toEqual(["project.folder:p1", "project.plan:p1", "project.doc:p1", "task.create:t1", "message.post:msg1", "mail.draft:m1", "mail.draft:m2", "page.create:pg1"]);
});

describe("documents", () => {
  const base = (): AppState => ({ ...emptyState(), me: "u-me", setup: { numberScheme: "A" }, personalSetup: { "u-me": { theme: "dark" }, "u-x": { theme: "dark" } } });
  const kinds = (before: AppState, after: AppState) => deriveOperations(before, after).map((o) => ("kind" in o ? `${o.kind}:${o.ref}` : ""));
  it.each<[string, (s: AppState) => AppState, string[]]>([
    ["my setting rewrites the personal document", (s) => ({ ...s, personalSetup: { ...(s.personalSetup as Record<string, Rec>), "u-me": { theme: "light" } } }), ["doc.personal:personal"]],
    ["someone else's setting does not", (s) => ({ ...s, personalSetup: { ...(s.personalSetup as Record<string, Rec>), "u-x": { theme: "light" } } }), []],
    ["my activity rewrites the time document", (s) => ({ ...s, activities: [{ id: "a1", userId: "u-me", start: "x" }] }), ["doc.time:time"]],
    ["a changed setup rewrites the setup document", (s) => ({ ...s, setup: { numberScheme: "B" } }), ["doc.setup:setup"]],
    ["a changed template rewrites it too", (s) => ({ ...s, templates: [{ id: "tpl" }] }), ["doc.setup:setup"]],
    ["joining another setup writes none", (s) => ({ ...s, setup: { numberScheme: "A", doraduzaStorage: { driveId: "d" } }, graph: { joinedSetup: "team:g" } }), []],
    ["without a setup nothing is written", (s) => ({ ...s, setup: undefined, templates: [{ id: "tpl" }] }), []],
    [
      "a changed card of a project contact rewrites its team document",
      (s) => ({ ...s, contacts: [{ ...s.contacts[0], name: "Neu" }] }),
      ["project.team:p1"],
    ],
  ])("%s", (_n, change, want) => {
    const s = base();
    s.contacts.push({ id: "c1", name: "Alt", ownerId: "u-me", status: "confirmed", projectIds: ["p1"] });
    s.doraduza.push(project("p1", { graph: { id: "doc", extra: { folderId: "f1" } } }));
    expect(kinds(s, change(s)).filter((k) => k.startsWith("doc.") || k.startsWith("project.team"))).toEqual(want);
  });
});

it("new mail folders of our own kinds are made in Outlook; Outlook's own ones never", () => {
  const s: AppState = { ...emptyState(), me: "u-me" };
  const after: AppState = { ...s, mailFolders: [{ id: "mb:p:p1", mailboxId: "mb", kind: "project", name: "Haus" }, { id: "mb:inbox", mailboxId: "mb", kind: "inbox", name: "Posteingang" }, { id: "mb:x", mailboxId: "mb", kind: "custom", name: "x", graph: { id: "g" } }] };
  expect(deriveOperations(s, after).map((o) => ("kind" in o ? `${o.kind}:${o.ref}` : o.cancel))).toEqual(["mailFolder.create:mb:p:p1"]);
  // removed before they were made: their creations are cancelled
  expect(deriveOperations(after, s).map((o) => ("cancel" in o ? o.cancel : ""))).toEqual(["mailFolder.create:mb:p:p1", "mailFolder.create:mb:inbox", ""]);
  // one that Outlook has is deleted there
  expect(deriveOperations(after, s).filter((o) => "kind" in o)).toEqual([{ kind: "mailFolder.delete", ref: "mb:x", data: { graphId: "g", mailboxId: "mb" } }]);
});
