// What the catalogue and every area's table of entries share: the shape of an operation and of
// its context, the records the read operations return, the change made for a client like a
// click, the not-found answer, and the shape of one entry's wiring.
import { translate as t } from "../frame/texts/texte";
import { type Op, type OpResult, runOp } from "../state/op";
import type { AppState, Rec } from "../state/store";
import { projectsOf, type Project } from "../model/projects/records";
import { isDone, statusesOf, taskById, tasksOf, type Status, type Task } from "../model/tasks/records";
import { ApiError } from "./errors";
import type { ObjectSchema, Schema, Text } from "./schema";
import "./texts";
import { compareText } from "../frame/dates/format";

export type Scope = "read" | "write";
export type Method = "GET" | "POST" | "PATCH" | "DELETE";
export type Module = "tasks" | "time" | "chat" | "notes" | "insights";

export interface Client {
  id: string;
  name: string;
  scopes: string[];
  confirm: "all" | "delete" | "none";
  createdAt?: string;
  lastUsedAt?: string | null;
  paired?: boolean;
}

export interface ConfirmRequest {
  client: Client;
  title: string;
  detail: string;
  destructive: boolean;
  // the automation whose step it is, when a run the client started asks
  via?: string;
}
// An automation a client wants run that waits for the person's approval: shown with its code.
export interface ApprovalRequest {
  client: Client;
  name: string;
  code: string;
  // who approved it and what it may do
  body: string;
}

export interface ApiContext {
  client: Client;
  state(): AppState;
  mutate(label: string, recipe: (draft: AppState) => void, options?: { undoable?: boolean }): void;
  confirm(request: ConfirmRequest): Promise<boolean>;
  // asks the person to approve an automation before a run the client asked for
  approve?(request: ApprovalRequest): Promise<boolean>;
  changed(text: string): void;
  files?: unknown;
  now(): Date;
  // the store's mode ("demo", "real", "local"); demo when absent
  mode?(): string;
  // a preview on a copy of the state: nothing outside that copy may change
  dry?: boolean;
  // work that changes the page's store itself (the file layer), run at once: a client that
  // keeps its own changes (an automation's run, for its undo) takes them from here
  own?<R>(work: () => R): R;
}

export interface RawResult {
  raw: { contentType: string; body: string };
}
export type Input = Record<string, any>;

export interface ApiOperation {
  name: string;
  readonly title: string;
  readonly description: string;
  readonly tag: string;
  scope: Scope;
  method: Method;
  path: string;
  input: ObjectSchema;
  destructive: boolean;
  module?: Module;
  permission?: string;
  describe?: (state: AppState, input: Input) => string;
  access?: (state: AppState, input: Input) => string[];
  // false: the operation the views call is not in the model yet
  available: boolean;
  run(ctx: ApiContext, input: Input): unknown;
}

// ---- the records the read operations return -----------------------------------------------------


export const projectDisplayTitle = (p: Pick<Project, "number" | "name">): string => (p.number ? `${p.number} ${p.name}` : p.name);

const personOf = (s: AppState, pid: string) => s.people.find((p) => p.id === pid);
export const personView = (p: Rec) => ({ id: p.id, name: p.name ?? "", email: p.email ?? p.mail ?? "" });


export function projectView(s: AppState, p: Project) {
  const team = [...new Set([p.ownerId, ...(p.memberIds ?? [])])].map((pid) => personOf(s, pid)).filter((x): x is Rec => !!x);
  return {
    id: p.id,
    number: p.number,
    name: p.name,
    title: projectDisplayTitle(p),
    archived: !!p.archived,
    owner: p.ownerId,
    team: team.map(personView),
    variables: (p.variables ?? []).map((v) => ({ ...v })),
    roles: (p.roles ?? []).map((r) => ({ ...r })),
    links: p.links,
    createdAt: p.createdAt,
    lastActivity: p.lastActivity,
  };
}

export const statusOf = (s: AppState, task: Task): Status | undefined => statusesOf(s).find((b) => b.id === task.bucketId);

export function taskView(s: AppState, task: Task) {
  const status = statusOf(s, task);
  return {
    id: task.id,
    projectId: task.projectId,
    title: task.title,
    status: status?.name ?? "",
    statusId: task.bucketId,
    done: isDone(task, status),
    due: task.due ?? null,
    priority: task.priority ?? null,
    assignees: (task.assigneeIds ?? []).map((a) => personOf(s, a)?.name ?? a),
    notes: task.notes ?? "",
    checklist: (task.checklist ?? []).map((c) => ({ id: c.id, text: c.text, done: c.done })),
    comments: (task.comments ?? []).map((c) => ({ ...c })),
    createdAt: task.createdAt,
  };
}

const mailDate = (m: Rec): string => String(m.receivedAt ?? m.sentAt ?? m.date ?? "");
// The project's mail conversations, newest first by their latest mail.
export function conversationsOf(s: AppState, projectId: string) {
  const byConv = new Map<string, Rec[]>();
  for (const m of s.mails) if (s.conversations[m.conversationId || m.id] === projectId) byConv.set(m.conversationId ?? m.id, [...(byConv.get(m.conversationId ?? m.id) ?? []), m]);
  return [...byConv.entries()]
    .map(([cid, mails]) => {
      const sorted = [...mails].sort((a, b) => compareText(mailDate(b), mailDate(a)));
      return { id: cid, subject: sorted[0].subject ?? "", from: sorted[0].from ?? null, latest: mailDate(sorted[0]), messages: mails.length, done: !!sorted[0].done };
    })
    .sort((a, b) => compareText(b.latest, a.latest));
}

export function openTasksOf(s: AppState, projectId: string) {
  return tasksOf(s).filter((x) => x.projectId === projectId && !x.deleted && !isDone(x, statusOf(s, x)));
}

export interface Wiring {
  in?: Record<string, Schema>;
  req?: string[];
  describe?: (state: AppState, input: Input) => string;
  run: (ctx: ApiContext, input: Input, title: string) => unknown;
}

export const tx = (key: string): Text => () => t(key);
export const notFound = (what: string, ref: string) => new ApiError(404, t("api.e.notFound", { what: t(`api.what.${what}`), id: ref }));

// A target folder of this project's own files, neither in the trash nor below a trashed folder;
// none names the project's top folder. Anything else is not found, as a stranger's folder is.
export const ownFolder = (s: AppState, rootId: string, id: string | null | undefined): string | null => {
  if (!id) return null;
  const byId = new Map(s.files.map((f) => [f.id, f]));
  let cur = byId.get(id);
  for (let n = 0; cur && n < 1000; n++) {
    if (cur.rootId !== rootId || cur.kind !== "folder" || cur.trashedAt) break;
    if (!cur.parentId) return id;
    cur = byId.get(cur.parentId);
  }
  throw notFound("folder", id);
};

// One labelled change made for the client: the same operation as the click, the label names
// the client, and the app shows the notice with its undo.
export function apply<I, R extends OpResult>(ctx: ApiContext, title: string, op: Op<I, R>, input: I): R {
  const label = `${title} (${ctx.client.name})`;
  const r = runOp(op, input, { getState: ctx.state, mutate: (_l, recipe, o) => ctx.mutate(label, recipe as (d: AppState) => void, o) });
  if (!r.ok) throw new ApiError(409, t("api.e.refused", { reason: r.reason ?? title }));
  ctx.changed(title);
  return r;
}

// The file operations make their own labelled change through the store.
// They write to the workspace's store itself, so a preview refuses them.
export function applyFiles<R>(ctx: ApiContext, title: string, run: () => R): R {
  if (ctx.dry) throw new ApiError(409, t("api.e.refused", { reason: t("api.e.dryFiles") }));
  const r = ctx.own ? ctx.own(run) : run();
  ctx.changed(title);
  return r;
}

// A project by id, number or name, for the read operations' references.
export function projectRef(s: AppState, ref: string): Project {
  const r = ref.trim().toLowerCase();
  const p = projectsOf(s).find((x) => x.id === ref) ?? projectsOf(s).find((x) => x.number?.trim().toLowerCase() === r) ?? projectsOf(s).find((x) => x.name.trim().toLowerCase() === r);
  if (!p) throw notFound("project", ref);
  return p;
}
export const taskRef = (s: AppState, ref: string): Task => {
  const x = taskById(s, ref);
  if (!x || x.deleted) throw notFound("task", ref);
  return x;
};

// A person by id, email, name or "me".
export function findPerson(s: AppState, ref: string): Rec | undefined {
  const r = ref.trim().toLowerCase();
  if (r === "me") return s.people.find((p) => p.id === s.me);
  return s.people.find((p) => p.id === ref) ?? s.people.find((p) => String(p.email ?? p.mail ?? "").toLowerCase() === r) ?? s.people.find((p) => String(p.name ?? "").toLowerCase() === r);
}
