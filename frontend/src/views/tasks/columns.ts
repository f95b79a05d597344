// The task board's columns for each grouping and what a drop on a column does.
import { translate as t } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import { flagsOf, isDone, KINDS, projectStatuses, type Status, type StatusKind, type Task } from "../../model/tasks/records";
import { doneStatus, startStatus } from "../../model/tasks/statuses";
import { dueForGroup, dueGroupOf, dueGroups, kindOf, type DueGroup } from "../../model/tasks/groups";

export type Grouping = "bucket" | "due" | "kind" | "status" | "person";
export interface Column {
  key: string;
  title: string;
  by: Grouping;
  // the status id, kind, lower-case status name, due group or person id ("" unassigned)
  value: string;
  tasks: Task[];
}

const manual = (a: Task, b: Task) => a.order - b.order || a.createdAt.localeCompare(b.createdAt);

export function columnsFor(s: AppState, tasks: Task[], by: Grouping, projectId: string | null, today: Date): Column[] {
  const statuses = new Map((s.buckets as unknown as Status[]).map((b) => [b.id, b]));
  const st = (x: Task) => statuses.get(x.bucketId);
  const fill = (cols: Column[], pick: (x: Task) => string) => {
    const at = new Map(cols.map((c) => [c.value, c]));
    for (const x of tasks) at.get(pick(x))?.tasks.push(x);
    for (const c of cols) c.tasks.sort(manual);
    return cols;
  };
  if (by === "bucket" && projectId) {
    const list = projectStatuses(s, projectId);
    return fill(
      list.map((b) => ({ key: b.id, title: b.name, by, value: b.id, tasks: [] })),
      (x) => x.bucketId,
    );
  }
  if (by === "due") {
    return fill(
      dueGroups(today).map((g) => ({ key: g, title: t(g === "done" ? "tk.kind.done" : `tk.group.${g}`), by, value: g, tasks: [] })),
      (x) => dueGroupOf(x, st(x), today),
    );
  }
  if (by === "kind") {
    const present = new Set(tasks.map((x) => kindOf(x, st(x), today)));
    const kinds = KINDS.filter((k) => k === "open" || k === "done" || present.has(k));
    const labels = ((s.setup as Rec | undefined)?.kindLabels ?? {}) as Record<string, string>;
    return fill(
      kinds.map((k) => ({ key: k, title: labels[k] || t(`tk.kind.${k}`), by, value: k, tasks: [] })),
      (x) => kindOf(x, st(x), today),
    );
  }
  if (by === "status") {
    const names = new Map<string, { title: string; rank: number }>();
    const projects = new Set(tasks.map((x) => x.projectId));
    for (const b of statuses.values()) {
      if (!projects.has(b.projectId)) continue;
      const k = b.name.toLowerCase();
      const rank = KINDS.indexOf(b.kind) * 1000 + b.order;
      const had = names.get(k);
      if (!had || rank < had.rank) names.set(k, { title: had?.title ?? b.name, rank });
    }
    const cols = [...names].sort((a, b) => a[1].rank - b[1].rank).map(([k, v]) => ({ key: `s:${k}`, title: v.title, by, value: k, tasks: [] as Task[] }));
    return fill(cols, (x) => st(x)?.name.toLowerCase() ?? "");
  }
  // person: me first, then people by name, external contacts, then unassigned
  const people = [...s.people].sort((a, b) => (a.id === s.me ? -1 : b.id === s.me ? 1 : String(a.name).localeCompare(String(b.name))));
  const used = new Set(tasks.flatMap((x) => [...x.assigneeIds, ...(x.externalIds ?? []).map((c) => `ext:${c}`)]));
  const cols: Column[] = people.filter((p) => p.id === s.me || used.has(p.id)).map((p) => ({ key: p.id, title: p.id === s.me ? t("tv.me") : String(p.name), by, value: p.id, tasks: [] }));
  for (const c of s.contacts) if (used.has(`ext:${c.id}`)) cols.push({ key: `ext:${c.id}`, title: String(c.name ?? c.id), by, value: `ext:${c.id}`, tasks: [] });
  cols.push({ key: "none", title: t("tk.group.unassigned"), by, value: "", tasks: [] });
  const at = new Map(cols.map((c) => [c.value, c]));
  for (const x of tasks) {
    const keys = [...x.assigneeIds, ...(x.externalIds ?? []).map((c) => `ext:${c}`)];
    if (!keys.length) at.get("")!.tasks.push(x);
    for (const k of keys) at.get(k)?.tasks.push(x);
  }
  for (const c of cols) c.tasks.sort(manual);
  return cols;
}

export type DropPlan =
  | { kind: "move"; bucketId: string }
  | { kind: "due"; due: string | null; reopen: boolean }
  | { kind: "complete" }
  | { kind: "assign"; assigneeIds: string[]; externalIds?: string[] }
  | { kind: "missing"; projectName: string; title: string; statusKind: StatusKind }
  | { kind: "refuse"; reason: string }
  | { kind: "none" };

// What dropping `task` on `col` does; `from` is the column it came from (person columns).
export function dropPlan(s: AppState, task: Task, col: Column, today: Date, from?: Column): DropPlan {
  const list = projectStatuses(s, task.projectId);
  const status = list.find((b) => b.id === task.bucketId);
  const project = s.doraduza.find((p) => p.id === task.projectId);
  switch (col.by) {
    case "bucket":
      return { kind: "move", bucketId: col.value };
    case "kind":
    case "status": {
      const target = col.by === "kind" ? list.find((b) => b.kind === col.value) : list.find((b) => b.name.toLowerCase() === col.value);
      if (target) return target.id === task.bucketId ? { kind: "none" } : { kind: "move", bucketId: target.id };
      if (col.by === "kind" && col.value === "done") return isDone(task, status) ? { kind: "none" } : { kind: "complete" };
      return { kind: "missing", projectName: String(project?.name ?? ""), title: col.title, statusKind: col.by === "kind" ? (col.value as StatusKind) : "open" };
    }
    case "due": {
      const g = col.value as DueGroup;
      if (g === "overdue") return { kind: "refuse", reason: t("tk.err.overdue") };
      if (g === "done") return isDone(task, status) ? { kind: "none" } : { kind: "complete" };
      const reopen = isDone(task, status);
      const due = dueForGroup(g, task.due, today);
      if (due === undefined && !reopen) return { kind: "none" };
      return { kind: "due", due: due === undefined ? (task.due ?? null) : due, reopen };
    }
    case "person": {
      if (col.value === "") return { kind: "assign", assigneeIds: [], externalIds: [] };
      if (col.value.startsWith("ext:")) {
        const ext = [...new Set([...(task.externalIds ?? []), col.value.slice(4)])];
        return { kind: "assign", assigneeIds: task.assigneeIds, externalIds: ext };
      }
      const old = from && from.by === "person" && from.value && !from.value.startsWith("ext:") ? from.value : null;
      const ids = [...new Set([...task.assigneeIds.filter((x) => x !== old), col.value])];
      return { kind: "assign", assigneeIds: ids };
    }
  }
}

// The status a reopened task goes to: the project's start status.
export const openStatusOf = (s: AppState, projectId: string) => startStatus(projectStatuses(s, projectId));
export const doneStatusOf = (s: AppState, projectId: string) => doneStatus(projectStatuses(s, projectId));
export const countsDone = (b: Status | undefined) => !!b && flagsOf(b).countsDone;
