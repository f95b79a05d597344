// The figures of one insights page, worked out in slices of a few milliseconds with the page's
// turn between them: a company of 100,000 segments is one pass over the records, and the page
// never stands still while it runs. The sums are those of `totalsOf`, `groupsOf`, `historyOf`
// and `utilisationOf`, which stay the plain forms of the same rules.
import type { AppState } from "../../state/store";
import { isDone, isOpen, statusesOf, type Task } from "../tasks/records";
import { summaryOf, workingDays, type DayRow, type DaysSummary } from "./days";
import { MORE, addWorkingDays, binIndexAt, emptyBins, type Bin, type Utilisation } from "./history";
import { addAmount, addSell, budgetUse, grainOf, groupKeyOf, type Grain, type Group, type Grouping, type Period, type Totals } from "./insights";
import { activitiesOf, budgetOf, inFilter, isBillable, isoTime, localDay, pricedSpan, workOf, type Activity, type Reach, type SegmentFilter } from "./records";

export interface FigureAsk {
  place: "personal" | "project" | "company";
  me: string;
  projectId?: string | null;
  period: Period;
  filter: SegmentFilter;
  // the grouping shown (never "person" without the reach to see people)
  by: Grouping;
  reach: Reach;
  now: Date;
  locale: string;
  weekLabel: (n: number) => string;
}

export interface CompareRow {
  id: string;
  name: string;
  period: number;
  total: number;
  amount?: number | null;
  unbilled?: number | null;
  budgetHours?: number;
  use: number | null;
  open: number;
}

export interface Figures {
  // the segments the viewer may see, newest first, and the local day of each
  listed: Activity[];
  listedDays: string[];
  listedHours: Float64Array;
  // the start of each listed segment (ms), so a span's segments are found by halving
  listedStarts: Float64Array;
  // the positions in `listed` (ascending) of each person's, project's and group's segments
  positions: { person: Map<string, number[]>; project: Map<string, number[]>; group: Map<string, number[]> };
  // others' segments that count in the sums but are not listed
  hidden: number;
  totals: Totals;
  // every group, largest first; `segments` holds the listed ones of the group
  groups: Group[];
  history: { grain: Grain; top: string[]; bins: Bin[] };
  // the personal page's days up to today and their summary
  days: DayRow[];
  summary: DaysSummary;
  comparison: CompareRow[];
  utilisation: Utilisation[];
  // a project's figures of all time; its time and amount by service ("" for none) for the budget's positions
  project: { hours: number; amount?: number | null; budgetHours: number; use: number | null; open: number; done: number; byService: Record<string, { hours: number; amount?: number | null }> } | null;
}

// Gives the page its turn; a cancelled computation ends at its next turn.
export type Turn = () => Promise<void>;
export const SLICE_MS = 8;

// one channel for every turn: making one per turn cost milliseconds per slice on a loaded machine
let channel: MessageChannel | null = null;
const waiting: (() => void)[] = [];
const pageTurn: Turn = () =>
  new Promise((resolve) => {
    if (!channel) {
      channel = new MessageChannel();
      channel.port1.onmessage = () => waiting.shift()?.();
    }
    waiting.push(resolve);
    channel.port2.postMessage(null);
  });

class Slices {
  private until: number;
  private n = 0;
  constructor(
    private readonly turn: Turn,
    private readonly cancelled: () => boolean,
    private readonly ms: number,
  ) {
    this.until = performance.now() + ms;
  }
  // whether the slice is used up; the clock is read every 64 items
  due(): boolean {
    return (++this.n & 63) === 0 && performance.now() >= this.until;
  }
  over(): boolean {
    return performance.now() >= this.until;
  }
  // the page's turn; true when the computation is to stop
  async pause(): Promise<boolean> {
    await this.turn();
    this.until = performance.now() + this.ms;
    return this.cancelled();
  }
}

const zeroTotals = (): Totals => ({ hours: 0, billableHours: 0, count: 0, unassignedHours: 0, openBillableHours: 0 });

const RUN = 4096;
// Numbers sorted ascending in slices: runs of 4,096 sorted each, then merged pairwise (one sort of
// 100,000 took 30–45 ms of the page on a loaded machine). Null when cancelled.
async function sortInSlices(keys: Float64Array, slices: Slices): Promise<Float64Array | null> {
  const n = keys.length;
  for (let a = 0; a < n; a += RUN) {
    keys.subarray(a, Math.min(n, a + RUN)).sort();
    if (slices.over() && (await slices.pause())) return null;
  }
  let from = keys;
  let to = new Float64Array(n);
  for (let width = RUN; width < n; width *= 2) {
    for (let lo = 0; lo < n; lo += 2 * width) {
      const mid = Math.min(n, lo + width);
      const hi = Math.min(n, lo + 2 * width);
      let i = lo;
      let j = mid;
      let k = lo;
      while (i < mid && j < hi) {
        to[k++] = from[i] <= from[j] ? from[i++] : from[j++];
        if ((k & 4095) === 0 && slices.over() && (await slices.pause())) return null;
      }
      to.set(from.subarray(i, mid), k);
      to.set(from.subarray(j, hi), k + mid - i);
    }
    [from, to] = [to, from];
  }
  return from;
}

// The same for a test, with its own turns.
export const sortedInSlices = (keys: Float64Array, turn: Turn, cancelled = () => false) => sortInSlices(keys, new Slices(turn, cancelled, 0));

// The order of the list newest first by the start (to the second; equal starts keep their
// order). Starts within 2^31 seconds of each other (68 years) go through a stable radix sort of
// 13 bits a pass, others (a mistyped year) through a numeric sort of start and position packed
// into a double. Null when cancelled.
const DIGIT = 13;
// The newest and the oldest start, in seconds.
function newestAndOldest(starts: number[]): [number, number] {
  let newest = -Infinity;
  let oldest = Infinity;
  for (let i = 0; i < starts.length; i++) {
    const t = Math.floor(starts[i] / 1000);
    if (t > newest) newest = t;
    if (t < oldest) oldest = t;
  }
  return [newest, oldest];
}
// The radix sort's keys, the seconds before the newest start, and the positions in their order.
function radixStart(starts: number[], newest: number): { keys: Int32Array; from: Int32Array } {
  const n = starts.length;
  const keys = new Int32Array(n);
  const from = new Int32Array(n);
  for (let i = 0; i < n; i++) {
    keys[i] = newest - Math.floor(starts[i] / 1000);
    from[i] = i;
  }
  return { keys, from };
}
// Runs `from(i)`, which goes on until the slice is used up and gives the next position, until
// `n`, with the page's turn between slices; false when cancelled. The loops are plain functions,
// which the engine makes fast within the first slices (a loop with a turn inside only late).
async function sliced(n: number, slices: Slices, from: (i: number) => number): Promise<boolean> {
  for (let i = from(0); i < n; i = from(i)) if (await slices.pause()) return false;
  return true;
}
async function newestFirst(starts: number[], slices: Slices): Promise<ArrayLike<number> | null> {
  const n = starts.length;
  const [newest, oldest] = newestAndOldest(starts);
  const range = newest - oldest;
  if (range >= 0 && range < 2 ** 31) {
    // seconds before the newest start, ascending
    const { keys, from: first } = radixStart(starts, newest);
    let from = first;
    let to = new Int32Array(n);
    const count = new Int32Array(1 << DIGIT);
    const mask = (1 << DIGIT) - 1;
    for (let shift = 0; shift === 0 || (shift < 31 && range >>> shift > 0); shift += DIGIT) {
      count.fill(0);
      const counted = (i: number) => {
        for (; i < n && !slices.due(); i++) count[(keys[i] >>> shift) & mask]++;
        return i;
      };
      if (!(await sliced(n, slices, counted))) return null;
      for (let d = 0, at = 0; d <= mask; d++) {
        const c = count[d];
        count[d] = at;
        at += c;
      }
      const [src, dst] = [from, to];
      const placed = (i: number) => {
        for (; i < n && !slices.due(); i++) {
          const j = src[i];
          dst[count[(keys[j] >>> shift) & mask]++] = j;
        }
        return i;
      };
      if (!(await sliced(n, slices, placed))) return null;
      [from, to] = [dst, src];
    }
    return from;
  }
  // seconds before the newest start and the position packed into one double where both fit
  const order = new Array<number>(n);
  const room = 2 ** Math.ceil(Math.log2(n + 1));
  if (!((range + 1) * room <= Number.MAX_SAFE_INTEGER)) {
    for (let i = 0; i < n; i++) order[i] = i;
    return order.sort((a, b) => Math.floor(starts[b] / 1000) - Math.floor(starts[a] / 1000) || a - b);
  }
  const keys = new Float64Array(n);
  for (let i = 0; i < n; i++) keys[i] = (newest - Math.floor(starts[i] / 1000)) * room + i;
  const sorted = await sortInSlices(keys, slices);
  if (!sorted) return null;
  for (let i = 0; i < n; i++) order[i] = sorted[i] % room;
  return order;
}

// The same for a test, with its own turns.
export const newestOrder = (starts: number[], turn: Turn) => newestFirst(starts, new Slices(turn, () => false, 0));

// The positions of one person's, project's or group's listed segments, kept in the map the list's
// narrowing reads; filled once the list's order is known.
function slotOf(m: Map<string, number[]>, key: string): number[] {
  let list = m.get(key);
  if (!list) m.set(key, (list = []));
  return list;
}

// What the list of segments is narrowed to: a span of time (a bin, a day), or a person's, a
// project's or a group's segments.
export type Narrowing = { kind: "span"; from: number; to: number } | { kind: "person" | "project" | "group"; key: string };

// The positions in `listed` of a narrowing, ascending: looked up or halved, never a scan of the list.
export function narrowed(f: Pick<Figures, "listedStarts" | "positions">, n: Narrowing): number[] {
  if (n.kind !== "span") return f.positions[n.kind].get(n.key) ?? [];
  const starts = f.listedStarts;
  // newest first (to the second, which is all a span's bounds, local midnights, need): the first
  // position that starts before t
  const before = (t: number) => {
    let lo = 0;
    let hi = starts.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (starts[mid] < t) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const lo = before(n.to);
  return Array.from({ length: Math.max(0, before(n.from) - lo) }, (_, k) => lo + k);
}

// The figures of the page, or null when cancelled before they were done.
export async function figuresOf(s: AppState, ask: FigureAsk, o: { turn?: Turn; cancelled?: () => boolean; sliceMs?: number } = {}): Promise<Figures | null> {
  const turn = o.turn ?? pageTurn;
  // begun after a turn: the change that asked for the figures is drawn first
  await turn();
  const slices = new Slices(turn, o.cancelled ?? (() => false), o.sliceMs ?? SLICE_MS);
  if (o.cancelled?.()) return null;
  const { place, me, projectId, period, by, reach, now } = ask;
  const filter = projectId ? { ...ask.filter, projectId } : ask.filter;
  const from = period.from.toISOString();
  const to = period.to.toISOString();
  const grain = grainOf(period);
  const bins = emptyBins(period, grain, { locale: ask.locale, weekLabel: ask.weekLabel });
  const binOf = binIndexAt(bins);
  // each group with its hours by bin (NaN where it has none) and its listed positions
  const groups = new Map<string, { g: Group; byBin: Float64Array; at: number[] }>();
  const positions: Figures["positions"] = { person: new Map(), project: new Map(), group: new Map() };
  const totals = zeroTotals();
  const listed: Activity[] = [];
  const listedStarts: number[] = [];
  const hoursOfListed: number[] = [];
  // of each listed segment, the positions of its person, project and group
  const slotsOfListed: number[][] = [];
  let hidden = 0;
  const people = new Map<string, { assigned: number; billable: number; at: number[] }>();
  const compare = new Map<string, CompareRow>();
  // the compared projects with their listed positions
  const compared = new Map<string, { row: CompareRow; at: number[] }>();
  if (place === "company")
    for (const p of s.doraduza)
      if (!p.archived && !compare.has(String(p.id))) {
        const row: CompareRow = { id: String(p.id), name: String(p.name ?? ""), period: 0, total: 0, use: null, open: 0 };
        compare.set(row.id, row);
        compared.set(row.id, { row, at: slotOf(positions.project, row.id) });
      }
  const whole: { hours: number; amount?: number | null } = { hours: 0 };
  const byService: Record<string, { hours: number; amount?: number | null }> = {};

  // one segment's share of every sum
  const add = (a: Activity): void => {
    const cmp = compare.size ? compared.get(a.projectId) : undefined;
    const row = cmp?.row;
    const ofProject = !!projectId && a.projectId === projectId;
    const inside = a.start >= from && a.start < to && inFilter(s, a, filter);
    if (!row && !ofProject && !inside) return;
    const at = isoTime(a.start);
    const pr = pricedSpan(s, a, at, a.end ? isoTime(a.end) : now.getTime());
    if (row) {
      row.total += pr.hours;
      row.amount = addSell(row.amount, pr);
      if (pr.billable && a.end && a.billing?.status !== "billed") row.unbilled = addAmount(row.unbilled, pr.amount);
      if (a.start >= from && a.start < to) row.period += pr.hours;
    }
    if (ofProject) {
      whole.hours += pr.hours;
      whole.amount = addSell(whole.amount, pr);
      const u = (byService[a.serviceTypeId ?? ""] ??= { hours: 0 });
      u.hours += pr.hours;
      u.amount = addSell(u.amount, pr);
    }
    if (!inside) return;
    const mine = reach === "people" || a.userId === me;
    if (!mine && place === "personal") return;
    let personAt: number[] | undefined;
    if (place === "company" && reach === "people") {
      let u = people.get(a.userId);
      if (!u) people.set(a.userId, (u = { assigned: 0, billable: 0, at: slotOf(positions.person, a.userId) }));
      if (a.projectId) u.assigned += pr.hours;
      if (pr.billable) u.billable += pr.hours;
      personAt = u.at;
    }
    if (mine) {
      listed.push(a);
      listedStarts.push(at);
      hoursOfListed.push(pr.hours);
      slotsOfListed.push(personAt ?? slotOf(positions.person, a.userId), cmp?.at ?? slotOf(positions.project, a.projectId));
    } else if (reach === "doraduza") hidden++;
    // the sums count others' segments only where the reach lets them in
    if (!mine && reach === "own") return;
    totals.hours += pr.hours;
    if (pr.billable) totals.billableHours += pr.hours;
    totals.amount = addSell(totals.amount, pr);
    totals.cost = addAmount(totals.cost, pr.cost);
    totals.count++;
    if (!a.projectId) totals.unassignedHours += pr.hours;
    if (pr.billable && a.billing?.status !== "billed") {
      totals.openBillableHours += pr.hours;
      totals.openAmount = addAmount(totals.openAmount, pr.amount);
    }
    const key = groupKeyOf(s, a, by, now);
    let slot = groups.get(key);
    if (!slot) groups.set(key, (slot = { g: { key, segments: [], hours: 0, billableHours: 0, count: 0 }, byBin: new Float64Array(bins.length).fill(NaN), at: slotOf(positions.group, key) }));
    const g = slot.g;
    if (mine) {
      slotsOfListed.push(slot.at);
      g.segments.push(a);
    }
    g.hours += pr.hours;
    if (pr.billable) g.billableHours += pr.hours;
    g.amount = addSell(g.amount, pr);
    g.cost = addAmount(g.cost, pr.cost);
    g.count++;
    if (bins.length) {
      const i = binOf(at);
      const h = slot.byBin[i];
      slot.byBin[i] = (h === h ? h : 0) + pr.hours;
      bins[i].hours += pr.hours;
    }
  };
  const all = activitiesOf(s);
  const added = (i: number) => {
    for (; i < all.length && !slices.due(); i++) add(all[i]);
    return i;
  };
  if (!(await sliced(all.length, slices, added))) return null;

  const sortedGroups = [...groups.values()].map((x) => x.g).sort((x, y) => y.hours - x.hours);
  const top = sortedGroups.slice(0, 6).map((g) => g.key);
  const topSet = new Set(top);
  for (const { g, byBin } of groups.values()) {
    const into = topSet.has(g.key) ? g.key : MORE;
    for (let i = 0; i < bins.length; i++) {
      const h = byBin[i];
      if (h === h) bins[i].parts[into] = (bins[i].parts[into] ?? 0) + h;
    }
  }

  if (await slices.pause()) return null;
  const order = await newestFirst(listedStarts, slices);
  if (!order) return null;
  // the day of each listed segment: the list runs newest first, so a day is worked out once
  const newest = new Array<Activity>(order.length);
  const listedDays = new Array<string>(order.length);
  const listedHours = new Float64Array(order.length);
  const startsOfListed = new Float64Array(order.length);
  let dayFrom = Infinity;
  let dayTo = -Infinity;
  let day = "";
  const placed = (i: number) => {
    for (; i < order.length && !slices.due(); i++) {
      const t = listedStarts[order[i]];
      newest[i] = listed[order[i]];
      listedHours[i] = hoursOfListed[order[i]];
      startsOfListed[i] = t;
      const k = 3 * order[i];
      slotsOfListed[k].push(i);
      slotsOfListed[k + 1].push(i);
      slotsOfListed[k + 2].push(i);
      if (t < dayFrom || t >= dayTo) {
        const d = new Date(t);
        dayFrom = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
        dayTo = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
        day = localDay(d);
      }
      listedDays[i] = day;
    }
    return i;
  };
  if (!(await sliced(order.length, slices, placed))) return null;

  let days: DayRow[] = [];
  if (place === "personal") {
    const every = workingDays(s, me, period.from, period.to, now);
    addWorkingDays(bins, every);
    const today = localDay(now);
    days = every.filter((d) => d.day <= today);
  }

  const utilisation: Utilisation[] = [];
  if (place === "company" && reach === "people") {
    for (const w of workOf(s)) if (w.start >= from && w.start < to && !people.has(w.userId)) people.set(w.userId, { assigned: 0, billable: 0, at: [] });
    for (const [personId, u] of people) {
      if (slices.over() && (await slices.pause())) return null;
      const sum = summaryOf(workingDays(s, personId, period.from, period.to, now));
      utilisation.push({ personId, workedHours: sum.workedMin / 60, targetHours: sum.targetMin / 60, assignedHours: u.assigned, billableHours: u.billable });
    }
    utilisation.sort((a, b) => b.workedHours - a.workedHours);
  }

  const statuses = new Map(statusesOf(s).map((x) => [x.id, x]));
  let comparison: CompareRow[] = [];
  if (compare.size) {
    for (const task of s.tasks as unknown as Task[]) {
      const r = compare.get(task.projectId);
      if (r && !task.deleted && isOpen(task, statuses.get(task.bucketId))) r.open++;
    }
    for (const r of compare.values()) {
      const b = budgetOf(s, r.id);
      const hours = b?.hours ?? ((b?.positions ?? []).reduce((n, x) => n + (x.hours ?? 0), 0) || undefined);
      if (hours) r.budgetHours = hours;
      r.use = budgetUse(r.total, r.amount, b);
      // a project without hours has no unbilled amount to show, not one of 0
      if (!r.total) r.unbilled = null;
    }
    comparison = [...compare.values()].sort((x, y) => y.period - x.period || y.total - x.total);
  }

  let project: Figures["project"] = null;
  if (projectId) {
    const budget = budgetOf(s, projectId);
    const budgetHours = budget?.hours ?? (budget?.positions ?? []).reduce((n, x) => n + (x.hours ?? 0), 0);
    const tasks = (s.tasks as unknown as Task[]).filter((x) => x.projectId === projectId && !x.deleted);
    if (!whole.hours) totals.openAmount = null;
    project = { ...whole, byService, budgetHours, use: budgetUse(whole.hours, whole.amount, budget), open: tasks.filter((x) => isOpen(x, statuses.get(x.bucketId))).length, done: tasks.filter((x) => isDone(x, statuses.get(x.bucketId))).length };
  }

  return { listed: newest, listedDays, listedHours, listedStarts: startsOfListed, positions, hidden, totals, groups: sortedGroups, history: { grain, top, bins }, days, summary: summaryOf(days), comparison, utilisation, project };
}
