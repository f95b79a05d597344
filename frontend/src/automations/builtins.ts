// The automations that ship with the app. A stored definition counts as built-in only when its
// fingerprint equals a shipped version's: the `builtin` key alone is in a document any editor writes.
import { translate as t } from "../frame/texts/texte";
import { runOp, type OpTarget } from "../state/op";
import { store, type AppState } from "../state/store";
import { fingerprint, listDefinitions, normalTrigger, saveAutomationOp, saveFromCode, type Definition, type Listed, type Manifest, type Scope } from "./definitions";
import { readManifest } from "./sandbox";
import "./texts";

export interface Builtin {
  key: string;
  // oldest first; the last is the current one
  versions: { version: string; code: string }[];
}

const module = (key: string, version: string, manifest: string, body: string) => `export const manifest = {
  id: "tolvenar.${key}",
  publisher: "Tolvenar",
  version: "${version}",
${manifest}
};

export default async function (event, tn, settings) {
${body}
}
`;

const PROJECT_TASKS = module(
  "project-tasks",
  "1.0.0",
  `  name: "Tasks for new projects",
  trigger: { event: "project.created" },
  settings: { tasks: { type: "text", default: "" }, days: { type: "number", default: 7 } },
  permissions: ["tasks.write"],`,
  `  const titles = String(settings.tasks || "").split(";").map((x) => x.trim()).filter(Boolean);
  const due = new Date(Date.now() + Number(settings.days || 0) * 86400000).toISOString().slice(0, 10);
  for (const title of titles) await tn.task_create({ projectId: event.project.id, title, due, assignees: [event.project.owner] });
  return titles.length;`,
);

const PROJECT_FOLDERS = module(
  "project-folders",
  "1.0.0",
  `  name: "Folders for new projects",
  trigger: { event: "project.created" },
  settings: { folders: { type: "text", default: "" } },
  permissions: ["files.write:project"],`,
  `  const paths = String(settings.folders || "").split(";").map((x) => x.trim()).filter(Boolean);
  const made = {};
  for (const path of paths) {
    let parentId = "";
    let at = "";
    for (const name of path.split("/").map((x) => x.trim()).filter(Boolean)) {
      at = at + "/" + name;
      if (!made[at]) made[at] = (await tn.folder_create({ projectId: event.project.id, name, ...(parentId ? { parentId } : {}) })).id;
      parentId = made[at];
    }
  }
  return Object.keys(made).length;`,
);

const WEEKLY_LIST = module(
  "weekly-list",
  "1.0.0",
  `  name: "My open tasks every Monday",
  trigger: { schedule: "0 7 * * 1" },
  permissions: ["tasks.read", "people.read", "doraduza.read", "mail.draft"],`,
  `  const me = (await tn.people_list({})).people.find((p) => p.me);
  if (!me || !me.email) return 0;
  const names = {};
  for (const p of (await tn.doraduza_list({ includeArchived: true })).doraduza) names[p.id] = p.name;
  const tasks = (await tn.tasks_list({ assignee: "me" })).tasks.slice(0, 200);
  const de = event.lang !== "en";
  const lines = tasks.map((x) => "• " + (names[x.projectId] ? names[x.projectId] + ": " : "") + x.title + (x.due ? " (" + x.due + ")" : ""));
  const body = lines.length ? lines.join("\\n") : de ? "Keine offenen Aufgaben." : "No open tasks.";
  await tn.mail_draft_create({ to: [me.email], subject: de ? "Meine offenen Aufgaben" : "My open tasks", body });
  return lines.length;`,
);

export const BUILTINS: readonly Builtin[] = [
  { key: "project-folders", versions: [{ version: "1.0.0", code: PROJECT_FOLDERS }] },
  { key: "project-tasks", versions: [{ version: "1.0.0", code: PROJECT_TASKS }] },
  { key: "weekly-list", versions: [{ version: "1.0.0", code: WEEKLY_LIST }] },
];

export const builtinName = (key: string) => t(`automations.builtin.${key}.name`);
export const builtinReadme = (key: string) => t(`automations.builtin.${key}.readme`);

// The fingerprint of each shipped version, by key, oldest first.
const shipped = new WeakMap<readonly Builtin[], Promise<Map<string, string[]>>>();
export function shippedFingerprints(list: readonly Builtin[] = BUILTINS): Promise<Map<string, string[]>> {
  const have = shipped.get(list);
  if (have) return have;
  const made = (async () => {
    const out = new Map<string, string[]>();
    for (const b of list) out.set(b.key, await Promise.all(b.versions.map(async (v) => fingerprint({ code: v.code, manifest: await storedManifest(v.code) }))));
    return out;
  })();
  shipped.set(list, made);
  return made;
}
// The manifest as saving stores it.
async function storedManifest(code: string): Promise<Manifest> {
  const m = (await readManifest(code)).manifest as Manifest;
  return { ...m, trigger: normalTrigger(m.trigger), ...(m.triggers ? { triggers: m.triggers.map(normalTrigger) } : {}) };
}

// The key of the built-in a definition is, or null: its fingerprint must be a shipped one.
export async function builtinOf(def: Pick<Definition, "code" | "manifest">, list: readonly Builtin[] = BUILTINS): Promise<{ key: string; version: number; current: boolean } | null> {
  const fp = await fingerprint(def);
  for (const [key, prints] of await shippedFingerprints(list)) {
    const i = prints.indexOf(fp);
    if (i >= 0) return { key, version: i, current: i === prints.length - 1 };
  }
  return null;
}

// Built-ins of the current or the previous version count as approved.
export async function approvedBuiltin(def: Pick<Definition, "code" | "manifest">): Promise<boolean> {
  const b = await builtinOf(def);
  if (!b) return false;
  const prints = (await shippedFingerprints()).get(b.key)!;
  return b.version >= prints.length - 2;
}

// The built-ins not yet among the automations the user sees.
export function missingBuiltins(s: AppState): Builtin[] {
  const have = new Set(listDefinitions(s).map((l) => l.def.builtin ?? l.def.manifest.id ?? ""));
  return BUILTINS.filter((b) => !have.has(b.key) && !have.has(`tolvenar.${b.key}`));
}

export async function addBuiltin(key: string, scope: Scope, target: OpTarget = store) {
  const b = BUILTINS.find((x) => x.key === key);
  if (!b) return { ok: false as const, problems: [t("automations.unknownBuiltin", { key })] };
  return saveFromCode(b.versions.at(-1)!.code, scope, scope === "personal" ? target.getState().me : null, { builtin: key }, target);
}

// Older shipped versions lifted to the newest, keeping the user's values, trigger and switch;
// a copy someone changed is left alone. Answers how many were lifted.
export async function upgradeBuiltins(target: OpTarget = store, list: readonly Builtin[] = BUILTINS): Promise<number> {
  const found: { l: Listed; code: string }[] = [];
  for (const l of listDefinitions(target.getState())) {
    const b = await builtinOf(l.def, list);
    if (b && !b.current) found.push({ l, code: list.find((x) => x.key === b.key)!.versions.at(-1)!.code });
  }
  let lifted = 0;
  for (const { l, code } of found) {
    const manifest = await storedManifest(code);
    const hash = await fingerprint({ code, manifest });
    // shipped code replaced by shipped code: nothing for the user to undo
    const r = runOp({ ...saveAutomationOp, undoable: false }, { code, manifest, scope: l.scope, ownerId: l.ownerId, id: l.def.id, hash, ...(l.def.builtin ? { builtin: l.def.builtin } : {}) }, target);
    if (r.ok) lifted++;
  }
  return lifted;
}
