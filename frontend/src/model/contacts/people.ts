// The employees' current status (working on a project, clocked in, away, not clocked in), their
// open tasks, projects and next events, as the people view shows them.
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import type { Project } from "../projects/records";
import { personMatches, peopleOf, byName, type Person } from "./records";
import "./texts";
import { compareText } from "../../frame/dates/format";

export interface Status {
  kind: "working" | "clockedIn" | "away" | "out";
  text: string;
  since?: string;
}

const covers = (e: Rec, now: number) => Date.parse(String(e.start)) <= now && now < Date.parse(String(e.end ?? e.start));
const attends = (e: Rec, id: string) => e.ownerId === id || e.organizerId === id || (e.attendeeIds ?? []).includes(id);

// Per person the first running activity and open work entry, and the all-day events, kept per
// list: the view asks for each row it draws, and the lists hold thousands.
const firstOpen = new WeakMap<object, Map<unknown, Rec>>();
function openByUser(list: Rec[]): Map<unknown, Rec> {
  let m = firstOpen.get(list);
  if (!m) {
    m = new Map();
    for (const x of list) if (!x.end && !m.has(x.userId)) m.set(x.userId, x);
    firstOpen.set(list, m);
  }
  return m;
}
const allDayKept = new WeakMap<object, Rec[]>();
function allDay(events: Rec[]): Rec[] {
  let l = allDayKept.get(events);
  if (!l) allDayKept.set(events, (l = events.filter((e) => e.allDay)));
  return l;
}

export function personStatus(s: AppState, id: string, now: Date): Status {
  const running = openByUser(s.activities).get(id);
  if (running) {
    const p = s.doraduza.find((x) => x.id === running.projectId);
    return { kind: "working", text: p ? String(p.name) : translate("pp.working"), since: String(running.start) };
  }
  const open = openByUser(s.work).get(id);
  if (open) return { kind: "clockedIn", text: translate("pp.clockedIn"), since: String(open.start) };
  const away = allDay(s.events).find((e) => attends(e, id) && covers(e, now.getTime()));
  if (away) return { kind: "away", text: String(away.title ?? away.subject ?? ""), since: String(away.start) };
  return { kind: "out", text: translate("pp.notClockedIn") };
}

const openCounts = new WeakMap<object, Map<unknown, number>>();
export function openTaskCount(s: AppState, id: string): number {
  let m = openCounts.get(s.tasks);
  if (!m) {
    m = new Map();
    for (const x of s.tasks) if (!x.deleted && !x.completedAt) for (const a of new Set((x.assigneeIds as unknown[] | undefined) ?? [])) m.set(a, (m.get(a) ?? 0) + 1);
    openCounts.set(s.tasks, m);
  }
  return m.get(id) ?? 0;
}

export const projectsOf = (s: AppState, id: string) => (s.doraduza as unknown as Project[]).filter((p) => !p.archived && (p.ownerId === id || (p.memberIds ?? []).includes(id)));

export function nextEvents(s: AppState, id: string, now: Date, n = 5): Rec[] {
  const at = now.toISOString();
  return s.events.filter((e) => attends(e, id) && String(e.end ?? e.start) > at).sort((a, b) => compareText(String(a.start), String(b.start))).slice(0, n);
}

// The employees the view lists, and how many former members it leaves out.
export function listedPeople(s: AppState, query: string): { people: Person[]; former: number } {
  const all = peopleOf(s);
  const former = all.filter((p) => p.former).length;
  return { people: all.filter((p) => !p.former && personMatches(p, query)).sort(byName), former };
}
