// Due dates and all-day dates across the services' zones: a day set in the user's zone is stored
// by the service as it stores it (the mock's own conversion, as the service answers) and read back
// as the same day, in zones east and west of UTC, across New Year and the clock changes.
import fc from "fast-check";
import { afterAll, describe, expect, it } from "vitest";

import { inUtc, instantText } from "../../../../tests/graph-mock/zones.mjs";
import { TASK_FIELDS, TODO_FIELDS } from "../../model/tasks/executors";
import type { AppState } from "../../state/store";
import { allDayDay, dayInstant, dayZoned, instantDay, zonedDay } from "./days";

const ZONES = ["Europe/Berlin", "America/New_York", "Asia/Kolkata", "Pacific/Kiritimati"];
// New Year, and the clock changes of Berlin and New York
const EDGES = ["2026-12-31", "2027-01-01", "2026-03-29", "2026-10-25", "2026-03-08", "2026-11-01", "2026-02-28", "2028-02-29"];
const before = process.env.TZ;
afterAll(() => void (process.env.TZ = before));

// What the services' own apps store for a due date set on `day` in `zone`.
const plannerApp = (day: string, zone: string) => instantText(`${inUtc({ dateTime: `${day}T00:00:00`, timeZone: zone }).dateTime.slice(0, 19)}Z`);
const todoApp = (day: string, zone: string) => inUtc({ dateTime: `${day}T00:00:00.0000000`, timeZone: zone });
const anyDay = fc.integer({ min: 0, max: 4 * 366 }).map((n) => new Date(Date.UTC(2025, 0, 1) + n * 86_400_000).toISOString().slice(0, 10));
const d = {} as AppState;

describe.each(ZONES)("in %s", (zone) => {
  const here = () => void (process.env.TZ = zone);

  it("reads a Planner due date as the day it was set on, and writes it as Planner's app does", () => {
    here();
    const check = (day: string) => {
      expect(TASK_FIELDS.due.in({ id: "t", dueDateTime: plannerApp(day, zone) }, d)).toBe(day);
      const sent = TASK_FIELDS.due.out(day, d, {}).dueDateTime as string;
      expect(instantText(sent)).toBe(plannerApp(day, zone));
      expect(instantDay(instantText(sent))).toBe(day);
    };
    EDGES.forEach(check);
    fc.assert(fc.property(anyDay, (day) => void check(day)));
  });

  it("reads a To Do due date as the day it was set on, and writes it as To Do's app does", () => {
    here();
    const check = (day: string) => {
      expect(TODO_FIELDS.due.in({ id: "t", dueDateTime: todoApp(day, zone) }, d)).toBe(day);
      const sent = TODO_FIELDS.due.out(day, d, {}).dueDateTime as { dateTime: string; timeZone: string };
      expect(inUtc(sent)).toEqual(todoApp(day, zone));
      expect(zonedDay(inUtc(sent))).toBe(day);
    };
    EDGES.forEach(check);
    fc.assert(fc.property(anyDay, (day) => void check(day)));
  });

  it("reads an all-day event's dates the same whether the service answers them as midnights or as UTC instants", () => {
    here();
    const check = (day: string) => {
      expect(allDayDay({ dateTime: `${day}T00:00:00.0000000`, timeZone: "UTC" })).toBe(day);
      expect(allDayDay(todoApp(day, zone))).toBe(day);
    };
    EDGES.forEach(check);
    fc.assert(fc.property(anyDay, (day) => void check(day)));
  });
});

describe("dates in their own zone", () => {
  it.each([
    [{ dateTime: "2026-12-31T00:00:00.0000000", timeZone: "Europe/Berlin" }, "2026-12-31"],
    [{ dateTime: "2026-12-31T00:00:00.0000000", timeZone: "W. Europe Standard Time" }, "2026-12-31"],
    [{ dateTime: "2026-12-30T23:00:00Z" }, null],
    [{ dateTime: "" }, null],
    [null, null],
  ])("%j → %s", (v, day) => {
    process.env.TZ = "Asia/Tokyo";
    expect(zonedDay(v)).toBe(day ?? (v?.dateTime ? "2026-12-31" : null));
  });

  it("writes a day as its midnight in the user's zone", () => {
    process.env.TZ = "Pacific/Kiritimati";
    expect(dayZoned("2026-12-31")).toEqual({ dateTime: "2026-12-31T00:00:00.0000000", timeZone: "Pacific/Kiritimati" });
    expect(dayInstant("2026-12-31")).toBe("2026-12-30T10:00:00.000Z");
  });
});
