// Changes of the template editor: fields, the folder tree, statuses, tasks and roles. Each is one
// labelled change, refused for people who may not edit templates.
import { translate } from "../../frame/texts/texte";
import { defineOp, type OpContext } from "../../state/op";
import type { AppState, Rec } from "../../state/store";
import { mayEditTemplates } from "../projects/ops";
import { canStart, type StatusDef } from "../tasks/records";
import { refused, type TemplateResult } from "./ops";
import "./texts";

type Guarded = (d: AppState, t: Rec, ctx: OpContext) => TemplateResult | void;
function guarded(d: AppState, id: string, ctx: OpContext, f: Guarded): TemplateResult {
  if (!mayEditTemplates(d, ctx.me)) return refused(d);
  const t = d.templates.find((x) => x.id === id);
  if (!t) return { ok: false, reason: translate("tp.err.notFound") };
  return f(d, t, ctx) ?? { ok: true, id };
}

const EDITABLE = ["name", "description", "icon", "iconColor", "links", "notesPage", "numberScheme", "docFolder", "automations", "mailDrafts", "variables", "buckets", "tasks", "attachmentRule", "budget"] as const;
export type TemplatePatch = Partial<Record<(typeof EDITABLE)[number], unknown>>;

// Fields of the editor; `undefined` removes a field (company default).
export const updateTemplateOp = defineOp<{ id: string; patch: TemplatePatch }, TemplateResult>({
  name: "template.update",
  label: () => translate("tp.label.changed"),
  perform: (d, { id, patch }, ctx) =>
    guarded(d, id, ctx, (_, t) => {
      if ("name" in patch && !String(patch.name ?? "").trim()) return { ok: false, reason: translate("tp.err.noName") };
      for (const k of EDITABLE) {
        if (!(k in patch)) continue;
        const v = k === "name" ? String(patch.name).trim() : patch[k];
        if (v === undefined) delete t[k];
        else t[k] = v;
      }
    }),
});

export interface FolderNode {
  name: string;
  children?: FolderNode[];
}

// The folder tree at a path of child indexes; [] is the top level.
const childrenAt = (tree: FolderNode[], path: number[]): FolderNode[] | null => {
  let list = tree;
  for (const i of path) {
    const n = list[i];
    if (!n) return null;
    list = n.children ??= [];
  }
  return list;
};

export type FolderAction = { kind: "add"; path: number[] } | { kind: "rename"; path: number[]; name: string } | { kind: "delete"; path: number[] };

export const templateFolderOp = defineOp<{ id: string; action: FolderAction }, TemplateResult>({
  name: "template.folder",
  label: (i) => translate(i.action.kind === "add" ? "tp.label.folderAdded" : i.action.kind === "rename" ? "tp.label.folderRenamed" : "tp.label.folderDeleted"),
  perform: (d, { id, action }, ctx) =>
    guarded(d, id, ctx, (_, t) => {
      const tree = ((t.folders as FolderNode[] | undefined) ??= []);
      if (action.kind === "add") {
        const list = childrenAt(tree, action.path);
        if (!list) return { ok: false, reason: translate("tp.err.noFolder") };
        list.push({ name: translate("tp.newFolder"), children: [] });
        return;
      }
      const parent = childrenAt(tree, action.path.slice(0, -1));
      const i = action.path[action.path.length - 1];
      if (!parent || i === undefined || !parent[i]) return { ok: false, reason: translate("tp.err.noFolder") };
      if (action.kind === "delete") return void parent.splice(i, 1);
      const name = action.name.trim();
      if (!name) return { ok: false, reason: translate("tp.err.noName") };
      parent[i].name = name;
    }),
});

export const startStatusIndex = (defs: readonly StatusDef[]) => Math.max(0, defs.findIndex((x) => canStart(x)));

// A status removed: its tasks move to `target` (an index among the statuses before the removal).
export const removeTemplateStatusOp = defineOp<{ id: string; index: number; target?: number }, TemplateResult>({
  name: "template.status.remove",
  label: () => translate("tp.label.statusRemoved"),
  perform: (d, { id, index, target }, ctx) =>
    guarded(d, id, ctx, (_, t) => {
      const defs = (t.buckets as StatusDef[] | undefined) ?? [];
      if (!defs[index] || defs.length < 2) return { ok: false, reason: translate("tp.err.lastStatus") };
      let to = target ?? startStatusIndex(defs);
      if (to === index || !defs[to]) to = defs.findIndex((_, i) => i !== index);
      const moved = (i: number) => (i === index ? to : i);
      for (const task of (t.tasks as Rec[] | undefined) ?? []) {
        const b = moved(typeof task.bucket === "number" ? task.bucket : 0);
        task.bucket = b > index ? b - 1 : b;
      }
      defs.splice(index, 1);
    }),
});

export const addTemplateTaskOp = defineOp<{ id: string }, TemplateResult>({
  name: "template.task.add",
  label: () => translate("tp.label.taskAdded"),
  perform: (d, { id }, ctx) =>
    guarded(d, id, ctx, (_, t) => {
      ((t.tasks as Record<string, unknown>[] | undefined) ??= []).push({ title: translate("tp.newTask"), bucket: startStatusIndex((t.buckets as StatusDef[] | undefined) ?? []), notes: "", checklist: [] });
    }),
});

// A role key from a label: lower case letters, digits and "_", unique, never "lead".
export function roleKey(label: string, taken: readonly string[]): string {
  const base =
    label
      .toLowerCase()
      .replace(/ä/g, "ae")
      .replace(/ö/g, "oe")
      .replace(/ü/g, "ue")
      .replace(/ß/g, "ss")
      .replace(/[^a-z0-9]+/g, "_")
      .replace(/^_+|_+$/g, "") || "rolle";
  const used = new Set([...taken, "lead", "projektleitung"]);
  if (!used.has(base)) return base;
  for (let n = 2; ; n++) if (!used.has(`${base}_${n}`)) return `${base}_${n}`;
}

export const addTemplateRoleOp = defineOp<{ id: string }, TemplateResult & { key?: string }>({
  name: "template.role.add",
  label: () => translate("tp.label.roleAdded"),
  perform(d, { id }, ctx) {
    let key = "";
    const r = guarded(d, id, ctx, (_, t) => {
      const roles = ((t.roles as Record<string, unknown>[] | undefined) ??= []);
      const label = translate("tp.newRole");
      key = roleKey(label, roles.map((x) => String(x.key)));
      roles.push({ key, label });
    });
    return r.ok ? { ...r, key } : r;
  },
});

export const removeTemplateRoleOp = defineOp<{ id: string; key: string }, TemplateResult>({
  name: "template.role.remove",
  label: () => translate("tp.label.roleRemoved"),
  perform: (d, { id, key }, ctx) =>
    guarded(d, id, ctx, (_, t) => {
      t.roles = ((t.roles as Rec[] | undefined) ?? []).filter((r) => r.key !== key);
      for (const task of (t.tasks as Rec[] | undefined) ?? []) if (task.assigneeRole === key) delete task.assigneeRole;
    }),
});

// A new own notebook page: the key facts with one line per property, then notes.
export function ownNotesPage(t: Rec): { title: string; text: string } {
  const vars = (t.variables as { key: string; label: string }[] | undefined) ?? [];
  return { title: translate("tp.page.title"), text: [`# ${translate("tp.page.facts")}`, ...vars.map((v) => `- ${v.label}: f{variables.${v.key}}`), "", `# ${translate("tp.page.notes")}`].join("\n") };
}
