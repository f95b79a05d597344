import { describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { projectDeadline, projectGroup } from "../../model/projects/ops";
import { projectRows } from "./derive";

// The rows keep only some lists of the state: their group and deadline must be the model's on
// the whole state.
describe("project rows", () => {
  const s = {
    ...emptyState(),
    setup: { deadlineVariable: "abgabe" },
    buckets: [
      { id: "b-open", name: "Offen", kind: "open" },
      { id: "b-wait", name: "Wartet", kind: "waiting" },
    ],
    doraduza: [
      { id: "p1", name: "Nord", number: "26-001", variables: [{ key: "abgabe", type: "date", value: "2026-03-01" }] },
      { id: "p2", name: "Süd", number: "26-002", variables: [{ key: "andere", type: "date", value: "2026-04-01" }] },
      { id: "p3", name: "Ost", number: "26-003" },
      { id: "p4", name: "West", number: "26-004", archived: true },
      { id: "p5", name: "Mitte", number: "26-005" },
    ],
    tasks: [
      { id: "t1", projectId: "p1", bucketId: "b-open", title: "a" },
      { id: "t2", projectId: "p2", bucketId: "b-wait", title: "b" },
      { id: "t3", projectId: "p3", bucketId: "b-open", title: "c", completedAt: "2026-01-02T00:00:00Z" },
      { id: "t4", projectId: "p5", bucketId: "b-open", title: "d", completedAt: "2026-01-02T00:00:00Z" },
    ],
    activities: [{ id: "a1", projectId: "p3", start: "2026-01-05T08:00:00Z" }],
  } as unknown as AppState;
  it("group and deadline as the model gives them on the whole state", () => {
    const now = new Date("2026-02-01T12:00:00Z");
    const rows = projectRows(s, now);
    const model = (s.doraduza as never[]).map((p: { id: string }) => [p.id, projectGroup(s, p as never, "2026-02-01"), projectDeadline(s, p as never) ?? ""]);
    expect(rows.map((r) => [r.id, r.group, r.due])).toEqual(model);
    // each list the rows keep changes a figure here: a timer keeps p3 active, p5 is done
    expect(rows.map((r) => [r.group, r.due])).toEqual([["active", "2026-03-01"], ["waiting", ""], ["active", ""], ["archived", ""], ["done", ""]]);
  });
});

// The counts are kept per list between drawings: each must still follow its list, the mail rule
// and the clock.
it("open mails, upcoming events and tracked minutes follow their lists, the mail rule and the minute", () => {
  const t0 = new Date("2026-02-01T12:00:10Z");
  const later = (min: number) => new Date(t0.getTime() + min * 60_000);
  const mail = (id: string, date: string) => ({ id, projectId: "p1", direction: "in", done: false, date });
  const base = {
    ...emptyState(),
    doraduza: [{ id: "p1", name: "Nord", number: "26-001" }],
    mails: [mail("m1", "2026-01-30T09:00:00Z"), mail("m2", "2024-01-30T09:00:00Z")],
    events: [{ id: "e1", projectId: "p1", start: "2026-02-01T11:00:00Z", end: "2026-02-01T12:01:30Z" }],
    activities: [{ id: "a1", projectId: "p1", start: "2026-02-01T11:00:00Z" }],
  } as unknown as AppState;
  const figures = (st: AppState, at: Date) => {
    const r = projectRows(st, at)[0];
    return [r.openMails, r.openEvents, r.time];
  };
  // a mail older than a year counts as settled; the event ends in the next minutes; the timer runs
  expect(figures(base, t0)).toEqual([1, 1, 60]);
  expect(figures({ ...base, setup: { ...(base.setup as object) } }, later(1))).toEqual([1, 1, 61]);
  expect(figures(base, later(2))).toEqual([1, 0, 62]);
  expect(figures({ ...base, mails: [...base.mails, mail("m3", "2026-01-31T09:00:00Z")] }, later(2))).toEqual([2, 0, 62]);
  const off = { ...base, setup: { behavior: { "pref.mail.counts-as-open": { enabled: false } } } } as unknown as AppState;
  expect(figures(off, later(2))).toEqual([0, 0, 62]);
  const longer = { ...base, setup: { behavior: { "pref.mail.older-than-year-settled": { months: 36 } } } } as unknown as AppState;
  expect(figures(longer, later(2))).toEqual([2, 0, 62]);
});

