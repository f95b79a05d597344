import { describe, expect, it } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import { deleteTemplateOp, duplicateTemplateOp, setTemplateActiveOp, templateCounts } from "./ops";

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
