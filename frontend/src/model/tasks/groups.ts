// Reading tasks for the views: due groups, kind and person groups, filters and table order.
import type { AppState } from "../../state/store";
import { flagsOf, isDone, isOpen, isOverdue, isoDay, KINDS, waitOver, type Status, type Task } from "./records";

export type DueGroup = "overdue" | "today" | "week" | "later" | "none" | "done";

const parseDay = (s: string) => {
  const [y, m, d] = s.split("-").map(Number);
  return new Date(y, m - 1, d);
};
const plus = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

// The week runs Monday to Sunday.
export function weekEnd(today: Date): string {
  return isoDay(plus(today, (7 - today.getDay()) % 7));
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

export function matchesFilter(state: AppState, t: Task, s: Status | undefined, f: TaskFilter, today: Date): boolean {
  if (f.text?.trim()) {
    const q = f.text.trim().toLowerCase();
    const project = state.doraduza.find((p) => p.id === t.projectId);
    const hay = [t.title, t.notes, project?.name, ...(t.checklist ?? []).map((c) => c.text)].join("\n").toLowerCase();
    if (!hay.includes(q)) return false;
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
  const manual = (a: Task, b: Task) => a.order - b.order || a.createdAt.localeCompare(b.createdAt);
  if (!sort) return [...list].sort(manual);
  const cmp: Record<NonNullable<TableSort>["by"], (a: Task, b: Task) => number> = {
    title: (a, b) => a.title.localeCompare(b.title, undefined, { sensitivity: "base" }),
    due: (a, b) => (a.due ?? "").localeCompare(b.due ?? ""),
    status: (a, b) => statusRank(statuses.get(a.bucketId)) - statusRank(statuses.get(b.bucketId)),
    time: (a, b) => time(a) - time(b),
    project: (a, b) => (numbers.get(a.projectId) ?? "").localeCompare(numbers.get(b.projectId) ?? "", undefined, { numeric: true }),
  };
  return [...list].sort((a, b) => {
    // tasks without due date stay last in both directions
    if (sort.by === "due" && !a.due !== !b.due) return a.due ? -1 : 1;
    return cmp[sort.by](a, b) * sort.dir || manual(a, b);
  });
}

export { isOpen, isOverdue };
