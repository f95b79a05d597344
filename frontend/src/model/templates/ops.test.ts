import { describe, expect, it } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import { deleteTemplateOp, duplicateTemplateOp, setTemplateActiveOp, templateCounts, useAsTemplatesFolderOp } from "./ops";
import { wordTemplates } from "./word";

useFixedDate(new Date(2026, 11, 17, 9, 30));

const tpl = { id: "tpl-1", name: "Vermessung", version: 4, createdAt: "2025-01-01", createdBy: "u2", sourceProjectId: "p9", folders: [{ name: "A", children: [{ name: "B", children: [] }] }], tasks: [{ title: "x" }], variables: [], mailDrafts: [{ to: "", subject: "", body: "" }] };

describe("templates list", () => {
  it("refuses members and names who may change templates", () => {
    const w = workspace({ templates: [tpl] });
    expect(w.run(duplicateTemplateOp, { id: "tpl-1" })).toMatchObject({ ok: false, reason: "Vorlagen ändern dürfen: –" });
  });
  it("duplicates as version 1 with new creation data, deactivates, deletes; counts folders deeply", () => {
    const w = workspace({ templates: [tpl], people: [{ id: "u1", name: "Anna", msRoles: ["team-owner"] }], doraduza: [{ id: "p1", name: "H", templateId: "tpl-1" }] });
    const id = w.run(duplicateTemplateOp, { id: "tpl-1" }).id!;
    expect(w.get().templates[1]).toMatchObject({ id, name: "Vermessung (Kopie)", version: 1, createdBy: "u1", createdAt: new Date(2026, 11, 17, 9, 30).toISOString() });
    expect("sourceProjectId" in w.get().templates[1]).toBe(false);
    expect(templateCounts(w.get(), w.get().templates[0])).toEqual({ folders: 2, tasks: 1, properties: 0, drafts: 1, projects: 1 });
    w.run(setTemplateActiveOp, { id: "tpl-1", active: false });
    expect(w.get().templates[0].active).toBe(false);
    w.run(deleteTemplateOp, { id: "tpl-1" });
    expect(w.get().templates.map((x) => x.id)).toEqual([id]);
  });
});

describe("a company folder as the templates folder", () => {
  const files = [
    { id: "fa", rootId: "company", parentId: null, name: "Büro", kind: "folder" },
    { id: "fb", rootId: "company", parentId: "fa", name: "Vorlagen", kind: "folder" },
    { id: "fd", rootId: "company", parentId: "fb", name: "Brief.docx", kind: "file" },
    { id: "fp", rootId: "root:p1", parentId: null, name: "Eingang", kind: "folder" },
  ];
  const roots = [{ id: "company", kind: "company" }, { id: "root:p1", kind: "project", projectId: "p1" }];
  const owner = [{ id: "u1", name: "Anna", msRoles: ["team-owner"] }];
  it("stores the folder's path, whose Word files the templates then offer; undo takes it back", () => {
    const w = workspace({ people: owner, fileRoots: roots, files });
    expect(w.run(useAsTemplatesFolderOp, { rootId: "company", folderId: "fb" }).ok).toBe(true);
    expect((w.get().setup as { docTemplatesFolder?: string }).docTemplatesFolder).toBe("Büro/Vorlagen");
    expect(wordTemplates(w.get(), undefined).map((x) => x.node.id)).toEqual(["fd"]);
    w.store.undo();
    expect((w.get().setup as { docTemplatesFolder?: string } | undefined)?.docTemplatesFolder).toBeUndefined();
  });
  it.each([
    ["a project's folder", { rootId: "root:p1", folderId: "fp" }, owner, "Nur ein Ordner der Firmenablage kann Vorlagenordner sein."],
    ["a file", { rootId: "company", folderId: "fd" }, owner, "Nur ein Ordner der Firmenablage kann Vorlagenordner sein."],
    ["someone without the right", { rootId: "company", folderId: "fb" }, [{ id: "u1", name: "Anna" }], "Vorlagen ändern dürfen: –"],
  ])("refuses %s", (_w, input, people, reason) => {
    const w = workspace({ people, fileRoots: roots, files });
    expect(w.run(useAsTemplatesFolderOp, input)).toMatchObject({ ok: false, reason });
  });
});
