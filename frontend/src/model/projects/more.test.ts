import { describe, expect, it } from "vitest";

import { runOp } from "../../state/op";
import { emptyState, type AppState } from "../../state/store";
import { useFixedDate, workspace } from "../../test/workspace";
import { createTaskOp, moveTaskOp } from "../tasks/ops";
import { projectStatuses } from "../tasks/records";
import {
  alignNamesOp,
  alignRows,
  createdRoute,
  createProjectOp,
  linksFor,
  mayCreateProjects,
  mayEditTemplates,
  numberHint,
  offerAlign,
  projectDeadline,
  projectGroup,
  projectGroupLabel,
  releaseProjectOp,
  releaseSummary,
  renameProjectOp,
  setCompanySettingOp,
  setPersonalSettingOp,
  suggestTemplate,
} from "./ops";
import { iconColorOf, PALETTE, projectRootId, storageText, storageUrl, type Project } from "./records";

useFixedDate(new Date(2026, 11, 17, 9, 0));

describe("status group", () => {
  function setup() {
    const w = workspace({ activities: [] });
    const p = w.run(createProjectOp, { name: "Halle" }).id!;
    const st = (name: string) => projectStatuses(w.get(), p).find((s) => s.name === name)!.id;
    const add = (bucket: string, more = {}) => w.run(createTaskOp, { projectId: p, title: "x", bucketId: st(bucket), ...more }).id!;
    const group = () => projectGroup(w.get(), w.get().doraduza[0] as Project, "2026-12-17");
    return { w, p, st, add, group };
  }
  it("no tasks: active; all done: done; a running timer keeps it active", () => {
    const s = setup();
    expect(s.group()).toBe("active");
    s.add("Abgeschlossen");
    expect(s.group()).toBe("done");
    s.w.store.startReal({ ...s.w.get(), activities: [{ id: "a", projectId: s.p, start: "x" }] });
    expect(s.group()).toBe("active");
  });
  it.each([
    ["waiting until a later date", "2026-12-20", "waiting"],
    ["whose wait is over", "2026-12-17", "active"],
    ["without date", undefined, "waiting"],
  ])("only a waiting task %s", (_n, due, group) => {
    const s = setup();
    s.add("Wartet extern", due ? { due } : {});
    s.add("Abgeschlossen");
    expect(s.group()).toBe(group);
  });
  it("an open task makes it active; archived wins; the company names the groups", () => {
    const s = setup();
    s.add("Wartet extern");
    s.add("Backlog");
    expect(s.group()).toBe("active");
    const st: AppState = { ...s.w.get(), setup: { kindLabels: { done: "Fertig" } } };
    expect([projectGroupLabel(st, "done"), projectGroupLabel(st, "waiting"), projectGroupLabel(st, "archived")]).toEqual(["Fertig", "Wartet", "Archiv"]);
    expect(projectGroup(st, { ...(st.doraduza[0] as Project), archived: true })).toBe("archived");
  });
});

describe("aligning names", () => {
  it("after a rename, the Outlook folder of another mailbox is offered, grouped in one row", () => {
    const w = workspace({
      mailboxes: [
        { id: "mb1", kind: "personal", ownerId: "u1" },
        { id: "mb2", kind: "personal", ownerId: "u2" },
      ],
    });
    const p = w.run(createProjectOp, { name: "Alt", ownerId: "u1", memberIds: ["u2"], links: { outlook: "team" } }).id!;
    // someone renamed both Outlook folders by hand: they no longer carry the old name
    w.store.startReal({ ...w.get(), mailFolders: w.get().mailFolders.map((f) => ({ ...f, name: "Eigen" })) });
    w.run(renameProjectOp, { id: p, name: "Neu" });
    expect(offerAlign(w.get(), p)).toEqual({
      text: "2 Outlook-Ordner heißen noch wie vorher",
      action: "Bestehende angleichen",
      folderIds: [`mb1:p:${p}`, `mb2:p:${p}`],
    });
    const rows = alignRows(w.get());
    expect(rows.map((r) => [r.target, r.oldName, r.newName, r.renamable, r.mailboxes])).toEqual([
      ["outlook", "Eigen", "Neu", true, "2 Postfächer"],
      ["channel", "Alt", "Neu", false, undefined],
      ["notebook", "Alt", "Neu", false, undefined],
    ]);
    expect(w.run(alignNamesOp, { folderIds: rows[0].ids })).toMatchObject({ ok: true, count: 2 });
    expect(offerAlign(w.get(), p)).toBeNull();
    expect(w.run(alignNamesOp, { folderIds: rows[0].ids }).reason).toBe("Nichts umbenannt");
  });
});

describe("links, permissions and the rest", () => {
  it.each([
    [{}, {}, { outlook: "owner", sharedMailbox: true, channel: true, notes: "notebook" }],
    [{ links: { outlook: "none" }, modules: { chat: false } }, {}, { outlook: "none", channel: false }],
    [{ modules: { notes: false } }, { notes: "section" }, { notes: "none" }],
    [{}, { notes: "section" }, { notes: "notebook" }],
    [{ teamNotebookId: "nb" }, { notes: "section" }, { notes: "section" }],
  ])("company %j, template %j → %j", (setup, tplLinks, want) => {
    const s = { ...emptyState(), setup };
    expect(linksFor(s, { id: "t", links: tplLinks })).toMatchObject(want);
  });

  it.each([
    [{}, { msRoles: ["team-member"] }, true, false],
    [{}, {}, true, false],
    [{}, { msRoles: ["exchange-admin"] }, false, false],
    [{}, { msRoles: ["global-admin"] }, true, true],
    [{ createDoraduza: "owners" }, { msRoles: ["team-member"] }, false, false],
    [{ createDoraduza: "owners" }, { msRoles: ["team-owner"] }, true, true],
    [{ createDoraduza: "listed", createDoraduzaIds: ["u1"] }, {}, true, false],
    [{ createDoraduza: "listed", steward: "u1" }, {}, true, true],
  ])("setup %j, person %j: create %s, edit templates %s", (setup, me, create, edit) => {
    const s = { ...emptyState(), me: "u1", setup, people: [{ id: "u1", name: "A", ...me }] };
    expect([mayCreateProjects(s), mayEditTemplates(s)]).toEqual([create, edit]);
  });

  it("creation is refused while I may not create projects", () => {
    const w = workspace({ setup: { createDoraduza: "owners" } });
    const before = w.get();
    expect(w.run(createProjectOp, { name: "X" })).toEqual({ ok: false, reason: "Projekte anlegen ist in den Unternehmenseinstellungen eingeschränkt" });
    expect(w.get()).toBe(before);
  });

  it("suggests the template that shares most folder names, then fits best", () => {
    const s = {
      ...emptyState(),
      templates: [
        { id: "a", folders: [{ name: "Pläne" }, { name: "Fotos" }, { name: "Rechnungen" }, { name: "X" }] },
        { id: "b", folders: [{ name: "pläne" }, { name: "fotos" }] },
        { id: "c", active: false, folders: [{ name: "Pläne" }, { name: "Fotos" }, { name: "Eingang" }] },
      ],
    };
    expect(suggestTemplate(s, [{ name: "Pläne", children: [{ name: "Fotos" }] }, { name: "Eingang" }])?.id).toBe("b");
    expect(suggestTemplate(s, [{ name: "Nichts" }])).toBeNull();
  });

  it("takes the deadline from the chosen date property when it is a real date", () => {
    const p = { variables: [{ key: "a", type: "date", value: "2026-02-30" }, { key: "b", type: "date", value: "2027-01-15" }] } as unknown as Project;
    expect(projectDeadline({ ...emptyState(), setup: { deadlineVariable: "b" } }, p)).toBe("2027-01-15");
    expect(projectDeadline(emptyState(), p)).toBeNull();
  });

  it("shows a storage location and its address", () => {
    const l = { kind: "sharepoint" as const, site: "Projekte", library: "Dokumente", path: "2026/Halle Nord", url: "https://t.example/sites/Projekte/Dokumente" };
    expect(storageText(l)).toBe("SharePoint – Projekte › Dokumente › 2026 › Halle Nord");
    expect(storageUrl(l)).toBe("https://t.example/sites/Projekte/Dokumente/2026/Halle%20Nord");
    expect(storageText({ kind: "network", site: "", library: "", path: "", url: "\\\\srv\\p" })).toBe("Netzlaufwerk");
  });

  it("a colour without choice comes from the id, always the same", () => {
    const c = iconColorOf({ id: "p-abc" });
    expect(PALETTE).toContain(c);
    expect(iconColorOf({ id: "p-abc" })).toBe(c);
  });
});

describe("creating from a candidate folder and with mail drafts", () => {
  it("copies the candidate's tree and files, adds template folders, drops the candidate", () => {
    const w = workspace({
      folderCandidates: [
        {
          id: "c1",
          name: "26-020 Halle",
          storage: { kind: "sharepoint", site: "P", library: "D", path: "26-020 Halle", url: "https://x/sites/P/D" },
          folders: [{ name: "Pläne", children: [{ name: "Alt" }] }],
          files: [{ path: "Pläne/Alt", name: "a.pdf", size: 3 }, { path: "../..", name: "x.txt" }],
        },
      ],
      templates: [{ id: "t", name: "T", folders: [{ name: "pläne" }, { name: "Fotos" }] }],
    });
    const before = w.get();
    const r = w.run(createProjectOp, { name: "Halle", candidateId: "c1", templateId: "t", placeholderFiles: true });
    const s = w.get();
    const root = projectRootId(r.id!);
    expect(s.fileRoots[0].storage.path).toBe("26-020 Halle");
    expect(s.files.filter((f) => f.rootId === root).map((f) => `${f.kind}:${f.name}`)).toEqual(["folder:Pläne", "folder:Alt", "file:a.pdf", "folder:Fotos"]);
    expect(s.folderCandidates).toEqual([]);
    expect(r.skippedFolders).toEqual([".."]);
    // outside sample data the files stay where they are: no nodes that would be written again
    w.store.startReal(before);
    w.run(createProjectOp, { name: "Halle", candidateId: "c1", templateId: "t" });
    expect(w.get().files.filter((f) => f.kind === "file")).toEqual([]);
  });

  it("copies the template's automation overrides, not its own automations", () => {
    const own = [{ id: "auto-t", code: "", manifest: { name: "x" }, enabled: true }];
    const w = workspace({ templates: [{ id: "t", name: "T", automations: own, automationOverrides: { "auto-c": { enabled: false } } }] });
    const r = w.run(createProjectOp, { name: "Halle", templateId: "t", ownerId: "u1" });
    const p = w.get().doraduza.find((x) => x.id === r.id)!;
    expect(p.automationOverrides).toEqual({ "auto-c": { enabled: false } });
    expect(p.automations).toBeUndefined();
  });

  it("puts the template's drafts in the lead's drafts, filled and kept for refilling", () => {
    const w = workspace({
      mailboxes: [{ id: "mb1", kind: "personal", ownerId: "u1" }],
      mailFolders: [{ id: "mb1:drafts", mailboxId: "mb1", kind: "drafts" }],
      templates: [{ id: "t", name: "T", mailDrafts: [{ to: "a@b.example", subject: "Start f{project.name}", body: "Hallo f{roles.lead.name}" }] }],
    });
    const r = w.run(createProjectOp, { name: "Halle", templateId: "t", ownerId: "u1", links: { outlook: "none" } });
    const m = w.get().mails[0];
    expect(m).toMatchObject({ mailboxId: "mb1", folderId: "mb1:drafts", subject: "Start Halle", body: "Hallo Anna Berg", templateSource: { subject: "Start f{project.name}", filled: { values: { "project.name": "Halle" } } } });
    // a draft like the composer's: Outlook takes it, the list and the reading pane read every field
    expect(m).toMatchObject({ isDraft: true, direction: "out", to: [{ email: "a@b.example" }], attachments: [], read: true });
    expect(Number.isNaN(Date.parse(m.date))).toBe(false);
    expect(m).not.toHaveProperty("draft");
    expect(w.get().conversations[m.conversationId]).toBe(r.id);
  });

  it("a template task keeps its status when a start status is put before the template's", () => {
    const w = workspace({ templates: [{ id: "t", name: "T", buckets: [{ name: "Fertig", kind: "done" }], tasks: [{ title: "x", bucket: 0 }] }] });
    const r = w.run(createProjectOp, { name: "A", templateId: "t" });
    const st = projectStatuses(w.get(), r.id!);
    expect(st.map((s) => s.kind)).toEqual(["open", "done"]);
    expect(w.get().tasks[0].bucketId).toBe(st[1].id);
  });

  it("from a conversation: the party becomes a project contact, new ones confirmed from mail", () => {
    const w = workspace({ contacts: [{ id: "c-1", name: "Clara", emails: ["Clara@Kunde.example"], projectIds: ["p-0"] }] });
    const r = w.run(createProjectOp, { name: "A", fromConversation: "conv-1", fromParty: { name: "Clara", email: "clara@kunde.example" } });
    expect(w.get().contacts[0].projectIds).toEqual(["p-0", r.id]);
    expect(w.get().conversations["conv-1"]).toBe(r.id);
    const r2 = w.run(createProjectOp, { name: "B", fromConversation: "conv-2", fromParty: { name: " Neu ", email: "neu@x.example" } });
    expect(w.get().contacts[1]).toMatchObject({ name: "Neu", emails: ["neu@x.example"], status: "confirmed", source: "mail", projectIds: [r2.id] });
    expect(createdRoute(r2.id!, "conv-2")).toEqual({ projectId: r2.id, scope: "company", tab: "mail" });
  });

  it("without Microsoft 365 the project folder lies in a folder Projekte beside my personal files", () => {
    const w = workspace({ fileRoots: [{ id: "root:personal:u1", kind: "personal", ownerId: "u1", label: "Anna", localPaths: { dev: "/home/anna/OneDrive/" } }] });
    const local = { ...w.store, getMode: () => "local" };
    const r = runOp(createProjectOp, { name: "Halle: Nord" }, local);
    const root = w.get().fileRoots.find((x) => x.id === projectRootId(r.id!))!;
    expect(root.storage).toMatchObject({ kind: "network", url: "/home/anna/OneDrive/Projekte", path: "Halle Nord" });
    // a folder on this computer is renamed with the project
    expect(runOp(renameProjectOp, { id: r.id!, name: "Neubau Nord" }, local).ok).toBe(true);
    expect(w.get().fileRoots.find((x) => x.id === projectRootId(r.id!))!.storage).toMatchObject({ url: "/home/anna/OneDrive/Projekte", path: "Neubau Nord" });
    // signed in, the company's library stays the place
    const r2 = w.run(createProjectOp, { name: "Süd" });
    expect(w.get().fileRoots.find((x) => x.id === projectRootId(r2.id!))!.storage).toMatchObject({ kind: "sharepoint", path: "Süd" });
  });

  it("the number hint warns while the main storage has not been read", () => {
    const s = { ...emptyState(), setup: { numberScheme: "{JJ}-{NNN}" } };
    expect(numberHint(s, undefined, true)).toBe("nächste freie: 26-001");
    expect(numberHint(s, undefined, false)).toBe(
      "Vorschlag 26-001 – die Hauptablage ist noch nicht gelesen, die Nummer kann schon vergeben sein. Bitte prüfen.",
    );
    expect(numberHint(emptyState(), undefined, true)).toBeNull();
  });

  it("releasing keeps the folder and says what stays in Microsoft 365", () => {
    const w = workspace({ events: [{ id: "e1", projectId: "x" }], mails: [{ id: "m1", conversationId: "cv" }], chat: [] });
    const id = w.run(createProjectOp, { name: "A", fromConversation: "cv" }).id!;
    w.store.startReal({ ...w.get(), events: [{ id: "e1", projectId: id }], chat: [{ id: "c1", channelId: w.get().channels[0].id }] });
    w.run(createTaskOp, { projectId: id, title: "t" });
    expect(releaseSummary(w.get(), id)).toEqual({ tasks: 1, mails: 1, events: 1, messages: 1 });
    const files = w.get().files;
    w.run(releaseProjectOp, { id });
    expect([w.get().doraduza, w.get().tasks, w.get().buckets]).toEqual([[], [], []]);
    expect(w.get().files).toBe(files);
    expect(w.get().fileRoots).toHaveLength(1);
  });

  it("moving a task keeps the project's last activity current", () => {
    const w = workspace();
    const p = w.run(createProjectOp, { name: "H" }).id!;
    const t = w.run(createTaskOp, { projectId: p, title: "x" }).id!;
    w.store.startReal({ ...w.get(), doraduza: w.get().doraduza.map((x) => ({ ...x, lastActivity: "old" })) });
    w.run(moveTaskOp, { id: t, bucketId: projectStatuses(w.get(), p)[2].id });
    expect(w.get().doraduza[0].lastActivity).toBe(new Date().toISOString());
  });
});

describe("work settings", () => {
  it("a company field and my personal entry change once each, undoably; undefined goes back to the default", () => {
    const w = workspace({ setup: { id: "setup", shareProjectMails: true }, personalSetup: { u2: { id: "u2", areaCount: "all" } } });
    const before = w.get();
    expect(w.run(setCompanySettingOp, { field: "shareProjectMails", value: false, name: "x" })).toMatchObject({ ok: true });
    expect(w.run(setCompanySettingOp, { field: "shareProjectMails", value: false, name: "x" }).ok).toBe(false);
    expect(w.run(setPersonalSettingOp, { field: "areaCount", value: "none", name: "x" }).ok).toBe(true);
    expect(Object.values(w.get().personalSetup as Record<string, any>).map((e) => [e.id, e.areaCount])).toEqual([["u2", "all"], ["u1", "none"]]);
    w.run(setCompanySettingOp, { field: "shareProjectMails", value: undefined, name: "x" });
    expect("shareProjectMails" in (w.get().setup as object)).toBe(false);
    w.store.undo();
    w.store.undo();
    w.store.undo();
    expect(w.get()).toEqual(before);
  });
});
