// The calendar and the working-time days on the days the clocks change, in two zones: the grid's
// rows are local times and its lanes local days, and an all-day entry stays on the day it was made for.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { addDays, allDayDays } from "../../frame/dates";
import { useFixedDate, workspace } from "../../test/workspace";
import { duplicateEvent } from "../../model/calendar/ops";
import type { Block } from "../../model/calendar/records";
import { workingDays } from "../../model/time/days";
import { blockRows, dragTarget, drawnDraft, onDay } from "./entries";

const ZONES = { "Europe/Berlin": ["2026-03-29", "2026-10-25"], "America/New_York": ["2026-03-08", "2026-11-01"] };
const before = process.env.TZ;
afterAll(() => void (process.env.TZ = before));
useFixedDate(new Date(Date.UTC(2026, 3, 20, 12)));

const at = (day: string, hhmm: string) => {
  const [y, m, d] = day.split("-").map(Number);
  const [h, mi] = hhmm.split(":").map(Number);
  return new Date(y, m - 1, d, h, mi).getTime();
};
const local = (v: number | string) => {
  const d = new Date(v);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
};
const block = (start: number, end: number, kind: Block["kind"] = "event"): Block => ({ key: "b", kind, ids: ["ev-1"], ownerIds: ["u1"], title: "", start, end, allDay: false });
const dayBefore = (day: string) => new Date(new Date(`${day}T12:00:00Z`).getTime() - 86_400_000).toISOString().slice(0, 10);

for (const [zone, sundays] of Object.entries(ZONES)) {
  describe(zone, () => {
    beforeAll(() => void (process.env.TZ = zone));
    it("is really that zone's change days", () => {
      for (const sun of sundays) expect(new Date(at(sun, "00:00")).getTimezoneOffset()).not.toBe(new Date(at(sun, "23:00")).getTimezoneOffset());
    });

    describe.each(sundays)("on %s", (sun) => {
      const sat = dayBefore(sun);
      it("draws blocks in the rows of their local times, a 23- or 25-hour day still 24 rows", () => {
        expect(blockRows(sun, at(sun, "10:00"), at(sun, "11:00"))).toEqual({ top: 600, minutes: 60 });
        expect(blockRows(sun, at(sun, "20:00"), at(sun, "21:30"))).toEqual({ top: 1200, minutes: 90 });
        expect(blockRows(sun, at(sat, "22:00"), at(sun, "00:00") + 86_400_000 * 2)).toEqual({ top: 0, minutes: 1440 });
      });
      it.each([
        ["a click at 10:05", 605, 605, false, "10:00", "11:00"],
        ["a drag from 10:07 to 11:22", 607, 682, true, "10:00", "11:15"],
        ["a drag up from 21:50 to 20:55", 1310, 1255, true, "21:00", "21:45"],
      ])("%s drafts local times", (_, from, to, moved, a, z) => {
        const d = drawnDraft(sun, from, to, moved);
        expect([local(d.start), local(d.end)]).toEqual([`${sun} ${a}`, `${sun} ${z}`]);
      });
      it.each([
        ["Saturday 10:00 one lane on", sat, "10:00", "11:00", { kind: "move", dy: 0, dd: 1 }, `${sun} 10:00`, `${sun} 11:00`],
        ["Sunday 10:00 one lane back", sun, "10:00", "11:00", { kind: "move", dy: 0, dd: -1 }, `${sat} 10:00`, `${sat} 11:00`],
        ["Sunday 20:00 an hour down", sun, "20:00", "21:00", { kind: "move", dy: 60, dd: 0 }, `${sun} 21:00`, `${sun} 22:00`],
        ["Saturday 10:00 a lane on and 15 minutes up", sat, "10:00", "11:00", { kind: "move", dy: -15, dd: 1 }, `${sun} 09:45`, `${sun} 10:45`],
        ["its end an hour down", sun, "10:00", "11:00", { kind: "bottom", dy: 60, dd: 0 }, `${sun} 10:00`, `${sun} 12:00`],
        ["its top past its end", sun, "10:00", "11:00", { kind: "top", dy: 120, dd: 0 }, `${sun} 10:45`, `${sun} 11:00`],
      ] as const)("dragging %s", (_, day, a, z, d, want0, want1) => {
        const r = dragTarget({ ...d, block: block(at(day, a), at(day, z)) });
        expect([local(r.start), local(r.end)]).toEqual([want0, want1]);
      });
      it("duplicates an all-day Saturday onto the Sunday alone", () => {
        const w = workspace({ events: [{ id: "ev-1", ownerId: "u1", title: "Messe", allDay: true, start: new Date(at(sat, "00:00")).toISOString(), end: new Date(at(sat, "23:59")).toISOString(), response: "accepted", isOrganizer: true }] } as never);
        const r = w.run(duplicateEvent, { id: "ev-1" });
        const copy = w.get().events.find((e) => e.id === r.id)!;
        expect([local(copy.start), local(copy.end)]).toEqual([`${sun} 00:00`, `${sun} 23:59`]);
        const b = { ...block(Date.parse(copy.start), Date.parse(copy.end)), allDay: true };
        expect([sat, sun, addDays(sun, 1)].map((d) => !!onDay(b, d))).toEqual([false, true, false]);
      });
    });

    // Wednesday 8 April 2026, made in Berlin and in New York, in the shapes the app stores
    it.each([
      ["made in Berlin", "2026-04-07T22:00:00.000Z", "2026-04-08T21:59:00.000Z"],
      ["made in New York", "2026-04-08T04:00:00.000Z", "2026-04-09T03:59:00.000Z"],
      ["made under UTC", "2026-04-08T00:00:00.000Z", "2026-04-08T23:59:00.000Z"],
      ["from Outlook with the next midnight as end", "2026-04-07T22:00:00.000Z", "2026-04-08T22:00:00.000Z"],
      ["as bare dates", "2026-04-08", "2026-04-09"],
    ])("a day off %s is 8 April here", (_, start, end) => {
      expect(allDayDays(start, end)).toEqual({ first: "2026-04-08", last: "2026-04-08" });
      const s = workspace({
        personalSetup: { u1: { targetTime: { weekHours: 40, workDays: [1, 2, 3, 4, 5] } } },
        events: [{ id: "e", ownerId: "u1", title: "Urlaub", start, end, allDay: true, showAs: "oof" }],
      } as never).get();
      const rows = workingDays(s, "u1", new Date(2026, 3, 6), new Date(2026, 3, 11), new Date(2026, 3, 20));
      expect(rows.filter((r) => r.absence).map((r) => r.day)).toEqual(["2026-04-08"]);
      expect(rows.find((r) => r.day === "2026-04-07")).toMatchObject({ targetMin: 480 });
    });
  });
}

// A page that lives through a change of the system's zone places a day's blocks by the new zone's
// midnights, also for a day it placed before (the zone changes between two of the page's tasks).
it("a block's part on a day follows a change of the zone in the same page", async () => {
  const b = block(Date.UTC(2026, 3, 7, 12), Date.UTC(2026, 3, 9, 12));
  const part = async (zone: string) => {
    await Promise.resolve();
    process.env.TZ = zone;
    return [onDay(b, "2026-04-08"), onDay(b, "2026-04-08")];
  };
  const berlin = { start: Date.UTC(2026, 3, 7, 22), end: Date.UTC(2026, 3, 8, 22) };
  const newYork = { start: Date.UTC(2026, 3, 8, 4), end: Date.UTC(2026, 3, 9, 4) };
  const seen = [];
  for (const zone of ["Europe/Berlin", "America/New_York", "Europe/Paris", "Europe/Berlin"]) seen.push(await part(zone));
  expect(seen).toEqual([berlin, newYork, berlin, berlin].map((x) => [x, x]));
});
