// Automation definitions as stored data: where they live, their manifests, fingerprints and
// approvals, and the labelled changes that save, switch, approve and delete them.
import { translate as t } from "../frame/texts/texte";
import { defineOp, runOp, type OpTarget } from "../state/op";
import { personalSetupOf, store, type AppState, type Rec } from "../state/store";
import { mayEditTemplates } from "../model/projects/ops";
import { parseCron } from "./cron";
import { validGrant } from "./permissions";
import { readManifest } from "./sandbox";
import { de, en } from "./texts";

export const EVENTS = ["project.created", "task.created", "task.completed", "file.created", "mail.received", "mail.assigned"] as const;
export const TARGETS = ["none", "project", "mail", "file"] as const;
export const SETTING_TYPES = ["text", "number", "boolean", "path", "folder", "choice", "project", "person"] as const;
export const README_MAX = 20_000;

export type Trigger = { event: string; folder?: string; pattern?: string } | { schedule: string } | { manual: string; extensions?: string[] };
export interface Manifest {
  name: string;
  description?: string;
  version?: string;
  id?: string;
  publisher?: string;
  trigger: Trigger;
  triggers?: Trigger[];
  settings?: Record<string, { type: string; label?: string; help?: string; default?: unknown; options?: unknown[] }>;
  permissions?: string[];
}
export interface Approval {
  by: string;
  byName: string;
  at: string;
  hash: string;
  grantedPermissions?: string[];
}
export interface Definition {
  id: string;
  code: string;
  manifest: Manifest;
  enabled: boolean;
  values?: Record<string, unknown>;
  trigger?: Trigger;
  readme?: string;
  createdBy: string;
  createdAt: string;
  updatedAt: string;
  builtin?: string;
  approved?: Approval;
  // the local client that saved it or switched it on last: until the person approves that form
  // with its code shown, it does not run
  fromClient?: ByClient;
}
export interface ByClient {
  id: string;
  name: string;
  at: string;
}
export type Scope = "personal" | "company" | "template" | "project";
export interface Listed {
  def: Definition;
  scope: Scope;
  ownerId: string | null;
}

// ---- manifests ------------------------------------------------------------------------------------

const isObj = (v: unknown): v is Record<string, any> => typeof v === "object" && v !== null && !Array.isArray(v);
const ID = /^[A-Za-z0-9][A-Za-z0-9._-]{1,80}$/;
const EXT = /^\.?[\w-]{1,16}$/;

function triggerProblems(tr: unknown): string[] {
  if (!isObj(tr)) return [t("automations.metaNoTrigger")];
  if ("event" in tr) return EVENTS.includes(tr.event) ? [] : [t("automations.metaBadEvent", { events: EVENTS.join(", ") })];
  if ("schedule" in tr) return typeof tr.schedule === "string" && parseCron(tr.schedule) ? [] : [t("automations.badSchedule", { expr: String(tr.schedule) })];
  if ("manual" in tr) {
    if (!TARGETS.includes(tr.manual)) return [t("automations.metaBadManual", { targets: TARGETS.join(", ") })];
    if (tr.extensions !== undefined && (tr.manual !== "file" || !Array.isArray(tr.extensions) || tr.extensions.length === 0 || !tr.extensions.every((e: unknown) => typeof e === "string" && EXT.test(e))))
      return [t("automations.metaBadExtensions")];
    return [];
  }
  return [t("automations.metaNoTrigger")];
}

// Every problem of a manifest, listed before saving.
export function manifestProblems(manifest: unknown, hasDefault: boolean, readme = ""): string[] {
  const out: string[] = [];
  if (!isObj(manifest)) out.push(t("automations.metaMissing"));
  else {
    if (typeof manifest.name !== "string" || !manifest.name.trim()) out.push(t("automations.metaNoName"));
    if (manifest.trigger === undefined) out.push(t("automations.metaNoTrigger"));
    else out.push(...triggerProblems(manifest.trigger));
    if (manifest.triggers !== undefined) {
      if (!Array.isArray(manifest.triggers)) out.push(t("automations.metaBadTriggers"));
      else for (const tr of manifest.triggers) out.push(...triggerProblems(tr));
    }
    for (const s of Object.values(isObj(manifest.settings) ? manifest.settings : {})) {
      if (!isObj(s) || !SETTING_TYPES.includes(s.type)) out.push(t("automations.metaBadSettingType", { types: SETTING_TYPES.join(", ") }));
      else if (s.type === "choice" && !(Array.isArray(s.options) && s.options.length)) out.push(t("automations.metaChoiceOptions"));
    }
    if (manifest.permissions !== undefined)
      for (const p of Array.isArray(manifest.permissions) ? manifest.permissions : [manifest.permissions])
        if (typeof p !== "string" || !validGrant(p)) out.push(t("automations.metaBadAllow", { entry: String(p) }));
    if (manifest.id !== undefined && (typeof manifest.id !== "string" || !ID.test(manifest.id))) out.push(t("automations.metaBadId"));
  }
  if (!hasDefault) out.push(t("automations.noDefault"));
  if (readme.length > README_MAX) out.push(t("automations.readmeTooLong"));
  return out;
}

// Extensions are stored lower case with their dot.
export function normalTrigger(tr: Trigger): Trigger {
  if (typeof tr === "object" && tr && "manual" in tr && Array.isArray(tr.extensions)) return { ...tr, extensions: tr.extensions.map((e) => (String(e).startsWith(".") ? String(e) : `.${e}`).toLowerCase()) };
  return tr;
}
export const triggerKind = (tr: Trigger): string => ("schedule" in tr ? "schedule" : "manual" in tr ? `manual:${tr.manual}` : `event:${tr.event}`);
export const effectiveTrigger = (d: Definition): Trigger =>
  d.trigger && [d.manifest.trigger, ...(d.manifest.triggers ?? [])].some((x) => triggerKind(x) === triggerKind(d.trigger!)) ? d.trigger : d.manifest.trigger;

// ---- hashes ---------------------------------------------------------------------------------------

// The manifest as it is stored: triggers in their normal form.
export const normalManifest = (m: Manifest): Manifest => ({ ...m, trigger: normalTrigger(m.trigger), ...(Array.isArray(m.triggers) ? { triggers: m.triggers.map(normalTrigger) } : {}) });

export function canonicalJson(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map((x) => (x === undefined ? "null" : canonicalJson(x))).join(",")}]`;
  if (isObj(v))
    return `{${Object.keys(v)
      .filter((k) => v[k] !== undefined)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${canonicalJson(v[k])}`)
      .join(",")}}`;
  return JSON.stringify(v);
}

const FORMAT_LINE = "tolvenar-automation/1\n";
export async function fingerprint(d: Pick<Definition, "code" | "manifest">): Promise<string> {
  const bytes = new TextEncoder().encode(`${FORMAT_LINE}${d.code}\n\0${canonicalJson(d.manifest)}`);
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return `s256:${[...digest].map((b) => b.toString(16).padStart(2, "0")).join("")}`;
}

// The published 53-bit string hash with its standard seeds, in base 36: names of lock files.
export function codeHash(text: string, seed = 0): string {
  let h1 = 0xdeadbeef ^ seed;
  let h2 = 0x41c6ce57 ^ seed;
  for (let i = 0; i < text.length; i++) {
    const ch = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ ch, 2654435761);
    h2 = Math.imul(h2 ^ ch, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507);
  h1 ^= Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507);
  h2 ^= Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(36);
}

// ---- where they live ------------------------------------------------------------------------------

// The user's entry in the personal setup.
export const personal = (s: AppState): Rec | undefined => personalSetupOf(s, s.me);
const listOf = (r: Rec | undefined): Definition[] => ((r?.automations as Definition[] | undefined) ?? []);

export function listDefinitions(s: AppState): Listed[] {
  return [
    ...listOf(personal(s)).map((def) => ({ def, scope: "personal" as const, ownerId: s.me })),
    ...listOf(s.setup as Rec | undefined).map((def) => ({ def, scope: "company" as const, ownerId: null })),
    ...s.templates.flatMap((tp) => listOf(tp).map((def) => ({ def, scope: "template" as const, ownerId: tp.id }))),
    ...s.doraduza.filter((p) => !p.archived).flatMap((p) => listOf(p).map((def) => ({ def, scope: "project" as const, ownerId: p.id }))),
  ];
}

function container(d: AppState, scope: Scope, ownerId: string | null, make: boolean): Rec | undefined {
  if (scope === "personal") {
    const all = d.personalSetup && typeof d.personalSetup === "object" && !Array.isArray(d.personalSetup) ? (d.personalSetup as Record<string, Rec>) : undefined;
    if (all?.[d.me] || !make) return all?.[d.me];
    if (!all) d.personalSetup = {};
    return ((d.personalSetup as Record<string, Rec>)[d.me] = { id: d.me });
  }
  if (scope === "company") return (d.setup as Rec | undefined) ?? (make ? (d.setup = {} as Rec) : undefined);
  return (scope === "template" ? d.templates : d.doraduza).find((x) => x.id === ownerId);
}

// A personal one is active when on; the others need an approval of the current fingerprint, and
// one a local client saved or switched on needs the person's approval first.
export const isActive = (l: Listed, fp: string): boolean => l.def.enabled && !l.def.fromClient && (l.scope === "personal" || l.def.approved?.hash === fp);

// ---- changes --------------------------------------------------------------------------------------

export interface SaveInput {
  code: string;
  manifest: Manifest;
  scope: Scope;
  ownerId: string | null;
  id?: string;
  enabled?: boolean;
  readme?: string;
  builtin?: string;
  hash: string;
  // a shipped version lifted on some device: the approval stays whose it was
  keepApproval?: boolean;
  // saved by a local client: approved by nobody
  client?: { id: string; name: string };
}

export function mayEdit(s: AppState, scope: Scope, ownerId: string | null): string | null {
  if (scope === "personal") return null;
  if ((scope === "template" || scope === "project") && !ownerId) return t("automations.noOwner");
  if (mayEditTemplates(s)) return null;
  if (scope === "project") {
    const p = s.doraduza.find((x) => x.id === ownerId);
    if (p && (p.ownerId === s.me || (p.memberIds as string[] | undefined)?.includes(s.me))) return null;
    return t("automations.noProjectRight");
  }
  return t("automations.noCompanyRight");
}

export const saveAutomationOp = defineOp<SaveInput, { ok: boolean; reason?: string; id?: string }>({
  name: "saveAutomation",
  label: (i) => t("automations.saved") + ` (${i.manifest.name})`,
  perform(d, i, ctx) {
    const refused = mayEdit(d, i.scope, i.ownerId);
    if (refused) return { ok: false, reason: refused };
    const box = container(d, i.scope, i.ownerId, true);
    if (!box) return { ok: false, reason: t("automations.noOwner") };
    const list = ((box.automations as Definition[] | undefined) ??= []);
    const id = i.id ?? i.manifest.id ?? ctx.uid("auto");
    const old = list.find((x) => x.id === id);
    const now = ctx.now.toISOString();
    const declared = Object.keys(i.manifest.settings ?? {});
    const def: Definition = {
      id,
      code: i.code,
      manifest: i.manifest,
      enabled: i.enabled ?? old?.enabled ?? true,
      createdBy: old?.createdBy ?? ctx.me,
      createdAt: old?.createdAt ?? now,
      updatedAt: now,
      ...(old?.values ? { values: Object.fromEntries(Object.entries(old.values).filter(([k]) => declared.includes(k))) } : {}),
      ...(old?.trigger && [i.manifest.trigger, ...(i.manifest.triggers ?? [])].some((x) => triggerKind(x) === triggerKind(old.trigger!)) ? { trigger: old.trigger } : {}),
      ...((i.readme ?? old?.readme) ? { readme: i.readme ?? old?.readme } : {}),
      ...((i.builtin ?? old?.builtin) ? { builtin: i.builtin ?? old?.builtin } : {}),
      ...(i.keepApproval && old?.approved ? { approved: old.approved } : {}),
      // saving a shared automation approves it for the saver; a client's saving approves nothing
      ...(i.scope !== "personal" && !i.keepApproval && !i.client ? { approved: { by: ctx.me, byName: String(d.people.find((p) => p.id === ctx.me)?.name ?? ""), at: now, hash: i.hash, grantedPermissions: i.manifest.permissions } } : {}),
      ...(i.client ? { fromClient: { id: i.client.id, name: i.client.name, at: now } } : {}),
    };
    if (old) list.splice(list.indexOf(old), 1, def);
    else list.push(def);
    if (i.scope !== "personal" && !i.keepApproval && !i.client) approveMine(d, id, i.hash, i.manifest.permissions, now);
    return { ok: true, id };
  },
});

// ---- approvals ------------------------------------------------------------------------------------

export interface MyApproval {
  fp: string;
  at: string;
  grantedPermissions?: string[];
}
export const myApprovals = (s: AppState): Record<string, MyApproval> => (personal(s)?.automationApprovals as Record<string, MyApproval> | undefined) ?? {};

function approveMine(d: AppState, id: string, fp: string, permissions: string[] | undefined, at: string): void {
  const e = container(d, "personal", d.me, true)!;
  e.automationApprovals = { ...((e.automationApprovals as Record<string, MyApproval> | undefined) ?? {}), [id]: { fp, at, ...(permissions ? { grantedPermissions: [...permissions] } : {}) } };
}
const find = (d: AppState, i: { scope: Scope; ownerId: string | null; id: string }) => listOf(container(d, i.scope, i.ownerId, false)).find((x) => x.id === i.id);

// Approving records me, my name, the time, the fingerprint and the permissions; a shared one is
// approved for me as well.
export const approveOp = defineOp<{ scope: Scope; ownerId: string | null; id: string; hash: string }>({
  name: "approveAutomation",
  label: () => t("automations.approved"),
  perform(d, i, ctx) {
    const refused = mayEdit(d, i.scope, i.ownerId);
    if (refused) return { ok: false, reason: refused };
    const def = find(d, i);
    if (!def) return { ok: false, reason: t("automations.gone") };
    const at = ctx.now.toISOString();
    def.approved = { by: ctx.me, byName: String(d.people.find((p) => p.id === ctx.me)?.name ?? ""), at, hash: i.hash, ...(def.manifest.permissions ? { grantedPermissions: [...def.manifest.permissions] } : {}) };
    delete def.fromClient;
    if (i.scope !== "personal") approveMine(d, def.id, i.hash, def.manifest.permissions, at);
    return { ok: true };
  },
});

// My own approval of a shared automation, for the fingerprint its approver approved.
export const approveForMeOp = defineOp<{ scope: Scope; ownerId: string | null; id: string; hash: string }>({
  name: "approveAutomationForMe",
  label: () => t("automations.approvedForMe"),
  perform(d, i, ctx) {
    const def = find(d, i);
    if (!def) return { ok: false, reason: t("automations.gone") };
    if (def.approved?.hash !== i.hash) return { ok: false, reason: t("automations.state.approval") };
    delete def.fromClient;
    approveMine(d, def.id, i.hash, def.manifest.permissions, ctx.now.toISOString());
    return { ok: true };
  },
});

export type ApprovalState = "approval" | "changed" | "gone" | null;
// "approval": never approved or changed since; "changed": approved by me, my own approval is of
// another fingerprint; "gone": the approver is no longer among the people.
export function approvalState(s: AppState, l: Listed, fp: string): ApprovalState {
  if (l.def.fromClient) return "approval";
  if (l.scope === "personal") return null;
  const a = l.def.approved;
  if (!a || a.hash !== fp) return "approval";
  if (!s.people.some((p) => p.id === a.by)) return "gone";
  if (a.by === s.me && myApprovals(s)[l.def.id]?.fp !== fp) return "changed";
  return null;
}

// Runs for me: personal, or validly approved and approved by me for the same fingerprint.
export const approvedForMe = (s: AppState, l: Listed, fp: string): boolean =>
  !l.def.fromClient && (l.scope === "personal" || (approvalState(s, l, fp) === null && myApprovals(s)[l.def.id]?.fp === fp));

// Switched on by a local client, it waits for the person's approval again.
export const setEnabledOp = defineOp<{ scope: Scope; ownerId: string | null; id: string; enabled: boolean; client?: { id: string; name: string } }>({
  name: "setAutomationEnabled",
  label: () => t("automations.enabled"),
  perform(d, i, ctx) {
    const def = listOf(container(d, i.scope, i.ownerId, false)).find((x) => x.id === i.id);
    if (!def || def.enabled === i.enabled) return { ok: false };
    def.enabled = i.enabled;
    if (i.enabled && i.client) def.fromClient = { id: i.client.id, name: i.client.name, at: ctx.now.toISOString() };
    return { ok: true };
  },
});

type Key = { scope: Scope; ownerId: string | null; id: string };

// Gone with it: the overrides every template and project keeps for it, and my own approval.
export const deleteAutomationOp = defineOp<Key>({
  name: "deleteAutomation",
  label: () => t("automations.deleted"),
  perform(d, i) {
    const refused = mayEdit(d, i.scope, i.ownerId);
    if (refused) return { ok: false, reason: refused };
    const box = container(d, i.scope, i.ownerId, false);
    const list = listOf(box);
    const at = list.findIndex((x) => x.id === i.id);
    if (at < 0) return { ok: false, reason: t("automations.gone") };
    list.splice(at, 1);
    if (!list.length) delete box!.automations;
    // an id still defined elsewhere keeps what belongs to that one
    if (listDefinitions(d).some((l) => l.def.id === i.id)) return { ok: true };
    for (const owner of [...d.templates, ...d.doraduza]) {
      const o = owner.automationOverrides as Record<string, unknown> | undefined;
      if (!o || !(i.id in o)) continue;
      delete o[i.id];
      if (!Object.keys(o).length) delete owner.automationOverrides;
    }
    const mine = container(d, "personal", d.me, false)?.automationApprovals as Record<string, unknown> | undefined;
    if (mine) delete mine[i.id];
    return { ok: true };
  },
});

// Setting values: only declared settings, only those that differ from the default.
export const setValuesOp = defineOp<Key & { values: Record<string, unknown> }>({
  name: "setAutomationValues",
  label: () => t("automations.valuesSaved"),
  perform(d, i) {
    const refused = mayEdit(d, i.scope, i.ownerId);
    if (refused) return { ok: false, reason: refused };
    const def = listOf(container(d, i.scope, i.ownerId, false)).find((x) => x.id === i.id);
    if (!def) return { ok: false, reason: t("automations.gone") };
    const declared = def.manifest.settings ?? {};
    const merged = { ...(def.values ?? {}), ...i.values };
    const values = Object.fromEntries(Object.entries(merged).filter(([k, v]) => k in declared && JSON.stringify(v) !== JSON.stringify(declared[k].default)));
    if (JSON.stringify(values) === JSON.stringify(def.values ?? {})) return { ok: false };
    if (Object.keys(values).length) def.values = values;
    else delete def.values;
    return { ok: true };
  },
});

export const FILE_EVENTS = ["file.created"];
// The user's own trigger among those the manifest allows; one equal to the manifest's is not kept.
export const setTriggerOp = defineOp<Key & { trigger: Trigger }>({
  name: "setAutomationTrigger",
  label: () => t("automations.triggerSaved"),
  perform(d, i) {
    const refused = mayEdit(d, i.scope, i.ownerId);
    if (refused) return { ok: false, reason: refused };
    const def = listOf(container(d, i.scope, i.ownerId, false)).find((x) => x.id === i.id);
    if (!def) return { ok: false, reason: t("automations.gone") };
    const tr = normalTrigger(i.trigger);
    const allowed = [def.manifest.trigger, ...(def.manifest.triggers ?? [])];
    if (!allowed.some((x) => triggerKind(x) === triggerKind(tr))) return { ok: false, reason: t("automations.triggerNotAllowed", { trigger: triggerKind(tr) }) };
    if ("event" in tr && (tr.folder || tr.pattern) && !FILE_EVENTS.includes(tr.event)) return { ok: false, reason: t("automations.triggerFilterFiles") };
    if ("schedule" in tr && !parseCron(tr.schedule)) return { ok: false, reason: t("automations.badSchedule", { expr: tr.schedule }) };
    const next = canonicalJson(tr) === canonicalJson(def.manifest.trigger) ? undefined : tr;
    if (canonicalJson(next) === canonicalJson(def.trigger)) return { ok: false };
    if (next) def.trigger = next;
    else delete def.trigger;
    return { ok: true };
  },
});

// Whether the app stays in the background for waiting automations, and starts with the system.
export const setBackgroundOp = defineOp<{ keep?: boolean; autostart?: boolean }>({
  name: "setAutomationBackground",
  label: () => t("automations.bgSaved"),
  perform(d, i) {
    d.automationBackground = { ...((d.automationBackground as object | undefined) ?? {}), ...i };
    return { ok: true };
  },
});

// Reads the manifest in the sandbox, checks it, and saves.
export async function saveFromCode(code: string, scope: Scope, ownerId: string | null, o: { id?: string; enabled?: boolean; readme?: string; builtin?: string; client?: { id: string; name: string } } = {}, target: OpTarget = store) {
  // the included text in either language stays the included one, shown in the reader's language
  const key = o.builtin ?? listDefinitions(target.getState()).find((l) => l.def.id === o.id)?.def.builtin;
  if (key && o.readme !== undefined && [de, en].some((c) => c[`automations.builtin.${key}.readme`] === o.readme?.trim())) o = { ...o, readme: "" };
  const { manifest, hasDefault } = await readManifest(code);
  const problems = manifestProblems(manifest, hasDefault, o.readme);
  if (problems.length) return { ok: false as const, problems };
  const clean = normalManifest(manifest as Manifest);
  const hash = await fingerprint({ code, manifest: clean });
  const r = runOp(saveAutomationOp, { code, manifest: clean, scope, ownerId, hash, ...o }, target);
  return r.ok ? { ok: true as const, id: r.id! } : { ok: false as const, problems: [r.reason ?? ""] };
}

export const BLANK = `export const manifest = {
  name: "New automation",
  trigger: { manual: "project" },
  permissions: ["doraduza.read"],
};

export default async function (event, tn, settings) {
  tn.log(event.project ? event.project.title : "no project");
}
`;
