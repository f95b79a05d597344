// Statuses and tasks from Planner (one plan per project) and To Do (one list per project), and the
// task facts that only the project document keeps. Records with unsent changes stay as they are.
import { translate } from "../../frame/texts/texte";
import type { PaletteColor, Project } from "../../model/projects/records";
import { flagsOf, type ChecklistItem, type Priority, type Status, type Task, type TaskAttachment } from "../../model/tasks/records";
import { companyWorkflow, doneStatus, makeStatuses, startStatus } from "../../model/tasks/statuses";
import type { AppState, Rec } from "../../state/store";
import { instantDay, zonedDay } from "../graph/days";
import { idFromGraph } from "../graph/ids";
import type { Snapshot } from "../graph/pull";
import { peek } from "./mailboxes";
import { graphOf, personFor, personId } from "./people";
import "./texts";

// Planner's 25 category colours on the palette.
export const CATEGORY_COLOR: PaletteColor[] = ["pink", "red", "yellow", "green", "blue", "purple", "brown", "green", "blue", "grey", "grey", "brown", "red", "orange", "orange", "yellow", "green", "green", "blue", "blue", "blue", "purple", "purple", "grey", "grey"];

export function plannerPriority(p: number | undefined): Priority | undefined {
  if (p === undefined || p === null) return undefined;
  if (p <= 1) return "urgent";
  if (p <= 4) return "important";
  if (p <= 7) return undefined;
  return "low";
}

// Order hints compare by their characters (ordinal), not by locale.
const byHint = (a: { orderHint?: string }, b: { orderHint?: string }) => {
  const x = a.orderHint ?? "";
  const y = b.orderHint ?? "";
  return x < y ? -1 : x > y ? 1 : 0;
};
const norm = (s: unknown) => String(s ?? "").replace(/\s+/g, "").toLowerCase();
const projects = (d: AppState) => d.doraduza as unknown as Project[];
const statuses = (d: AppState) => d.buckets as unknown as Status[];
const tasks = (d: AppState) => d.tasks as unknown as Task[];
// A project's statuses as drafts, found in the list as it stands: filtering through the draft
// would make a draft of every status of every project, once a bucket of each plan.
const ofProject = (d: AppState, pid: string) => {
  const drafts = statuses(d);
  const out: Status[] = [];
  (peek(d.buckets) as unknown as Status[]).forEach((s, i) => s.projectId === pid && out.push(drafts[i]));
  return out.sort((a, b) => a.order - b.order);
};

export function colorOf(applied: Record<string, boolean> | undefined): PaletteColor {
  for (let i = 1; i <= 25; i++) if (applied?.[`category${i}`]) return CATEGORY_COLOR[i - 1];
  return "default";
}

// Checklist items keep their local ids: matched by id, else by text.
function checklistOf(local: ChecklistItem[] | undefined, incoming: { key: string; text: string; done: boolean }[]): ChecklistItem[] {
  const pool = [...(local ?? [])];
  return incoming.map((it) => {
    const at = pool.findIndex((l) => l.id === it.key) >= 0 ? pool.findIndex((l) => l.id === it.key) : pool.findIndex((l) => l.text === it.text);
    const id = at >= 0 ? pool.splice(at, 1)[0].id : it.key;
    return { id, text: it.text, done: it.done };
  });
}

// The tasks by Graph id, read from the list as it stands: finding each through the draft would
// make a draft of every task it passes.
type TaskIndex = Map<string, number>;
function taskIndex(d: AppState): TaskIndex {
  const at: TaskIndex = new Map();
  peek(d.tasks).forEach((t, i) => t.graph?.id && !at.has(t.graph.id) && at.set(t.graph.id, i));
  return at;
}

// A task is filled on a copy and replaces the record only when it changed.
function upsertTask(d: AppState, index: TaskIndex, graphId: string, make: () => Task, fill: (t: Task) => void, pending: Set<string>, count: (c: string) => void): void {
  const at = index.get(graphId);
  const local = at === undefined ? undefined : (peek(d.tasks)[at] as unknown as Task);
  if (local && pending.has(local.id)) return;
  if (!local || at === undefined) {
    const t = make();
    fill(t);
    delete t.deleted;
    index.set(graphId, d.tasks.length);
    d.tasks.push(t as unknown as Rec);
    count("tasks");
    return;
  }
  const before = JSON.stringify(local);
  const t = JSON.parse(before) as Task;
  fill(t);
  delete t.deleted;
  if (JSON.stringify(t) === before) return;
  d.tasks[at] = t as unknown as Rec;
  count("tasks");
}

function markGone(d: AppState, pid: string, keep: Set<string>, belongs: (t: Task) => boolean, pending: Set<string>, count: (c: string) => void, index?: TaskIndex): void {
  const list = peek(d.tasks) as unknown as Task[];
  const gone = (t: Task) => t.projectId === pid && t.graph?.id && belongs(t) && !keep.has(t.graph.id) && !t.deleted && !pending.has(t.id);
  for (const i of index ? positionsOf(list, index, pid) : list.keys()) {
    if (!gone(list[i])) continue;
    tasks(d)[i].deleted = true;
    count("tasks");
  }
}

// Where each project's tasks stand, read once with an index: a plan's gone tasks are looked for
// among its project's alone instead of among every task of every plan. Tasks added after it
// belong to a plan that lists them, so they are never gone.
const byProject = new WeakMap<TaskIndex, Map<string, number[]>>();
function positionsOf(list: readonly Task[], index: TaskIndex, pid: string): readonly number[] {
  let m = byProject.get(index);
  if (!m) {
    const made = (m = new Map());
    list.forEach((t, i) => {
      const at = made.get(t.projectId);
      if (at) at.push(i);
      else made.set(t.projectId, [i]);
    });
    byProject.set(index, m);
  }
  return m.get(pid) ?? [];
}

export interface PlanProgress {
  // the next plan of the snapshot, and the plans merged by earlier slices
  next: number;
  taken: Set<string>;
  // the next task of that plan, when a slice ended inside it
  task?: number;
}
// how many tasks go between two looks at the slice's time
const TASKS_PER_LOOK = 50;

// Plans whose project holds their id, from `p.next` on until `stop` says so (after each plan);
// true when all are through. The rest (plans found by title) is left to the whole merge.
export function applyPlannerSlice(d: AppState, snap: Snapshot, pending: Set<string>, now: string, count: (c: string) => void, p: PlanProgress, stop: () => boolean): boolean {
  const plans = snap.planner?.read === "ok" ? snap.planner.plans : [];
  const index = taskIndex(d);
  while (p.next < plans.length) {
    const read = plans[p.next];
    // looked for as they stand: only the one found becomes a draft
    const at = (peek(d.doraduza) as unknown as Project[]).findIndex((x) => x.graph?.extra?.planId === read.plan.id);
    const project = at >= 0 ? projects(d)[at] : undefined;
    // a large plan goes over several slices, task by task
    if (project && !applyPlan(d, read, project, false, index, pending, now, count, p, stop)) break;
    if (project) p.taken.add(read.plan.id);
    p.next++;
    p.task = 0;
    if (stop()) break;
  }
  return p.next >= plans.length;
}

export function applyPlanner(d: AppState, snap: Snapshot, pending: Set<string>, now: string, count: (c: string) => void, taken?: Set<string>): void {
  const read = snap.planner;
  if (!read || read.read !== "ok") return;
  const duplicates: Record<string, any>[] = [];
  const index = taskIndex(d);
  for (const one of read.plans) {
    const { plan } = one;
    if (taken?.has(plan.id)) continue;
    let project = projects(d).find((p) => p.graph?.extra?.planId === plan.id);
    let duplicate = false;
    if (!project) {
      const same = projects(d).filter((p) => norm(p.name) === norm(plan.title) && p.graph?.id);
      project = same.find((p) => !p.graph?.extra?.planId);
      if (!project && same.length) {
        project = same[0];
        duplicate = true;
        duplicates.push({ planId: plan.id, projectId: project.id, title: plan.title });
      }
    }
    if (!project) continue;
    applyPlan(d, one, project, duplicate, index, pending, now, count);
  }
  graphOf(d).duplicatePlans = duplicates;
}

type PlanRead = NonNullable<Snapshot["planner"]>["plans"][number];

// True when the plan is through; with `at`, from its next task on until `stop` says so.
function applyPlan(d: AppState, { plan, buckets, tasks: planTasks, details }: PlanRead, project: Project, duplicate: boolean, index: TaskIndex, pending: Set<string>, now: string, count: (c: string) => void, at?: PlanProgress, stop?: () => boolean): boolean {
  const pid = project.id;
  if (!duplicate && project.graph && project.graph.extra?.planId !== plan.id) {
    project.graph.extra = { ...(project.graph.extra ?? {}), planId: plan.id };
    count("doraduza");
  }
  // statuses
  const bucketStatus = new Map<string, Status>();
  [...buckets].sort(byHint).forEach((b: any, i: number) => {
    const mine = ofProject(d, pid);
    const mapped = mine.filter((s) => s.graph?.id === b.id);
    let s: Status | undefined = mapped[0] ?? mine.find((x) => !x.graph?.id && norm(x.name) === norm(b.name));
    if (duplicate && !s) s = mine.find((x) => norm(x.name) === norm(b.name)) ?? startStatus(mine);
    for (const extra of mapped.slice(1)) {
      // two local statuses for one bucket become one
      peek(d.tasks).forEach((t, i) => t.bucketId === extra.id && (tasks(d)[i].bucketId = mapped[0].id));
      d.buckets = d.buckets.filter((x) => x.id !== extra.id);
      count("buckets");
    }
    if (!s) {
      s = { id: idFromGraph("b", b.id), projectId: pid, name: b.name, kind: "open", order: i, graph: { id: b.id, etag: b["@odata.etag"] } } as Status;
      d.buckets.push(s as unknown as Rec);
      count("buckets");
    } else if (!duplicate && !pending.has(s.id)) {
      const before = JSON.stringify(s);
      s.name = b.name;
      s.order = i;
      delete s.unconfirmed;
      s.graph = { ...(s.graph ?? {}), id: b.id, etag: b["@odata.etag"] };
      if (JSON.stringify(s) !== before) count("buckets");
    }
    bucketStatus.set(b.id, s);
  });
  // tasks
  const rank = new Map<string, number>();
  const perBucket = new Map<string, any[]>();
  for (const t of planTasks) {
    const list = perBucket.get(t.bucketId);
    if (list) list.push(t);
    else perBucket.set(t.bucketId, [t]);
  }
  for (const list of perBucket.values()) list.sort(byHint).forEach((t, i) => rank.set(t.id, i));
  const from = at?.task ?? 0;
  for (let k = from; k < planTasks.length; k++) {
    if (at && stop && k > from && (k - from) % TASKS_PER_LOOK === 0 && stop()) {
      at.task = k;
      return false;
    }
    const g = planTasks[k];
    const det = details[g.id];
    const status = bucketStatus.get(g.bucketId) ?? startStatus(ofProject(d, pid));
    if (!status) continue;
    upsertTask(
      d,
      index,
      g.id,
      () => ({ id: idFromGraph("t", g.id), projectId: pid, bucketId: status.id, title: "", notes: "", color: "default", assigneeIds: [], createdBy: "", createdAt: g.createdDateTime ?? now, order: 0, checklist: [], comments: [], attachments: [], history: [] }),
      (t) => {
        t.projectId = pid;
        t.bucketId = status.id;
        t.title = g.title ?? "";
        if (det) t.notes = det.description ?? "";
        t.assigneeIds = Object.keys(g.assignments ?? {}).map((uid) => personFor(d, uid, translate("people.colleagueFromPlanner"), undefined, () => count("people")).id);
        if (g.createdBy?.user?.id) t.createdBy = personId(g.createdBy.user.id);
        const due = instantDay(g.dueDateTime);
        if (due) t.due = due;
        else delete t.due;
        t.color = colorOf(g.appliedCategories);
        t.order = (rank.get(g.id) ?? 0) * 10;
        if (det) {
          const items = Object.entries(det.checklist ?? {}).map(([key, v]: [string, any]) => ({ key, text: v?.title ?? "", done: !!v?.isChecked, hint: v?.orderHint ?? "" }));
          items.sort((a, b) => (a.hint < b.hint ? 1 : a.hint > b.hint ? -1 : 0));
          t.checklist = checklistOf(t.checklist, items);
        }
        if (g.percentComplete === 100) t.completedAt = g.completedDateTime ?? t.completedAt ?? now;
        else delete t.completedAt;
        const pr = plannerPriority(g.priority);
        if (pr) t.priority = pr;
        else delete t.priority;
        t.graph = { id: g.id, etag: g["@odata.etag"], detailsEtag: det?.["@odata.etag"] ?? t.graph?.detailsEtag, extra: { orderHint: g.orderHint, planId: plan.id } };
      },
      pending,
      count,
    );
  }
  if (!duplicate) markGone(d, pid, new Set(planTasks.map((g) => g.id as string)), (t) => t.graph?.extra?.planId === plan.id, pending, count, index);
  return true;
}

// A status for a To Do state in the project's list.
function todoStatus(list: Status[], state: string | undefined): Status | undefined {
  const start = startStatus(list);
  switch (state) {
    case "completed":
      return doneStatus(list) ?? start;
    case "waitingOnOthers":
      return list.find((s) => s.kind === "waiting") ?? start;
    case "inProgress":
      return list.find((s) => s.kind === "active" && flagsOf(s).actionable) ?? start;
    case "deferred":
      return list.find((s) => s.kind === "open" && s.id !== start?.id) ?? list.find((s) => flagsOf(s).parksProject) ?? start;
    default:
      return start;
  }
}

export function applyTodo(d: AppState, snap: Snapshot, pending: Set<string>, now: string, uid: (p: string) => string, count: (c: string) => void): void {
  const index = taskIndex(d);
  for (const { list, tasks: items } of snap.todo?.lists ?? []) {
    const project = projects(d).find((p) => p.graph?.extra?.listId === list.id) ?? projects(d).find((p) => norm(p.name) === norm(list.displayName));
    if (!project) continue;
    const pid = project.id;
    if (project.graph?.extra?.listId !== list.id) {
      project.graph = { ...(project.graph ?? { id: "" }), extra: { ...(project.graph?.extra ?? {}), listId: list.id } };
      count("doraduza");
    }
    if (!ofProject(d, pid).length) {
      d.buckets.push(...(makeStatuses(pid, companyWorkflow(d), uid, true) as unknown as Rec[]));
      count("buckets");
    }
    const mine = ofProject(d, pid);
    const keep = new Set<string>();
    for (const g of items) {
      keep.add(g.id);
      const status = todoStatus(mine, g.status);
      if (!status) continue;
      upsertTask(
        d,
        index,
        g.id,
        () => ({ id: idFromGraph("t", g.id), projectId: pid, bucketId: status.id, title: "", notes: "", color: "default", assigneeIds: d.me ? [d.me] : [], createdBy: d.me, createdAt: g.createdDateTime ?? now, order: 0, checklist: [], comments: [], attachments: [], history: [] }),
        (t) => {
          t.projectId = pid;
          t.bucketId = status.id;
          t.title = g.title ?? "";
          t.notes = g.body?.content ?? "";
          const due = zonedDay(g.dueDateTime);
          if (due) t.due = due;
          else delete t.due;
          t.checklist = checklistOf(t.checklist, (g.checklistItems ?? []).map((c: any) => ({ key: c.id, text: c.displayName ?? "", done: !!c.isChecked })));
          if (g.completedDateTime?.dateTime) t.completedAt = `${String(g.completedDateTime.dateTime).replace(/\.\d+$/, "").replace(/Z$/, "")}Z`;
          else delete t.completedAt;
          const pr = g.importance === "high" ? "important" : g.importance === "low" ? "low" : undefined;
          if (pr) t.priority = pr;
          else delete t.priority;
          t.graph = { id: g.id, etag: g["@odata.etag"], extra: { listId: list.id } };
        },
        pending,
        count,
      );
    }
    markGone(d, pid, keep, (t) => t.graph?.extra?.listId === list.id, pending, count);
  }
}

function withMarks(read: TaskAttachment[], had: TaskAttachment[]): TaskAttachment[] {
  const marks = new Map(had.map((a) => [a.id, a]));
  return read.map((a) => {
    const m = marks.get(a.id);
    if (!m || (m.url ?? null) !== (a.url ?? null) || (m.fileId ?? null) !== (a.fileId ?? null) || (m.conversationId ?? null) !== (a.conversationId ?? null)) return a;
    const { inM365, ref, todo, error } = m;
    return { ...a, ...(inM365 ? { inM365 } : {}), ...(ref ? { ref } : {}), ...(todo ? { todo } : {}), ...(error ? { error } : {}) };
  });
}

// What only the project document keeps of tasks and statuses, laid onto the records.
export function applyDocExtras(d: AppState, snap: Snapshot, pending: Set<string>, count: (c: string) => void): void {
  const index = taskIndex(d);
  for (const read of snap.projects ?? [])
    for (const f of read.folders) {
      const doc = f.project?.state === "read" ? f.project.doc : null;
      if (!doc) continue;
      const project = projects(d).find((p) => p.id === doc.id);
      if (!project || pending.has(project.id)) continue;
      for (const [graphId, extra] of Object.entries((doc.tasks ?? {}) as Record<string, Rec>)) {
        const at = index.get(graphId);
        const seen = at === undefined ? undefined : (peek(d.tasks)[at] as unknown as Task);
        if (!seen || at === undefined || seen.projectId !== project.id || pending.has(seen.id)) continue;
        const t = tasks(d)[at];
        const before = JSON.stringify(t);
        for (const k of ["reminder", "repeat", "repeatDay", "comments", "history"] as const) if (extra[k] !== undefined) (t as Rec)[k] = extra[k];
        // the document keeps no marks of what reached Microsoft 365: those of this device stay
        if (Array.isArray(extra.attachments)) t.attachments = withMarks(extra.attachments as TaskAttachment[], t.attachments ?? []);
        if (Array.isArray(extra.assigneeIds)) t.assigneeIds = [...new Set([...t.assigneeIds, ...extra.assigneeIds])];
        if (JSON.stringify(t) !== before) count("tasks");
      }
      (doc.statuses ?? []).forEach((def: Rec, i: number) => {
        const s = ofProject(d, project.id).find((x) => (def.graphId && x.graph?.id === def.graphId) || (def.id && x.id === def.id));
        if (s && pending.has(s.id)) return;
        const fields = { name: def.name, kind: def.kind, icon: def.icon, color: def.color, isDefault: def.isDefault, countsDone: def.countsDone, countsTotal: def.countsTotal, actionable: def.actionable, parksProject: def.parksProject, reminders: def.reminders, order: def.order ?? i };
        if (!s) {
          const id = def.graphId ? idFromGraph("b", String(def.graphId)) : String(def.id ?? idFromGraph("b", `${project.id}:${i}`));
          d.buckets.push({ id, projectId: project.id, ...clean(fields), ...(def.graphId ? { graph: { id: def.graphId } } : {}) });
          count("buckets");
          return;
        }
        const before = JSON.stringify(s);
        Object.assign(s, clean(fields));
        if (JSON.stringify(s) !== before) count("buckets");
      });
    }
}

const clean = (o: Record<string, any>) => Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined));
