// The automations that ship with the app. A stored definition counts as built-in only when its
// fingerprint equals a shipped version's: the `builtin` key alone is in a document any editor writes.
import { translate as t } from "../frame/texts/texte";
import { runOp, type OpTarget } from "../state/op";
import { store, type AppState } from "../state/store";
import { approveOp, fingerprint, listDefinitions, normalTrigger, saveAutomationOp, saveFromCode, type Definition, type Listed, type Manifest, type Scope } from "./definitions";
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

const CONFIG_FILE = module(
  "config-file",
  "1.0.0",
  `  name: "Configuration file for new projects",
  trigger: { event: "project.created" },
  settings: {
    template: { type: "path", default: "" },
    target: { type: "path", default: "" },
    entry: { type: "text", default: "//Entry[@key='ProjectName']/@value" },
    value: { type: "text", default: "{number} {name}" },
  },
  permissions: ["files.read:company,project", "files.write:project"],`,
  String.raw`  const p = event.project;
  if (!p) return null;
  const de = event.lang !== "en";
  const parts = (x) => String(x || "").split("\\").join("/").split("/").map((s) => s.trim()).filter(Boolean);
  const src = parts(settings.template);
  const dst = parts(settings.target);
  if (!src.length || !dst.length) throw new Error(de ? "Vorlage und Ziel in den Einstellungen angeben." : "Set the template and the target in the settings.");
  const wanted = src.join("/").toLowerCase();
  const hit = (await tn.files_search({ query: src[src.length - 1] })).files.find((f) => f.area === "company" && f.kind === "file" && String(f.path).toLowerCase() === wanted);
  if (!hit) throw new Error((de ? "Vorlage nicht gefunden: " : "Template not found: ") + src.join("/"));
  const fields = { number: p.number, name: p.name, title: p.title };
  for (const v of p.variables || []) fields[v.key] = v.value == null ? "" : v.value;
  const value = String(settings.value || "").replace(/\{([^{}]+)\}/g, (_, k) => {
    if (!Object.prototype.hasOwnProperty.call(fields, k)) throw new Error((de ? "Unbekannter Platzhalter {" : "Unknown placeholder {") + k + "}");
    return String(fields[k] == null ? "" : fields[k]);
  });
  let folderId = "";
  for (const name of dst.slice(0, -1)) folderId = (await tn.folder_create({ projectId: p.id, name, ...(folderId ? { parentId: folderId } : {}) })).id;
  const name = dst[dst.length - 1];
  const there = (await tn.files_list({ projectId: p.id, ...(folderId ? { folderId } : {}) })).files;
  if (there.some((f) => f.kind === "file" && String(f.name).toLowerCase() === name.toLowerCase())) {
    tn.log((de ? "Schon vorhanden, behalten: " : "Already there, kept: ") + dst.join("/"));
    return null;
  }
  const file = await tn.file_read({ fileId: hit.id });
  if (typeof file.text !== "string") throw new Error((de ? "Keine Textdatei: " : "Not a text file: ") + src.join("/"));
  const text = settings.entry ? tn.xml.set(file.text, settings.entry, value) : file.text;
  return (await tn.file_write({ projectId: p.id, ...(folderId ? { folderId } : {}), name, text })).id;`,
);

// The attachment automation's versions: 1.1.0 added the switch against empty folders, 1.2.0 the
// mail kept as a message file beside its attachments.
const ATTACHMENT_SETTINGS = [
  `path: { type: "folder", default: "{Eingang}/{Datum} - {Absender}" }`,
  `skipInlineImages: { type: "boolean", default: true }`,
  `emptyFolders: { type: "boolean", default: true }`,
  `saveMail: { type: "boolean", default: false }`,
];
const mailAttachments = (version: string, settings: number) =>
  module(
    "mail-attachments",
    version,
    `  name: "File mail attachments in the project",
  trigger: { event: "mail.assigned" },
  settings: {
${ATTACHMENT_SETTINGS.slice(0, settings)
  .map((x) => `    ${x},`)
  .join("\n")}
  },
  permissions: ["mail.read", "files.write:project"],`,
    String.raw`  const m = event.mail;
  const p = event.project;
  if (!m || !p) return null;
  const de = event.lang !== "en";
  const files = (m.attachments || []).filter((a) => !(a.inline && settings.skipInlineImages && /^image\//i.test(a.mime || "image/")));
  const save = !!settings.saveMail;
  // nothing to file: no folder, unless empty ones are wanted
  if (!files.length && !save && settings.emptyFolders !== false) return 0;
  const clean = (x) => String(x == null ? "" : x).replace(/[\\/:*?"<>|\u0000-\u001f]+/g, "_").trim();
  const from = m.from || {};
  const fill = {
    eingang: de ? "Eingang" : "Incoming", incoming: de ? "Eingang" : "Incoming",
    ausgang: de ? "Ausgang" : "Outgoing", outgoing: de ? "Ausgang" : "Outgoing",
    datum: clean(String(m.date || event.at).slice(0, 10)), date: clean(String(m.date || event.at).slice(0, 10)),
    absender: clean(from.name || from.email), sender: clean(from.name || from.email),
    betreff: clean(m.subject), subject: clean(m.subject),
  };
  const path = String(settings.path || "").replace(/\{([^{}]+)\}/g, (_, k) => {
    const v = fill[String(k).toLowerCase()];
    if (v === undefined) throw new Error((de ? "Unbekannter Platzhalter {" : "Unknown placeholder {") + k + "}");
    return v;
  });
  let folderId = "";
  for (const name of path.split("/").map((s) => s.trim().replace(/[. ]+$/, "")).filter(Boolean)) folderId = (await tn.folder_create({ projectId: p.id, name, ...(folderId ? { parentId: folderId } : {}) })).id;
  const at = folderId ? { folderId } : {};
  let filed = 0;
  if (files.length) filed += (await tn.mail_attachments_file({ mailId: m.id, projectId: p.id, attachmentIds: files.map((a) => a.id), ...at, ...(files.some((a) => a.inline) ? { inline: true } : {}) })).filed;
  if (save) filed += (await tn.mail_file_eml({ mailId: m.id, projectId: p.id, ...at })).filed;
  return filed;`,
  );

export const BUILTINS: readonly Builtin[] = [
  { key: "config-file", versions: [{ version: "1.0.0", code: CONFIG_FILE }] },
  {
    key: "mail-attachments",
    versions: [
      { version: "1.0.0", code: mailAttachments("1.0.0", 2) },
      { version: "1.1.0", code: mailAttachments("1.1.0", 3) },
      { version: "1.2.0", code: mailAttachments("1.2.0", 4) },
    ],
  },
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
export async function trustedBuiltin(def: Pick<Definition, "code" | "manifest">): Promise<boolean> {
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
    // whoever's device lifts it, a shared one stays with its approver, whose devices run it
    const r = runOp({ ...saveAutomationOp, undoable: false }, { code, manifest, scope: l.scope, ownerId: l.ownerId, id: l.def.id, hash, keepApproval: true, ...(l.def.builtin ? { builtin: l.def.builtin } : {}) }, target);
    if (r.ok) lifted++;
  }
  return lifted;
}

// The shared built-ins I approved, lifted since: my approval moves to the shipped form they have
// now, before the one I approved falls out of the versions that count as approved.
export async function refreshBuiltinApprovals(target: OpTarget = store, list: readonly Builtin[] = BUILTINS): Promise<number> {
  const s = target.getState();
  let n = 0;
  for (const l of listDefinitions(s)) {
    if (l.scope === "personal" || l.def.approved?.by !== s.me || !(await builtinOf(l.def, list))?.current) continue;
    const hash = await fingerprint(l.def);
    if (l.def.approved.hash === hash) continue;
    if (runOp({ ...approveOp, undoable: false }, { scope: l.scope, ownerId: l.ownerId, id: l.def.id, hash }, target).ok) n++;
  }
  return n;
}
