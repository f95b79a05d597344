// Project template operations of the templates list (duplicate, activate or deactivate, delete),
// only for people allowed to edit templates, each one labelled change of the store.
import { translate } from "../../frame/texts/texte";
import { copyOf, defineOp, type OpResult } from "../../state/op";
import type { AppState, Rec } from "../../state/store";
import { mayEditTemplates } from "../projects/ops";
import { relPaths } from "../files/merge";
import type { FileNode } from "../files/records";
import "./texts";

export interface TemplateResult extends OpResult {
  id?: string;
}

// Who may change templates, for the refusal.
export const templateEditors = (d: AppState) => d.people.filter((p) => mayEditTemplates(d, p.id)).map((p) => String(p.name));
export const refused = (d: AppState): TemplateResult => ({ ok: false, reason: translate("tp.err.rights", { join: templateEditors(d).join(", ") || "–" }) });
const find = (d: AppState, id: string) => d.templates.find((t) => t.id === id);
const gone = (): TemplateResult => ({ ok: false, reason: translate("tp.err.notFound") });

// Counts a templates row shows.
export function templateCounts(s: AppState, t: Rec): { folders: number; tasks: number; properties: number; drafts: number; projects: number } {
  const folders = (list: Rec[] | undefined): number => (list ?? []).reduce((n, f) => n + 1 + folders(f.children), 0);
  return {
    folders: folders(t.folders),
    tasks: (t.tasks ?? []).length,
    properties: (t.variables ?? []).length,
    drafts: (t.mailDrafts ?? []).length,
    projects: s.doraduza.filter((p) => p.templateId === t.id).length,
  };
}

export const duplicateTemplateOp = defineOp<{ id: string }, TemplateResult>({
  name: "template.duplicate",
  label: () => translate("tp.label.duplicated"),
  perform(d, { id }, ctx) {
    if (!mayEditTemplates(d, ctx.me)) return refused(d);
    const t = find(d, id);
    if (!t) return gone();
    const copy: Rec = { ...copyOf(t), id: ctx.uid("tpl"), name: translate("tp.copyName", { name: t.name }), version: 1, createdAt: ctx.now.toISOString(), createdBy: ctx.me };
    delete copy.sourceProjectId;
    d.templates.push(copy);
    return { ok: true, id: copy.id };
  },
});

export const setTemplateActiveOp = defineOp<{ id: string; active: boolean }, TemplateResult>({
  name: "template.active",
  label: (i) => translate(i.active ? "tp.label.activated" : "tp.label.deactivated"),
  perform(d, { id, active }, ctx) {
    if (!mayEditTemplates(d, ctx.me)) return refused(d);
    const t = find(d, id);
    if (!t) return gone();
    t.active = active;
    return { ok: true, id };
  },
});

export const deleteTemplateOp = defineOp<{ id: string }, TemplateResult>({
  name: "template.delete",
  label: () => translate("tp.label.deleted"),
  perform(d, { id }, ctx) {
    if (!mayEditTemplates(d, ctx.me)) return refused(d);
    if (!find(d, id)) return gone();
    d.templates = d.templates.filter((t) => t.id !== id);
    return { ok: true, id };
  },
});

// A new template from a given body (a company preset brings them): a fresh id, version 1.
export const addTemplateOp = defineOp<{ template: Record<string, unknown> }, TemplateResult>({
  name: "template.add",
  label: () => translate("tp.label.added"),
  perform(d, { template }, ctx) {
    if (!mayEditTemplates(d, ctx.me)) return refused(d);
    const body: Record<string, unknown> = copyOf(template);
    for (const k of ["id", "version", "createdAt", "createdBy", "active"]) delete body[k];
    const t: Rec = { ...body, id: ctx.uid("tpl"), version: 1, createdAt: ctx.now.toISOString(), createdBy: ctx.me, active: true };
    d.templates.push(t);
    return { ok: true, id: t.id };
  },
});

// A folder of a company root becomes the company's Word templates folder (its path in the root).
export const useAsTemplatesFolderOp = defineOp<{ rootId: string; folderId: string }, OpResult>({
  name: "useAsTemplatesFolder",
  label: () => translate("tp.label.templatesFolder"),
  perform(d, { rootId, folderId }) {
    if (!mayEditTemplates(d)) return refused(d);
    const root = d.fileRoots.find((r) => r.id === rootId);
    const node = (d.files as FileNode[]).find((f) => f.id === folderId && f.rootId === rootId && f.kind === "folder" && !f.trashedAt);
    const path = node ? relPaths(d.files as FileNode[], rootId).get(node.id) : undefined;
    if (root?.kind !== "company" || !path) return { ok: false, reason: translate("tp.err.notCompanyFolder") };
    const setup = ((d.setup as Rec | undefined) ?? (d.setup = { id: "setup" })) as Rec;
    setup.docTemplatesFolder = path;
    return { ok: true };
  },
});
