// Running an automation: its module in the sandbox, each `tn` call through the operation
// catalogue as the automation's own client under its permissions, the run recorded.
import { isDraft, original, produce, type Draft } from "immer";

import { invoke } from "../frame/bridge";
import { navigate, openProject } from "../frame/route";
import { confirmAction, openDialog, toast } from "../frame/ui";
import { currentLanguage, translate as t } from "../frame/texts/texte";
import { applyPatches, diffStates, guardPatches, store, uid, type AppState, type Patch, type Rec } from "../state/store";
import { tellKept } from "../state/kept";
import { CATALOGUE, operationByName, permissionOf, projectDisplayTitle, projectView, type ApiContext, type ApprovalRequest, type Client } from "../api/catalogue";
import { ApiError } from "../api/errors";
import { projectRootId } from "../model/projects/records";
import { runOperation } from "../api/run";
import { trustedBuiltin } from "./builtins";
import { runOp } from "../state/op";
import { approvalState, approvedForMe, approveForMeOp, approveOp, canonicalJson, effectiveTrigger, fingerprint, listDefinitions, normalManifest, personal, type Listed, type Manifest } from "./definitions";
import { granted, netAllowed } from "./permissions";
import { ABORTED, readManifest, runLimits, runModule, type Limits } from "./sandbox";
import { boundText, ERROR_CHARS, LOG_LINE_CHARS, NAME_CHARS, NOTICE_CHARS, noticeOptions } from "./bound";
import "./texts";
import { append } from "../frame/lists";

// A list of the engine's bookkeeping as it was before the change under way: walking a change's
// own copy of thousands of records made a copy of each (30-80 ms a change for 10,000 queued).
export const plain = <T>(v: T): T => (isDraft(v) ? (original(v) as T) : v);

export const RUNS_KEPT = 200;
export const PAUSE_AFTER = 5;
// shared automations paused on this device until the next start
export const paused = new Set<string>();
export const isPaused = (automationId: string): boolean => paused.has(automationId);
// Automations run no automations: those operations are not offered inside.
export const automationOps = (): string[] => CATALOGUE.filter((o) => !o.name.startsWith("automation")).map((o) => o.name);

// What a run keeps of its notice: the text, whether it tells of an error, and the folder to open
// as the file layer names it (the top of a root when `folderId` is null).
export interface Notice {
  text: string;
  error: boolean;
  folder?: { rootId: string; folderId: string | null };
}
// A record kept before the folder was looked up at the run's end: the level and the folder asked.
export interface StoredNotice {
  text: string;
  error?: boolean;
  level?: "error";
  folder?: { rootId: string; folderId: string | null } | { path: string; projectId?: string };
}

const AREAS = ["personal", "company", "project"] as const;
// The roots a notice's folder may lie in: the project's (the event's, unless the code names
// another), else the area's.
function rootsFor(s: AppState, area: string | undefined, projectId: string | undefined): string[] {
  const roots = (s.fileRoots ?? []) as Rec[];
  const kind = AREAS.find((a) => a === area) ?? (projectId ? "project" : "personal");
  if (kind === "project") {
    if (!projectId) return [];
    const ids = roots.filter((r) => r.kind === "project" && r.projectId === projectId).map((r) => String(r.id));
    return ids.length || !s.doraduza.some((p) => p.id === projectId) ? ids : [projectRootId(projectId)];
  }
  return roots.filter((r) => r.kind === kind && (kind !== "personal" || !r.ownerId || r.ownerId === s.me)).map((r) => String(r.id));
}

// The folder at a path below one of the roots, walked name by name; null when it is not there.
function folderAt(s: AppState, rootIds: string[], path: string): Notice["folder"] | null {
  const names = path.split(/[\\/]+/).filter(Boolean);
  for (const rootId of rootIds) {
    const folders = s.files.filter((x) => x.rootId === rootId && x.kind === "folder" && !x.trashedAt);
    let at: string | null = null;
    const found = names.every((name) => {
      // the exact name first, else one that differs only in case, as the places' paths compare
      const here = folders.filter((x) => (x.parentId ?? null) === at);
      const next = here.find((x) => x.name === name) ?? here.find((x) => String(x.name).toLowerCase() === name.toLowerCase());
      if (next) at = String(next.id);
      return !!next;
    });
    if (found) return { rootId, folderId: at };
  }
  return null;
}

// The notice a run keeps of what `tn.notify` gave (its text whitespace collapsed and cut with
// "…", an error level, a folder as a path or {path, projectId, area}), the folder looked up in
// the state as the run ends: one that is not there leaves the notice without a folder.
export function noticeOf(s: AppState, text: unknown, options: unknown, projectId: string | undefined): Notice {
  const o = noticeOptions(options);
  const f = typeof o.folder === "string" ? { path: o.folder } : o.folder;
  const folder = typeof f?.path === "string" ? folderAt(s, rootsFor(s, f.area, f.projectId ?? projectId), f.path) : null;
  return { text: boundText(text, NOTICE_CHARS, true), error: o.level === "error", ...(folder ? { folder } : {}) };
}

// A stored notice as it is shown, whichever form it was kept in.
export function noticeView(s: AppState, n: StoredNotice): Notice {
  const f = n.folder;
  const folder = !f ? null : "rootId" in f ? { rootId: String(f.rootId), folderId: f.folderId ?? null } : folderAt(s, rootsFor(s, "project", f.projectId), String(f.path ?? ""));
  return { text: String(n.text ?? ""), error: n.error === true || n.level === "error", ...(folder ? { folder } : {}) };
}

// Opens a notice's folder where the page shows its root's files.
export function openNoticeFolder(s: AppState, f: NonNullable<Notice["folder"]>): void {
  const root = ((s.fileRoots ?? []) as Rec[]).find((r) => r.id === f.rootId);
  const projectId = root ? (root.kind === "project" ? String(root.projectId ?? "") : "") : (s.doraduza.find((p) => projectRootId(String(p.id)) === f.rootId)?.id as string | undefined);
  if (projectId) openProject(projectId, { tab: "files", item: f.folderId });
  else navigate({ scope: root?.kind === "company" ? "company" : "personal", projectId: null, tab: "files", item: f.folderId });
}

const show = (run: Run) => ({ label: t("automations.show"), run: () => openDialog({ type: "automations", automationId: run.automationId }) });
// What a run leaves to see, whoever started it: its failure, its notice, or its changes to undo.
function tell(run: Run, on: Pick<typeof store, "getState" | "mutate">): void {
  const n = run.notice ? noticeView(on.getState(), run.notice) : null;
  const open = n?.folder ? { label: t("automations.openFolder"), run: () => openNoticeFolder(on.getState(), n.folder!) } : null;
  if (run.status === "error") return void toast(t(n ? "automations.failedNoticeToast" : "automations.failedToast", { name: run.name, error: run.error ?? "", notice: n?.text ?? "" }), show(run), open, "error");
  // a notice and changes: both are told, the changes with their undo
  if (n) toast(t(n.error ? "automations.noticeErrorToast" : "automations.noticeToast", { name: run.name, text: n.text }), open, null, n.error ? "error" : undefined);
  if (run.undo) toast(t("automations.doneToast", { name: run.name }), { label: t("automations.undoRun"), run: () => void undoRun(run.id, on) });
}

export interface RunCall {
  op: string;
  ok: boolean;
  label?: string;
  error?: string;
}
export interface Run {
  id: string;
  automationId: string;
  name: string;
  scope: string;
  trigger: string;
  subject: string;
  projectId?: string;
  target?: { kind: string; id: string };
  at: string;
  ms: number;
  // "running" from its start until its end, so a crash in between leaves it to be found
  status: "ok" | "error" | "preview" | "running";
  calls: RunCall[];
  logs: string[];
  error?: string;
  // the one message the code asked to show after the run (older records: `StoredNotice`)
  notice?: StoredNotice;
  // the run's change sets, each the patches that take one of its own changes back, kept while
  // their text is small enough (older records hold one set of patches)
  undo?: Patch[][] | Patch[];
  undoneAt?: string;
  // the run that tried it again
  retriedBy?: string;
  // a crash cut it short and it may not repeat by itself
  interrupted?: boolean;
}
export const UNDO_MAX_CHARS = 1_000_000;
// The engine's bookkeeping is no change of the run's.
const BOOKKEEPING = new Set(["automationRuns", "automationDone", "automationInflight", "automationInFlight", "automationQueue", "automationCursors", "automationScan"]);
const ownPatches = (ps: Patch[]) => ps.filter((p) => !BOOKKEEPING.has(String(p.path[0])));

export interface RunOptions {
  target?: { kind: "project" | "task" | "mail" | "file"; id: string };
  trigger?: string;
  // works on a copy: nothing but the run record is kept
  dry?: boolean;
  limits?: Limits;
  // the store the run works on (tests)
  on?: Pick<typeof store, "getState" | "mutate">;
  // a run taken up again after a crash keeps its id
  runId?: string;
  resume?: boolean;
  // the event's file when the state holds no record of it
  file?: Record<string, unknown>;
  // started by a local client: each step is that client's call
  by?: ByClientRun;
}
export interface ByClientRun {
  client: Client;
  confirm: ApiContext["confirm"];
}


// The write operations that look first whether their work is there already.
export const CHECKABLE = ["mail_attachments_file", "mail_file_eml", "folder_create", "file_write"];
// What may run again after a crash: reads, and the writes that look first.
export const checkable = (name: string): boolean => CHECKABLE.includes(name) || operationByName(name)?.scope === "read";
// Code that may run again after a crash: only reads and checkable operations, named plainly,
// and no web request.
export function resumable(code: string): boolean {
  if (/\btn\s*\.\s*http\b/.test(code) || /\btn\s*\[/.test(code) || /\btn\s*\.\s*call\s*\(\s*(?!["'][\w.]+["']\s*[,)])/.test(code)) return false;
  const names = [...code.matchAll(/\btn\s*\.\s*(\w+)/g)].map((m) => m[1]).filter((n) => n !== "call" && n !== "log" && n !== "notify");
  append(names, [...code.matchAll(/\btn\s*\.\s*call\s*\(\s*["']([\w.]+)["']/g)].map((m) => m[1]));
  return names.every(checkable);
}

// The operations the code names plainly: `tn.<name>` and `tn.call("<name>")`.
export function usedOps(code: string): string[] {
  const names = [...code.matchAll(/\btn\s*\.\s*(\w+)/g)].map((m) => m[1]).filter((n) => n !== "call" && n !== "log" && n !== "notify" && n !== "http" && n !== "xml");
  append(names, [...code.matchAll(/\btn\s*\.\s*call\s*\(\s*["']([\w.]+)["']/g)].map((m) => m[1]));
  return [...new Set(names)].filter((n) => operationByName(n));
}
// The permissions the code's operations need that the manifest does not grant.
export function missingFor(def: Listed["def"]): string[] {
  const permissions = def.manifest.permissions;
  if (!permissions) return [];
  const need = usedOps(def.code).map((n) => permissionOf(operationByName(n)!));
  // a grant with scopes counts here by its name: the places are known only when the call comes
  return [...new Set(need)].filter((p) => !granted(permissions.filter((g) => !g.startsWith("net:")).map((g) => g.split(":")[0]), { permission: p }));
}

// The manifest each code evaluates to, for the last 100 codes: a run checks it every time.
export const MANIFEST_CACHE = 100;
const manifests = new Map<string, string>();
async function manifestText(code: string): Promise<string> {
  const hit = manifests.get(code);
  if (hit !== undefined) {
    manifests.delete(code);
    manifests.set(code, hit);
    return hit;
  }
  // stored in its normal form, so the code's own is compared in that form too
  const read = (await readManifest(code)).manifest as Manifest | undefined;
  const text = canonicalJson(read && typeof read === "object" ? normalManifest(read) : read);
  manifests.set(code, text);
  if (manifests.size > MANIFEST_CACHE) manifests.delete(manifests.keys().next().value!);
  return text;
}
const sameManifest = async (code: string, stored: unknown) => (await manifestText(code)) === canonicalJson(stored);

function eventOf(s: AppState, o: RunOptions): Record<string, unknown> {
  const ev: Record<string, unknown> = { type: o.trigger ?? "manual", at: new Date().toISOString(), lang: currentLanguage() };
  if (o.target?.kind === "project") {
    const p = s.doraduza.find((x) => x.id === o.target!.id);
    if (p) ev.project = projectView(s, p as never);
  } else if (o.target) {
    const rec = (o.target.kind === "task" ? s.tasks : o.target.kind === "mail" ? s.mails : s.files).find((x) => x.id === o.target!.id);
    if (rec) ev[o.target.kind] = { ...rec };
    else if (o.target.kind === "file" && o.file) ev.file = o.file;
    // a mail's project is its conversation's
    if (rec && o.target.kind === "mail") ev.mail = { ...rec, projectId: s.conversations[String(rec.conversationId || rec.id)] ?? null };
    const projectId = o.target.kind === "mail" ? (ev.mail as Rec | undefined)?.projectId : (rec ?? (o.target.kind === "file" ? o.file : undefined))?.projectId;
    const p = projectId ? s.doraduza.find((x) => x.id === projectId) : undefined;
    if (p) ev.project = projectView(s, p as never);
  }
  return ev;
}

// A run's record into the list, in place of the one with its id (its start), else first.
export function putRun(d: AppState, run: Run): void {
  const list = plain(d.automationRuns as Run[] | undefined) ?? [];
  const i = list.findIndex((r) => r.id === run.id);
  d.automationRuns = i >= 0 ? list.map((r, k) => (k === i ? run : r)) : [run, ...list].slice(0, RUNS_KEPT);
}
const record = (on: Pick<typeof store, "mutate">, run: Run) => on.mutate("", (d) => putRun(d, run), { undoable: false, quiet: true });

const settingsOf = (l: Listed): Record<string, unknown> =>
  Object.fromEntries(Object.entries(l.def.manifest.settings ?? {}).map(([k, s]) => [k, l.def.values?.[k] ?? s.default]));

// The runs waiting or under way, with their stop; what the dialog shows as running.
export interface Running {
  runId: string;
  automationId: string;
  name: string;
  started: boolean;
}
const running = new Map<string, Running & { stop: AbortController }>();
const watchers = new Set<() => void>();
let runningList: Running[] = [];
const changedRunning = () => {
  runningList = [...running.values()].map(({ stop: _, ...r }) => r);
  for (const w of watchers) w();
};
export const runningRuns = (): Running[] => runningList;
export function watchRunning(w: () => void): () => void {
  watchers.add(w);
  return () => void watchers.delete(w);
}

// Stops a run that waits or is under way: it ends as failed with "aborted".
export function abortRun(runId: string): boolean {
  const r = running.get(runId);
  if (!r) return false;
  r.stop.abort();
  return true;
}

// While an operation of a run changes the state, the changes are the run's: a chain of events
// counts its generations from these only, not from what the user or another client does while
// the operation waits.
let inOperation = 0;
export const runIsChanging = (): boolean => inOperation > 0;

// Runs go strictly one after another, whoever starts them.
let chain: Promise<unknown> = Promise.resolve();
export function runAutomation(l: Listed, o: RunOptions = {}): Promise<Run> {
  const runId = o.runId ?? uid("run");
  const entry = { runId, automationId: l.def.id, name: l.def.manifest.name, started: false, stop: new AbortController() };
  running.set(runId, entry);
  changedRunning();
  const p = chain.then(() => {
    entry.started = true;
    changedRunning();
    return runOnce(l, { ...o, runId }, entry.stop.signal);
  });
  chain = p.catch(() => undefined);
  return p.finally(() => {
    running.delete(runId);
    changedRunning();
  });
}

// ---- by hand ----------------------------------------------------------------------------------

type Target = NonNullable<RunOptions["target"]>;
type ByHand = Omit<RunOptions, "trigger" | "resume" | "runId">;

// A run by hand, on the project, mail or file its trigger asks for (a file of one of its
// extensions); recorded as "manual" whatever the automation's trigger.
export function runManually(l: Listed, o: ByHand = {}): Promise<Run> {
  const s = (o.on ?? store).getState();
  const tr = effectiveTrigger(l.def);
  const want = "manual" in tr && tr.manual !== "none" ? (tr.manual as Target["kind"]) : null;
  if (want) {
    const list: Rec[] = want === "project" ? s.doraduza.filter((p) => !p.archived) : want === "mail" ? s.mails : s.files.filter((f) => f.kind === "file" && !f.trashedAt);
    const rec = o.target?.kind === want ? list.find((x) => x.id === o.target!.id) : undefined;
    const exts = "manual" in tr ? tr.extensions : undefined;
    if (!rec || (want === "file" && exts?.length && !exts.some((e) => String(rec.name).toLowerCase().endsWith(e))))
      return Promise.reject(new ApiError(400, t("automations.wrongTarget", { target: t(`automations.target.${want}`) })));
  }
  return runAutomation(l, { ...o, trigger: "manual" });
}

// A shared automation runs for me once I approved its current form myself.
// A personal one needs it only when a local client saved or switched it on.
export async function needsMyApproval(s: AppState, l: Listed): Promise<boolean> {
  if (await trustedBuiltin(l.def)) return false;
  return !approvedForMe(s, l, await fingerprint(l.def));
}

// Who approved a shared automation and what it may do.
export function consentBodyOf(l: Listed): string {
  const rights = (l.def.approved?.grantedPermissions ?? l.def.manifest.permissions)?.join(", ") ?? t("automations.mayCallAll");
  return l.def.approved ? t("automations.consentBody", { name: l.def.approved.byName || "?", rights }) : t("automations.permissions", { rights });
}

// "Run now": a shared automation I have not approved in its current form asks first, with who
// approved it and what it may do; my yes approves it (for me, or outright where it waits for
// an approval) and the run follows. Null when I said no or the approval was refused.
export async function runWithConsent(l: Listed, o: ByHand = {}): Promise<Run | null> {
  const on = o.on ?? store;
  if (o.dry || !(await needsMyApproval(on.getState(), l))) return runManually(l, o);
  const fp = await fingerprint(l.def);
  const st = approvalState(on.getState(), l, fp);
  const outright = st === "approval" || st === "gone";
  const yes = await new Promise<boolean>((resolve) =>
    confirmAction(t("automations.consentTitle", { name: l.def.manifest.name }), t("automations.approveAndRun"), () => resolve(true), { body: consentBodyOf(l), code: l.def.code, onCancel: () => resolve(false) }),
  );
  if (!yes) return null;
  const approved = approveToRun(l, fp, outright, on);
  if (typeof approved === "string") {
    toast(approved);
    return null;
  }
  return runManually(approved, o);
}

// Records the approval that lets it run here (outright, or mine of the approver's form), and
// gives the definition as it now is, or why it was refused.
function approveToRun(l: Listed, fp: string, outright: boolean, on: Pick<typeof store, "getState" | "mutate">): Listed | string {
  const r = runOp(outright ? approveOp : approveForMeOp, { scope: l.scope, ownerId: l.ownerId, id: l.def.id, hash: fp }, on);
  if (!r.ok) return r.reason ?? t("automations.notApprovedByMe");
  const fresh = listDefinitions(on.getState()).find((x) => x.def.id === l.def.id && x.scope === l.scope && x.ownerId === l.ownerId);
  return fresh ?? l;
}

// A run a local client asks for: one that waits for the person's approval is shown with its
// code and runs only once approved; each of its steps is then asked as the client's own call
// would be (its scopes, its confirmations).
export async function runForClient(l: Listed, o: ByHand & { by: ByClientRun; approve?: (r: ApprovalRequest) => Promise<boolean> }): Promise<Run> {
  const on = o.on ?? store;
  if (await needsMyApproval(on.getState(), l)) {
    const fp = await fingerprint(l.def);
    const st = approvalState(on.getState(), l, fp);
    const yes = (await o.approve?.({ client: o.by.client, name: l.def.manifest.name, code: l.def.code, body: consentBodyOf(l) })) ?? false;
    if (!yes) throw new ApiError(403, t("api.e.declined"));
    const approved = approveToRun(l, fp, st === "approval" || st === "gone", on);
    if (typeof approved === "string") throw new ApiError(403, approved);
    l = approved;
  }
  return runManually(l, o);
}

async function runOnce(l: Listed, o: RunOptions, signal: AbortSignal): Promise<Run> {
  const on = o.on ?? store;
  const started = Date.now();
  const def = l.def;
  const base = on.getState();
  const run: Run = {
    id: o.runId ?? uid("run"),
    automationId: def.id,
    name: def.manifest.name,
    scope: l.scope,
    trigger: o.dry ? "preview" : o.resume ? "resume" : (o.trigger ?? ("schedule" in effectiveTrigger(def) ? "schedule" : "manual")),
    subject: o.file && !base.files.some((x) => x.id === o.target?.id) ? String(o.file.name ?? "") : o.target ? String(eventSubject(base, o.target)) : "",
    ...(o.target ? { target: o.target } : {}),
    at: new Date(started).toISOString(),
    ms: 0,
    status: "ok",
    calls: [],
    logs: [],
  };
  // kept before it starts, finished in place once it ends, whatever the outcome
  record(on, { ...run, status: "running", calls: [] });
  // a dry run works on its own copy of the state
  let copy = base;
  // The run's own changes, each as it is made: the state before and after one change of an
  // operation (made at once, so nothing else comes between) gives the patches that take it back.
  const sets: Patch[][] = [];
  const own = <R>(read: () => AppState, work: () => R): R => {
    const before = read();
    inOperation++;
    try {
      return work();
    } finally {
      inOperation--;
      const after = read();
      const back = after === before ? [] : ownPatches(diffStates(after, before));
      // each with what the run set, so its undo leaves what others changed later
      if (back.length) sets.push(guardPatches(back, after));
    }
  };
  // an approved automation's own identity; a run a client started asks as that client
  const client: Client = o.by?.client ?? { id: `automation:${def.id}`, name: t("automations.runLabel", { name: def.manifest.name }), scopes: ["read", "write"], confirm: "none" };
  const by = o.by;
  const ctx: ApiContext = {
    client,
    state: () => (o.dry ? copy : on.getState()),
    mutate: (label, recipe, opts) => {
      if (o.dry) copy = produce(copy, recipe as (d: Draft<AppState>) => void);
      else own(on.getState, () => on.mutate(label, recipe as never, opts));
    },
    confirm: by ? (r) => by.confirm({ ...r, via: def.manifest.name }) : async () => true,
    changed: () => undefined,
    now: () => new Date(),
    // the file layer changes the page's store itself
    ...(o.dry ? { dry: true } : { own: <R>(work: () => R) => own(store.getState, work) }),
  };
  const permissions = def.manifest.permissions;
  // the first notice the code gave; its folder is looked up once the run's own folders are made
  let asked = null as { text: unknown; options: unknown } | null;
  let projectOfEvent: string | undefined;
  try {
    if (!(await sameManifest(def.code, def.manifest))) throw new Error(t("automations.manifestMismatch"));
    // a shared automation runs for me only once I approved its current form
    if (!o.dry && !(await trustedBuiltin(def)) && !approvedForMe(base, l, await fingerprint(def))) throw new Error(t("automations.notApprovedByMe"));
    const event = eventOf(base, o);
    projectOfEvent = (event.project as { id?: string } | undefined)?.id;
    const out = await runModule(
      def.code,
      event,
      settingsOf(l),
      {
        ops: automationOps(),
        call: async (name, args) => {
          name = boundText(name, NAME_CHARS);
          const op = name.startsWith("automation") ? undefined : operationByName(name);
          if (!op) throw new Error(t("automations.unknownOp", { op: name }));
          // a run taken up again after a crash may repeat only what checks whether it was done
          if (o.resume && !checkable(op.name)) {
            run.calls.push({ op: name, ok: false, error: t("automations.interruptedUnchecked", { op: name }) });
            throw new Error(t("automations.interruptedUnchecked", { op: name }));
          }
          const need = permissionOf(op);
          const places = op.access?.(ctx.state(), (args ?? {}) as Record<string, unknown>);
          if (!granted(permissions, { permission: need, ...(places ? { places } : {}) })) {
            run.calls.push({ op: name, ok: false, error: t("automations.notPermitted", { permission: need }) });
            throw new Error(t("automations.notPermitted", { permission: need }));
          }
          if (signal.aborted) throw new Error(ABORTED);
          try {
            const r = await runOperation(ctx, op, (args ?? {}) as Record<string, unknown>);
            run.calls.push({ op: name, ok: true, label: op.title });
            return r;
          } catch (e) {
            const msg = boundText(e instanceof ApiError || e instanceof Error ? e.message : String(e), ERROR_CHARS);
            run.calls.push({ op: name, ok: false, error: msg });
            throw new Error(msg);
          }
        },
        notify: (text, options) => {
          asked ??= { text, options };
        },
        http: async (url, options) => {
          if (!netAllowed(permissions, url)) throw new Error(boundText(t("automations.netNotPermitted", { url }), ERROR_CHARS));
          return httpCall(url, (options ?? {}) as HttpOptions, !!o.dry);
        },
      },
      o.limits ?? runLimits(),
      signal,
    );
    run.logs = out.logs;
    const value = out.resultText ?? (out.result === undefined ? undefined : boundText(JSON.stringify(out.result) ?? "null", LOG_LINE_CHARS));
    if (value !== undefined && value !== "null") run.logs.push(boundText(t("automations.result", { value }), LOG_LINE_CHARS));
    if (o.dry) run.status = "preview";
  } catch (e) {
    run.status = "error";
    run.logs = (e as { logs?: string[] }).logs ?? [];
    const msg = e instanceof Error ? e.message : String(e);
    run.error = boundText(msg === "automations.tooManyCalls" ? t("automations.tooManyCalls") : msg === ABORTED || signal.aborted ? t("automations.abortedRun") : msg, ERROR_CHARS);
  }
  run.ms = Date.now() - started;
  if (asked) run.notice = noticeOf(ctx.state(), asked.text, asked.options, projectOfEvent);
  if (!o.dry && sets.length && JSON.stringify(sets).length <= UNDO_MAX_CHARS) run.undo = sets;
  let pausedNow = false;
  on.mutate(
    t("automations.runLabel", { name: def.manifest.name }),
    (d) => {
      putRun(d, run);
      // five failures in a row: a personal one is switched off, the others wait here until restart
      const last = plain(d.automationRuns as Run[]).filter((r) => r.automationId === def.id && r.trigger !== "preview").slice(0, PAUSE_AFTER);
      if (last.length === PAUSE_AFTER && last.every((r) => r.status === "error")) {
        if (l.scope === "personal") {
          const mine = (personal(d)?.automations as { id: string; enabled: boolean }[] | undefined)?.find((x) => x.id === def.id);
          if (mine?.enabled) pausedNow = true;
          if (mine) mine.enabled = false;
        } else if (!isPaused(def.id)) {
          pausedNow = true;
          paused.add(def.id);
        }
      }
    },
    { undoable: false },
  );
  if (!o.dry) tell(run, on);
  if (pausedNow) toast(t("automations.pausedToast", { name: run.name }), show(run));
  return run;
}

interface HttpOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
}
// A request's headers and body: a body that is not a string goes as JSON, said in its type.
export function httpBody(o: Pick<HttpOptions, "headers" | "body">): { headers: [string, string][]; body: string | null } {
  const headers: [string, string][] = Object.entries(o.headers ?? {}).map(([k, v]) => [k, String(v)]);
  if (o.body === undefined || o.body === null) return { headers, body: null };
  if (typeof o.body === "string") return { headers, body: o.body };
  if (!headers.some(([k]) => k.toLowerCase() === "content-type")) headers.push(["content-type", "application/json"]);
  return { headers, body: JSON.stringify(o.body) };
}

// One request through the native fetch; a redirect comes back as it is, for the code to follow
// with a call of its own that is checked like any other.
async function httpCall(url: string, o: HttpOptions, dry: boolean) {
  const method = (o.method ?? "GET").toUpperCase();
  if (dry && method !== "GET" && method !== "HEAD") return { status: 0, ok: false, preview: true, headers: {}, text: "" };
  const { headers, body } = httpBody(o);
  const r = await invoke<{ status: number; headers: [string, string][]; body: string; base64: boolean }>("net_fetch", { request: { url, method, headers, ...(body !== null ? { body } : {}) } });
  return {
    status: r.status,
    ok: r.status >= 200 && r.status < 300,
    headers: Object.fromEntries(r.headers.map(([k, v]) => [k.toLowerCase(), v])),
    ...(r.base64 ? { base64: r.body, text: "" } : { text: r.body }),
  };
}

function eventSubject(s: AppState, target: { kind: string; id: string }): string {
  if (target.kind === "project") {
    const p = s.doraduza.find((x) => x.id === target.id);
    return p ? projectDisplayTitle(p as never) : target.id;
  }
  const list: Rec[] = target.kind === "task" ? s.tasks : target.kind === "mail" ? s.mails : s.files;
  const r = list.find((x) => x.id === target.id);
  return String(r?.title ?? r?.subject ?? r?.name ?? target.id);
}

// Runs a failed run again, once, on its target and for its trigger; the old record names the
// run that retried it. What the notice of an interrupted run and the start-up retry call.
export async function rerunFailed(runId: string, on: Pick<typeof store, "getState" | "mutate"> = store): Promise<Run | null> {
  const s = on.getState();
  const r = ((s.automationRuns as Run[] | undefined) ?? []).find((x) => x.id === runId);
  if (!r || r.status !== "error" || r.retriedBy) return null;
  const l = listDefinitions(s).find((x) => x.def.id === r.automationId && x.scope === r.scope);
  if (!l) return null;
  // marked first: a second click while it runs starts no second run
  const mark = (id: string) => on.mutate("", (d) => {
    const old = ((d.automationRuns as Run[] | undefined) ?? []).find((x) => x.id === runId);
    if (old) old.retriedBy = id;
  }, { undoable: false, quiet: true });
  const again = uid("run");
  mark(again);
  const trigger = r.trigger === "resume" ? "manual" : r.trigger;
  return runAutomation(l, { ...(r.target ? { target: r.target as RunOptions["target"] } : {}), trigger, on, runId: again });
}

const PLACEHOLDER = ["Unbekannter Platzhalter {", "Unknown placeholder {"];
export const RERUN_DAYS = 7;
// At start: runs of the last days that failed on a placeholder the app did not know yet (a path
// setting of an older version) run once more.
export async function retryPathFailures(on: Pick<typeof store, "getState" | "mutate"> = store, now = Date.now()): Promise<number> {
  const failed = ((on.getState().automationRuns as Run[] | undefined) ?? []).filter(
    (r) => r.status === "error" && !r.retriedBy && now - Date.parse(r.at) <= RERUN_DAYS * 86_400_000 && PLACEHOLDER.some((p) => r.error?.startsWith(p)),
  );
  let n = 0;
  for (const r of failed) if (await rerunFailed(r.id, on)) n++;
  return n;
}

// Takes a run's own changes back, newest first, and marks it undone; what others changed in the
// meantime stays, also where it changed what the run set, and the page says what it kept.
export function undoRun(runId: string, on: Pick<typeof store, "getState" | "mutate"> = store): boolean {
  const s = on.getState();
  const run = ((s.automationRuns as Run[] | undefined) ?? []).find((r) => r.id === runId);
  if (!run?.undo || run.undoneAt) return false;
  const sets = (run.undo.length && !Array.isArray(run.undo[0]) ? [run.undo] : run.undo) as Patch[][];
  let next = s as Record<string, unknown>;
  const kept: Patch[] = [];
  for (let i = sets.length - 1; i >= 0; i--) next = applyPatches(next, ownPatches(sets[i]), undefined, kept);
  tellKept(s, kept);
  const keys = new Set(sets.flatMap((set) => ownPatches(set).map((p) => String(p.path[0]))));
  on.mutate(t("automations.runUndone", { name: run.name }), (d) => {
    for (const k of keys) (d as Record<string, unknown>)[k] = next[k];
    const r = (d.automationRuns as Run[]).find((x) => x.id === runId)!;
    r.undoneAt = new Date().toISOString();
  });
  return true;
}

export const runsOf = (s: AppState, automationId: string): Run[] => ((s.automationRuns as Run[] | undefined) ?? []).filter((r) => r.automationId === automationId);
