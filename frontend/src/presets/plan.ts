// What a preset would change (the plan) and applying the kept items. Additive: an item the
// company has decided stays as it is; once projects exist only templates and a few settings
// are still proposed.
import { translate as t } from "../frame/texts/texte";
import { isGlobalAdmin, isTeamOwner, mayEditTemplates, setCompanySettingOp } from "../model/projects/ops";
import { setupOf } from "../model/projects/records";
import { addFolderTree } from "../model/files/ops";
import { addTemplateOp } from "../model/templates/ops";
import { companyTemplatesFolder } from "../model/templates/word";
import { defineOp, runOp, type OpContext, type OpResult, type OpTarget } from "../state/op";
import { store } from "../state/store";
import type { AppState, Rec } from "../state/store";
import { BEHAVIORS, PRESET_MODULES, SETTINGS, STATUS_KINDS, type Preset, type PresetRecord, type Setting } from "./records";
import "./texts";

export type PlanArea = "workflow" | "kindLabels" | "setup" | "modules" | "behavior" | "template" | "category";
export interface PlanItem {
  key: string;
  area: PlanArea;
  label: string;
  detail: string;
  // "barred": new, but the person may not add it (a template without the right to templates)
  status: "new" | "kept" | "external" | "barred";
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
const blank = (v: unknown) => v === undefined || v === null;
const lower = (s: unknown) => String(s ?? "").trim().toLowerCase();
// settings still proposed once the company has projects
const LATE: readonly Setting[] = ["docTemplatesFolder", "deadlineVariable", "absenceCategories"];

// Once the included attachments automation exists it holds the company's attachment rule (the
// rule in the setup is moved into it), so the rule counts as decided.
const hasAttachmentAutomation = (S: Rec) =>
  ((S.automations as Rec[] | undefined) ?? []).some((d) => d.builtin === "mail-attachments" || (d.manifest as Rec | undefined)?.id === "tolvenar.mail-attachments");

const defaultFolders = () => [{ name: t("pj.folder.incoming") }, { name: t("pj.folder.outgoing") }];
const DEFAULTS: Partial<Record<Setting, () => unknown>> = { numberScheme: () => "", folders: defaultFolders, region: () => ({ country: "DE" }), currency: () => "EUR" };
const LABELS: Record<Setting, string> = {
  numberScheme: "presets.setting.numberScheme",
  folders: "presets.setting.folders",
  region: "presets.region",
  currency: "presets.currency",
  attachmentRule: "presets.setting.attachmentRule",
  inboxPattern: "presets.setting.inboxPattern",
  links: "presets.setting.links",
  absenceCategories: "presets.absence",
  deadlineVariable: "presets.deadlineColumn",
  docTemplatesFolder: "presets.setting.docTemplatesFolder",
};

function settingDetail(name: Setting, v: any, p: Preset): string {
  // the variable's label, as the templates name it
  if (name === "deadlineVariable") return String((p.templates ?? []).flatMap((x) => (x.variables as Rec[] | undefined) ?? []).find((x) => x.key === v)?.label ?? v ?? "");
  if (name === "folders") return (v as { name: string }[]).map((f) => f.name).join(", ");
  if (name === "region") return t(`presets.region.${v?.country}`);
  if (name === "attachmentRule") return v?.enabled ? String(v.path ?? "") : t("presets.off");
  if (name === "links") {
    const on = [v?.outlook && v.outlook !== "none" && "outlook", v?.sharedMailbox && "sharedMailbox", v?.channel && "channel", v?.notes && v.notes !== "none" && "notes"].filter(Boolean);
    return on.map((k) => t(`presets.link.${k}`)).join(", ");
  }
  if (Array.isArray(v)) return v.join(", ");
  return String(v ?? "");
}

const kindName = (s: AppState, kind: string) => String(setupOf(s).kindLabels?.[kind] ?? "").trim() || t(`presets.kind.${kind}`);
const onOff = (v: boolean) => t(v ? "presets.on" : "presets.off");

// The categories of my own personal mailbox.
function myCategories(s: AppState): Set<string> {
  const boxes = ((s.mailboxes as Rec[] | undefined) ?? []).filter((b) => b.kind === "personal" && b.ownerId === s.me);
  return new Set(boxes.flatMap((b) => ((b.categories as Rec[] | undefined) ?? []).map((c) => lower(c.displayName))));
}

export function presetPlan(s: AppState, p: Preset): PlanItem[] {
  const S = setupOf(s) as Rec;
  const fresh = s.doraduza.length === 0;
  const items: PlanItem[] = [];
  const add = (key: string, area: PlanArea, label: string, detail: string, isNew: boolean) => items.push({ key, area, label, detail, status: isNew ? "new" : "kept" });

  if (p.workflow?.length) add("workflow", "workflow", t("status.workflow"), p.workflow.map((x) => x.name).join(", "), !(S.workflow as unknown[] | undefined)?.length && fresh);
  for (const [kind, label] of Object.entries(p.kindLabels ?? {}))
    add(`kind:${kind}`, "kindLabels", t("presets.kindName", { kind: t(`presets.kind.${kind}`) }), label, !String((S.kindLabels as Rec | undefined)?.[kind] ?? "").trim() && fresh);
  for (const name of SETTINGS) {
    const v = p[name];
    // an empty list brings nothing to propose
    if (v === undefined || (Array.isArray(v) && !v.length)) continue;
    const have =
      name === "attachmentRule" && blank(S[name]) && hasAttachmentAutomation(S)
        ? true
        : name === "docTemplatesFolder"
          ? companyTemplatesFolder(s) || undefined
          : S[name];
    const isDefault = fresh && same(have ?? DEFAULTS[name]?.(), DEFAULTS[name]?.());
    const isNew = !same(v, have) && ((blank(have) && (fresh || LATE.includes(name))) || isDefault);
    add(`setup:${name}`, "setup", t(LABELS[name]), settingDetail(name, v, p) || "–", isNew);
  }
  const modules = S.modules as Record<string, boolean> | string[] | undefined;
  for (const [m, on] of Object.entries(p.modules ?? {})) {
    if (!(PRESET_MODULES as readonly string[]).includes(m)) continue;
    const decided = Array.isArray(modules) || (modules !== undefined && m in modules);
    add(`module:${m}`, "modules", t(`module.${m}`), onOff(on), !decided && fresh);
  }
  const behavior = (S.behavior as Record<string, unknown> | undefined) ?? {};
  for (const [id, b] of Object.entries(p.behavior ?? {})) {
    if (!(BEHAVIORS as readonly string[]).includes(id)) continue;
    add(`behavior:${id}`, "behavior", t(`presets.behavior.${id}`), onOff(!!b?.enabled), !(id in behavior) && fresh);
  }
  const names = new Set(s.templates.map((x) => lower(x.name)));
  // offered only to whom may add them: counted in the button, they would be left out unsaid
  const templatesAllowed = mayEditTemplates(s);
  for (const tpl of p.templates ?? []) {
    const vars = ((tpl.variables as Rec[] | undefined) ?? []).map((v) => String(v.label));
    const detail = [t("presets.statuses", { count: ((tpl.buckets as unknown[] | undefined) ?? []).length }), t("presets.tasks", { count: ((tpl.tasks as unknown[] | undefined) ?? []).length }), ...vars].join(", ");
    const isNew = !names.has(lower(tpl.name));
    items.push({ key: `template:${tpl.name}`, area: "template", label: String(tpl.name), detail, status: !isNew ? "kept" : templatesAllowed ? "new" : "barred" });
  }
  const mine = myCategories(s);
  for (const c of p.categories ?? []) items.push({ key: `category:${c.displayName}`, area: "category", label: c.displayName, detail: c.color, status: mine.has(lower(c.displayName)) ? "kept" : "external" });
  return items;
}

// Whether I may change the company settings: without directory roles (local, sample) I may.
export function mayChangeCompany(s: AppState): boolean {
  const p = s.people.find((x) => x.id === s.me);
  const roles = (p?.msRoles as string[] | undefined) ?? [];
  return !roles.length || isGlobalAdmin(p!) || isTeamOwner(p!) || setupOf(s).steward === s.me;
}

const STATUS_FIELDS = ["name", "kind", "icon", "color", "isDefault", "review", "actionable"] as const;

// Applies the selected items that are still new; records the application when anything changed.
export function applyPreset(d: AppState, p: Preset, selected: Iterable<string>, ctx: OpContext): number {
  const keys = new Set(selected);
  const items = presetPlan(d, p).filter((i) => i.status === "new" && keys.has(i.key));
  if (!items.length) return 0;
  d.setup ??= { id: "setup" };
  const set = (field: string, value: unknown, name: string) => setCompanySettingOp.perform(d, { field, value, name }, ctx).ok;
  let applied = 0;
  for (const item of items) {
    const [, arg] = item.key.split(/:(.*)/s);
    let ok = false;
    if (item.area === "workflow")
      ok = set("workflow", p.workflow!.filter((x) => (STATUS_KINDS as readonly string[]).includes(x.kind)).map((x) => Object.fromEntries(STATUS_FIELDS.filter((f) => x[f] !== undefined).map((f) => [f, x[f]]))), item.label);
    else if (item.area === "kindLabels") ok = set("kindLabels", { ...((setupOf(d).kindLabels as Rec | undefined) ?? {}), [arg]: p.kindLabels![arg] }, item.label);
    else if (item.area === "setup") {
      ok = set(arg, p[arg as Setting], item.label);
      if (ok && arg === "docTemplatesFolder") makeFolderPath(d, String(p.docTemplatesFolder));
    } else if (item.area === "modules") ok = set("modules", { ...((setupOf(d).modules as Rec | undefined) ?? {}), [arg]: p.modules![arg] }, item.label);
    else if (item.area === "behavior") ok = set("behavior", { ...((setupOf(d).behavior as Rec | undefined) ?? {}), [arg]: structuredClone(p.behavior![arg]) }, item.label);
    else if (item.area === "template") ok = addTemplateOp.perform(d, { template: p.templates!.find((x) => x.name === arg)! }, ctx).ok;
    if (ok) applied++;
  }
  if (applied) {
    const setup = d.setup as Rec;
    setup.presets = [...((setup.presets as PresetRecord[] | undefined) ?? []), { id: p.id, name: p.name, at: ctx.now.toISOString(), by: ctx.me }];
  }
  return applied;
}

// The documents folder in the company's file root.
function makeFolderPath(d: AppState, path: string): void {
  const root = (d.fileRoots as Rec[]).find((r) => r.kind === "company");
  const parts = path.split("/").map((x) => x.trim()).filter((x) => x && x !== "." && x !== "..");
  if (!root || !parts.length) return;
  const tree = parts.reduceRight<{ name: string; children?: { name: string }[] }[]>((children, name) => [{ name, ...(children.length ? { children } : {}) }], []);
  addFolderTree(d as never, String(root.id), null, tree);
}

export const appliedPresets = (s: AppState): PresetRecord[] => (setupOf(s).presets as PresetRecord[] | undefined) ?? [];

// Applying as one labelled change of the store; `label` names the change (the first run has its own).
// Applies a preset as one change; an attachment rule it brought goes straight into the attachments
// automation, or the next start would announce taking over a rule nobody ever set by hand.
// The presets stand below the automations, so the automations' start-up hands over that step.
type FollowUp = (target: OpTarget) => Promise<unknown>;
let followUp: FollowUp | null = null;
export function handOverPresetFollowUp(f: FollowUp): void {
  followUp = f;
}

export async function runPreset(input: { preset: Preset; keys: string[]; label?: string }, target: OpTarget = store): Promise<OpResult & { count: number }> {
  const r = runOp(applyPresetOp, input, target);
  if (r.ok && followUp) await followUp(target).catch(() => false);
  return r;
}

export const applyPresetOp = defineOp<{ preset: Preset; keys: string[]; label?: string }, OpResult & { count: number }>({
  name: "preset.apply",
  label: ({ preset, label }) => label ?? t("presets.applied", { name: preset.name }),
  perform(d, { preset, keys }, ctx) {
    const count = applyPreset(d, preset, keys, ctx);
    return { ok: count > 0, count };
  },
});
