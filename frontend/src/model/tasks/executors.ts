// Executors of task and status writes to Planner (statuses are the plan's buckets) or, for a
// project kept in To Do, to its list (checklist items as To Do's own collection). A patch that
// meets a changed eTag (409, 412) re-reads the item and compares each field with the value before the change: fields nobody else touched are
// sent again with the new eTag (at most 4 rounds), fields the other side set to the same value are
// done, and only fields changed on both sides to different values are a conflict.
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import type { GraphHttp } from "../../sync/graph/http";
import { dayInstant, dayZoned, instantDay, zonedDay } from "../../sync/graph/days";
import { encodePath } from "../../sync/graph/ids";
import { canonical } from "../../sync/engine/queue";
import { fieldNames as namesOf, patchRounds } from "../../sync/engine/reread";
import { findOrPost, myEntraId, outcomeOf, recordOf, registerExecutors, takenBy, type Executor, type Outcome } from "../../sync/engine/run";
import type { Operation } from "../../sync/engine/queue";
import { CATEGORY_COLOR, colorOf } from "../../sync/apply/tasks";
import type { PaletteColor } from "../projects/records";
import type { ChecklistItem, Priority, Task } from "./records";
import "./texts";

const PRIORITY_OUT: Record<Priority, number> = { urgent: 1, important: 3, medium: 5, low: 9 };
const priorityIn = (p: number | undefined): Priority | null => (p === undefined ? null : p <= 1 ? "urgent" : p <= 4 ? "important" : p <= 7 ? null : "low");
const ok = (s: number) => s >= 200 && s <= 299;
const same = (a: unknown, b: unknown) => canonical(a ?? null) === canonical(b ?? null);

// Local task fields and their form on the Planner task (and its details). `out` may look at the
// task and at the part as last read (`remote`); `cmp` puts a local value in the remote's terms;
// `always` fields (the order) go again after a re-read without a comparison.
interface Ctx {
  task?: Rec;
  remote?: Rec;
  base?: Record<string, unknown>;
}
interface FieldMap {
  details?: boolean;
  always?: boolean;
  out(value: unknown, d: AppState, x: Ctx): Record<string, unknown>;
  in(remote: Rec, d: AppState): unknown;
  cmp?(value: unknown, d: AppState): unknown;
}
const graphIdOf = (d: AppState, list: "buckets" | "people", id: unknown) => (d[list] as Rec[]).find((r) => r.id === id)?.graph?.id as string | undefined;
const localIdOf = (d: AppState, list: "buckets" | "people", graphId: unknown) => (d[list] as Rec[]).find((r) => r.graph?.id === graphId)?.id as string | undefined;
// assignees known to Entra; the others are kept in the project document
const userIdsOf = (d: AppState, ids: unknown) => [...new Set(((ids as string[] | null) ?? []).map((id) => graphIdOf(d, "people", id)).filter((x): x is string => !!x))].sort();
const ASSIGNMENT = { "@odata.type": "#microsoft.graph.plannerAssignment", orderHint: " !" };
const CHECK_ITEM = "#microsoft.graph.plannerChecklistItem";
// checklist hints sort descending: the first item carries the highest
const checkHint = (i: number, n: number) => String(n - i).padStart(5, "0");
const checklistIn = (r: Rec) =>
  Object.values((r.checklist ?? {}) as Record<string, Rec>)
    .filter(Boolean)
    .sort((a, b) => (a.orderHint < b.orderHint ? 1 : a.orderHint > b.orderHint ? -1 : 0))
    .map((c) => ({ text: c.title ?? "", done: !!c.isChecked }));
const checklistCmp = (v: unknown) => ((v as ChecklistItem[] | null) ?? []).map((c) => ({ text: c.text, done: !!c.done }));

// The checklist as a whole: each local item keeps the key it has there (by id, else by text), new
// ones take their local id, keys no longer held are removed.
function checklistOut(v: unknown, x: Ctx): Record<string, unknown> {
  const items = (v as ChecklistItem[] | null) ?? [];
  const there = x.remote?.checklist as Record<string, Rec> | undefined;
  const known = there ? Object.keys(there).filter((k) => there[k]) : ((x.base?.checklist as ChecklistItem[] | null) ?? []).map((c) => c.id);
  const pool = new Set(known);
  const keyOf = (c: ChecklistItem) => {
    if (pool.has(c.id)) return pool.delete(c.id), c.id;
    const byText = there && [...pool].find((k) => there[k]?.title === c.text);
    if (byText) return pool.delete(byText), byText;
    return c.id;
  };
  const out: Record<string, unknown> = {};
  items.forEach((c, i) => (out[keyOf(c)] = { "@odata.type": CHECK_ITEM, title: c.text, isChecked: !!c.done, orderHint: checkHint(i, items.length) }));
  for (const k of pool) out[k] = null;
  return { checklist: out };
}

// Between the task's neighbours in its bucket after the move: "<before> <after>!".
function orderOut(x: Ctx, d: AppState): Record<string, unknown> {
  const t = x.task;
  if (!t) return {};
  const row = (d.tasks as Rec[]).filter((o) => o.bucketId === t.bucketId && !o.deleted && o.projectId === t.projectId).sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  const at = row.findIndex((o) => o.id === t.id);
  const hint = (o: Rec | undefined) => (o?.graph?.extra?.orderHint as string | undefined) ?? "";
  return { orderHint: `${hint(row[at - 1])} ${hint(row[at + 1])}!` };
}

export const TASK_FIELDS: Record<string, FieldMap> = {
  title: { out: (v) => ({ title: v ?? "" }), in: (r) => r.title ?? "" },
  due: { out: (v) => ({ dueDateTime: v ? dayInstant(String(v)) : null }), in: (r) => instantDay(r.dueDateTime) },
  completedAt: { out: (v) => ({ percentComplete: v ? 100 : 0 }), in: (r) => (r.percentComplete === 100 ? "done" : null) },
  priority: { out: (v) => ({ priority: PRIORITY_OUT[v as Priority] ?? 5 }), in: (r) => priorityIn(r.priority) },
  bucketId: { out: (v, d) => ({ bucketId: graphIdOf(d, "buckets", v) }), in: (r, d) => localIdOf(d, "buckets", r.bucketId) ?? null },
  assigneeIds: {
    out: (v, d, x) => {
      const now = userIdsOf(d, v);
      const had = x.remote ? Object.keys(x.remote.assignments ?? {}) : userIdsOf(d, x.base?.assigneeIds);
      return { assignments: { ...Object.fromEntries(had.filter((u) => !now.includes(u)).map((u) => [u, null])), ...Object.fromEntries(now.map((u) => [u, ASSIGNMENT])) } };
    },
    in: (r) => Object.keys(r.assignments ?? {}).sort(),
    cmp: (v, d) => userIdsOf(d, v),
  },
  color: {
    out: (v) => {
      const pick = CATEGORY_COLOR.indexOf(v as PaletteColor) + 1;
      return { appliedCategories: Object.fromEntries(CATEGORY_COLOR.map((_c, i) => [`category${i + 1}`, i + 1 === pick])) };
    },
    in: (r) => colorOf(r.appliedCategories),
    cmp: (v) => v ?? "default",
  },
  order: { always: true, out: (_v, d, x) => orderOut(x, d), in: (r) => r.orderHint ?? null },
  notes: { details: true, out: (v) => ({ description: v ?? "" }), in: (r) => r.description ?? "" },
  checklist: { details: true, out: (v, _d, x) => checklistOut(v, x), in: checklistIn, cmp: checklistCmp },
};

// Values compared across the boundary: a completion counts as set or not, not by its time.
const comparable = (map: Record<string, FieldMap>, field: string, v: unknown, d: AppState) =>
  map[field]?.cmp ? map[field].cmp!(v, d) : field === "completedAt" ? (v ? "done" : null) : field === "due" && !v ? null : field === "priority" && (v === "medium" || !v) ? null : v;

interface PartOptions {
  map?: Record<string, FieldMap>;
  task?: Rec;
  // read the part before the first write even with a known eTag (the checklist needs its keys)
  readFirst?: boolean;
}

// One part (the task or its details), its fields compared as the page holds them. Without a known
// eTag the part is read first and sorted the same way.
async function sendPart(graph: GraphHttp, d: AppState, path: string, etag: string | undefined, fields: Record<string, unknown>, base: Record<string, unknown>, o: PartOptions = {}): Promise<{ etag?: string; clash: string[]; body?: Rec } | { fail: Outcome }> {
  const map = o.map ?? TASK_FIELDS;
  const got = await patchRounds(graph, {
    path,
    etag,
    fields: Object.keys(fields),
    readFirst: !etag || o.readFirst,
    headers: { prefer: "return=representation" },
    body: (todo, remote) => {
      const x: Ctx = { task: o.task, remote, base };
      return Object.assign({}, ...todo.map((f) => map[f].out(fields[f], d, x)));
    },
    sort: (f, remote) => {
      if (map[f].always) return "again";
      const there = map[f].in(remote, d);
      if (same(there, comparable(map, f, fields[f], d))) return "done"; // the other side did the same
      return same(there, comparable(map, f, base[f], d)) ? "again" : "clash"; // untouched there: mine goes again
    },
  });
  if ("fail" in got) return got;
  return { etag: got.etag, clash: got.clash, body: got.wrote ? got.body ?? undefined : undefined };
}

export const fieldNames = (fields: string[]) => namesOf(fields, "tk.field");
const clashOf = (path: string, fields: string[]): Outcome => ({ result: "conflict", text: `PATCH ${path}: 412 – ${translate("sync.changedElsewhere", { fields: fieldNames(fields) })}` });

// Where a task lives: a To Do list (personal projects, accounts without a team) or a Planner plan.
type Home = { kind: "planner"; planId: string } | { kind: "todo"; listId: string } | null;
const projectOf = (d: AppState, projectId: unknown) => (d.doraduza as Rec[]).find((p) => p.id === projectId);
function homeOf(d: AppState, task: Rec | undefined, data?: Record<string, unknown>): Home {
  const own = task?.graph?.extra ?? {};
  if (own.listId) return { kind: "todo", listId: own.listId };
  if (own.planId) return { kind: "planner", planId: own.planId };
  if (data?.listId) return { kind: "todo", listId: data.listId as string };
  if (data?.planId) return { kind: "planner", planId: data.planId as string };
  const extra = projectOf(d, task?.projectId ?? data?.projectId)?.graph?.extra ?? {};
  if (extra.planId) return { kind: "planner", planId: extra.planId };
  if (extra.listId) return { kind: "todo", listId: extra.listId };
  return null;
}
const todoTaskPath = (listId: string, gid: string) => `/me/todo/lists/${encodePath(listId)}/tasks/${encodePath(gid)}`;

// A To Do task's status from its local status and completion.
function todoStatusOf(d: AppState, bucketId: unknown, done: boolean): string {
  if (done) return "completed";
  const kind = (d.buckets as Rec[]).find((b) => b.id === bucketId)?.kind;
  return kind === "done" ? "completed" : kind === "waiting" ? "waitingOnOthers" : kind === "active" ? "inProgress" : "notStarted";
}
const IMPORTANCE: Record<string, string> = { urgent: "high", important: "high", low: "low" };

// The same fields on a To Do task; its checklist items are a collection of their own (below).
export const TODO_FIELDS: Record<string, FieldMap> = {
  title: TASK_FIELDS.title,
  notes: { out: (v) => ({ body: { content: v ?? "", contentType: "text" } }), in: (r) => r.body?.content ?? "" },
  due: { out: (v) => ({ dueDateTime: v ? dayZoned(String(v)) : null }), in: (r) => zonedDay(r.dueDateTime) },
  completedAt: { out: (v, d, x) => ({ status: todoStatusOf(d, x.task?.bucketId, !!v) }), in: (r) => (r.status === "completed" ? "done" : null) },
  bucketId: { out: (v, d, x) => ({ status: todoStatusOf(d, v, !!x.task?.completedAt) }), in: (r) => r.status ?? "notStarted", cmp: (v, d) => todoStatusOf(d, v, false) },
  priority: { out: (v) => ({ importance: IMPORTANCE[v as string] ?? "normal" }), in: (r) => r.importance ?? "normal", cmp: (v) => IMPORTANCE[v as string] ?? "normal" },
};
// To Do has no place for these: colour and order stay on this device, assignees in the project document.
const TODO_LOCAL = new Set(["color", "order", "assigneeIds"]);

// Checklist items of a To Do task: new ones posted (their local id becomes To Do's), changed ones
// patched, removed ones deleted (already gone is fine).
async function todoChecklist(graph: GraphHttp, path: string, items: ChecklistItem[], base: ChecklistItem[]): Promise<{ ids: Record<string, string> } | { fail: Outcome }> {
  const coll = `${path}/checklistItems`;
  const list = await graph.request({ path: coll });
  if (!ok(list.status)) return { fail: outcomeOf("GET", coll, list) };
  const there = new Map<string, Rec>(((list.body?.value ?? []) as Rec[]).map((c) => [c.id, c]));
  const ids: Record<string, string> = {};
  for (const c of items) {
    const now = there.get(c.id) ?? [...there.values()].find((r) => r.displayName === c.text && !items.some((i) => i.id === r.id));
    if (now) {
      there.delete(now.id);
      if (now.id !== c.id) ids[c.id] = now.id;
      if (now.displayName === c.text && !!now.isChecked === !!c.done) continue;
      const p = `${coll}/${encodePath(now.id)}`;
      const res = await graph.request({ method: "PATCH", path: p, body: { displayName: c.text, isChecked: !!c.done } });
      if (!ok(res.status)) return { fail: outcomeOf("PATCH", p, res) };
      continue;
    }
    const res = await graph.request({ method: "POST", path: coll, body: { displayName: c.text, isChecked: !!c.done } });
    if (!ok(res.status)) return { fail: outcomeOf("POST", coll, res) };
    ids[c.id] = res.body?.id;
  }
  // items removed here since the change was made; items added there meanwhile stay
  const removed = new Set(base.map((c) => c.id));
  for (const r of there.values()) {
    if (!removed.has(r.id)) continue;
    const p = `${coll}/${encodePath(r.id)}`;
    const res = await graph.request({ method: "DELETE", path: p });
    if (!ok(res.status) && res.status !== 404) return { fail: outcomeOf("DELETE", p, res) };
  }
  return { ids };
}

const renumberChecklist = (ref: string, ids: Record<string, string>) => (d: AppState) => {
  const t = recordOf(d.tasks, ref);
  if (t && Object.keys(ids).length) t.checklist = (t.checklist ?? []).map((c: ChecklistItem) => (ids[c.id] ? { ...c, id: ids[c.id] } : c));
};

async function todoPatch(op: Operation, graph: GraphHttp, state: AppState, task: Rec, listId: string, gid: string): Promise<Outcome> {
  const path = todoTaskPath(listId, gid);
  const all = op.fields ?? {};
  const base = op.base ?? {};
  const fields = Object.fromEntries(Object.entries(all).filter(([f]) => f in TODO_FIELDS));
  const unknownFields = Object.keys(all).filter((f) => !(f in TODO_FIELDS) && !TODO_LOCAL.has(f) && f !== "checklist");
  if (unknownFields.length) return { result: "failed", text: translate("sync.fieldsNotWritable", { fields: fieldNames(unknownFields) }) };
  let etag = task.graph?.etag as string | undefined;
  const clash: string[] = [];
  if (Object.keys(fields).length) {
    const r = await sendPart(graph, state, path, etag, fields, base, { map: TODO_FIELDS, task, readFirst: !etag });
    if ("fail" in r) return r.fail;
    etag = r.etag;
    clash.push(...r.clash);
  }
  let ids: Record<string, string> = {};
  if ("checklist" in all) {
    const r = await todoChecklist(graph, path, (all.checklist as ChecklistItem[] | null) ?? [], (base.checklist as ChecklistItem[] | null) ?? []);
    if ("fail" in r) return r.fail;
    ids = r.ids;
  }
  if (clash.length) return clashOf(path, clash);
  const change = (d: AppState) => {
    const t = recordOf(d.tasks, op.ref);
    if (t?.graph && etag) t.graph.etag = etag;
    renumberChecklist(op.ref, ids)(d);
  };
  return { result: "done", change, ownRecord: true };
}

const taskPatch: Executor = async (op: Operation, { state, graph }) => {
  const task = (state.tasks as unknown as Task[]).find((t) => t.id === op.ref) as unknown as Rec | undefined;
  const gid = task?.graph?.id ?? (op.data?.graphId as string | undefined);
  if (!task || !gid) return { result: "defer", reason: translate("sync.taskIsStillBeingCreated") };
  const home = homeOf(state, task, op.data);
  if (home?.kind === "todo") return todoPatch(op, graph, state, task, home.listId, gid);
  const all = op.fields ?? {};
  const fields = Object.fromEntries(Object.entries(all).filter(([f]) => f in TASK_FIELDS));
  // a field with no place in Planner is not silently "done"
  const unknownFields = Object.keys(all).filter((f) => !(f in TASK_FIELDS));
  if (unknownFields.length) return { result: "failed", text: translate("sync.fieldsNotWritable", { fields: fieldNames(unknownFields) }) };
  const base = op.base ?? {};
  if (!Object.keys(fields).length) return { result: "done" };
  const own = Object.fromEntries(Object.entries(fields).filter(([f]) => !TASK_FIELDS[f].details));
  const det = Object.fromEntries(Object.entries(fields).filter(([f]) => TASK_FIELDS[f].details));
  const path = `/planner/tasks/${encodePath(gid)}`;
  const clash: string[] = [];
  let etag = task.graph?.etag;
  let detailsEtag = task.graph?.detailsEtag as string | undefined;
  let orderHint: string | undefined;
  if (Object.keys(own).length) {
    const r = await sendPart(graph, state, path, etag, own, base, { task });
    if ("fail" in r) return r.fail;
    etag = r.etag;
    orderHint = r.body?.orderHint;
    clash.push(...r.clash);
  }
  if (Object.keys(det).length) {
    const r = await sendPart(graph, state, `${path}/details`, detailsEtag, det, base, { task, readFirst: "checklist" in det });
    if ("fail" in r) return r.fail;
    detailsEtag = r.etag;
    clash.push(...r.clash);
  }
  const change = (d: AppState) => {
    const t = recordOf(d.tasks, op.ref);
    if (t?.graph) Object.assign(t.graph, { etag, detailsEtag });
    if (t?.graph && orderHint) t.graph.extra = { ...(t.graph.extra ?? {}), orderHint };
  };
  if (clash.length) return clashOf(path, clash);
  return { result: "done", change, ownRecord: true };
};

const assignmentsOf = (d: AppState, ids: string[] | undefined) => Object.fromEntries(userIdsOf(d, ids).map((uid) => [uid, ASSIGNMENT]));

const planOf = (d: AppState, projectId: unknown) => projectOf(d, projectId)?.graph?.extra?.planId as string | undefined;

// A new To Do task in the project's list, with its checklist; a lost answer's task is found by title.
async function todoCreate(op: Operation, graph: GraphHttp, state: AppState, task: Task, listId: string): Promise<Outcome> {
  const coll = `/me/todo/lists/${encodePath(listId)}/tasks`;
  const x: Ctx = { task: task as unknown as Rec };
  const body: Record<string, unknown> = { title: task.title, ...TODO_FIELDS.bucketId.out(task.bucketId, state, x), ...TODO_FIELDS.priority.out(task.priority, state, x) };
  if (task.notes) Object.assign(body, TODO_FIELDS.notes.out(task.notes, state, x));
  if (task.due) Object.assign(body, TODO_FIELDS.due.out(task.due, state, x));
  const got = await findOrPost(graph, op, coll, (r) => r.title === task.title, coll, body, { since: true, taken: takenBy(state.tasks as Rec[], op.ref) });
  if ("fail" in got) return got.fail;
  const made = got.made;
  let ids: Record<string, string> = {};
  if (task.checklist?.length) {
    const r = await todoChecklist(graph, todoTaskPath(listId, made.id), task.checklist, []);
    if ("fail" in r) return { result: "done", change: linkTodo(op.ref, made, listId), followUps: [{ kind: "task.patch", ref: op.ref, fields: { checklist: task.checklist }, base: { checklist: [] } }] };
    ids = r.ids;
  }
  return {
    result: "done",
    change: (d) => {
      linkTodo(op.ref, made, listId)(d);
      renumberChecklist(op.ref, ids)(d);
    },
  };
}
const linkTodo = (ref: string, made: Rec, listId: string) => (d: AppState) => {
  const t = (d.tasks as Rec[]).find((x) => x.id === ref);
  if (t) t.graph = { ...(t.graph ?? {}), id: made.id, etag: made["@odata.etag"], extra: { listId } };
};

// A new task: into its status's bucket of the project's plan; notes and checklist follow into the
// details; the task of a lost answer is found by its title in that bucket.
const taskCreate: Executor = async (op, { state, graph }) => {
  const task = (state.tasks as unknown as Task[]).find((t) => t.id === op.ref);
  if (!task || task.deleted) return { result: "done" };
  if (task.graph?.id) return { result: "done" };
  const home = homeOf(state, task as unknown as Rec);
  if (!home) return { result: "defer", reason: translate("sync.planIsStillBeingCreated") };
  if (home.kind === "todo") return todoCreate(op, graph, state, task, home.listId);
  const planId = home.planId;
  const bucketId = graphIdOf(state, "buckets", task.bucketId);
  if (!bucketId) return { result: "defer", reason: translate("sync.statusIsStillBeingCreated") };
  const x: Ctx = { task: task as unknown as Rec };
  const body: Record<string, unknown> = { planId, bucketId, title: task.title, assignments: assignmentsOf(state, task.assigneeIds) };
  for (const f of ["due", "completedAt", "priority"] as const) if (task[f]) Object.assign(body, TASK_FIELDS[f].out(task[f], state, x));
  if (task.color && task.color !== "default") Object.assign(body, TASK_FIELDS.color.out(task.color, state, x));
  const got = await findOrPost(graph, op, `/planner/buckets/${encodePath(bucketId)}/tasks`, (r) => r.title === task.title, "/planner/tasks", body, { since: true, author: (r) => r.createdBy?.user?.id, me: myEntraId(state), taken: takenBy(state.tasks as Rec[], op.ref) });
  if ("fail" in got) return got.fail;
  const made = got.made;
  const gid = made.id as string;
  let detailsEtag: string | undefined;
  const det: Record<string, unknown> = {};
  if (task.notes) det.notes = task.notes;
  if (task.checklist?.length) det.checklist = task.checklist;
  if (Object.keys(det).length) {
    const base = { notes: "", checklist: [] };
    const r = await sendPart(graph, state, `/planner/tasks/${encodePath(gid)}/details`, undefined, det, base, { task: task as unknown as Rec });
    // the task exists; its details go again as a patch rather than failing the creation
    if ("fail" in r || r.clash.length) return { result: "done", change: link(op.ref, made, planId), followUps: [{ kind: "task.patch", ref: op.ref, fields: det, base: Object.fromEntries(Object.keys(det).map((k) => [k, base[k as keyof typeof base]])) }] };
    detailsEtag = r.etag;
  }
  return { result: "done", change: link(op.ref, made, planId, detailsEtag) };
};

const link = (ref: string, made: Rec, planId: string, detailsEtag?: string) => (d: AppState) => {
  const t = (d.tasks as Rec[]).find((x) => x.id === ref);
  if (t) t.graph = { ...(t.graph ?? {}), id: made.id, etag: made["@odata.etag"], ...(detailsEtag ? { detailsEtag } : {}), extra: { orderHint: made.orderHint, planId } };
};

// Fields of the record as it was when it was removed, that a re-read compares with.
const DELETE_CHECK = ["title", "due", "completedAt", "priority", "bucketId"];

// A removed task or status: deleted with its last known eTag (read first when unknown); already
// gone is done. A changed eTag is read again: when what the record held is still what it held
// here (our own later write, an order hint moved) it is deleted with the new eTag, otherwise the
// colleague's change stands and the deletion is a conflict.
const plannerDelete = (coll: "tasks" | "buckets"): Executor => async (op, { state, graph }) => {
  const gid = op.data?.graphId as string | undefined;
  if (!gid) return { result: "done" };
  if (coll === "tasks") {
    const home = homeOf(state, undefined, op.data);
    if (home?.kind === "todo") {
      const path = todoTaskPath(home.listId, gid);
      const res = await graph.request({ method: "DELETE", path });
      return ok(res.status) || res.status === 404 ? { result: "done" } : outcomeOf("DELETE", path, res);
    }
  }
  const path = `/planner/${coll}/${encodePath(gid)}`;
  let etag = op.data?.etag as string | undefined;
  const was = op.data?.was as Record<string, unknown> | undefined;
  const map = coll === "tasks" ? TASK_FIELDS : BUCKET_FIELDS;
  for (let round = 0; round < 4; round++) {
    if (!etag) {
      const now = await graph.request({ path });
      if (now.status === 404) return { result: "done" };
      if (!ok(now.status)) return outcomeOf("GET", path, now);
      if (round > 0) {
        const changed = was ? Object.keys(was).filter((f) => map[f] && !same(map[f].in(now.body ?? {}, state), comparable(map, f, was[f], state))) : ["*"];
        if (changed.length) return { result: "conflict", text: `DELETE ${path}: 412 – ${translate("sync.changedElsewhere", { fields: fieldNames(changed.filter((f) => f !== "*")) || fieldNames([coll]) })}` };
      }
      etag = now.body?.["@odata.etag"];
    }
    const res = await graph.request({ method: "DELETE", path, headers: etag ? { "if-match": etag } : {} });
    if (ok(res.status) || res.status === 404) return { result: "done" };
    if (res.status !== 412 && res.status !== 409) return outcomeOf("DELETE", path, res);
    etag = undefined;
  }
  return { result: "retry", error: `DELETE ${path}: 412` };
};

const taskDelete = plannerDelete("tasks");

// Statuses are the plan's buckets; their order stays local.
export const BUCKET_FIELDS: Record<string, FieldMap> = { name: { out: (v) => ({ name: v ?? "" }), in: (r) => r.name ?? "" } };

const bucketCreate: Executor = async (op, { state, graph }) => {
  const status = (state.buckets as Rec[]).find((b) => b.id === op.ref);
  if (!status || status.deleted || status.graph?.id) return { result: "done" };
  // a To Do list has no buckets: its statuses stay on this device
  if (projectOf(state, status.projectId)?.graph?.extra?.listId) return { result: "done" };
  const planId = planOf(state, status.projectId);
  if (!planId) return { result: "defer", reason: translate("sync.planIsStillBeingCreated") };
  const got = await findOrPost(graph, op, `/planner/plans/${encodePath(planId)}/buckets`, (r) => r.name === status.name, "/planner/buckets", { planId, name: status.name, orderHint: " !" }, { taken: takenBy(state.buckets as Rec[], op.ref) });
  if ("fail" in got) return got.fail;
  const made = got.made;
  const change = (d: AppState) => {
    const b = (d.buckets as Rec[]).find((x) => x.id === op.ref);
    if (b) b.graph = { ...(b.graph ?? {}), id: made.id, etag: made["@odata.etag"] };
  };
  return { result: "done", change };
};

const bucketPatch: Executor = async (op, { state, graph }) => {
  const status = (state.buckets as Rec[]).find((b) => b.id === op.ref);
  if (status && !status.graph?.id && projectOf(state, status.projectId)?.graph?.extra?.listId) return { result: "done" };
  const gid = status?.graph?.id as string | undefined;
  if (!status || !gid) return { result: "defer", reason: translate("sync.statusIsStillBeingCreated") };
  const fields = Object.fromEntries(Object.entries(op.fields ?? {}).filter(([f]) => f in BUCKET_FIELDS));
  if (!Object.keys(fields).length) return { result: "done" };
  const path = `/planner/buckets/${encodePath(gid)}`;
  const r = await sendPart(graph, state, path, status.graph?.etag, fields, op.base ?? {}, { map: BUCKET_FIELDS });
  if ("fail" in r) return r.fail;
  if (r.clash.length) return clashOf(path, r.clash);
  const change = (d: AppState) => {
    const b = (d.buckets as Rec[]).find((x) => x.id === op.ref);
    if (b?.graph) b.graph.etag = r.etag;
  };
  return { result: "done", change };
};

// A task or status back from the trash or by undo: while Planner or To Do still has it, that is
// all; once its removal went through it loses the old link and is made anew.
const restoreOf = (list: "tasks" | "buckets"): Executor => async (op, { state, graph }) => {
  const r = (state[list] as Rec[]).find((x) => x.id === op.ref);
  if (!r || r.deleted) return { result: "done" };
  const gid = r.graph?.id as string | undefined;
  const create = { kind: list === "tasks" ? "task.create" : "bucket.create", ref: op.ref };
  if (!gid) return { result: "done", followUps: [create] };
  const home = list === "tasks" ? homeOf(state, r) : null;
  const path = home?.kind === "todo" ? todoTaskPath(home.listId, gid) : `/planner/${list}/${encodePath(gid)}`;
  const res = await graph.request({ path });
  if (ok(res.status)) return { result: "done" };
  if (res.status !== 404) return outcomeOf("GET", path, res);
  const change = (d: AppState) => {
    const x = (d[list] as Rec[]).find((y) => y.id === op.ref);
    if (x) delete x.graph;
  };
  return { result: "done", change, followUps: [create] };
};

// A second plan merged into a project: removed from Planner once it holds none of its tasks any
// more. Its merged tasks still there wait for their own deletions; a task nobody merged (a
// colleague added it meanwhile) keeps the plan, as a conflict.
const planDelete: Executor = async (op, { graph }) => {
  const planId = op.data?.planId as string | undefined;
  if (!planId) return { result: "done" };
  const merged = new Set((op.data?.taskIds as string[] | undefined) ?? []);
  const unmark = (d: AppState) => {
    const p = recordOf(d.doraduza, op.ref);
    if (p?.mergingPlans) p.mergingPlans = (p.mergingPlans as string[]).filter((x) => x !== planId);
  };
  const path = `/planner/plans/${encodePath(planId)}`;
  for (let round = 0; round < 4; round++) {
    const tasks = await graph.request({ path: `${path}/tasks?$select=id` });
    if (tasks.status === 404) return { result: "done", change: unmark };
    if (!ok(tasks.status)) return outcomeOf("GET", `${path}/tasks`, tasks);
    const left = ((tasks.body?.value ?? []) as Rec[]).map((t) => String(t.id));
    // more than one page: not all merged anyway
    if (left.some((id) => !merged.has(id)) || tasks.body?.["@odata.nextLink"]) return { result: "conflict", text: `DELETE ${path}: ${translate("sync.planHoldsOthers")}` };
    if (left.length) return { result: "defer", reason: translate("sync.planStillHoldsTasks", { n: left.length }) };
    const plan = await graph.request({ path });
    if (plan.status === 404) return { result: "done", change: unmark };
    if (!ok(plan.status)) return outcomeOf("GET", path, plan);
    const etag = plan.body?.["@odata.etag"] ?? plan.headers.etag;
    const res = await graph.request({ method: "DELETE", path, headers: etag ? { "if-match": etag } : {} });
    if (ok(res.status) || res.status === 404) return { result: "done", change: unmark };
    if (res.status !== 412 && res.status !== 409) return outcomeOf("DELETE", path, res);
  }
  return { result: "retry", error: `DELETE ${path}: 412` };
};

registerExecutors({ "plan.delete": planDelete });

registerExecutors({ "task.restore": restoreOf("tasks"), "bucket.restore": restoreOf("buckets"), "task.patch": taskPatch, "task.create": taskCreate, "task.delete": taskDelete, "bucket.create": bucketCreate, "bucket.patch": bucketPatch, "bucket.delete": plannerDelete("buckets") });
export { bucketCreate, bucketPatch, planDelete, taskCreate, taskDelete, taskPatch };
