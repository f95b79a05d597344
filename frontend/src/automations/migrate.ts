// The former attachment rule (company, template and project settings) taken over by the
// included attachment automation: the company's rule becomes its settings, each template's and
// project's own rule an override holding only what differs.
import { translate as t } from "../frame/texts/texte";
import { defineOp, runOp, type OpTarget } from "../state/op";
import { store, type AppState, type Rec } from "../state/store";
import { mayEditTemplates } from "../model/projects/ops";
import { BUILTINS, type Builtin } from "./builtins";
import { fingerprint, listDefinitions, normalTrigger, type Definition, type Manifest } from "./definitions";
import type { Override } from "./overrides";
import { readManifest } from "./sandbox";
import "./texts";

export const ATTACHMENTS = "mail-attachments";

interface OldRule {
  enabled?: boolean;
  path?: string;
  skipInlineImages?: boolean;
  emptyFolders?: boolean;
}
const ruleOf = (r: Rec | undefined) => (r?.attachmentRule as OldRule | undefined) ?? undefined;
const hasAttachmentAutomation = (s: AppState) => listDefinitions(s).some((l) => l.scope === "company" && (l.def.builtin === ATTACHMENTS || l.def.manifest.id === `tolvenar.${ATTACHMENTS}`));

// Whether the migration has work: a company setup with a rule somewhere, no attachment
// automation yet, and a user who may edit templates.
export function needsAdoption(s: AppState): boolean {
  if (!s.setup || hasAttachmentAutomation(s) || !mayEditTemplates(s)) return false;
  return !!ruleOf(s.setup as Rec) || s.templates.some((x) => ruleOf(x)) || s.doraduza.some((x) => ruleOf(x));
}

const valuesOf = (r: OldRule): Record<string, unknown> => ({
  ...(r.path !== undefined ? { path: r.path } : {}),
  ...(r.skipInlineImages !== undefined ? { skipInlineImages: r.skipInlineImages } : {}),
  ...(r.emptyFolders !== undefined ? { emptyFolders: r.emptyFolders } : {}),
});

// What a level's own rule changes against what it inherits.
function difference(own: OldRule, enabled: boolean, values: Record<string, unknown>): Override | null {
  const o: Override = {};
  if (own.enabled !== undefined && own.enabled !== enabled) o.enabled = own.enabled;
  const differ = Object.entries(valuesOf(own)).filter(([k, v]) => JSON.stringify(v) !== JSON.stringify(values[k]));
  if (differ.length) o.values = Object.fromEntries(differ);
  return Object.keys(o).length ? o : null;
}

interface AdoptInput {
  code: string;
  manifest: Manifest;
  hash: string;
}

const adoptOp = defineOp<AdoptInput>({
  name: "adoptAttachmentRule",
  label: () => t("automations.adoptedRule"),
  perform(d, i, ctx) {
    if (!needsAdoption(d)) return { ok: false };
    const setup = d.setup as Rec;
    const company = ruleOf(setup) ?? {};
    const defaults = Object.fromEntries(Object.entries(i.manifest.settings ?? {}).map(([k, s]) => [k, s.default]));
    const values = Object.fromEntries(Object.entries(valuesOf(company)).filter(([k, v]) => k in defaults && JSON.stringify(v) !== JSON.stringify(defaults[k])));
    const enabled = company.enabled ?? true;
    const now = ctx.now.toISOString();
    const id = i.manifest.id ?? `tolvenar.${ATTACHMENTS}`;
    const def: Definition = {
      id,
      code: i.code,
      manifest: i.manifest,
      enabled,
      ...(Object.keys(values).length ? { values } : {}),
      builtin: ATTACHMENTS,
      createdBy: ctx.me,
      createdAt: now,
      updatedAt: now,
      approved: { by: ctx.me, byName: String(d.people.find((p) => p.id === ctx.me)?.name ?? ""), at: now, hash: i.hash, ...(i.manifest.permissions ? { grantedPermissions: [...i.manifest.permissions] } : {}) },
    };
    ((setup.automations as Definition[] | undefined) ??= []).push(def);
    const inherited = { ...defaults, ...values };
    const templateOverride = new Map<string, Override | null>();
    for (const tp of d.templates) {
      const own = ruleOf(tp);
      if (!own) continue;
      const o = difference(own, enabled, inherited);
      templateOverride.set(tp.id, o);
      if (o) tp.automationOverrides = { ...((tp.automationOverrides as Record<string, Override> | undefined) ?? {}), [id]: o };
      delete tp.attachmentRule;
    }
    for (const p of d.doraduza) {
      const own = ruleOf(p);
      if (!own) continue;
      const above = p.templateId ? templateOverride.get(String(p.templateId)) : null;
      const o = difference(own, above?.enabled ?? enabled, { ...inherited, ...(above?.values ?? {}) });
      if (o) p.automationOverrides = { ...((p.automationOverrides as Record<string, Override> | undefined) ?? {}), [id]: o };
      delete p.attachmentRule;
    }
    delete setup.attachmentRule;
    // the saver approves it for themselves, as saving a shared automation does
    const me = ((d.personalSetup as Record<string, Rec> | undefined) ??= {});
    const entry = (me[d.me] ??= { id: d.me });
    entry.automationApprovals = { ...((entry.automationApprovals as Record<string, unknown> | undefined) ?? {}), [id]: { fp: i.hash, at: now, ...(i.manifest.permissions ? { grantedPermissions: [...i.manifest.permissions] } : {}) } };
    return { ok: true };
  },
});

// Runs once where there is work; answers whether it took the rules over. Without the included
// attachment automation shipped it does nothing, so no rule is lost.
export async function adoptLegacyRules(target: OpTarget = store, list: readonly Builtin[] = BUILTINS): Promise<boolean> {
  const b = list.find((x) => x.key === ATTACHMENTS);
  if (!b || !needsAdoption(target.getState())) return false;
  const code = b.versions.at(-1)!.code;
  const m = (await readManifest(code)).manifest as Manifest;
  const manifest: Manifest = { ...m, trigger: normalTrigger(m.trigger), ...(m.triggers ? { triggers: m.triggers.map(normalTrigger) } : {}) };
  const hash = await fingerprint({ code, manifest });
  return runOp(adoptOp, { code, manifest, hash }, target).ok;
}
