// The task board's columns for each grouping and what a drop on a column does.
import { translate as t } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import { KINDS, projectStatuses, type Status, type StatusKind, type Task } from "../../model/tasks/records";
import type { DropColumn } from "../../model/tasks/ops";
import { dueGroupOf, dueGroups, kindOf, type DueGroup } from "../../model/tasks/groups";
import { compareText } from "../../frame/dates/format";
import { draftStatuses, startStatus } from "../../model/tasks/statuses";

export type Grouping = "bucket" | "due" | "kind" | "status" | "person";
export interface Column {
  key: string;
  title: string;
  by: Grouping;
  // the status id, kind, lower-case status name, due group or person id ("" unassigned)
  value: string;
  tasks: Task[];
}

// by order, then by creation (ISO times: compared as they are, no collation needed)
const manual = (a: Task, b: Task) => a.order - b.order || (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0);

export function columnsFor(s: AppState, tasks: Task[], by: Grouping, projectId: string | null, today: Date): Column[] {
  const statuses = new Map((s.buckets as unknown as Status[]).map((b) => [b.id, b]));
  const st = (x: Task) => statuses.get(x.bucketId);
  const fill = (cols: Column[], pick: (x: Task, i: number) => string) => {
    const at = new Map(cols.map((c) => [c.value, c]));
    tasks.forEach((x, i) => at.get(pick(x, i))?.tasks.push(x));
    for (const c of cols) c.tasks.sort(manual);
    return cols;
  };
  if (by === "bucket" && projectId) {
    const list = projectStatuses(s, projectId);
    if (list.length)
      return fill(
        list.map((b) => ({ key: b.id, title: b.name, by, value: b.id, tasks: [] })),
        (x) => x.bucketId,
      );
    // without statuses: the draft columns of those it gets, every task in the start column (a
    // drop on a column makes them)
    const drafts = draftStatuses(s, projectId);
    const start = startStatus(drafts);
    return fill(
      drafts.map((b) => ({ key: b.id, title: b.name, by, value: b.id, tasks: [] })),
      () => start?.id ?? "",
    );
  }
  if (by === "due") {
    return fill(
      dueGroups(today).map((g) => ({ key: g, title: t(g === "done" ? "tk.kind.done" : `tk.group.${g}`), by, value: g, tasks: [] })),
      (x) => dueGroupOf(x, st(x), today),
    );
  }
  if (by === "kind") {
    // each task's kind once: the board of thousands of tasks is made at the tab's click
    const kindAt = tasks.map((x) => kindOf(x, st(x), today));
    const present = new Set(kindAt);
    const kinds = KINDS.filter((k) => k === "open" || k === "done" || present.has(k));
    const labels = ((s.setup as Rec | undefined)?.kindLabels ?? {}) as Record<string, string>;
    return fill(
      kinds.map((k) => ({ key: k, title: labels[k] || t(`tk.kind.${k}`), by, value: k, tasks: [] })),
      (_, i) => kindAt[i],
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
    // each status's name lowered once, not once per task
    const lowered = new Map<string, string>();
    for (const b of statuses.values()) if (projects.has(b.projectId)) lowered.set(b.id, b.name.toLowerCase());
    return fill(cols, (x) => lowered.get(x.bucketId) ?? "");
  }
  // person: me first, then people by name, external contacts, then unassigned; the tasks walked
  // without a list made per task (thousands at the tab's click)
  const people = [...s.people].sort((a, b) => (a.id === s.me ? -1 : b.id === s.me ? 1 : compareText(String(a.name), String(b.name))));
  const used = new Set<string>();
  for (const x of tasks) {
    for (const id of x.assigneeIds) used.add(id);
    for (const c of x.externalIds ?? []) used.add(`ext:${c}`);
  }
  const cols: Column[] = people.filter((p) => p.id === s.me || used.has(p.id)).map((p) => ({ key: p.id, title: p.id === s.me ? t("tv.me") : String(p.name), by, value: p.id, tasks: [] }));
  for (const c of s.contacts) if (used.has(`ext:${c.id}`)) cols.push({ key: `ext:${c.id}`, title: String(c.name ?? c.id), by, value: `ext:${c.id}`, tasks: [] });
  cols.push({ key: "none", title: t("tk.group.unassigned"), by, value: "", tasks: [] });
  const at = new Map(cols.map((c) => [c.value, c]));
  for (const x of tasks) {
    const ext = x.externalIds ?? [];
    if (!x.assigneeIds.length && !ext.length) at.get("")!.tasks.push(x);
    for (const k of x.assigneeIds) at.get(k)?.tasks.push(x);
    for (const c of ext) at.get(`ext:${c}`)?.tasks.push(x);
  }
  for (const c of cols) c.tasks.sort(manual);
  return cols;
}

// The model's drop column for a board column; `from` is the column the drag came from.
export function dropColumn(col: Column, from?: Column, place: { beforeId?: string | null; afterId?: string | null } = {}): DropColumn {
  switch (col.by) {
    case "bucket":
      return { kind: "status", bucketId: col.value, ...place };
    case "kind":
      return { kind: "kind", statusKind: col.value as StatusKind };
    case "status":
      return { kind: "statusName", name: col.title };
    case "due":
      return { kind: "due", group: col.value as DueGroup };
    case "person":
      return { kind: "person", personId: col.value || "none", fromPersonId: from?.by === "person" && from.value ? from.value : null };
  }
}
