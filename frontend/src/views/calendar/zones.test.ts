// A time is a wall-clock time in a named zone: a series repeats at its time of day where it was
// made, an all-day entry covers that zone's days, a click drafts an hour and a move keeps the
// length, for a viewer in any of the zones, on the days the clocks change in 2026 and at every
// hour of them. The viewer's zone is set per case (TZ), the expected times read with the
// engine's own zone formatting.
import fc from "fast-check";
import { afterAll, describe, expect, it } from "vitest";

import { allDayDays } from "../../frame/dates";
import { createEvent } from "../../model/calendar/ops";
import { expandSeries, type Block, type CalendarEvent } from "../../model/calendar/records";
import { workspace } from "../../test/workspace";
import { dragTarget, drawnDraft, onDay } from "./entries";

const ZONES = ["Europe/Berlin", "America/New_York", "Asia/Kolkata", "Pacific/Kiritimati", "Pacific/Chatham"] as const;
// Berlin, New York and Chatham change their clocks on these days; Kolkata and Kiritimati never
const CHANGE_DAYS = ["2026-03-08", "2026-03-29", "2026-04-05", "2026-09-27", "2026-10-25", "2026-11-01"];
const MIN = 60_000;
const DAY = 86_400_000;
const before = process.env.TZ;
afterAll(() => void (process.env.TZ = before));
const RUNS = { numRuns: 400 };

const formats = new Map<string, Intl.DateTimeFormat>();
const parts = (at: number, zone: string) => {
  if (!formats.has(zone)) formats.set(zone, new Intl.DateTimeFormat("en-CA", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", weekday: "short" }));
  const p = Object.fromEntries(
    formats
      .get(zone)!
      .formatToParts(at)
      .map((x) => [x.type, x.value]),
  );
  return { day: `${p.year}-${p.month}-${p.day}`, time: `${p.hour === "24" ? "00" : p.hour}:${p.minute}`, weekday: ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"].indexOf(p.weekday) };
};
const hhmm = (m: number) => `${String(Math.floor(m / 60)).padStart(2, "0")}:${String(m % 60).padStart(2, "0")}`;
const shiftDay = (day: string, n: number) => new Date(Date.parse(`${day}T12:00:00Z`) + n * DAY).toISOString().slice(0, 10);
// the instant of a wall-clock time on a day the zone's clock does not change
function instantOf(zone: string, day: string, minutes: number): number {
  const wall = Date.parse(`${day}T00:00:00Z`) + minutes * MIN;
  let t = wall;
  for (let i = 0; i < 3; i++) {
    const p = parts(t, zone);
    t -= Date.parse(`${p.day}T${p.time}:00Z`) - wall;
  }
  return t;
}
// whether the wall-clock time exists on that day in the zone (not in the hour skipped)
const exists = (zone: string, day: string, minutes: number) => {
  for (let t = Date.parse(`${day}T00:00:00Z`) - 15 * 3_600_000; t < Date.parse(`${day}T00:00:00Z`) + 39 * 3_600_000; t += 15 * MIN) {
    const p = parts(t, zone);
    if (p.day === day && p.time === hhmm(minutes)) return true;
  }
  return false;
};

describe("a series repeats at its wall-clock time in the zone it was made in", () => {
  it("for every viewer, on each change day, at every hour", () => {
    fc.assert(
      fc.property(
        fc.constantFrom(...ZONES),
        fc.constantFrom(...ZONES),
        fc.constantFrom(...CHANGE_DAYS),
        fc.integer({ min: 0, max: 95 }).map((q) => q * 15),
        fc.integer({ min: 2, max: 40 }),
        fc.constantFrom("daily", "weekly"),
        fc.integer({ min: 1, max: 12 }).map((q) => q * 15),
        (made, viewer, change, minute, lead, freq, length) => {
          const first = shiftDay(change, -lead);
          // the series' own first day is an ordinary one: its time there names one instant
          fc.pre(!CHANGE_DAYS.includes(first));
          const start = instantOf(made, first, minute);
          const weekday = parts(start, made).weekday;
          const series: CalendarEvent = { id: "ev-s", ownerId: "u1", title: "Jour fixe", start: new Date(start).toISOString(), end: new Date(start + length * MIN).toISOString(), allDay: false, timeZone: made, recurrence: { freq: freq as "daily" | "weekly", interval: 1, ...(freq === "weekly" ? { days: [weekday] } : {}) } };
          process.env.TZ = viewer;
          const from = Date.parse(`${change}T00:00:00Z`) - 3 * DAY;
          const occ = expandSeries(series, new Date(from), new Date(from + 7 * DAY));
          const days = occ.map((o) => parts(Date.parse(o.start), made).day);
          // every day of the pattern around the change, once, named by its own day
          for (let n = -1; n <= 1; n++) {
            const day = shiftDay(change, n);
            const wanted = freq === "daily" || parts(Date.parse(`${day}T12:00:00Z`), "UTC").weekday === weekday;
            expect(days.filter((d) => d === day).length).toBe(wanted ? 1 : 0);
          }
          for (const o of occ) {
            const at = parts(Date.parse(o.start), made);
            expect(o.id).toBe(`ev-s@${at.day}`);
            // a time the clock skips that day is the hour after it
            expect(at.time).toBe(hhmm(exists(made, at.day, minute) ? minute : minute + 60));
            expect(Date.parse(o.end) - Date.parse(o.start)).toBe(length * MIN);
          }
        },
      ),
      {
        ...RUNS,
        // "Mo 22:00" made in Berlin seen in Kolkata; "Do 10:00" made in Berlin seen in New York
        examples: [
          ["Europe/Berlin", "Asia/Kolkata", "2026-03-29", 22 * 60, 27, "weekly", 60],
          ["Europe/Berlin", "America/New_York", "2026-03-29", 10 * 60, 24, "weekly", 60],
          ["Europe/Berlin", "Europe/Berlin", "2026-04-05", 2 * 60, 7, "daily", 15],
        ],
      },
    );
  });
});

describe("drafts and moves on the viewer's wall clock", () => {
  const days = fc.constantFrom(...CHANGE_DAYS, "2026-06-10");
  it("a click drafts one hour at the half hour under the pointer, on the lane's day", () => {
    fc.assert(
      fc.property(fc.constantFrom(...ZONES), days, fc.integer({ min: 0, max: 24 * 60 - 1 }), (viewer, day, at) => {
        process.env.TZ = viewer;
        const d = drawnDraft(day, at, at, false);
        expect(d.end - d.start).toBe(60 * MIN);
        const p = parts(d.start, viewer);
        expect(p.day).toBe(day);
        const half = Math.floor(at / 30) * 30;
        if (exists(viewer, day, half)) expect(p.time).toBe(hhmm(half));
      }),
      { ...RUNS, examples: [["Europe/Berlin", "2026-03-29", 125], ["America/New_York", "2026-03-08", 140], ["Europe/Berlin", "2026-10-25", 130]] },
    );
  });

  it("a drawn draft is at least 15 minutes and starts on the lane's day", () => {
    fc.assert(
      fc.property(fc.constantFrom(...ZONES), days, fc.integer({ min: 0, max: 24 * 60 }), fc.integer({ min: 0, max: 24 * 60 }), (viewer, day, a, b) => {
        process.env.TZ = viewer;
        const d = drawnDraft(day, a, b, true);
        expect(d.end - d.start).toBeGreaterThanOrEqual(15 * MIN);
        expect(parts(d.start, viewer).day).toBe(day);
      }),
      RUNS,
    );
  });

  const block = (start: number, minutes: number): Block => ({ key: "b", kind: "event", ids: ["ev-1"], ownerIds: ["u1"], title: "", start, end: start + minutes * MIN, allDay: false });
  it("a move keeps the length and lands on the wall-clock time dragged to; a resize never moves an edge against the drag", () => {
    fc.assert(
      fc.property(
        fc.constantFrom(...ZONES),
        days,
        fc.integer({ min: -1, max: 1 }),
        fc.integer({ min: 0, max: 95 }).map((q) => q * 15),
        fc.integer({ min: 1, max: 24 }).map((q) => q * 15),
        fc.integer({ min: -20, max: 20 }).map((q) => q * 15),
        fc.integer({ min: -1, max: 1 }),
        (viewer, day, onDayOf, minute, length, dy, dd) => {
          process.env.TZ = viewer;
          const from = shiftDay(day, onDayOf);
          const b = block(instantOf(viewer, from, minute), length);
          const moved = dragTarget({ kind: "move", block: b, dy, dd });
          expect(moved.end - moved.start).toBe(length * MIN);
          const src = parts(b.start, viewer);
          const target = Number(src.time.slice(0, 2)) * 60 + Number(src.time.slice(3)) + dy;
          const toDay = shiftDay(src.day, dd + Math.floor(target / 1440));
          const wall = ((target % 1440) + 1440) % 1440;
          if (exists(viewer, toDay, wall)) expect(parts(moved.start, viewer)).toMatchObject({ day: toDay, time: hhmm(wall) });
          const bottom = dragTarget({ kind: "bottom", block: b, dy, dd: 0 });
          const top = dragTarget({ kind: "top", block: b, dy, dd: 0 });
          expect(bottom.end - bottom.start).toBeGreaterThanOrEqual(15 * MIN);
          expect(top.end - top.start).toBeGreaterThanOrEqual(15 * MIN);
          if (dy > 0) expect(bottom.end).toBeGreaterThan(b.end);
          if (dy < 0) expect(top.start).toBeLessThan(b.start);
          if (dy < 0) expect(bottom.end === b.start + 15 * MIN || bottom.end < b.end).toBe(true);
          if (dy > 0) expect(top.start === b.end - 15 * MIN || top.start > b.start).toBe(true);
        },
      ),
      // a 1 h event dragged from 00:30 onto 02:30 on the days Berlin skips and repeats that hour
      { ...RUNS, examples: [["Europe/Berlin", "2026-03-29", 0, 30, 60, 120, 0], ["Europe/Berlin", "2026-10-25", 0, 30, 60, 120, 0]] },
    );
  });
});

describe("an all-day entry covers the days of the zone it was made in", () => {
  const all = [...ZONES, "Pacific/Honolulu", "Asia/Kathmandu", "Pacific/Marquesas", "Pacific/Tongatapu"];
  it("made anywhere, seen anywhere", () => {
    fc.assert(
      fc.property(fc.constantFrom(...all), fc.constantFrom(...all), fc.constantFrom(...CHANGE_DAYS, "2026-01-01", "2026-12-31"), fc.integer({ min: 0, max: 2 }), (made, viewer, day, extra) => {
        process.env.TZ = made;
        const last = shiftDay(day, extra);
        const [y, m, d] = day.split("-").map(Number);
        const [y2, m2, d2] = last.split("-").map(Number);
        const w = workspace();
        const r = w.run(createEvent, { title: "Urlaub", allDay: true, showAs: "oof", start: new Date(y, m - 1, d).toISOString(), end: new Date(y2, m2 - 1, d2, 23, 59).toISOString() });
        const e = w.get().events.find((x) => x.id === r.id) as unknown as CalendarEvent;
        process.env.TZ = viewer;
        expect(allDayDays(e.start, e.end, e.timeZone)).toEqual({ first: day, last });
        const b: Block = { key: "b", kind: "event", ids: [e.id], ownerIds: ["u1"], title: "", start: Date.parse(e.start), end: Date.parse(e.end), allDay: true, event: e };
        expect([shiftDay(day, -1), day, last, shiftDay(last, 1)].map((x) => !!onDay(b, x))).toEqual([false, true, true, false]);
      }),
      { numRuns: 200 },
    );
  });

  // records from before the zone was kept: the zone is one where the start is midnight; of two a
  // day apart the one some zone has, else UTC−10 to UTC+13 (an entry made at UTC+14 reads as one
  // made in Hawaii)
  it.each([
    ["Chatham in summer (+13:45)", "2026-01-09T10:15:00.000Z", "2026-01-10"],
    ["Chatham in winter (+12:45)", "2026-06-09T11:15:00.000Z", "2026-06-10"],
    ["Kathmandu (+5:45)", "2026-06-09T18:15:00.000Z", "2026-06-10"],
    ["the Marquesas (−9:30)", "2026-06-10T09:30:00.000Z", "2026-06-10"],
    ["Newfoundland in summer (−2:30)", "2026-06-10T02:30:00.000Z", "2026-06-10"],
    ["Tonga (+13)", "2026-06-09T11:00:00.000Z", "2026-06-10"],
    ["Hawaii (−10)", "2026-06-10T10:00:00.000Z", "2026-06-10"],
  ])("an entry without a zone made in %s is its day in Berlin", (_, start, day) => {
    process.env.TZ = "Europe/Berlin";
    expect(allDayDays(start, new Date(Date.parse(start) + DAY - MIN).toISOString())).toEqual({ first: day, last: day });
  });
});
