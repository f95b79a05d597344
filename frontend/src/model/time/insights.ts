// The insights' figures: periods and their stepping, the bin grain, groupings with their sums,
// and the totals of a list of segments.
import type { AppState } from "../../state/store";
import type { Activity } from "./records";
import { pricedOf } from "./warm";

export type PeriodKind = "week" | "month" | "quarter" | "year" | "all";
export interface Period {
  kind: PeriodKind;
  from: Date;
  to: Date;
}

const mondayOf = (d: Date) => {
  const m = new Date(d.getFullYear(), d.getMonth(), d.getDate());
  m.setDate(m.getDate() - ((m.getDay() + 6) % 7));
  return m;
};

// The period of a kind around a day; "all" runs from the Monday of the first activity to the end of today.
export function periodOf(kind: PeriodKind, anchor: Date, first?: Date): Period {
  const y = anchor.getFullYear();
  const m = anchor.getMonth();
  switch (kind) {
    case "week": {
      const from = mondayOf(anchor);
      return { kind, from, to: new Date(from.getFullYear(), from.getMonth(), from.getDate() + 7) };
    }
    case "month":
      return { kind, from: new Date(y, m, 1), to: new Date(y, m + 1, 1) };
    case "quarter": {
      const q = Math.floor(m / 3) * 3;
      return { kind, from: new Date(y, q, 1), to: new Date(y, q + 3, 1) };
    }
    case "year":
      return { kind, from: new Date(y, 0, 1), to: new Date(y + 1, 0, 1) };
    case "all": {
      const end = new Date(anchor.getFullYear(), anchor.getMonth(), anchor.getDate() + 1);
      return { kind, from: mondayOf(first ?? anchor), to: end };
    }
  }
}

export function stepPeriod(p: Period, dir: 1 | -1): Period {
  const f = p.from;
  if (p.kind === "all") return p;
  const next = p.kind === "week" ? new Date(f.getFullYear(), f.getMonth(), f.getDate() + 7 * dir) : new Date(f.getFullYear(), f.getMonth() + dir * (p.kind === "month" ? 1 : p.kind === "quarter" ? 3 : 12), 1);
  return periodOf(p.kind, next);
}

export type Grain = "day" | "week" | "month";
export function grainOf(p: Pick<Period, "from" | "to">): Grain {
  const days = Math.round((p.to.getTime() - p.from.getTime()) / 86_400_000);
  return days <= 31 ? "day" : days <= 190 ? "week" : "month";
}

export function isoWeek(d: Date): number {
  const t = new Date(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()));
  const day = t.getUTCDay() || 7;
  t.setUTCDate(t.getUTCDate() + 4 - day);
  const jan1 = new Date(Date.UTC(t.getUTCFullYear(), 0, 1));
  return Math.ceil(((t.getTime() - jan1.getTime()) / 86_400_000 + 1) / 7);
}

// A sum of amounts: absent while no amount went in (it counts as 0), null while every amount that
// went in was unknown (no rate: shown "–"), else the sum of the known ones. A segment that isn't
// billable puts nothing in (its amount is 0), so it cannot make the sum of unpriced ones known.
export type Amount = number | null | undefined;
export const addAmount = (sum: Amount, v: number | null): Amount => (v === null ? (sum === undefined ? null : sum) : (sum ?? 0) + v);
export const addSell = (sum: Amount, p: { billable: boolean; amount: number | null }): Amount => (p.billable ? addAmount(sum, p.amount) : sum);

export interface Sums {
  hours: number;
  billableHours: number;
  amount?: number | null;
  cost?: number | null;
  count: number;
}
const zero = (): Sums => ({ hours: 0, billableHours: 0, count: 0 });
function add(sum: Sums, s: AppState, a: Activity, now: Date): void {
  const p = pricedOf(s, a, now);
  sum.hours += p.hours;
  if (p.billable) sum.billableHours += p.hours;
  sum.amount = addSell(sum.amount, p);
  sum.cost = addAmount(sum.cost, p.cost);
  sum.count++;
}

export interface Totals extends Sums {
  unassignedHours: number;
  openBillableHours: number;
  openAmount?: number | null;
}
export function totalsOf(s: AppState, segments: Activity[], now: Date): Totals {
  const t: Totals = { ...zero(), unassignedHours: 0, openBillableHours: 0 };
  for (const a of segments) {
    const p = pricedOf(s, a, now);
    add(t, s, a, now);
    if (!a.projectId) t.unassignedHours += p.hours;
    if (p.billable && a.billing?.status !== "billed") {
      t.openBillableHours += p.hours;
      t.openAmount = addAmount(t.openAmount, p.amount);
    }
  }
  return t;
}

export type Grouping = "project" | "person" | "task" | "status" | "service" | "billable" | "billing";
export interface Group extends Sums {
  key: string;
  segments: Activity[];
}
const taskMaps = new WeakMap<AppState["tasks"], Map<string, AppState["tasks"][number]>>();
function tasksById(tasks: AppState["tasks"]) {
  let m = taskMaps.get(tasks);
  if (!m) {
    m = new Map();
    for (const x of tasks) if (!m.has(String(x.id))) m.set(String(x.id), x);
    taskMaps.set(tasks, m);
  }
  return m;
}

// The group a segment falls in: the status is its task's ("" without task), the service its own
// ("" without one).
export function groupKeyOf(s: AppState, a: Activity, by: Grouping, now: Date): string {
  if (by === "project") return a.projectId;
  if (by === "person") return a.userId;
  if (by === "task") return `${a.projectId}/${a.taskId ?? ""}`;
  if (by === "status") return a.taskId ? String(tasksById(s.tasks).get(a.taskId)?.bucketId ?? "") : "";
  if (by === "service") return a.serviceTypeId ?? "";
  if (by === "billable") return String(pricedOf(s, a, now).billable);
  return a.billing?.status === "billed" ? "billed" : "open";
}

// Groups sorted by time, largest first.
export function groupsOf(s: AppState, segments: Activity[], by: Grouping, now: Date): Group[] {
  const map = new Map<string, Group>();
  for (const a of segments) {
    const key = groupKeyOf(s, a, by, now);
    let g = map.get(key);
    if (!g) map.set(key, (g = { key, segments: [], ...zero() }));
    g.segments.push(a);
    add(g, s, a, now);
  }
  return [...map.values()].sort((x, y) => y.hours - x.hours);
}

// Used share of a budget: hours when set, else amount when both exist, else none.
export function budgetUse(hours: number, amount: Amount, budget?: { hours?: number; amount?: number; positions?: { hours?: number; amount?: number }[] }): number | null {
  if (!budget) return null;
  const bh = budget.hours ?? (budget.positions?.length ? budget.positions.reduce((n, p) => n + (p.hours ?? 0), 0) : undefined);
  const ba = budget.amount ?? (budget.positions?.length ? budget.positions.reduce((n, p) => n + (p.amount ?? 0), 0) : undefined);
  if (bh) return hours / bh;
  if (ba && amount !== null) return (amount ?? 0) / ba;
  return null;
}
