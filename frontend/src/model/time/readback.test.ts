// Events of the time calendar the state does not know: taken over as working time or activities.
import { describe, expect, it } from "vitest";

import { emptyState, type AppState, type Rec } from "../../state/store";
import { TIME_ID, TIME_KIND, TIME_PROJECT, TIME_TASK } from "./executors";
import { timeNoticesOf } from "./notices";
import { applyTimeCalendar } from "./readback";

const ctx = { now: new Date("2026-03-25T12:00:00Z"), me: "anna", uid: (p: string) => `${p}-new` };
const world = (): AppState => ({
  ...emptyState(),
  me: "anna",
  people: [{ id: "anna", name: "Anna" }],
  doraduza: [{ id: "p1", name: "Rathaus" }],
  tasks: [{ id: "t1", projectId: "p1", title: "Statik", graph: { id: "PL-7" } }],
  work: [{ id: "work-1", userId: "anna", start: "2026-03-24T08:00:00.000Z", end: "2026-03-24T16:00:00.000Z", graph: { id: "g-work-1" } }],
  activities: [],
});
const ev = (gid: string, start: string, end: string, props: [string, string][] = [], subject = "") => ({
  id: gid,
  subject,
  start: { dateTime: `2026-03-24T${start}:00` },
  end: { dateTime: `2026-03-24T${end}:00` },
  singleValueExtendedProperties: props.map(([id, value]) => ({ id, value })),
});
const apply = (d: AppState, events: Rec[]) => applyTimeCalendar(d, events, { from: "2026-03-01T00:00:00.000Z", pending: new Set(), ctx, removals: false });

describe("unknown events of the time calendar", () => {
  it.each<[string, Rec, Rec, string[]]>([
    ["ours, with project, inside working time", ev("g-a", "09:00", "10:00", [[TIME_ID, "act-9"], [TIME_KIND, "activity"], [TIME_PROJECT, "p1"]]), { id: "act-9", projectId: "p1", workIntervalId: "work-1", graph: { id: "g-a" } }, []],
    ["the task by its Planner id gives the project", ev("g-b", "10:00", "11:00", [[TIME_ID, "act-8"], [TIME_TASK, "g:PL-7"]]), { id: "act-8", projectId: "p1", taskId: "t1" }, []],
    ["an unknown project is none", ev("g-c", "10:00", "11:00", [[TIME_ID, "act-7"], [TIME_PROJECT, "p-gone"]]), { id: "act-7", projectId: "" }, []],
    ["from Outlook without project: marked and noticed", ev("g-d", "11:00", "12:00", [], "Telefonat Bauamt"), { id: "act-new", projectId: "", title: "Telefonat Bauamt", source: "outlook" }, ["Aus Outlook übernommen: Telefonat Bauamt"]],
    ["from Outlook with a project: no notice", ev("g-e", "11:00", "12:00", [[TIME_PROJECT, "p1"]]), { id: "act-new", projectId: "p1", source: "outlook" }, []],
  ])("%s", (_, g, want, notices) => {
    const d = world();
    expect(apply(d, [g])).toBe(1);
    expect(d.activities[0]).toMatchObject({ userId: "anna", ...want });
    expect(timeNoticesOf(d).map((n) => n.text)).toEqual(notices);
  });

  it.each<[string, string, string, Rec[]]>([
    ["an overlapping closed interval is stretched", "15:30", "17:00", [{ id: "work-1", start: "2026-03-24T08:00:00.000Z", end: "2026-03-24T17:00:00.000Z" }]],
    ["outside any working time a new interval", "18:00", "19:00", [{ id: "work-1", end: "2026-03-24T16:00:00.000Z" }, { id: "work-act-new", start: "2026-03-24T18:00:00.000Z", end: "2026-03-24T19:00:00.000Z" }]],
  ])("%s", (_, a, z, work) => {
    const d = world();
    apply(d, [ev("g-f", a, z, [[TIME_PROJECT, "p1"]])]);
    expect(d.work).toMatchObject(work);
    expect(d.activities[0].workIntervalId).toBe(work[work.length - 1].id);
  });

  it("working time comes first and covers the activities of the same read", () => {
    const d = world();
    d.work = [];
    apply(d, [ev("g-a", "18:00", "19:00", [[TIME_PROJECT, "p1"]]), ev("g-w", "17:00", "20:00", [[TIME_ID, "work-5"], [TIME_KIND, "work"]])]);
    expect(d.work).toEqual([{ id: "work-5", userId: "anna", start: "2026-03-24T17:00:00.000Z", end: "2026-03-24T20:00:00.000Z", closedBy: "out", graph: { id: "g-w" } }]);
    expect(d.activities[0].workIntervalId).toBe("work-5");
  });

  it("takes nothing pending, all-day, cancelled or without length", () => {
    const d = world();
    const n = applyTimeCalendar(d, [{ ...ev("g-1", "09:00", "10:00"), isAllDay: true }, { ...ev("g-2", "09:00", "10:00"), isCancelled: true }, ev("g-3", "10:00", "10:00"), ev("g-4", "09:00", "10:00", [[TIME_ID, "act-p"]])], { from: "2026-03-01T00:00:00.000Z", pending: new Set(["act-p"]), ctx, removals: false });
    expect([n, d.activities.length]).toEqual([0, 0]);
  });
});
