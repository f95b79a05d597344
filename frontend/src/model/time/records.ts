// Time records: activities (segments) and working-time intervals, the billing settings with the
// billable rule and rate lookup, the viewer's reach, segments of a period and working-time days.
import type { AppState, Rec } from "../../state/store";
import { isGlobalAdmin, isTeamOwner } from "../projects/ops";
import { setupOf, type Project } from "../projects/records";
import { compareText } from "../../frame/dates/format";

export interface Activity {
  id: string;
  userId: string;
  workIntervalId?: string;
  projectId: string;
  taskId?: string;
  start: string;
  end?: string;
  title?: string;
  serviceTypeId?: string;
  billable?: boolean;
  billing?: { status: "billed"; invoice?: string; at: string; by: string };
  source?: "outlook" | "manual";
  graph?: Rec;
}

export interface WorkInterval {
  id: string;
  userId: string;
  start: string;
  end?: string;
  closedBy?: "pause" | "out";
  graph?: Rec;
}

export interface ServiceType {
  id: string;
  name: string;
  code?: string;
  billable?: boolean;
  costCenter?: string;
  archived?: boolean;
}
export interface Rate {
  id: string;
  kind: "sell" | "cost";
  amount: number;
  validFrom: string;
  projectId?: string;
  personId?: string;
  role?: string;
  serviceTypeId?: string;
}
export interface Billing {
  serviceTypes: ServiceType[];
  rates: Rate[];
  costCenters: string[];
  defaultBillable: boolean;
}
export interface Budget {
  hours?: number;
  amount?: number;
  billable?: boolean;
  costCenter?: string;
  positions?: { id: string; name: string; serviceTypeId?: string; hours?: number; amount?: number }[];
}
export interface Sharing {
  others: "off" | "doraduza" | "people";
  viewers: "owners" | "selected" | "members";
  viewerIds: string[];
  basis?: string;
  allowedAt?: string;
  allowedBy?: string;
}

export const activitiesOf = (s: AppState) => s.activities as unknown as Activity[];
export const workOf = (s: AppState) => s.work as unknown as WorkInterval[];

// Each person's running segment (the first in the list), found in one pass per list of segments:
// the clock and the time bar ask on every draw.
const runningBy = new WeakMap<readonly Activity[], Map<string, Activity>>();
export function runningOf(s: AppState, userId: string): Activity | undefined {
  const list = activitiesOf(s);
  let m = runningBy.get(list);
  if (!m) {
    m = new Map();
    for (const a of list) if (!a.end && !m.has(a.userId)) m.set(a.userId, a);
    runningBy.set(list, m);
  }
  return m.get(userId);
}

export function billingOf(s: AppState): Billing {
  const b = (setupOf(s) as Rec).billing as Partial<Billing> | undefined;
  return { serviceTypes: b?.serviceTypes ?? [], rates: b?.rates ?? [], costCenters: b?.costCenters ?? [], defaultBillable: b?.defaultBillable ?? true };
}
export function sharingOf(s: AppState): Sharing {
  const i = (setupOf(s) as Rec).insights as Partial<Sharing> | undefined;
  return { others: i?.others ?? "off", viewers: i?.viewers ?? "owners", viewerIds: i?.viewerIds ?? [], ...(i?.basis ? { basis: i.basis } : {}), ...(i?.allowedAt ? { allowedAt: i.allowedAt, allowedBy: i.allowedBy } : {}) };
}

const projectOf = (s: AppState, id: string) => s.doraduza.find((p) => p.id === id) as (Project & { budget?: Budget; costCenter?: string }) | undefined;

// The budget of a project: its own, else its template's.
export function budgetOf(s: AppState, projectId: string): Budget | undefined {
  const p = projectOf(s, projectId);
  if (!p) return undefined;
  return p.budget ?? (s.templates.find((t) => t.id === p.templateId)?.budget as Budget | undefined);
}

export const serviceOf = (s: AppState, id?: string) => (id ? billingOf(s).serviceTypes.find((x) => x.id === id) : undefined);

// ---- the lookups behind the billable rule, rates and cost centres ------------------------------

const WEIGHT = { projectId: 8, personId: 4, serviceTypeId: 2, role: 1 } as const;
type Restriction = keyof typeof WEIGHT;
const RESTRICTIONS = Object.keys(WEIGHT) as Restriction[];
export const localDay = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;

interface RateEntry {
  rate: Rate;
  // local midnight of `validFrom`: a segment starting at or after it is on or after that day
  from: number;
  weight: number;
  projectId?: string;
  personId?: string;
  serviceTypeId?: string;
  role?: string;
}
interface Pricing {
  billing: Billing;
  projects: Map<string, { notBillable: boolean; costCenter?: string }>;
  roles: Map<string, string>;
  services: Map<string, ServiceType>;
  // most specific first, then the later valid-from
  rates: Record<"sell" | "cost", RateEntry[]>;
}

// Built once per version of the records it reads (setup, projects, people, templates).
let pricingBasis: Pick<AppState, "setup" | "doraduza" | "people" | "templates"> | null = null;
let pricingNow: Pricing | null = null;
function pricingOf(s: AppState): Pricing {
  const b = pricingBasis;
  if (pricingNow && b && b.setup === s.setup && b.doraduza === s.doraduza && b.people === s.people && b.templates === s.templates) return pricingNow;
  const billing = billingOf(s);
  const templates = new Map(s.templates.map((t) => [t.id, t]));
  const projects = new Map<string, { notBillable: boolean; costCenter?: string }>();
  for (const p of s.doraduza as (Project & { budget?: Budget; costCenter?: string })[]) {
    const id = String(p.id);
    if (projects.has(id)) continue;
    const budget = p.budget ?? (templates.get(p.templateId as string)?.budget as Budget | undefined);
    projects.set(id, { notBillable: budget?.billable === false, costCenter: p.costCenter || budget?.costCenter || undefined });
  }
  const roles = new Map<string, string>();
  for (const p of s.people) if (!roles.has(String(p.id))) roles.set(String(p.id), String(p.title ?? ""));
  const services = new Map<string, ServiceType>();
  for (const x of billing.serviceTypes) if (!services.has(x.id)) services.set(x.id, x);
  const rates: Pricing["rates"] = { sell: [], cost: [] };
  for (const rate of billing.rates) {
    const [y, m, d] = String(rate.validFrom ?? "").split("-").map(Number);
    const from = new Date(y, m - 1, d).getTime();
    const set = (k: Restriction) => (rate[k] === undefined || rate[k] === "" ? undefined : rate[k]);
    const weight = RESTRICTIONS.reduce((w, k) => (set(k) === undefined ? w : w + WEIGHT[k]), 0);
    // a rate without a readable day has always been valid
    rates[rate.kind]?.push({ rate, from: Number.isNaN(from) ? -Infinity : from, weight, projectId: set("projectId"), personId: set("personId"), serviceTypeId: set("serviceTypeId"), role: set("role") });
  }
  for (const list of Object.values(rates)) list.sort((a, b) => b.weight - a.weight || (a.rate.validFrom < b.rate.validFrom ? 1 : a.rate.validFrom > b.rate.validFrom ? -1 : 0));
  pricingBasis = { setup: s.setup, doraduza: s.doraduza, people: s.people, templates: s.templates };
  return (pricingNow = { billing, projects, roles, services, rates });
}

// The position of the first rate in the order above that is valid at the start and whose
// restrictions all match; -1 for none.
function rateIndexAt(c: Pricing, a: Activity, kind: "sell" | "cost", start: number): number {
  let role: string | undefined;
  const list = c.rates[kind];
  for (let i = 0; i < list.length; i++) {
    const e = list[i];
    if (e.from > start) continue;
    if (e.projectId !== undefined && e.projectId !== a.projectId) continue;
    if (e.personId !== undefined && e.personId !== a.userId) continue;
    if (e.serviceTypeId !== undefined && e.serviceTypeId !== a.serviceTypeId) continue;
    if (e.role !== undefined && e.role !== (role ??= c.roles.get(a.userId) ?? "")) continue;
    return i;
  }
  return -1;
}
function rateAt(c: Pricing, a: Activity, kind: "sell" | "cost", start: number): Rate | null {
  const i = rateIndexAt(c, a, kind, start);
  return i < 0 ? null : c.rates[kind][i].rate;
}

// For a writer of many segments: what a segment's price is made of, as the billable rule and
// the positions of its sell and cost rates among `rates` of each kind (-1 for none). Segments of
// the same span with the same three are priced alike.
export function pricingParts(s: AppState) {
  const c = pricingOf(s);
  return {
    rates: { sell: c.rates.sell.length, cost: c.rates.cost.length },
    billable: (a: Activity) => billableWith(c, a),
    rate: (a: Activity, kind: "sell" | "cost", start: number) => rateIndexAt(c, a, kind, start),
  };
}

function billableWith(c: Pricing, a: Activity): boolean {
  if (!a.projectId) return false;
  if (a.billable !== undefined) return a.billable;
  if (c.projects.get(a.projectId)?.notBillable) return false;
  const svc = a.serviceTypeId ? c.services.get(a.serviceTypeId) : undefined;
  if (svc?.billable !== undefined) return svc.billable;
  return c.billing.defaultBillable;
}

export const isBillable = (s: AppState, a: Activity): boolean => billableWith(pricingOf(s), a);

export function costCenterOf(s: AppState, a: Activity): string | undefined {
  const c = pricingOf(s);
  return (a.serviceTypeId ? c.services.get(a.serviceTypeId)?.costCenter : undefined) || (a.projectId ? c.projects.get(a.projectId)?.costCenter : undefined) || undefined;
}

// ---- rates -------------------------------------------------------------------------------------

// The most specific rate of the kind valid on the segment's start day whose restrictions match.
export const rateFor = (s: AppState, a: Activity, kind: "sell" | "cost"): Rate | null => rateAt(pricingOf(s), a, kind, isoTime(a.start));

export const hoursOf = (a: Activity, now: Date) => Math.max(0, ((a.end ? isoTime(a.end) : now.getTime()) - isoTime(a.start)) / 3_600_000);
const cents = (v: number) => Math.round(v * 100) / 100;

export interface Priced {
  hours: number;
  billable: boolean;
  rate: number | null;
  // null: no rate known ("–"); 0 for a segment that isn't billable
  amount: number | null;
  costRate: number | null;
  cost: number | null;
}
export function priced(s: AppState, a: Activity, now: Date): Priced {
  return pricedSpan(s, a, isoTime(a.start), a.end ? isoTime(a.end) : now.getTime());
}
// The same for a segment's start and end as times, read once by the caller.
export function pricedSpan(s: AppState, a: Activity, start: number, end: number): Priced {
  const c = pricingOf(s);
  const hours = Math.max(0, (end - start) / 3_600_000);
  const billable = billableWith(c, a);
  const sell = rateAt(c, a, "sell", start);
  const cost = rateAt(c, a, "cost", start);
  return {
    hours,
    billable,
    rate: sell?.amount ?? null,
    amount: !billable ? 0 : sell ? cents(sell.amount * hours) : null,
    costRate: cost?.amount ?? null,
    cost: cost ? cents(cost.amount * hours) : null,
  };
}

// Two and four digits at `i`; NaN for anything else.
const d2 = (t: string, i: number) => {
  const a = t.charCodeAt(i) - 48;
  const b = t.charCodeAt(i + 1) - 48;
  return a >= 0 && a <= 9 && b >= 0 && b <= 9 ? a * 10 + b : NaN;
};
const d4 = (t: string, i: number) => d2(t, i) * 100 + d2(t, i + 2);
const d3 = (t: string, i: number) => {
  const c = t.charCodeAt(i + 2) - 48;
  return c >= 0 && c <= 9 ? d2(t, i) * 10 + c : NaN;
};
// The time of a stored ISO text: the form `toISOString` writes ("2026-12-17T08:30:00.000Z") read
// by hand, faster than `Date.parse` over a hundred thousand records; any other form by `Date.parse`.
// A date and time in their ranges are counted out here, others (a 30 February) left to `Date.UTC`.
const MONTH_DAYS = [0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
export function isoTime(t: string): number {
  if (t.length !== 24 || t.charCodeAt(23) !== 90 || t.charCodeAt(10) !== 84 || t.charCodeAt(19) !== 46) return Date.parse(t);
  const year = d4(t, 0);
  // two-digit years mean the 20th century to Date.UTC
  if (!(year >= 100)) return Date.parse(t);
  const month = d2(t, 5);
  const day = d2(t, 8);
  const hour = d2(t, 11);
  const minute = d2(t, 14);
  const second = d2(t, 17);
  const ms = d3(t, 20);
  const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
  if (month >= 1 && month <= 12 && day >= 1 && (day <= MONTH_DAYS[month] || (month === 2 && day === 29 && leap)) && hour < 24 && minute < 60 && second < 60 && ms >= 0) {
    // days since 1970-01-01 of the proleptic Gregorian calendar, counted from March
    const y = month <= 2 ? year - 1 : year;
    const era = Math.floor(y / 400);
    const yoe = y - era * 400;
    const doy = Math.floor((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5) + day - 1;
    const days = era * 146097 + yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy - 719468;
    return ((days * 24 + hour) * 60 + minute) * 60_000 + second * 1000 + ms;
  }
  const v = Date.UTC(year, month - 1, day, hour, minute, second, ms);
  return Number.isNaN(v) ? Date.parse(t) : v;
}

// ---- reach -------------------------------------------------------------------------------------

export type Reach = "own" | "doraduza" | "people";
export function reachOf(s: AppState, viewerId: string, scope: "personal" | "project" | "company", projectId?: string | null): Reach {
  if (scope === "personal") return "own";
  const sh = sharingOf(s);
  if (sh.others === "off") return "own";
  const v = s.people.find((p) => p.id === viewerId);
  if (!v) return "own";
  const roles = (v.msRoles as string[] | undefined) ?? [];
  const lead = !!projectId && projectOf(s, projectId)?.ownerId === viewerId;
  const matchesViewers =
    sh.viewers === "members" ? !roles.length || isTeamOwner(v) || roles.includes("team-member") : sh.viewers === "owners" ? isTeamOwner(v) : isTeamOwner(v) || sh.viewerIds.includes(viewerId);
  if (!isGlobalAdmin(v) && !lead && !matchesViewers) return "own";
  return sh.others === "people" ? "people" : "doraduza";
}

// ---- segments of a period ----------------------------------------------------------------------

export interface SegmentFilter {
  personId?: string;
  // "unassigned" for segments without project
  projectId?: string;
  // "none" for segments without service
  serviceTypeId?: string;
  billable?: boolean;
  billed?: boolean;
}
export function segmentsIn(s: AppState, from: Date, to: Date, f: SegmentFilter = {}): Activity[] {
  const a0 = from.toISOString();
  const a1 = to.toISOString();
  return activitiesOf(s).filter((a) => a.start >= a0 && a.start < a1 && inFilter(s, a, f));
}

// whether a segment passes the filter's person, project, service and billing marks
export function inFilter(s: AppState, a: Activity, f: SegmentFilter): boolean {
  if (f.personId && a.userId !== f.personId) return false;
  if (f.projectId && (f.projectId === "unassigned" ? !!a.projectId : a.projectId !== f.projectId)) return false;
  if (f.serviceTypeId && (f.serviceTypeId === "none" ? !!a.serviceTypeId : a.serviceTypeId !== f.serviceTypeId)) return false;
  if (f.billable !== undefined && isBillable(s, a) !== f.billable) return false;
  if (f.billed !== undefined && (a.billing?.status === "billed") !== f.billed) return false;
  return true;
}

// ---- working-time days -------------------------------------------------------------------------

export type Region = "DE" | "AT" | "CH" | "custom" | "none";
export type BreakRule = { overHours: number; minutes: number };
export const BREAK_RULES: Record<"DE" | "AT" | "CH", BreakRule[]> = {
  DE: [
    { overHours: 6, minutes: 30 },
    { overHours: 9, minutes: 45 },
  ],
  AT: [{ overHours: 6, minutes: 30 }],
  CH: [
    { overHours: 5.5, minutes: 15 },
    { overHours: 7, minutes: 30 },
    { overHours: 9, minutes: 60 },
  ],
};
export function requiredBreak(workedMinutes: number, region: Region, custom?: BreakRule[]): number {
  if (region === "none") return 0;
  const rules = region === "custom" ? (custom?.length ? custom : BREAK_RULES.DE) : BREAK_RULES[region] ?? BREAK_RULES.DE;
  let need = 0;
  for (const r of rules) if (workedMinutes > r.overHours * 60) need = Math.max(need, r.minutes);
  return need;
}

export interface WorkDay {
  day: string;
  start?: string;
  end?: string;
  workedMin: number;
  pauseMin: number;
  running: boolean;
  shortBreak: boolean;
}
// One person's day from its work intervals: worked time, the gaps between them as pause, and
// whether the pause falls short of the legal break (only once no interval runs).
export function workDay(intervals: WorkInterval[], day: string, now: Date, region: Region, custom?: BreakRule[]): WorkDay {
  const of = intervals.filter((w) => localDay(new Date(w.start)) === day).sort((a, b) => compareText(a.start, b.start));
  let worked = 0;
  let pause = 0;
  let lastEnd: number | null = null;
  for (const w of of) {
    const a = Date.parse(w.start);
    const b = w.end ? Date.parse(w.end) : now.getTime();
    worked += Math.max(0, b - a);
    if (lastEnd !== null && a > lastEnd) pause += a - lastEnd;
    lastEnd = Math.max(lastEnd ?? 0, b);
  }
  const running = of.some((w) => !w.end);
  const workedMin = worked / 60_000;
  const pauseMin = pause / 60_000;
  return { day, start: of[0]?.start, end: of.at(-1)?.end, workedMin, pauseMin, running, shortBreak: !running && of.length > 0 && pauseMin < requiredBreak(workedMin, region, custom) };
}

export type DayState = "working" | "paused" | "out";
export function dayState(s: AppState, userId: string, now: Date): DayState {
  const mine = workOf(s).filter((w) => w.userId === userId);
  if (mine.some((w) => !w.end)) return "working";
  const today = localDay(now);
  const last = mine.filter((w) => localDay(new Date(w.start)) === today).sort((a, b) => compareText(String(a.end), String(b.end))).at(-1);
  return last?.closedBy === "pause" ? "paused" : "out";
}
