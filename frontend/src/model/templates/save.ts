// A project saved as a template: its folders, statuses, tasks, properties, roles, rules and mail
// drafts with the project's own values turned back into placeholders. A template of the same name
// is replaced in place and its version raised.
import { translate } from "../../frame/texts/texte";
import { copyOf, defineOp } from "../../state/op";
import type { AppState, Rec } from "../../state/store";
import { mayEditTemplates } from "../projects/ops";
import { projectRootId, type Project } from "../projects/records";
import { canStart, type StatusDef } from "../tasks/records";
import { companyWorkflow } from "../tasks/statuses";
import { refused, type TemplateResult } from "./ops";
import { toPlaceholders } from "./reverse";
import "./texts";

export interface SaveParts {
  folders: boolean;
  statuses: boolean;
  tasks: boolean;
  properties: boolean;
  roles: boolean;
  rules: boolean;
  drafts: boolean;
}

export const ALL_PARTS: SaveParts = { folders: true, statuses: true, tasks: true, properties: true, roles: true, rules: true, drafts: true };

export interface SaveAsTemplate {
  projectId: string;
  name: string;
  description?: string;
  icon?: string;
  iconColor?: string;
  parts?: Partial<SaveParts>;
  // mails to take as drafts; absent: the project's drafts
  mailIds?: string[];
  // renamed, retyped or required properties by key
  properties?: Record<string, { label?: string; type?: string; required?: boolean }>;
}

export interface Saved extends TemplateResult {
  replaced?: boolean;
  version?: number;
}

const sameName = (a: unknown, b: string) => String(a ?? "").trim().toLowerCase() === b.trim().toLowerCase();

// The dialog's default name: the project's template name, else the project name.
export function defaultTemplateName(s: AppState, p: Project): string {
  return String(s.templates.find((t) => t.id === p.templateId)?.name ?? p.name);
}

// Mails of a project that the dialog offers: drafts first (preselected), then sent ones.
export function projectMails(s: AppState, projectId: string): { drafts: Rec[]; sent: Rec[] } {
  const mine = s.mails.filter((m) => s.conversations[String(m.conversationId)] === projectId);
  return { drafts: mine.filter((m) => m.draft), sent: mine.filter((m) => !m.draft && m.sentAt) };
}

interface Folder {
  name: string;
  children: Folder[];
}
function folderTree(s: AppState, rootId: string, parentId: string | null): Folder[] {
  return s.files
    .filter((n) => n.rootId === rootId && (n.parentId ?? null) === parentId && n.kind === "folder" && !n.trashedAt)
    .map((n) => ({ name: String(n.name), children: folderTree(s, rootId, String(n.id)) }));
}

export const saveAsTemplateOp = defineOp<SaveAsTemplate, Saved>({
  name: "template.save",
  label: (i, s) => {
    const old = s.templates.find((t) => sameName(t.name, i.name));
    return old ? translate("tp.label.newVersion", { name: i.name.trim(), value: Number(old.version ?? 1) + 1 }) : translate("tp.label.saved", { name: i.name.trim() });
  },
  perform(d, input, ctx) {
    if (!mayEditTemplates(d, ctx.me)) return refused(d);
    const p = d.doraduza.find((x) => x.id === input.projectId) as Project | undefined;
    if (!p) return { ok: false, reason: translate("tp.err.noProject") };
    const name = input.name.trim();
    if (!name) return { ok: false, reason: translate("tp.err.noName") };
    const inc = { ...ALL_PARTS, ...input.parts };
    const old = d.templates.find((t) => sameName(t.name, name));
    const from = d.templates.find((t) => t.id === p.templateId);
    const src = { name: p.name, number: p.number, variables: p.variables };
    const back = (t: unknown) => toPlaceholders(String(t ?? ""), src);

    // 1. statuses
    const own = d.buckets.filter((b) => b.projectId === p.id).sort((a, b) => Number(a.order) - Number(b.order));
    const defs: StatusDef[] =
      inc.statuses && own.length
        ? own.map((b) => {
            const { id: _id, projectId: _p, order: _o, graph: _g, ...def } = copyOf(b);
            return def as StatusDef;
          })
        : inc.statuses && (from?.buckets as StatusDef[] | undefined)?.length
          ? copyOf(from!.buckets as StatusDef[])
          : companyWorkflow(d);
    const startIdx = Math.max(0, defs.findIndex((x) => canStart(x)));
    const ownIdx = new Map(own.map((b, i) => [b.id, i]));

    // 2. tasks
    const roleOf = (t: Rec): string | undefined => {
      const ids = (t.assigneeIds as string[] | undefined) ?? [];
      if (p.ownerId && ids.includes(p.ownerId)) return "lead";
      const ext = (t.externalIds as string[] | undefined) ?? [];
      return p.roles.find((r) => (r.kind === "person" ? r.personIds.some((x) => ids.includes(x)) : r.contactIds.some((x) => ext.includes(x))))?.key;
    };
    const tasks = !inc.tasks
      ? []
      : d.tasks
          .filter((t) => t.projectId === p.id && !t.deleted)
          .sort((a, b) => Number(a.order ?? 0) - Number(b.order ?? 0))
          .map((t) => {
            const b = own.find((x) => x.id === t.bucketId);
            const role = roleOf(t);
            return {
              title: back(t.title),
              bucket: inc.statuses && b && b.kind === "open" && ownIdx.has(b.id) ? ownIdx.get(b.id)! : startIdx,
              ...(t.color && t.color !== "default" ? { color: t.color } : {}),
              notes: back(t.notes),
              ...(role ? { assigneeRole: role } : {}),
              checklist: ((t.checklist as Rec[] | undefined) ?? []).map((c) => back(c.text)),
            };
          });

    // 3. properties, roles, drafts
    const variables = inc.properties
      ? p.variables.map((v) => {
          const o = input.properties?.[v.key] ?? {};
          const required = o.required ?? v.required;
          return { key: v.key, label: (o.label ?? v.label).trim() || v.label, type: o.type ?? v.type, value: "", ...(required ? { required: true } : {}) };
        })
      : [];
    const roles = inc.roles ? p.roles.map((r) => ({ key: r.key, label: r.label, ...(r.required ? { required: true } : {}), ...(r.kind ? { kind: r.kind } : {}) })) : [];
    const mails = input.mailIds ? d.mails.filter((m) => input.mailIds!.includes(String(m.id))) : projectMails(d, p.id).drafts;
    const recipient = (addr: string): string => {
      const a = addr.trim().toLowerCase();
      if (!a) return "";
      for (const r of p.roles) {
        const holders = r.kind === "person" ? d.people.filter((x) => r.personIds.includes(String(x.id))) : d.contacts.filter((x) => r.contactIds.includes(String(x.id)));
        if (holders.some((h) => String(h.email ?? "").toLowerCase() === a || ((h.emails as string[] | undefined) ?? []).some((e) => e.toLowerCase() === a))) return `f{roles.${r.key}.email}`;
      }
      return addr.trim();
    };
    const mailDrafts = !inc.drafts
      ? []
      : mails.map((m) => {
          const src0 = m.templateSource as { to: string; subject: string; body: string } | undefined;
          if (src0) return { to: src0.to, subject: src0.subject, body: src0.body };
          return { to: String(m.to ?? "").split(/[;,]/).map(recipient).filter(Boolean).join(", "), subject: back(m.subject), body: back(m.body) };
        });

    // 4. the record
    const tpl: Rec = {
      ...(old ? copyOf(old) : {}),
      id: old?.id ?? ctx.uid("tpl"),
      name,
      description: (input.description ?? (old?.description as string | undefined) ?? "").trim(),
      icon: input.icon || (old?.icon as string | undefined) || p.icon,
      iconColor: input.iconColor || (old?.iconColor as string | undefined) || p.iconColor || "blue",
      version: old ? Number(old.version ?? 1) + 1 : 1,
      createdAt: (old?.createdAt as string | undefined) ?? ctx.now.toISOString(),
      createdBy: (old?.createdBy as string | undefined) ?? ctx.me,
      sourceProjectId: p.id,
      active: old ? old.active !== false : true,
      folders: inc.folders ? folderTree(d, projectRootId(p.id), null) : ((old?.folders as Rec[] | undefined) ?? []),
      buckets: defs,
      tasks,
      variables,
      roles,
      mailDrafts,
    };
    if (inc.rules) {
      if (p.attachmentRule) tpl.attachmentRule = copyOf(p.attachmentRule);
      else delete tpl.attachmentRule;
      tpl.links = copyOf(p.links);
    }
    if (old) d.templates[d.templates.indexOf(old)] = tpl;
    else d.templates.push(tpl);
    return { ok: true, id: tpl.id as string, replaced: !!old, version: tpl.version as number };
  },
});
