// Overrides of inherited automations: a template adjusts company automations, a project adjusts
// company and template ones, each by switch, setting values and trigger.
import { translate as t } from "../frame/texts/texte";
import { defineOp } from "../state/op";
import type { AppState, Rec } from "../state/store";
import { mayEditTemplates } from "../model/projects/ops";
import { listDefinitions, triggerKind, type Definition, type Listed, type Trigger } from "./definitions";
import "./texts";

export interface Override {
  enabled?: boolean;
  values?: Record<string, unknown>;
  trigger?: Trigger;
}
export type Level = "template" | "project";

const overridesOf = (r: Rec | undefined) => (r?.automationOverrides as Record<string, Override> | undefined) ?? {};
const ownerOf = (s: AppState, level: Level, ownerId: string) => (level === "template" ? s.templates : s.doraduza).find((x) => x.id === ownerId);

// The definition with one override laid over it: enabled and trigger replace, values merge.
export function withOverride(def: Definition, o: Override | undefined): Definition {
  if (!o) return def;
  return {
    ...def,
    ...(o.enabled !== undefined ? { enabled: o.enabled } : {}),
    ...(o.values ? { values: { ...(def.values ?? {}), ...o.values } } : {}),
    ...(o.trigger ? { trigger: o.trigger } : {}),
  };
}

// What the automation is for one project: company, then template override, then project override.
export function effectiveFor(s: AppState, l: Listed, projectId: string | null | undefined): Definition {
  if (!projectId || l.scope === "personal" || l.scope === "project") return l.def;
  const p = s.doraduza.find((x) => x.id === projectId);
  if (!p) return l.def;
  let def = l.def;
  if (l.scope === "company" && p.templateId) def = withOverride(def, overridesOf(ownerOf(s, "template", String(p.templateId)))[l.def.id]);
  if (l.scope === "template" && l.ownerId !== p.templateId) return { ...def, enabled: false };
  return withOverride(def, overridesOf(p)[l.def.id]);
}

// The automations a template or project inherits, with its own override and the outcome there.
export interface Inherited {
  listed: Listed;
  // what the level above hands down
  base: Definition;
  own: Override | undefined;
  effective: Definition;
}
export function inheritedAt(s: AppState, level: Level, ownerId: string): Inherited[] {
  const owner = ownerOf(s, level, ownerId);
  if (!owner) return [];
  const templateId = level === "project" ? (owner.templateId as string | undefined) : undefined;
  const template = templateId ? ownerOf(s, "template", templateId) : undefined;
  const out: Inherited[] = [];
  for (const l of listDefinitions(s)) {
    const fromCompany = l.scope === "company";
    const fromTemplate = level === "project" && l.scope === "template" && l.ownerId === templateId;
    if (!fromCompany && !fromTemplate) continue;
    const base = fromCompany && level === "project" ? withOverride(l.def, overridesOf(template)[l.def.id]) : l.def;
    const own = overridesOf(owner)[l.def.id];
    out.push({ listed: l, base, own, effective: withOverride(base, own) });
  }
  return out;
}

function mayAdjust(s: AppState, level: Level, ownerId: string): string | null {
  if (mayEditTemplates(s)) return null;
  const p = level === "project" ? s.doraduza.find((x) => x.id === ownerId) : undefined;
  if (p && (p.ownerId === s.me || (p.memberIds as string[] | undefined)?.includes(s.me))) return null;
  return level === "project" ? t("automations.noProjectRight") : t("automations.noCompanyRight");
}

// Sets parts of a level's override (null resets the whole override). A trigger equal to the
// inherited one is not stored, nor values equal to the inherited ones; an empty override goes.
export const setOverrideOp = defineOp<{ level: Level; ownerId: string; automationId: string; patch: Override | null }>({
  name: "setAutomationOverride",
  label: (i) => (i.patch ? t("automations.overrideSaved") : t("automations.levelReset")),
  perform(d, i) {
    const refused = mayAdjust(d, i.level, i.ownerId);
    if (refused) return { ok: false, reason: refused };
    const item = inheritedAt(d, i.level, i.ownerId).find((x) => x.listed.def.id === i.automationId);
    const owner = ownerOf(d, i.level, i.ownerId);
    if (!item || !owner) return { ok: false, reason: t("automations.gone") };
    const all = { ...overridesOf(owner) };
    const next: Override = i.patch ? { ...(all[i.automationId] ?? {}) } : {};
    if (i.patch?.enabled !== undefined) next.enabled = i.patch.enabled;
    if (i.patch?.values) next.values = { ...(next.values ?? {}), ...i.patch.values };
    if (i.patch?.trigger) {
      const allowed = [item.base.manifest.trigger, ...(item.base.manifest.triggers ?? [])];
      if (!allowed.some((x) => triggerKind(x) === triggerKind(i.patch!.trigger!))) return { ok: false, reason: t("automations.triggerNotAllowed", { trigger: triggerKind(i.patch.trigger) }) };
      next.trigger = i.patch.trigger;
    }
    // keep only what differs from what the level above hands down
    if (next.enabled === item.base.enabled) delete next.enabled;
    const inheritedTrigger = item.base.trigger ?? item.base.manifest.trigger;
    if (next.trigger && JSON.stringify(next.trigger) === JSON.stringify(inheritedTrigger)) delete next.trigger;
    if (next.values) {
      const settings = item.base.manifest.settings ?? {};
      const differ = Object.entries(next.values).filter(([k, v]) => k in settings && JSON.stringify(v) !== JSON.stringify(item.base.values?.[k] ?? settings[k].default));
      if (differ.length) next.values = Object.fromEntries(differ);
      else delete next.values;
    }
    if (Object.keys(next).length) all[i.automationId] = next;
    else delete all[i.automationId];
    if (Object.keys(all).length) owner.automationOverrides = all;
    else delete owner.automationOverrides;
    return { ok: true };
  },
});
