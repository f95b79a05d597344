import { describe, expect, it } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import { createProjectOp } from "../projects/ops";
import { addTemplateRoleOp, addTemplateTaskOp, ownNotesPage, removeTemplateRoleOp, removeTemplateStatusOp, roleKey, templateFolderOp, updateTemplateOp } from "./editor";
import { saveAsTemplateOp } from "./save";

useFixedDate(new Date(2026, 11, 17, 9, 30));

const owner = { id: "u1", name: "Anna Berg", email: "anna@berg.example", msRoles: ["team-owner"] };
const contact = { id: "c1", name: "Kurt Kunde", emails: ["kurt@kunde.example"], phones: [], status: "confirmed", projectIds: ["p1"] };
const project = {
  id: "p1",
  number: "26-014",
  name: "Halle Nord",
  icon: "folder",
  iconColor: "green",
  ownerId: "u1",
  memberIds: ["u1"],
  archived: false,
  links: { outlook: "none", sharedMailbox: false, channel: false, notes: "none" },
  outlookFolderIds: [],
  variables: [
    { key: "ort", label: "Ort", type: "text", value: "Pfaffenhofen" },
    { key: "kurz", label: "Kürzel", type: "text", value: "AB" },
  ],
  roles: [{ key: "bauherr", label: "Bauherr", contactIds: ["c1"], personIds: [], required: true }],
};
const buckets = [
  { id: "b1", projectId: "p1", name: "Offen", kind: "open", order: 0 },
  { id: "b2", projectId: "p1", name: "Zweite", kind: "open", order: 1 },
  { id: "b3", projectId: "p1", name: "Fertig", kind: "done", order: 2 },
];
const tasks = [
  { id: "t1", projectId: "p1", bucketId: "b2", title: "Plan Halle Nord 26-014", notes: "in Pfaffenhofen, AB", order: 0, assigneeIds: ["u1"], checklist: [{ id: "x", text: "f{projekt.nummer} prüfen", done: true }] },
  { id: "t2", projectId: "p1", bucketId: "b3", title: "Erledigt", order: 1, assigneeIds: [], externalIds: ["c1"] },
  { id: "t3", projectId: "p1", bucketId: "b1", title: "weg", order: 2, deleted: true },
];
const files = [
  { id: "f1", rootId: "root:p1", parentId: null, name: "Pläne", kind: "folder" },
  { id: "f2", rootId: "root:p1", parentId: "f1", name: "Alt", kind: "folder" },
  { id: "f3", rootId: "root:p1", parentId: null, name: "x.txt", kind: "file" },
  { id: "f4", rootId: "root:p1", parentId: null, name: "Papierkorb", kind: "folder", trashedAt: 1 },
];
const mails = [
  { id: "m1", conversationId: "k1", draft: true, to: "kurt@kunde.example; x@y.example", subject: "Halle Nord startet", body: "Hallo" },
  { id: "m2", conversationId: "k2", sentAt: "2026-01-01", to: "a@b.example", subject: "Gesendet", body: "" },
];
const setup = (extra = {}) =>
  workspace({ people: [owner], contacts: [contact], doraduza: [project], buckets, tasks, files, mails, conversations: { k1: "p1", k2: "p1" }, ...extra } as never);

describe("saving a project as a template", () => {
  it("turns values back into placeholders, keeps open statuses, derives assignee roles, takes drafts", () => {
    const w = setup();
    const r = w.run(saveAsTemplateOp, { projectId: "p1", name: "  Vermessung " });
    expect(r).toMatchObject({ ok: true, replaced: false, version: 1 });
    const t = w.get().templates[0];
    expect(t).toMatchObject({ name: "Vermessung", version: 1, sourceProjectId: "p1", createdBy: "u1", active: true, folders: [{ name: "Pläne", children: [{ name: "Alt", children: [] }] }] });
    expect(t.buckets.map((b: { name: string }) => b.name)).toEqual(["Offen", "Zweite", "Fertig"]);
    expect(t.tasks).toEqual([
      { title: "Plan f{project.name} f{project.number}", bucket: 1, notes: "in f{variables.ort}, AB", assigneeRole: "lead", checklist: ["f{project.number} prüfen"] },
      { title: "Erledigt", bucket: 0, notes: "", assigneeRole: "bauherr", checklist: [] },
    ]);
    expect(t.variables).toEqual([
      { key: "ort", label: "Ort", type: "text", value: "" },
      { key: "kurz", label: "Kürzel", type: "text", value: "" },
    ]);
    expect(t.roles).toEqual([{ key: "bauherr", label: "Bauherr", required: true }]);
    expect(t.mailDrafts).toEqual([{ to: "f{roles.bauherr.email}, x@y.example", subject: "f{project.name} startet", body: "Hallo" }]);
  });

  it("saving again under the same name (any case) raises the version in place; parts left out stay out", () => {
    const w = setup({ templates: [{ id: "tpl-1", name: "vermessung", version: 1, createdBy: "u2", createdAt: "2025-01-01", folders: [{ name: "Alt" }], active: false }] });
    const r = w.run(saveAsTemplateOp, { projectId: "p1", name: "Vermessung", parts: { folders: false, tasks: false, drafts: false } });
    expect(r).toMatchObject({ ok: true, id: "tpl-1", replaced: true, version: 2 });
    expect(w.get().templates).toHaveLength(1);
    expect(w.get().templates[0]).toMatchObject({ version: 2, createdBy: "u2", active: false, folders: [{ name: "Alt" }], tasks: [], mailDrafts: [] });
  });

  it.each([
    ["a member", { people: [{ ...owner, msRoles: ["team-member"] }] }, { projectId: "p1", name: "X" }, /Vorlagen ändern dürfen/],
    ["an empty name", {}, { projectId: "p1", name: "  " }, /Name/],
    ["a vanished project", {}, { projectId: "p9", name: "X" }, /Projekt/],
  ])("refuses %s", (_, extra, input, reason) => {
    const w = setup(extra);
    expect(w.run(saveAsTemplateOp, input)).toMatchObject({ ok: false, reason: expect.stringMatching(reason) });
    expect(w.get().templates).toEqual([]);
  });

  it("a new project from the saved template gets its folders, tasks with filled placeholders and the role", () => {
    const w = setup();
    const id = w.run(saveAsTemplateOp, { projectId: "p1", name: "Vermessung" }).id!;
    const made = w.run(createProjectOp, { name: "Brücke Süd", number: "26-020", templateId: id, ownerId: "u1" } as never);
    expect(made.ok).toBe(true);
    const titles = w.get().tasks.filter((t) => t.projectId === made.id).map((t) => t.title);
    expect(titles).toEqual(["Plan Brücke Süd 26-020", "Erledigt"]);
    expect(w.get().files.filter((f) => f.rootId === `root:${made.id}` && f.kind === "folder").map((f) => f.name).sort()).toEqual(["Alt", "Pläne"]);
  });
});

describe("the template editor", () => {
  const tpl = {
    id: "tpl-1",
    name: "V",
    buckets: [
      { name: "Fertig", kind: "done" },
      { name: "Neu", kind: "open" },
      { name: "Läuft", kind: "active" },
    ],
    tasks: [
      { title: "a", bucket: 0, assigneeRole: "bauherr" },
      { title: "b", bucket: 2 },
    ],
    roles: [{ key: "bauherr", label: "Bauherr" }],
    variables: [{ key: "ort", label: "Ort" }],
    folders: [{ name: "A", children: [] }],
  };
  const ed = () => workspace({ people: [owner], templates: [structuredClone(tpl)] } as never);

  it("a removed status moves its tasks to the start status and later indexes follow", () => {
    const w = ed();
    w.run(removeTemplateStatusOp, { id: "tpl-1", index: 0 });
    expect(w.get().templates[0].tasks.map((t: { bucket: number }) => t.bucket)).toEqual([0, 1]);
    const w2 = ed();
    w2.run(removeTemplateStatusOp, { id: "tpl-1", index: 2, target: 0 });
    expect(w2.get().templates[0].tasks.map((t: { bucket: number }) => t.bucket)).toEqual([0, 0]);
  });

  it("roles get unique keys, never lead; removing one clears it from tasks", () => {
    expect([roleKey("Neue Rolle", []), roleKey("Neue Rolle", ["neue_rolle", "neue_rolle_2"]), roleKey("Lead", []), roleKey("Größe", [])]).toEqual(["neue_rolle", "neue_rolle_3", "lead_2", "groesse"]);
    const w = ed();
    expect(w.run(addTemplateRoleOp, { id: "tpl-1" }).key).toBe("neue_rolle");
    w.run(removeTemplateRoleOp, { id: "tpl-1", key: "bauherr" });
    expect(w.get().templates[0].roles.map((r: { key: string }) => r.key)).toEqual(["neue_rolle"]);
    expect("assigneeRole" in w.get().templates[0].tasks[0]).toBe(false);
  });

  it("folders: add, add below, rename trimmed, empty name refused, delete", () => {
    const w = ed();
    w.run(templateFolderOp, { id: "tpl-1", action: { kind: "add", path: [] } });
    w.run(templateFolderOp, { id: "tpl-1", action: { kind: "add", path: [0] } });
    w.run(templateFolderOp, { id: "tpl-1", action: { kind: "rename", path: [0, 0], name: "  Pläne " } });
    expect(w.run(templateFolderOp, { id: "tpl-1", action: { kind: "rename", path: [1], name: " " } }).ok).toBe(false);
    expect(w.run(templateFolderOp, { id: "tpl-1", action: { kind: "delete", path: [5] } }).ok).toBe(false);
    w.run(templateFolderOp, { id: "tpl-1", action: { kind: "delete", path: [1] } });
    expect(w.get().templates[0].folders).toEqual([{ name: "A", children: [{ name: "Pläne", children: [] }] }]);
  });

  it("a new task starts in the start status; a name is trimmed and never empty; the own page lists properties", () => {
    const w = ed();
    w.run(addTemplateTaskOp, { id: "tpl-1" });
    expect(w.get().templates[0].tasks[2]).toMatchObject({ title: "Neue Aufgabe", bucket: 1 });
    expect(w.run(updateTemplateOp, { id: "tpl-1", patch: { name: "" } }).ok).toBe(false);
    w.run(updateTemplateOp, { id: "tpl-1", patch: { name: " Neu ", docFolder: "Vorlagen" } });
    expect(w.get().templates[0]).toMatchObject({ name: "Neu", docFolder: "Vorlagen" });
    expect(ownNotesPage(w.get().templates[0])).toEqual({ title: "Projektstart", text: "# Eckdaten\n- Ort: f{variables.ort}\n\n# Notizen" });
  });
});
