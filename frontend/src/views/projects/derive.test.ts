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
