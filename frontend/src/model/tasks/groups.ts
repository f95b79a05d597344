// Reading tasks for the views: due groups, kind and person groups, filters and table order.
import { translate } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { projectsOf, setupOf } from "../projects/records";
import { flagsOf, isDone, isOpen, isOverdue, isoDay, KINDS, projectStatuses, waitOver, type Status, type StatusKind, type Task } from "./records";
import { draftStatuses, startStatus } from "./statuses";
import "./texts";
import { collator, compareText } from "../../frame/dates/format";
import { keptWith } from "../../frame/kept";

export type DueGroup = "overdue" | "today" | "week" | "later" | "none" | "done";

const parseDay = (s: string) => {
  const [y, m, d] = s.split("-").map(Number);
  return new Date(y, m - 1, d);
};
const plus = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

// The week runs Monday to Sunday. The last answer is kept: a board asks once per task, and
// working it out would put out the day kept by `isoDay` each time.
let lastEnd = { at: NaN, end: "" };
export function weekEnd(today: Date): string {
  const at = today.getTime();
  if (at !== lastEnd.at) lastEnd = { at, end: isoDay(plus(today, (7 - today.getDay()) % 7)) };
  return lastEnd.end;
}

export function dueGroupOf(t: Task, s: Status | undefined, today: Date): DueGroup {
  if (isDone(t, s)) return "done";
  if (!t.due) return "none";
  const day = isoDay(today);
  if (t.due < day) return "overdue";
  if (t.due === day) return "today";
  if (t.due <= weekEnd(today)) return "week";
  return "later";
}

// The due groups shown: "this week" only while today is before the week's end.
export function dueGroups(today: Date): DueGroup[] {
  const inWeek = isoDay(today) < weekEnd(today);
  return ["overdue", "today", ...(inWeek ? (["week"] as const) : []), "later", "none", "done"];
}

// The date a drop on a due group gives: null removes it, undefined keeps the current one.
export function dueForGroup(g: Exclude<DueGroup, "overdue" | "done">, current: string | undefined, today: Date): string | null | undefined {
  if (current) {
    const s = { kind: "open" } as Status;
    if (dueGroupOf({ due: current } as Task, s, today) === g) return undefined;
  }
  if (g === "none") return current ? null : undefined;
  if (g === "today") return isoDay(today);
  if (g === "week") return isoDay(plus(today, 1));
  return isoDay(plus(parseDay(weekEnd(today)), 1));
}

// The kind a task counts under across projects: a waiting task whose wait is over counts as open.
export function kindOf(t: Task, s: Status | undefined, today: Date): (typeof KINDS)[number] {
  if (!s) return t.completedAt ? "done" : "open";
  if (t.completedAt && !flagsOf(s).countsDone) return "done";
  if (waitOver(t, s, isoDay(today))) return "open";
  return s.kind;
}

export interface TaskFilter {
  text?: string;
  // ids, "none" for unassigned, "ext:<contactId>" for external people
  people?: string[];
  due?: "all" | "overdue" | "today" | "week" | "none";
  colors?: string[];
}

// Project names by id, built once per list (a filter runs over thousands of tasks per keystroke).
const projectNames = new WeakMap<object, Map<string, string>>();
function projectNameOf(state: AppState, id: string): string {
  let m = projectNames.get(state.doraduza);
  if (!m) projectNames.set(state.doraduza, (m = new Map(state.doraduza.map((p) => [p.id, String(p.name ?? "")]))));
  return m.get(id) ?? "";
}

// A task's searched text, lowered once per task and project list (committed tasks are frozen).
const hayKept = new WeakMap<object, { projects: object; hay: string }>();
function hayOf(state: AppState, t: Task): string {
  const kept = hayKept.get(t);
  if (kept && kept.projects === state.doraduza) return kept.hay;
  const hay = [t.title, t.notes, projectNameOf(state, t.projectId), ...(t.checklist ?? []).map((c) => c.text)].join("\n").toLowerCase();
  if (Object.isFrozen(t)) hayKept.set(t, { projects: state.doraduza, hay });
  return hay;
}

// A filter that lets every task through: nothing to test per task.
export const filterIsEmpty = (f: TaskFilter): boolean => !f.text?.trim() && !f.people?.length && (f.due ?? "all") === "all" && !f.colors?.length;

export function matchesFilter(state: AppState, t: Task, s: Status | undefined, f: TaskFilter, today: Date): boolean {
  if (f.text?.trim()) {
    const q = f.text.trim().toLowerCase();
    if (!hayOf(state, t).includes(q)) return false;
  }
  if (f.people?.length) {
    const unassigned = !t.assigneeIds.length && !t.externalIds?.length;
    const hit = f.people.some((p) =>
      p === "none" ? unassigned : p.startsWith("ext:") ? !!t.externalIds?.includes(p.slice(4)) : t.assigneeIds.includes(p),
    );
    if (!hit) return false;
  }
  const day = isoDay(today);
  switch (f.due ?? "all") {
    case "overdue":
      if (!isOverdue(t, s, day)) return false;
      break;
    case "today":
      if (t.due !== day) return false;
      break;
    case "week":
      if (!t.due || t.due > weekEnd(today)) return false;
      break;
    case "none":
      if (t.due) return false;
  }
  if (f.colors?.length && !f.colors.includes(t.color ?? "default")) return false;
  return true;
}

export type TableSort = { by: "title" | "due" | "status" | "time" | "project"; dir: 1 | -1 } | null;

// The header click cycle: ascending, descending, manual.
export function nextSort(cur: TableSort, by: NonNullable<TableSort>["by"]): TableSort {
  if (!cur || cur.by !== by) return { by, dir: 1 };
  return cur.dir === 1 ? { by, dir: -1 } : null;
}

const statusRank = (s: Status | undefined) => (s ? KINDS.indexOf(s.kind) * 1000 + s.order : 1e9);

// Sorted copy; manual order is the status order, then `order`, then creation time.
export function sortTasks(state: AppState, list: readonly Task[], sort: TableSort, time: (t: Task) => number = () => 0): Task[] {
  const statuses = new Map((state.buckets as Status[]).map((b) => [b.id, b]));
  const numbers = new Map(state.doraduza.map((p) => [p.id, String(p.number ?? "")]));
  const manual = (a: Task, b: Task) => a.order - b.order || compareText(a.createdAt, b.createdAt);
  const byTitle = collator(undefined, { sensitivity: "base" });
  const byNumber = collator(undefined, { numeric: true });
  if (!sort) return [...list].sort(manual);
  const cmp: Record<NonNullable<TableSort>["by"], (a: Task, b: Task) => number> = {
    title: (a, b) => byTitle.compare(a.title, b.title),
    due: (a, b) => compareText(a.due ?? "", b.due ?? ""),
    status: (a, b) => statusRank(statuses.get(a.bucketId)) - statusRank(statuses.get(b.bucketId)),
    time: (a, b) => time(a) - time(b),
    project: (a, b) => byNumber.compare(numbers.get(a.projectId) ?? "", numbers.get(b.projectId) ?? ""),
  };
  return [...list].sort((a, b) => {
    // tasks without due date stay last in both directions
    if (sort.by === "due" && !a.due !== !b.due) return a.due ? -1 : 1;
    return cmp[sort.by](a, b) * sort.dir || manual(a, b);
  });
}



// ---- scopes ------------------------------------------------------------------------------------

export type Scope = { kind: "project"; projectId: string } | { kind: "personal" } | { kind: "company" };

// The scope of a route's place: its project, else its area.
export const taskScope = (scope: string, projectId: string | null | undefined): Scope =>
  projectId ? { kind: "project", projectId } : { kind: scope === "personal" ? "personal" : "company" };

// The tasks a view shows. Personal: mine, plus (by the company's setting) the unassigned ones of
// projects I lead or whose role I fill. Company: every task of the listed projects.
export function tasksInScope(state: AppState, scope: Scope): Task[] {
  const live = (state.tasks as Task[]).filter((t) => !t.deleted);
  if (scope.kind === "project") return live.filter((t) => t.projectId === scope.projectId);
  const listed = new Set(state.doraduza.filter((p) => !p.archived).map((p) => p.id));
  if (scope.kind === "company") return live.filter((t) => listed.has(t.projectId));
  const me = state.me;
  const rule = setupOf(state).unassignedTasksFor as string | undefined;
  // the projects whose unassigned tasks are mine, found once rather than per task
  const mine = new Set(
    rule ? projectsOf(state).filter((p) => (rule === "lead" ? p.ownerId === me : p.roles?.some((r) => r.key === rule && r.personIds.includes(me)))).map((p) => p.id) : [],
  );
  // a record another program wrote may come without its list of assignees: unassigned
  return live.filter((t) => {
    if (!listed.has(t.projectId)) return false;
    const who = t.assigneeIds ?? [];
    return who.includes(me) || (!who.length && !t.externalIds?.length && mine.has(t.projectId));
  });
}

// `tasksInScope` kept per version of what it reads: the tab's badge and the view ask for the same
// scope at each change, and walk thousands of tasks for it once.
export const scopedTasks = (state: AppState, scope: string, projectId: string | null | undefined): Task[] =>
  keptWith(state.tasks, "tasks:scope", [state.doraduza, state.me, state.setup, scope, projectId ?? null], () => tasksInScope(state, taskScope(scope, projectId)));

// ---- groups ------------------------------------------------------------------------------------

export type Grouping = "bucket" | "due" | "kind" | "status" | "person";
export interface TaskGroup {
  key: string;
  label: string;
  tasks: Task[];
  // the statuses behind a bucket or status group; a draft column has none
  statusIds?: string[];
  kind?: StatusKind;
  // person groups: open and overdue counts
  open?: number;
  overdue?: number;
}

const byOrder = (a: Task, b: Task) => a.order - b.order || compareText(a.createdAt, b.createdAt);
export const kindLabel = (state: AppState, k: StatusKind) => (setupOf(state).kindLabels?.[k] as string | undefined) || translate(`tk.kind.${k}`);

// The columns of a project: its statuses, or the draft columns of its workflow with every task
// in the start column while it has none.
function bucketGroups(state: AppState, tasks: Task[], projectId: string): TaskGroup[] {
  const list = projectStatuses(state, projectId);
  if (list.length)
    return list.map((s) => ({ key: s.id, label: s.name, kind: s.kind, statusIds: [s.id], tasks: tasks.filter((t) => t.bucketId === s.id).sort(byOrder) }));
  const drafts = draftStatuses(state, projectId);
  const start = startStatus(drafts);
  return drafts.map((s) => ({ key: s.id, label: s.name, kind: s.kind, tasks: s === start ? [...tasks].sort(byOrder) : [] }));
}

export function groupTasks(state: AppState, tasks: readonly Task[], grouping: Grouping, o: { projectId?: string; today: Date }): TaskGroup[] {
  const statuses = new Map((state.buckets as Status[]).map((b) => [b.id, b]));
  const list = [...tasks];
  switch (grouping) {
    case "bucket":
      return bucketGroups(state, list, o.projectId ?? list[0]?.projectId ?? "");
    case "due":
      return dueGroups(o.today).map((g) => ({
        key: g,
        label: g === "done" ? kindLabel(state, "done") : translate(`tk.group.${g}`),
        tasks: list.filter((t) => dueGroupOf(t, statuses.get(t.bucketId), o.today) === g).sort(byOrder),
      }));
    case "kind": {
      const present = new Set<StatusKind>(["open", "done"]);
      for (const t of list) present.add(kindOf(t, statuses.get(t.bucketId), o.today));
      return KINDS.filter((k) => present.has(k)).map((k) => ({
        key: k,
        kind: k,
        label: kindLabel(state, k),
        tasks: list.filter((t) => kindOf(t, statuses.get(t.bucketId), o.today) === k).sort(byOrder),
      }));
    }
    case "status": {
      const projects = new Set(list.map((t) => t.projectId));
      if (o.projectId) projects.add(o.projectId);
      const merged = new Map<string, { label: string; rank: number; ids: string[]; kind: StatusKind }>();
      for (const s of state.buckets as Status[]) {
        if (!projects.has(s.projectId)) continue;
        const k = s.name.trim().toLowerCase();
        const rank = KINDS.indexOf(s.kind) * 1000 + s.order;
        const m = merged.get(k);
        if (m) {
          m.ids.push(s.id);
          m.rank = Math.min(m.rank, rank);
        } else merged.set(k, { label: s.name, rank, ids: [s.id], kind: s.kind });
      }
      return [...merged.entries()]
        .sort((a, b) => a[1].rank - b[1].rank)
        .map(([key, m]) => ({ key, label: m.label, kind: m.kind, statusIds: m.ids, tasks: list.filter((t) => m.ids.includes(t.bucketId)).sort(byOrder) }));
    }
    case "person":
      return personGroups(state, list, statuses, o.today);
  }
}

function personGroups(state: AppState, list: Task[], statuses: Map<string, Status>, today: Date): TaskGroup[] {
  const day = isoDay(today);
  const rank = (t: Task) => {
    const s = statuses.get(t.bucketId);
    return isOverdue(t, s, day) ? 0 : isDone(t, s) ? 2 : 1;
  };
  const inside = (a: Task, b: Task) =>
    rank(a) - rank(b) || (rank(a) === 1 ? compareText(a.due ?? "9999", b.due ?? "9999") : 0) || byOrder(a, b);
  const make = (key: string, label: string, tasks: Task[]): TaskGroup => ({
    key,
    label,
    tasks: tasks.sort(inside),
    open: tasks.filter((t) => isOpen(t, statuses.get(t.bucketId))).length,
    overdue: tasks.filter((t) => isOverdue(t, statuses.get(t.bucketId), day)).length,
  });
  const people = new Set(list.flatMap((t) => t.assigneeIds));
  const externals = new Set(list.flatMap((t) => t.externalIds ?? []));
  const named = (id: string, from: readonly { id: string; name?: unknown }[]) => String(from.find((p) => p.id === id)?.name ?? id);
  const others = [...people].filter((id) => id !== state.me).sort((a, b) => compareText(named(a, state.people), named(b, state.people)));
  const out: TaskGroup[] = [];
  if (people.has(state.me)) out.push(make(state.me, named(state.me, state.people), list.filter((t) => t.assigneeIds.includes(state.me))));
  for (const id of others) out.push(make(id, named(id, state.people), list.filter((t) => t.assigneeIds.includes(id))));
  for (const id of [...externals].sort((a, b) => compareText(named(a, state.contacts), named(b, state.contacts))))
    out.push(make(`ext:${id}`, named(id, state.contacts), list.filter((t) => t.externalIds?.includes(id))));
  out.push(make("none", translate("tk.group.unassigned"), list.filter((t) => !t.assigneeIds.length && !t.externalIds?.length)));
  return out;
}

// The count line under a group's title.
export function groupCount(g: TaskGroup, grouping: Grouping): string {
  if (grouping !== "person") return String(g.tasks.length);
  const open = translate("tk.count.open", { count: g.open ?? 0 });
  return g.overdue ? `${open}, ${translate("tk.count.overdue", { count: g.overdue })}` : open;
}

// Groups folded by default: done and canceled by kind, done by due date.
export function collapsedByDefault(grouping: Grouping): string[] {
  return grouping === "kind" ? ["done", "canceled"] : grouping === "due" ? ["done"] : [];
}

// The folded groups of a view from its stored value (a list of group keys), else the defaults.
export function foldedGroups(stored: unknown, grouping: Grouping): string[] {
  if (Array.isArray(stored)) return stored.filter((k): k is string => typeof k === "string");
  return collapsedByDefault(grouping);
}
export const toggleFolded = (folded: readonly string[], key: string): string[] =>
  folded.includes(key) ? folded.filter((k) => k !== key) : [...folded, key];

// The default grouping on phones: status in a project, due date in the personal scope, else kind.
export const phoneGroupDefault = (scope: Scope["kind"]): Grouping => (scope === "project" ? "status" : scope === "personal" ? "due" : "kind");

// A filter notice: "{count} ausgeblendet".
export const hiddenCount = (all: number, shown: number) => translate("tk.filter.hidden", { count: all - shown });
