import { describe, expect, it } from "vitest";

import { openTaskCount, personStatus } from "./people";

const now = new Date("2026-12-17T10:00:00Z");
const base = {
  doraduza: [{ id: "p1", name: "Halle" }],
  activities: [] as Record<string, unknown>[],
  work: [] as Record<string, unknown>[],
  events: [] as Record<string, unknown>[],
  tasks: [
    { id: "t1", assigneeIds: ["a", "b"] },
    { id: "t2", assigneeIds: ["a", "a"] },
    { id: "t3", assigneeIds: ["a"], completedAt: "2026-12-01" },
    { id: "t4", assigneeIds: ["a"], deleted: true },
    { id: "t5" },
  ],
};
const state = (o: Partial<typeof base> = {}) => ({ ...base, ...o }) as never;

describe("the people list's figures", () => {
  it.each([
    ["a", 2],
    ["b", 1],
    ["c", 0],
  ])("%s has %i open tasks (each task once, none done or deleted)", (id, n) => expect(openTaskCount(state(), id)).toBe(n));

  it("follows a changed task list", () => {
    const s = state();
    expect(openTaskCount(s, "b")).toBe(1);
    expect(openTaskCount(state({ tasks: [...base.tasks, { id: "t6", assigneeIds: ["b"] }] }), "b")).toBe(2);
  });

  it.each([
    ["the first running activity", { activities: [{ userId: "a", start: "08:00", end: "09:00", projectId: "p1" }, { userId: "a", start: "09:00", projectId: "p1" }, { userId: "a", start: "09:30" }] }, { kind: "working", text: "Halle", since: "09:00" }],
    ["open work without an activity", { work: [{ userId: "a", start: "07:00", end: "08:00" }, { userId: "a", start: "08:00" }] }, { kind: "clockedIn", since: "08:00" }],
    ["an all-day event covering now", { events: [{ allDay: false, ownerId: "a", start: "2026-12-17T00:00:00Z", end: "2026-12-18T00:00:00Z", title: "Termin" }, { allDay: true, attendeeIds: ["a"], start: "2026-12-17T00:00:00Z", end: "2026-12-18T00:00:00Z", title: "Urlaub" }] }, { kind: "away", text: "Urlaub" }],
    ["nothing", {}, { kind: "out" }],
  ])("%s gives the status", (_what, lists, want) => expect(personStatus(state(lists as never), "a", now)).toMatchObject(want));
});
