// The history of a period: bins by the period's grain, each stacking the six largest groups plus
// "more", the working time without activity and the target; and utilisation per person.
import { dateFormat } from "../../frame/dates/format";
import type { AppState } from "../../state/store";
import { summaryOf, workingDays, type DayRow } from "./days";
import { grainOf, groupKeyOf, groupsOf, isoWeek, type Grain, type Grouping, type Period } from "./insights";
import { workOf, type Activity } from "./records";
import { pricedOf } from "./warm";

export const MORE = "\u0000more";

export interface Bin {
  from: Date;
  to: Date;
  label: string;
  // hours by group key (the top six and MORE)
  parts: Record<string, number>;
  hours: number;
  // working time not covered by activities (personal history only)
  idleHours: number;
  targetHours: number;
}

function binStarts(p: Pick<Period, "from" | "to">, grain: Grain): Date[] {
  const out: Date[] = [];
  let d = new Date(p.from.getFullYear(), p.from.getMonth(), p.from.getDate());
  if (grain === "week") d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  if (grain === "month") d = new Date(d.getFullYear(), d.getMonth(), 1);
  while (d < p.to && out.length < 400) {
    out.push(d);
    d = grain === "day" ? new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1) : grain === "week" ? new Date(d.getFullYear(), d.getMonth(), d.getDate() + 7) : new Date(d.getFullYear(), d.getMonth() + 1, 1);
  }
  return out;
}

export function binLabel(d: Date, grain: Grain, locale: string): string {
  if (grain === "week") return `KW ${isoWeek(d)}`;
  if (grain === "month") return dateFormat(locale, { month: "short", year: "2-digit" }).format(d);
  return dateFormat(locale, { day: "numeric", month: "numeric" }).format(d);
}

// The empty bins of a period by its grain, and the lookup of the bin a time falls in (the first
// bin for a time before it).
export function emptyBins(p: Pick<Period, "from" | "to">, grain: Grain, o: { locale?: string; weekLabel?: (n: number) => string } = {}): Bin[] {
  const starts = binStarts(p, grain);
  return starts.map((from, i) => ({ from, to: starts[i + 1] ?? p.to, label: grain === "week" && o.weekLabel ? o.weekLabel(isoWeek(from)) : binLabel(from, grain, o.locale ?? "de-DE"), parts: {}, hours: 0, idleHours: 0, targetHours: 0 }));
}
export function binAt(bins: Bin[]): (t: number) => Bin | undefined {
  const at = binIndexAt(bins);
  return (t) => bins[at(t)];
}
// The same as the bin's position (0 for no bins).
export function binIndexAt(bins: Bin[]): (t: number) => number {
  const starts = bins.map((b) => b.from.getTime());
  return (t) => {
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= t) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  };
}
// A person's working time and target in the bins; what activities cover is not idle.
export function addWorkingDays(bins: Bin[], days: DayRow[]): void {
  const find = binAt(bins);
  for (const d of days) {
    const b = find(new Date(`${d.day}T12:00:00`).getTime());
    if (!b) continue;
    b.targetHours += d.targetMin / 60;
    b.idleHours += d.workedMin / 60;
  }
  for (const b of bins) b.idleHours = Math.max(0, b.idleHours - b.hours);
}

// `workOf` gives the person whose working time and target are shown (personal history).
export function historyOf(s: AppState, segments: Activity[], p: Pick<Period, "from" | "to">, by: Grouping, now: Date, o: { locale?: string; personId?: string; weekLabel?: (n: number) => string } = {}): { grain: Grain; top: string[]; bins: Bin[] } {
  const grain = grainOf(p);
  const top = groupsOf(s, segments, by, now)
    .slice(0, 6)
    .map((g) => g.key);
  const bins = emptyBins(p, grain, o);
  const keyOf = (a: Activity) => groupKeyOf(s, a, by, now);
  const at = binAt(bins);
  const find = (iso: string) => at(Date.parse(iso));
  for (const a of segments) {
    const b = bins.length ? find(a.start) : undefined;
    if (!b) continue;
    const h = pricedOf(s, a, now).hours;
    const k = top.includes(keyOf(a)) ? keyOf(a) : MORE;
    b.parts[k] = (b.parts[k] ?? 0) + h;
    b.hours += h;
  }
  if (o.personId) addWorkingDays(bins, workingDays(s, o.personId, p.from, p.to, now));
  return { grain, top, bins };
}

export interface Utilisation {
  personId: string;
  workedHours: number;
  targetHours: number;
  assignedHours: number;
  billableHours: number;
}

// Per person of the period: worked time against target, time on projects and billable time.
export function utilisationOf(s: AppState, segments: Activity[], from: Date, to: Date, now: Date): Utilisation[] {
  const ids = new Set([...segments.map((a) => a.userId), ...workOf(s).filter((w) => w.start >= from.toISOString() && w.start < to.toISOString()).map((w) => w.userId)]);
  return [...ids]
    .map((personId) => {
      const sum = summaryOf(workingDays(s, personId, from, to, now));
      let assigned = 0;
      let billable = 0;
      for (const a of segments) {
        if (a.userId !== personId) continue;
        const pr = pricedOf(s, a, now);
        if (a.projectId) assigned += pr.hours;
        if (pr.billable) billable += pr.hours;
      }
      return { personId, workedHours: sum.workedMin / 60, targetHours: sum.targetMin / 60, assignedHours: assigned, billableHours: billable };
    })
    .sort((a, b) => b.workedHours - a.workedHours);
}

