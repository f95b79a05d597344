// Executors of task and status writes to Planner (statuses are the plan's buckets). A patch that
// meets a changed eTag (409, 412) re-reads the item and compares each field with the value before the change: fields nobody else touched are
// sent again with the new eTag (at most 4 rounds), fields the other side set to the same value are
// done, and only fields changed on both sides to different values are a conflict.
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import type { GraphHttp, GraphResponse } from "../../sync/graph/http";
import { encodePath } from "../../sync/graph/ids";
import { canonical } from "../../sync/engine/queue";
import { findOrPost, outcomeOf, recordOf, registerExecutors, type Executor, type Outcome } from "../../sync/engine/run";
import type { Operation } from "../../sync/engine/queue";
import type { Priority, Task } from "./records";

const PRIORITY_OUT: Record<Priority, number> = { urgent: 1, important: 3, medium: 5, low: 9 };
const priorityIn = (p: number | undefined): Priority | null => (p === undefined ? null : p <= 1 ? "urgent" : p <= 4 ? "important" : p <= 7 ? null : "low");
const ok = (s: number) => s >= 200 && s <= 299;
const same = (a: unknown, b: unknown) => canonical(a ?? null) === canonical(b ?? null);

// Local task fields and their form on the Planner task (and its details, for notes).
interface FieldMap {
  details?: boolean;
  out(value: unknown, d: AppState): Record<string, unknown>;
  in(remote: Rec, d: AppState): unknown;
}
const graphIdOf = (d: AppState, list: "buckets" | "people", id: unknown) => (d[list] as Rec[]).find((r) => r.id === id)?.graph?.id as string | undefined;
const localIdOf = (d: AppState, list: "buckets" | "people", graphId: unknown) => (d[list] as Rec[]).find((r) => r.graph?.id === graphId)?.id as string | undefined;

export const TASK_FIELDS: Record<string, FieldMap> = {
  title: { out: (v) => ({ title: v ?? "" }), in: (r) => r.title ?? "" },
  due: { out: (v) => ({ dueDateTime: v ? `${v}T00:00:00Z` : null }), in: (r) => (r.dueDateTime ? String(r.dueDateTime).slice(0, 10) : null) },
  completedAt: { out: (v) => ({ percentComplete: v ? 100 : 0 }), in: (r) => (r.percentComplete === 100 ? "done" : null) },
  priority: { out: (v) => ({ priority: PRIORITY_OUT[v as Priority] ?? 5 }), in: (r) => priorityIn(r.priority) },
  bucketId: { out: (v, d) => ({ bucketId: graphIdOf(d, "buckets", v) }), in: (r, d) => localIdOf(d, "buckets", r.bucketId) ?? null },
  notes: { details: true, out: (v) => ({ description: v ?? "" }), in: (r) => r.description ?? "" },
};

// Values compared across the boundary: a completion counts as set or not, not by its time.
const comparable = (field: string, v: unknown) => (field === "completedAt" ? (v ? "done" : null) : field === "due" && !v ? null : field === "priority" && (v === "medium" || !v) ? null : v);

async function patchOnce(graph: GraphHttp, path: string, etag: string | undefined, body: Record<string, unknown>): Promise<GraphResponse> {
  return graph.request({ method: "PATCH", path, headers: { ...(etag ? { "if-match": etag } : {}), prefer: "return=representation" }, body });
}

// One part (the task or its details): send, and on a changed eTag re-read, sort the fields, send
// again. Without a known eTag the part is read first and sorted the same way.
async function sendPart(graph: GraphHttp, d: AppState, path: string, etag: string | undefined, fields: Record<string, unknown>, base: Record<string, unknown>, map: Record<string, FieldMap> = TASK_FIELDS): Promise<{ etag?: string; clash: string[] } | { fail: Outcome }> {
  let todo = Object.keys(fields);
  let tag = etag;
  const clash: string[] = [];
  const reread = async (): Promise<Outcome | null> => {
    const now = await graph.request({ path });
    if (!ok(now.status)) return outcomeOf("GET", path, now);
    tag = now.body?.["@odata.etag"] ?? now.headers.etag;
    const next: string[] = [];
    for (const f of todo) {
      const remote = map[f].in(now.body ?? {}, d);
      if (same(remote, comparable(f, fields[f]))) continue; // the other side did the same
      if (same(remote, comparable(f, base[f]))) next.push(f); // untouched there: mine goes again
      else clash.push(f);
    }
    todo = next;
    return null;
  };
  if (!tag) {
    const fail = await reread();
    if (fail) return { fail };
  }
  for (let round = 0; round < 4 && todo.length; round++) {
    const body = Object.assign({}, ...todo.map((f) => map[f].out(fields[f], d)));
    const res = await patchOnce(graph, path, tag, body);
    if (ok(res.status)) return { etag: res.body?.["@odata.etag"] ?? res.headers.etag ?? tag, clash };
    if (res.status !== 409 && res.status !== 412) return { fail: outcomeOf("PATCH", path, res) };
    const fail = await reread();
    if (fail) return { fail };
  }
  // still changing under us after four rounds: later, not as done
  if (todo.length) return { fail: { result: "retry", error: `PATCH ${path.split("?")[0]}: 412` } };
  return { etag: tag, clash };
}

const clashOf = (path: string, fields: string[]): Outcome => ({ result: "conflict", text: `PATCH ${path}: 412 – ${translate("sync.changedElsewhere", { fields: fields.join(", ") })}` });

const taskPatch: Executor = async (op: Operation, { state, graph }) => {
  const task = (state.tasks as unknown as Task[]).find((t) => t.id === op.ref);
  const gid = task?.graph?.id ?? (op.data?.graphId as string | undefined);
  if (!task || !gid) return { result: "defer", reason: translate("sync.taskIsStillBeingCreated") };
  const fields = Object.fromEntries(Object.entries(op.fields ?? {}).filter(([f]) => f in TASK_FIELDS));
  const base = op.base ?? {};
  if (!Object.keys(fields).length) return { result: "done" };
  const own = Object.fromEntries(Object.entries(fields).filter(([f]) => !TASK_FIELDS[f].details));
  const det = Object.fromEntries(Object.entries(fields).filter(([f]) => TASK_FIELDS[f].details));
  const path = `/planner/tasks/${encodePath(gid)}`;
  const clash: string[] = [];
  let etag = task.graph?.etag;
  let detailsEtag = task.graph?.detailsEtag as string | undefined;
  if (Object.keys(own).length) {
    const r = await sendPart(graph, state, path, etag, own, base);
    if ("fail" in r) return r.fail;
    etag = r.etag;
    clash.push(...r.clash);
  }
  if (Object.keys(det).length) {
    const r = await sendPart(graph, state, `${path}/details`, detailsEtag, det, base);
    if ("fail" in r) return r.fail;
    detailsEtag = r.etag;
    clash.push(...r.clash);
  }
  const change = (d: AppState) => {
    const t = recordOf(d.tasks, op.ref);
    if (t?.graph) Object.assign(t.graph, { etag, detailsEtag });
  };
  if (clash.length) return clashOf(path, clash);
  return { result: "done", change, ownRecord: true };
};

const assignmentsOf = (d: AppState, ids: string[] | undefined) =>
  Object.fromEntries((ids ?? []).map((id) => graphIdOf(d, "people", id)).filter(Boolean).map((uid) => [uid, { "@odata.type": "#microsoft.graph.plannerAssignment", orderHint: " !" }]));

const planOf = (d: AppState, projectId: unknown) => (d.doraduza as Rec[]).find((p) => p.id === projectId)?.graph?.extra?.planId as string | undefined;

// A new task: into its status's bucket of the project's plan; notes follow into the details; the
// task of a lost answer is found by its title in that bucket.
const taskCreate: Executor = async (op, { state, graph }) => {
  const task = (state.tasks as unknown as Task[]).find((t) => t.id === op.ref);
  if (!task || task.deleted) return { result: "done" };
  if (task.graph?.id) return { result: "done" };
  const planId = planOf(state, task.projectId);
  if (!planId) return { result: "defer", reason: translate("sync.planIsStillBeingCreated") };
  const bucketId = graphIdOf(state, "buckets", task.bucketId);
  if (!bucketId) return { result: "defer", reason: translate("sync.statusIsStillBeingCreated") };
  const body: Record<string, unknown> = { planId, bucketId, title: task.title, assignments: assignmentsOf(state, task.assigneeIds) };
  for (const f of ["due", "completedAt", "priority"] as const) if (task[f]) Object.assign(body, TASK_FIELDS[f].out(task[f], state));
  const got = await findOrPost(graph, !!op.unknown, `/planner/buckets/${encodePath(bucketId)}/tasks`, (r) => r.title === task.title, "/planner/tasks", body);
  if ("fail" in got) return got.fail;
  const made = got.made;
  const gid = made.id as string;
  let detailsEtag: string | undefined;
  if (task.notes) {
    const r = await sendPart(graph, state, `/planner/tasks/${encodePath(gid)}/details`, undefined, { notes: task.notes }, { notes: "" });
    // the task exists; its notes go again as a patch rather than failing the creation
    if ("fail" in r || r.clash.length) return { result: "done", change: link(op.ref, made, planId), followUps: [{ kind: "task.patch", ref: op.ref, fields: { notes: task.notes }, base: { notes: "" } }] };
    detailsEtag = r.etag;
  }
  return { result: "done", change: link(op.ref, made, planId, detailsEtag) };
};

const link = (ref: string, made: Rec, planId: string, detailsEtag?: string) => (d: AppState) => {
  const t = (d.tasks as Rec[]).find((x) => x.id === ref);
  if (t) t.graph = { ...(t.graph ?? {}), id: made.id, etag: made["@odata.etag"], ...(detailsEtag ? { detailsEtag } : {}), extra: { orderHint: made.orderHint, planId } };
};

// A removed task or status: deleted with its last known eTag (read first when unknown); already
// gone is done.
const plannerDelete = (coll: "tasks" | "buckets"): Executor => async (op, { graph }) => {
  const gid = op.data?.graphId as string | undefined;
  if (!gid) return { result: "done" };
  const path = `/planner/${coll}/${encodePath(gid)}`;
  let etag = op.data?.etag as string | undefined;
  if (!etag) {
    const now = await graph.request({ path });
    if (now.status === 404) return { result: "done" };
    if (!ok(now.status)) return outcomeOf("GET", path, now);
    etag = now.body?.["@odata.etag"];
  }
  const res = await graph.request({ method: "DELETE", path, headers: etag ? { "if-match": etag } : {} });
  if (ok(res.status) || res.status === 404) return { result: "done" };
  return outcomeOf("DELETE", path, res);
};

const taskDelete = plannerDelete("tasks");

// Statuses are the plan's buckets; their order stays local.
const BUCKET_FIELDS: Record<string, FieldMap> = { name: { out: (v) => ({ name: v ?? "" }), in: (r) => r.name ?? "" } };

const bucketCreate: Executor = async (op, { state, graph }) => {
  const status = (state.buckets as Rec[]).find((b) => b.id === op.ref);
  if (!status || status.deleted || status.graph?.id) return { result: "done" };
  const planId = planOf(state, status.projectId);
  if (!planId) return { result: "defer", reason: translate("sync.planIsStillBeingCreated") };
  const got = await findOrPost(graph, !!op.unknown, `/planner/plans/${encodePath(planId)}/buckets`, (r) => r.name === status.name, "/planner/buckets", { planId, name: status.name, orderHint: " !" });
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
  const gid = status?.graph?.id as string | undefined;
  if (!status || !gid) return { result: "defer", reason: translate("sync.statusIsStillBeingCreated") };
  const fields = Object.fromEntries(Object.entries(op.fields ?? {}).filter(([f]) => f in BUCKET_FIELDS));
  if (!Object.keys(fields).length) return { result: "done" };
  const path = `/planner/buckets/${encodePath(gid)}`;
  const r = await sendPart(graph, state, path, status.graph?.etag, fields, op.base ?? {}, BUCKET_FIELDS);
  if ("fail" in r) return r.fail;
  if (r.clash.length) return clashOf(path, r.clash);
  const change = (d: AppState) => {
    const b = (d.buckets as Rec[]).find((x) => x.id === op.ref);
    if (b?.graph) b.graph.etag = r.etag;
  };
  return { result: "done", change };
};

registerExecutors({ "task.patch": taskPatch, "task.create": taskCreate, "task.delete": taskDelete, "bucket.create": bucketCreate, "bucket.patch": bucketPatch, "bucket.delete": plannerDelete("buckets") });
export { bucketCreate, bucketPatch, taskCreate, taskDelete, taskPatch };
