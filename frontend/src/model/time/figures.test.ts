import fc from "fast-check";
import { describe, expect, it } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import type { AppState } from "../../state/store";
import { figuresOf, narrowed, newestOrder, sortedInSlices, type FigureAsk } from "./figures";
import { historyOf, utilisationOf } from "./history";
import { groupsOf, periodOf, totalsOf, type Grouping, type PeriodKind } from "./insights";
import { isoTime, reachOf, segmentsIn, type Activity, type SegmentFilter } from "./records";
import { money } from "../../views/insights/dates";

const NOW = new Date(2026, 11, 17, 15, 0);
useFixedDate(NOW);

// Three people, four projects (one not billable, one archived), tasks in two statuses, two
// services, rates by role and project; 40 days of segments with running, unassigned and billed ones.
function company(others: "off" | "doraduza" | "people"): AppState {
  let seed = 7;
  const rnd = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const activities: Activity[] = [];
  const work: object[] = [];
  for (let day = 0; day < 40; day++)
    for (const userId of ["u1", "u2", "u3"]) {
      const d = new Date(2026, 10, 8 + day);
      if (d.getDay() === 0) continue;
      work.push({ id: `w-${userId}-${day}`, userId, start: new Date(d.getFullYear(), d.getMonth(), d.getDate(), 8).toISOString(), end: new Date(d.getFullYear(), d.getMonth(), d.getDate(), 16, 30).toISOString(), closedBy: "out" });
      for (let k = 0; k < 6; k++) {
        const start = new Date(d.getFullYear(), d.getMonth(), d.getDate(), 8 + k, Math.floor(rnd() * 4) * 15);
        const running = day === 39 && k === 5 && userId === "u1";
        const projectId = rnd() < 0.1 ? "" : `p${1 + Math.floor(rnd() * 4)}`;
        activities.push({
          id: `a-${userId}-${day}-${k}`,
          userId,
          projectId,
          ...(projectId && rnd() < 0.5 ? { taskId: `t${Math.floor(rnd() * 4)}` } : {}),
          start: start.toISOString(),
          ...(running ? {} : { end: new Date(start.getTime() + (30 + Math.floor(rnd() * 4) * 15) * 60_000).toISOString() }),
          ...(rnd() < 0.3 ? { serviceTypeId: rnd() < 0.5 ? "s1" : "s2" } : {}),
          ...(rnd() < 0.1 ? { billable: false } : {}),
          ...(rnd() < 0.2 ? { billing: { status: "billed" as const, at: NOW.toISOString(), by: "u1" } } : {}),
        });
      }
    }
  return workspace({
    people: [
      { id: "u1", name: "Anna", title: "Planer", msRoles: ["team-owner"] },
      { id: "u2", name: "Ben", title: "Techniker", msRoles: ["team-member"] },
      { id: "u3", name: "Cem", msRoles: ["team-member"] },
    ],
    doraduza: [
      { id: "p1", name: "Halle", budget: { hours: 100 } },
      { id: "p2", name: "Dach", budget: { billable: false } },
      { id: "p3", name: "Keller" },
      { id: "p4", name: "Alt", archived: true },
    ] as AppState["doraduza"],
    buckets: [{ id: "b1", name: "Offen", projectId: "p1" }, { id: "b2", name: "Fertig", projectId: "p1" }] as never,
    tasks: [0, 1, 2, 3].map((i) => ({ id: `t${i}`, projectId: "p1", bucketId: i % 2 ? "b2" : "b1", title: `Aufgabe ${i}`, ...(i % 2 ? { completedAt: NOW.toISOString() } : {}) })) as never,
    activities: activities as never,
    work: work as never,
    setup: {
      insights: { others, viewers: "owners", viewerIds: [] },
      billing: {
        serviceTypes: [{ id: "s1", name: "Planung" }, { id: "s2", name: "Intern", billable: false }],
        rates: [
          { id: "r1", kind: "sell", amount: 90, validFrom: "2026-01-01" },
          { id: "r2", kind: "sell", amount: 110, validFrom: "2026-12-01", role: "Planer" },
          { id: "r3", kind: "sell", amount: 130, validFrom: "2026-01-01", projectId: "p3" },
          { id: "r4", kind: "cost", amount: 55, validFrom: "2026-01-01" },
        ],
        costCenters: [],
        defaultBillable: true,
      },
    },
  }).get();
}

// an unknown or absent amount stays as it is
const round = <T extends number | null | undefined>(v: T): T => (typeof v === "number" ? Math.round(v * 1e6) / 1e6 : v) as T;

describe("the insights page's figures in slices", () => {
  it.each<[string, "personal" | "project" | "company", "off" | "doraduza" | "people", Grouping, PeriodKind, SegmentFilter]>([
    ["personal month by project", "personal", "people", "project", "month", {}],
    ["company, own time only, by status", "company", "off", "status", "quarter", {}],
    ["company, totals of all, by service", "company", "doraduza", "service", "month", { billable: true }],
    ["company, per person, by person", "company", "people", "person", "month", {}],
    ["company, per person, a week by billing", "company", "people", "billing", "week", { personId: "u2" }],
    ["project p1 of all time by task", "project", "people", "task", "all", {}],
  ])("%s: the same sums as the plain forms", async (_, place, others, by, kind, filter) => {
    const s = company(others);
    const projectId = place === "project" ? "p1" : null;
    const reach = reachOf(s, "u1", place, projectId);
    const period = periodOf(kind, NOW, kind === "all" ? new Date(2026, 10, 8) : undefined);
    const ask: FigureAsk = { place, me: "u1", projectId, period, filter, by, reach, now: NOW, locale: "de-DE", weekLabel: (n) => `KW ${n}` };
    let turns = 0;
    const f = (await figuresOf(s, ask, { turn: async () => void turns++, sliceMs: 0 }))!;
    expect(turns).toBeGreaterThan(3);

    const all = segmentsIn(s, period.from, period.to, projectId ? { ...filter, projectId } : filter);
    const visible = reach === "people" ? all : all.filter((a) => a.userId === "u1");
    const counted = place === "personal" || reach === "own" ? visible : all;
    expect(f.listed.map((a) => a.id)).toEqual(visible.slice().sort((a, b) => b.start.localeCompare(a.start)).map((a) => a.id));
    expect(f.hidden).toBe(reach === "doraduza" ? all.length - visible.length : 0);
    const sums = (x: object) => Object.fromEntries(Object.entries(x).map(([k, v]) => [k, round(v as number)]));
    expect(sums(f.totals)).toEqual(sums(totalsOf(s, counted, NOW)));
    expect(f.groups.map((g) => [g.key, round(g.hours), round(g.amount), g.segments.length])).toEqual(
      groupsOf(s, counted, by, NOW).map((g) => [g.key, round(g.hours), round(g.amount), g.segments.filter((a) => visible.includes(a)).length]),
    );
    const h = historyOf(s, counted, period, by, NOW, { locale: "de-DE", personId: place === "personal" ? "u1" : undefined, weekLabel: (n) => `KW ${n}` });
    const bins = (b: typeof h.bins) => b.map((x) => [x.label, round(x.hours), round(x.idleHours), round(x.targetHours), sums(x.parts)]);
    expect(f.history.top).toEqual(h.top);
    expect(bins(f.history.bins)).toEqual(bins(h.bins));
    if (place === "company" && reach === "people") expect(f.utilisation.map(sums)).toEqual(utilisationOf(s, all, period.from, period.to, NOW).map(sums));
    // every listed segment carries its local day
    expect(f.listedDays).toEqual(f.listed.map((a) => new Date(a.start).toLocaleDateString("sv-SE")));
    // a person, a project, a group and a span narrow the list to the positions of their segments
    const where = (hit: (a: Activity) => boolean) => f.listed.flatMap((a, i) => (hit(a) ? [i] : []));
    for (const id of ["u1", "u2", "u3"]) expect(narrowed(f, { kind: "person", key: id })).toEqual(where((a) => a.userId === id));
    for (const id of ["", "p1", "p2", "p3", "p4"]) expect(narrowed(f, { kind: "project", key: id })).toEqual(where((a) => a.projectId === id));
    for (const g of f.groups) expect(narrowed(f, { kind: "group", key: g.key })).toEqual(where((a) => g.segments.includes(a)));
    for (const b of [h.bins[0], h.bins[Math.floor(h.bins.length / 2)], h.bins.at(-1)!, { from: period.to, to: new Date(period.to.getTime() + 86_400_000) }]) {
      const [from, to] = [b.from.toISOString(), b.to.toISOString()];
      expect(narrowed(f, { kind: "span", from: b.from.getTime(), to: b.to.getTime() })).toEqual(where((a) => a.start >= from && a.start < to));
    }
  });

  it("compares every active project, of all time and in the period, and gives a project its all-time figures", async () => {
    const s = company("people");
    const period = periodOf("month", NOW);
    const ask: FigureAsk = { place: "company", me: "u1", period, filter: {}, by: "project", reach: "people", now: NOW, locale: "de-DE", weekLabel: String };
    const f = (await figuresOf(s, ask, { turn: async () => undefined, sliceMs: 0 }))!;
    expect(f.comparison.map((r) => r.id).sort()).toEqual(["p1", "p2", "p3"]);
    const of = (id: string) => (s.activities as unknown as Activity[]).filter((a) => a.projectId === id);
    const p1 = f.comparison.find((r) => r.id === "p1")!;
    expect(round(p1.total)).toBe(round(totalsOf(s, of("p1"), NOW).hours));
    expect(round(p1.period)).toBe(round(totalsOf(s, of("p1").filter((a) => a.start >= period.from.toISOString() && a.start < period.to.toISOString()), NOW).hours));
    expect(p1.budgetHours).toBe(100);
    expect(p1.use).toBeCloseTo(p1.total / 100);
    expect(f.comparison.map((r) => r.period)).toEqual(f.comparison.map((r) => r.period).sort((a, b) => b - a));

    const project = (await figuresOf(s, { ...ask, place: "project", projectId: "p1", period: periodOf("week", NOW) }, { turn: async () => undefined }))!;
    expect(project.project).toMatchObject({ budgetHours: 100, open: 2, done: 2 });
    expect(round(project.project!.hours)).toBe(round(p1.total));
  });

  // p1 billable, p2 not; "rate" gives p1 and p3 a sell and a cost rate
  it.each<[string, string[], boolean, { amount: string; cost: string; open: string; row: string }]>([
    ["no rate anywhere: unknown, not nothing", ["p1"], false, { amount: "–", cost: "–", open: "–", row: "–" }],
    ["no rate, one segment not billable: still unknown", ["p2", "p1"], false, { amount: "–", cost: "–", open: "–", row: "0,00 €" }],
    ["only segments that aren't billable: their amount is 0", ["p2"], false, { amount: "0,00 €", cost: "–", open: "0,00 €", row: "0,00 €" }],
    ["a known and an unknown amount: the known one", ["p1", "p4"], true, { amount: "180,00 €", cost: "100,00 €", open: "180,00 €", row: "180,00 €" }],
    ["no segments in the period: 0, and a project without hours: none", [], true, { amount: "0,00 €", cost: "0,00 €", open: "0,00 €", row: "–" }],
  ])("amounts of the company page: %s", async (_, projects, rated, want) => {
    const activities = projects.map((projectId, i) => ({ id: `a${i}`, userId: "u1", projectId, start: new Date(2026, 11, 14, 8 + 3 * i).toISOString(), end: new Date(2026, 11, 14, 10 + 3 * i).toISOString() }));
    const s = workspace({
      doraduza: [{ id: "p1", name: "Halle" }, { id: "p2", name: "Dach", budget: { billable: false } }, { id: "p4", name: "Keller" }] as AppState["doraduza"],
      activities: activities as never,
      setup: { billing: { serviceTypes: [], costCenters: [], defaultBillable: true, rates: rated ? [{ id: "r1", kind: "sell", amount: 90, validFrom: "2026-01-01", projectId: "p1" }, { id: "r2", kind: "cost", amount: 50, validFrom: "2026-01-01", projectId: "p1" }] : [] } },
    }).get();
    const ask: FigureAsk = { place: "company", me: "u1", period: periodOf("month", NOW), filter: {}, by: "project", reach: "own", now: NOW, locale: "de-DE", weekLabel: String };
    const f = (await figuresOf(s, ask, { turn: async () => undefined }))!;
    const row = f.comparison.find((r) => r.id === (projects[0] ?? "p1"))!;
    const shown = (v: number | null | undefined) => money(v, "EUR").replace(/\u00a0/g, " ");
    expect({ amount: shown(f.totals.amount), cost: shown(f.totals.cost), open: shown(f.totals.openAmount), row: shown(row.unbilled) }).toEqual(want);
    expect(shown(totalsOf(s, activities as Activity[], NOW).amount)).toBe(want.amount);
    expect(f.groups.map((g) => g.amount)).toEqual(groupsOf(s, activities as Activity[], "project", NOW).map((g) => g.amount));
  });

  it.each([
    ["without hours: none", [], "–"],
    ["with billed hours only: 0", [{ billing: { status: "billed" } }], "0,00 €"],
    ["with open hours at a rate", [{}], "180,00 €"],
  ])("the unbilled amount of a project page %s", async (_, acts, want) => {
    const activities = acts.map((x, i) => ({ id: `a${i}`, userId: "u1", projectId: "p1", start: new Date(2026, 11, 14, 8).toISOString(), end: new Date(2026, 11, 14, 10).toISOString(), ...x }));
    const s = workspace({
      doraduza: [{ id: "p1", name: "Halle" }] as AppState["doraduza"],
      activities: activities as never,
      setup: { billing: { serviceTypes: [], costCenters: [], defaultBillable: true, rates: [{ id: "r1", kind: "sell", amount: 90, validFrom: "2026-01-01", projectId: "p1" }] } },
    }).get();
    const ask: FigureAsk = { place: "project", me: "u1", projectId: "p1", period: periodOf("month", NOW), filter: {}, by: "task", reach: "own", now: NOW, locale: "de-DE", weekLabel: String };
    const f = (await figuresOf(s, ask, { turn: async () => undefined }))!;
    expect(money(f.totals.openAmount, "EUR").replace(/\u00a0/g, " ")).toBe(want);
  });

  it("stops at its next turn once cancelled", async () => {
    const s = company("people");
    let cancelled = false;
    const ask: FigureAsk = { place: "company", me: "u1", period: periodOf("year", NOW), filter: {}, by: "project", reach: "people", now: NOW, locale: "de-DE", weekLabel: String };
    const run = figuresOf(s, ask, { turn: async () => void (cancelled = true), cancelled: () => cancelled, sliceMs: 0 });
    expect(await run).toBeNull();
  });
});

describe("sorting in slices", () => {
  it.each([0, 1, 4095, 4096, 4097, 8192 * 3 + 5, 70_001])("%i numbers with repeats sort as one sort does", async (n) => {
    let seed = n + 1;
    const keys = Float64Array.from({ length: n }, () => Math.floor(((seed = (seed * 48271) % 2147483647) / 2147483647) * n * 0.7) - n / 3);
    let turns = 0;
    const got = await sortedInSlices(keys.slice(), async () => void turns++);
    expect(Array.from(got!)).toEqual(Array.from(keys.slice().sort()));
    if (n > 4096) expect(turns).toBeGreaterThan(1);
  });

  it("stops when cancelled at a turn", async () => {
    expect(await sortedInSlices(new Float64Array(10_000).map((_, i) => -i), async () => undefined, () => true)).toBeNull();
  });
});

describe("reading stored times", () => {
  it.each(["2026-12-17T08:30:00.000Z", "2026-03-29T01:59:59.999Z", "1999-12-31T23:59:59.000Z", "2026-12-17T08:30:00Z", "2026-12-17T09:30:00.000+01:00", "0050-01-01T00:00:00.000Z", "2026-1X-17T08:30:00.000Z", "2026-02-30T08:30:00.000Z", ""])("%s as Date.parse reads it", (t) => {
    expect(isoTime(t)).toEqual(Date.parse(t));
  });
});

// The list's order against a stable sort by the second, newest first: starts with many ties, a
// year apart, and further apart than the radix sort takes (the numeric sort then).
describe("newest first", () => {
  it("orders as a stable sort by the second does", async () => {
    const starts = fc.oneof(
      fc.array(fc.integer({ min: 0, max: 20 }).map((s) => Date.UTC(2026, 5, 1) + s * 1000 + 999), { maxLength: 300 }),
      fc.array(fc.integer({ min: 0, max: 365 * 86_400 }).map((s) => Date.UTC(2026, 0, 1) + s * 1000 + (s % 7)), { maxLength: 300 }),
      fc.array(fc.integer({ min: 0, max: 2 ** 31 - 1 }).map((s) => Date.UTC(1960, 0, 1) + s * 1000), { maxLength: 300 }),
      fc.array(fc.constantFrom(-(2 ** 33), 0, 1, 2 ** 33).map((s) => Date.UTC(2026, 0, 1) + s * 1000), { maxLength: 50 }),
    );
    await fc.assert(
      fc.asyncProperty(starts, async (t) => {
        const want = t.map((_, i) => i).sort((a, b) => Math.floor(t[b] / 1000) - Math.floor(t[a] / 1000) || a - b);
        expect(Array.from((await newestOrder(t, async () => undefined))!)).toEqual(want);
      }),
      { numRuns: 200, seed: 53 },
    );
  });
});
