// What the time bar shows for the current user (day state, since when, today's total, a clock-in
// left running from an earlier day, the running and the remembered activity) and the changes it
// makes; the bar's changes keep no undo step.
import { translate } from "../../frame/texts/texte";
import { defineOp, type Op, type OpResult } from "../../state/op";
import type { AppState, Rec } from "../../state/store";
import { workingHours } from "../calendar/records";
import { clockInOp, clockOutOp, pauseActivityOp, pauseOp, startActivityOp, stopActivityOp } from "./ops";
import { activitiesOf, dayState, localDay, runningOf, workOf, type Activity, type DayState, type WorkInterval } from "./records";
import "./texts";
import { compareText } from "../../frame/dates/format";

export interface BarState {
  state: DayState;
  // start of the open interval, else end of the day's last one
  since?: string;
  todayMin: number;
  // an open interval begun on an earlier day
  forgot?: { interval: WorkInterval; suggested: string };
  running?: Activity;
  memory?: { projectId: string; taskId?: string | null } | null;
}

export function barState(s: AppState, now: Date): BarState {
  const me = s.me;
  const mine = workOf(s).filter((w) => w.userId === me);
  const open = mine.find((w) => !w.end);
  const today = localDay(now);
  const todays = mine.filter((w) => localDay(new Date(w.start)) === today || (w.end && localDay(new Date(w.end)) === today));
  const dayStart = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const todayMin = todays.reduce((n, w) => n + Math.max(0, (w.end ? Date.parse(w.end) : now.getTime()) - Math.max(dayStart, Date.parse(w.start))), 0) / 60_000;
  const last = todays.filter((w) => w.end).sort((a, b) => compareText(String(a.end), String(b.end))).at(-1);
  const out: BarState = { state: dayState(s, me, now), since: open?.start ?? last?.end, todayMin, running: runningOf(s, me), memory: (s.timerMemory as BarState["memory"]) ?? null };
  if (open && localDay(new Date(open.start)) < today) out.forgot = { interval: open, suggested: suggestedEnd(s, open) };
  return out;
}

// The suggested end of a forgotten clock-in: its last activity's end, else its start plus the
// day's target, never past that day's end.
export function suggestedEnd(s: AppState, w: WorkInterval): string {
  const start = new Date(w.start);
  const ends = activitiesOf(s).filter((a) => a.workIntervalId === w.id && a.end).map((a) => a.end!);
  const h = workingHours(s, w.userId);
  const perDay = h.days.length ? h.weekHours / h.days.length : 8;
  const guess = ends.length ? ends.sort().at(-1)! : new Date(start.getTime() + perDay * 3_600_000).toISOString();
  const dayEnd = new Date(start.getFullYear(), start.getMonth(), start.getDate(), 23, 59).toISOString();
  return guess < dayEnd ? guess : dayEnd;
}

// Clocks out at a given time: the open interval and a running activity end there.
export const clockOutAtOp = defineOp<{ at: string }, OpResult>({
  name: "time.clockOutAt",
  label: () => translate("tm.label.clockOut"),
  perform(d, { at }, ctx) {
    const w = workOf(d).find((x) => x.userId === ctx.me && !x.end);
    if (!w) return { ok: false, reason: translate("tm.err.notIn") };
    if (Date.parse(at) <= Date.parse(w.start) || Date.parse(at) > ctx.now.getTime()) return { ok: false, reason: translate("tm.err.endBeforeStart") };
    for (const a of activitiesOf(d)) if (a.userId === ctx.me && !a.end) a.end = at < a.start ? a.start : at;
    d.activities = d.activities.filter((a) => !(a.end && a.end <= a.start));
    w.end = at;
    w.closedBy = "out";
    d.timerMemory = null;
    return { ok: true };
  },
});

// The bar's own forms of the clock and timer changes: labelled, without an undo step.
const barOp = <I, R extends OpResult>(op: Op<I, R>): Op<I, R> => ({ ...op, undoable: false });
export const BAR = {
  clockIn: barOp(clockInOp),
  pause: barOp(pauseOp),
  clockOut: barOp(clockOutOp),
  clockOutAt: barOp(clockOutAtOp),
  start: barOp(startActivityOp),
  pauseActivity: barOp(pauseActivityOp),
  stop: barOp(stopActivityOp),
};

export const projectOfRec = (s: AppState, id?: string) => (id ? (s.doraduza.find((p) => p.id === id) as Rec | undefined) : undefined);

