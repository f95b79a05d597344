// What the project list shows per project, computed once per state over indexes of the lists.
import type { AppState, Rec } from "../../state/store";
import { isOpen, isoDay, flagsOf, isOverdue, waitOver, type Status, type Task } from "../../model/tasks/records";
import type { Project } from "../../model/projects/records";
import { projectDeadline, projectGroup, type ProjectGroup } from "../../model/projects/ops";

export interface Row {
  id: string;
  name: string;
  number: string;
  project: Project;
  group: ProjectGroup;
  progress: number; // -1 without tasks that count
  openTasks: number;
  openMails: number;
  openEvents: number;
  parked: number;
  lead: string;
  team: number;
  due: string; // "" without a deadline
  late: boolean;
  time: number; // tracked minutes
  activity: string;
}

export function projectRows(s: AppState, now: Date = new Date()): Row[] {
  const today = isoDay(now);
  const statusById = new Map<string, Status>();
  for (const b of s.buckets as unknown as Status[]) statusById.set(b.id, b);
  const tasksBy = new Map<string, Task[]>();
  for (const t of s.tasks as unknown as Task[]) {
    if (t.deleted) continue;
    let l = tasksBy.get(t.projectId);
    if (!l) tasksBy.set(t.projectId, (l = []));
    l.push(t);
  }
  const mailsBy = countBy(s.mails, (m) => (m.projectId && !m.done && !m.sent ? m.projectId : null));
  const nowIso = now.toISOString();
  const eventsBy = countBy(s.events, (e) => (e.projectId && (e.end ?? e.start ?? "") > nowIso ? e.projectId : null));
  const minutesBy = new Map<string, number>();
  for (const a of s.activities) {
    if (!a.projectId || !a.start) continue;
    const end = a.end ? Date.parse(a.end) : now.getTime();
    minutesBy.set(a.projectId, (minutesBy.get(a.projectId) ?? 0) + Math.max(0, (end - Date.parse(a.start)) / 60000));
  }
  const people = new Map(s.people.map((p) => [p.id, p.name as string]));
  return (s.doraduza as unknown as Project[]).map((p) => {
    const tasks = tasksBy.get(p.id) ?? [];
    let total = 0;
    let done = 0;
    let open = 0;
    let parked = 0;
    for (const t of tasks) {
      const st = statusById.get(t.bucketId);
      const f = st ? flagsOf(st) : null;
      if (f && !f.countsTotal) continue;
      total++;
      if (!isOpen(t, st)) {
        done++;
        continue;
      }
      const actionable = !f || f.actionable;
      if (actionable || isOverdue(t, st, today) || waitOver(t, st, today)) open++;
      else if (f?.parksProject) parked++;
    }
    const due = projectDeadline(s, p) ?? "";
    const group = projectGroup(s, p, today);
    return {
      id: p.id,
      name: p.name,
      number: p.number ?? "",
      project: p,
      group,
      progress: total ? Math.round((done / total) * 100) : -1,
      openTasks: open,
      openMails: mailsBy.get(p.id) ?? 0,
      openEvents: eventsBy.get(p.id) ?? 0,
      parked,
      lead: people.get(p.ownerId) ?? "",
      team: p.memberIds?.length ?? 0,
      due,
      late: !!due && due < today && group !== "done" && group !== "archived",
      time: Math.round(minutesBy.get(p.id) ?? 0),
      activity: p.lastActivity ?? "",
    };
  });
}

function countBy(list: Rec[], key: (r: Rec) => string | null): Map<string, number> {
  const m = new Map<string, number>();
  for (const r of list ?? []) {
    const k = key(r);
    if (k) m.set(k, (m.get(k) ?? 0) + 1);
  }
  return m;
}

export const openTotal = (r: Row) => r.openTasks + r.openMails + r.openEvents;

export function sortValue(r: Row, key: string): string | number {
  switch (key) {
    case "name":
      return r.name;
    case "status":
      return ["active", "waiting", "done", "archived"].indexOf(r.group);
    case "progress":
      return r.progress;
    case "open":
      return openTotal(r);
    case "lead":
      return r.lead;
    case "team":
      return r.team;
    case "due":
      return r.due || "9999";
    case "time":
      return r.time;
    case "activity":
      return r.activity;
    default:
      return r.number;
  }
}
