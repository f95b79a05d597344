// Working-time days of a person: worked time, pause and break check per day, the target from the
// weekly hours spread over the working days, public holidays and absences, and the summary.
import { allDayDays } from "../../frame/dates/entry";
import { holidayOn } from "../../frame/dates/holidays";
import "../../frame/dates/texts";
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import { regionOf, workingHours, type CalendarEvent } from "../calendar/records";
import { localDay, workDay, workOf, type BreakRule, type Region, type WorkInterval } from "./records";

export interface DayRow {
  day: string;
  start?: string;
  end?: string;
  workedMin: number;
  pauseMin: number;
  targetMin: number;
  balanceMin: number;
  shortBreak: boolean;
  holiday?: string;
  absence?: string;
}

export interface DaysSummary {
  workedMin: number;
  targetMin: number;
  balanceMin: number;
  workingDays: number;
  avgPauseMin: number;
  shortBreakDays: number;
  absences: number;
  holidays: number;
}

const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

// The person's all-day events that count as absence (out of office or an absence category), as
// their first and last day.
function absencesOf(s: AppState, userId: string): { first: string; last: string; title: string }[] {
  const cats = ((s.setup as Rec | undefined)?.absenceCategories as string[] | undefined) ?? [];
  const out: { first: string; last: string; title: string }[] = [];
  for (const e of s.events as unknown as CalendarEvent[]) {
    if (!e.allDay || e.ownerId !== userId || !(e.showAs === "oof" || (e.categories ?? []).some((c) => cats.includes(c)))) continue;
    const { first, last } = allDayDays(e.start, e.end || e.start, e.timeZone);
    out.push({ first, last, title: String(e.title ?? "") });
  }
  return out;
}

export function breakRegion(s: AppState): { region: Region; custom?: BreakRule[] } {
  const setup = (s.setup ?? {}) as Record<string, unknown>;
  const r = String(setup.region ?? "DE").toUpperCase();
  const region = (r === "CUSTOM" ? "custom" : r === "NONE" ? "none" : ["DE", "AT", "CH"].includes(r) ? r : "DE") as Region;
  return { region, custom: setup.breakRules as BreakRule[] | undefined };
}

// Days in [from, to) for one person.
export function workingDays(s: AppState, userId: string, from: Date, to: Date, now: Date): DayRow[] {
  const hours = workingHours(s, userId);
  const perDay = hours.days.length ? (hours.weekHours * 60) / hours.days.length : 0;
  const region = regionOf(s);
  const halfDays = !!((s.setup as Rec | undefined)?.holidays as Rec | undefined)?.halfDays;
  const { region: breaks, custom } = breakRegion(s);
  // the intervals by the local day they start on, and the absences, looked up per day
  const byDay = new Map<string, WorkInterval[]>();
  for (const w of workOf(s)) {
    if (w.userId !== userId) continue;
    const day = localDay(new Date(w.start));
    const list = byDay.get(day);
    if (list) list.push(w);
    else byDay.set(day, [w]);
  }
  const absences = absencesOf(s, userId);
  const today = localDay(now);
  const out: DayRow[] = [];
  for (let d = new Date(from.getFullYear(), from.getMonth(), from.getDate()); d < to; d = addDays(d, 1)) {
    const day = localDay(d);
    const w = workDay(byDay.get(day) ?? [], day, now, breaks, custom);
    let target = hours.days.includes(d.getDay()) ? perDay : 0;
    const hol = holidayOn(day, region);
    const row: DayRow = { day, start: w.start, end: w.end, workedMin: w.workedMin, pauseMin: w.pauseMin, targetMin: 0, balanceMin: 0, shortBreak: w.shortBreak };
    if (hol && (target > 0 || w.workedMin > 0)) {
      row.holiday = translate(hol.key);
      target = 0;
    } else {
      const absence = absences.find((a) => a.first <= day && day <= a.last);
      if (absence) {
        row.absence = absence.title;
        target = 0;
      }
    }
    if (day > today) target = 0;
    if (halfDays && (day.endsWith("-12-24") || day.endsWith("-12-31"))) target /= 2;
    row.targetMin = target;
    row.balanceMin = row.workedMin - target;
    out.push(row);
  }
  return out;
}

export function summaryOf(rows: DayRow[]): DaysSummary {
  const worked = rows.filter((r) => r.workedMin > 0);
  const sum = (f: (r: DayRow) => number, l = rows) => l.reduce((n, r) => n + f(r), 0);
  return {
    workedMin: sum((r) => r.workedMin),
    targetMin: sum((r) => r.targetMin),
    balanceMin: sum((r) => r.balanceMin),
    workingDays: rows.filter((r) => r.targetMin > 0).length,
    avgPauseMin: worked.length ? sum((r) => r.pauseMin, worked) / worked.length : 0,
    shortBreakDays: rows.filter((r) => r.shortBreak).length,
    absences: rows.filter((r) => r.absence !== undefined).length,
    holidays: rows.filter((r) => r.holiday !== undefined).length,
  };
}
