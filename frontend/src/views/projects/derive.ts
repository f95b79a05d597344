// What the project list shows per project: indexes of the lists built once per state, the
// figures of a project computed when first read.
import type { AppState, Rec } from "../../state/store";
import { isOpen, isoDay, flagsOf, isOverdue, waitOver, type Status, type Task } from "../../model/tasks/records";
import type { Project } from "../../model/projects/records";
import { projectDeadline, projectGroup, type ProjectGroup } from "../../model/projects/ops";
import { openMailRule, openMailSince } from "../../model/mail/behavior";
import type { Mail } from "../../model/mail/records";

export interface Row {
  readonly id: string;
  readonly name: string;
  readonly number: string;
  readonly project: Project;
  readonly group: ProjectGroup;
  readonly progress: number; // -1 without tasks that count
  readonly openTasks: number;
  readonly openMails: number;
  readonly openEvents: number;
  readonly parked: number;
  readonly lead: string;
  readonly team: number;
  readonly due: string; // "" without a deadline
  readonly late: boolean;
  readonly time: number; // tracked minutes
  readonly activity: string;
}

// Per list the figures worked out of it, kept while the list and what else they depend on stay:
// the sidebar and the project list each make their rows, again at each change of the setup, and
// a pass over 30,000 mails, the events and the activities took 20–80 ms.
const perList = new WeakMap<object, Map<string, { sig: string; value: unknown }>>();
function kept<T>(list: readonly Rec[], kind: string, sig: string, make: () => T): T {
  if (typeof list !== "object" || list === null) return make();
  let m = perList.get(list);
  if (!m) perList.set(list, (m = new Map()));
  const k = m.get(kind);
  if (k && k.sig === sig) return k.value as T;
  const value = make();
  m.set(kind, { sig, value });
  return value;
}

// `now` counts to the minute: what follows the clock is worked out again once a minute at most.
export function projectRows(s: AppState, at: Date = new Date()): Row[] {
  const now = new Date(Math.floor(at.getTime() / 60_000) * 60_000);
  const minute = String(now.getTime());
  const today = isoDay(now);
  const statusById = new Map<string, Status>();
  for (const b of s.buckets as unknown as Status[]) statusById.set(b.id, b);
  const tasksBy = kept(s.tasks, "by project", "", () => {
    const by = new Map<string, Task[]>();
    for (const t of s.tasks as unknown as Task[]) {
      if (t.deleted) continue;
      let l = by.get(t.projectId);
      if (!l) by.set(t.projectId, (l = []));
      l.push(t);
    }
    return by;
  });
  const since = openMailSince(s, s.me, now);
  const mailsBy = kept(s.mails, "open", String(since), () => {
    const openMail = openMailRule(s, s.me, now);
    return countBy(s.mails, (m) => (m.projectId && !m.sent && openMail(m as unknown as Mail) ? m.projectId : null));
  });
  const nowIso = now.toISOString();
  const eventsBy = kept(s.events, "upcoming", minute, () => countBy(s.events, (e) => (e.projectId && (e.end ?? e.start ?? "") > nowIso ? e.projectId : null)));
  const minutesBy = kept(s.activities, "minutes", minute, () => {
    const by = new Map<string, number>();
    for (const a of s.activities) {
      if (!a.projectId || !a.start) continue;
      const end = a.end ? Date.parse(a.end) : now.getTime();
      by.set(a.projectId, (by.get(a.projectId) ?? 0) + Math.max(0, (end - Date.parse(a.start)) / 60000));
    }
    return by;
  });
  const people = new Map(s.people.map((p) => [p.id, p.name as string]));
  // the rows keep just the lists their figures read: the whole state would stay held with them
  // after its other lists changed
  const read = { tasks: s.tasks, buckets: s.buckets, activities: s.activities, setup: s.setup } as unknown as AppState;
  const figures = figuresOf({ read, today, statusById, tasksBy, mailsBy, eventsBy, minutesBy, people });
  return (s.doraduza as unknown as Project[]).map((p) => new LazyRow(p, figures));
}

interface Indexes {
  read: AppState;
  today: string;
  statusById: Map<string, Status>;
  tasksBy: Map<string, Task[]>;
  mailsBy: Map<string, number>;
  eventsBy: Map<string, number>;
  minutesBy: Map<string, number>;
  people: Map<string, string>;
}

function figuresOf({ read, today, statusById, tasksBy, mailsBy, eventsBy, minutesBy, people }: Indexes): (p: Project) => Figures {
  const flagCache = new Map<string, ReturnType<typeof flagsOf> | null>();
  const flagsFor = (id: string) => {
    let f = flagCache.get(id);
    if (f === undefined) {
      const st = statusById.get(id);
      flagCache.set(id, (f = st ? flagsOf(st) : null));
    }
    return f;
  };
  return (p: Project): Figures => {
    const tasks = tasksBy.get(p.id) ?? [];
    let total = 0;
    let done = 0;
    let open = 0;
    let parked = 0;
    for (const t of tasks) {
      const st = statusById.get(t.bucketId);
      const f = flagsFor(t.bucketId);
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
    const due = projectDeadline(read, p) ?? "";
    // the model's rule, on its indexes of the state's lists (made once for all projects)
    const group = projectGroup(read, p, today);
    return {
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
  };
}

type Figures = Omit<Row, "id" | "name" | "number" | "project">;

// The figures of a row are computed when first read: a long list reads them for the rows it
// shows, and for all rows only where a filter, a sort or the counts need them.
class LazyRow implements Row {
  id: string;
  name: string;
  number: string;
  private f: Figures | null = null;
  constructor(
    public project: Project,
    private make: (p: Project) => Figures,
  ) {
    this.id = project.id;
    this.name = project.name;
    this.number = project.number ?? "";
  }
  private get x(): Figures {
    return (this.f ??= this.make(this.project));
  }
  get group() {
    return this.project.archived ? "archived" : this.x.group;
  }
  get progress() {
    return this.x.progress;
  }
  get openTasks() {
    return this.x.openTasks;
  }
  get openMails() {
    return this.x.openMails;
  }
  get openEvents() {
    return this.x.openEvents;
  }
  get parked() {
    return this.x.parked;
  }
  get lead() {
    return this.x.lead;
  }
  get team() {
    return this.x.team;
  }
  get due() {
    return this.x.due;
  }
  get late() {
    return this.x.late;
  }
  get time() {
    return this.x.time;
  }
  get activity() {
    return this.x.activity;
  }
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
