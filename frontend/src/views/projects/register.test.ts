import { describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { defineLazy } from "../../state/patch";
import { tabCount } from "./register";

const s = {
  ...emptyState(),
  me: "u1",
  doraduza: [{ id: "p1" }, { id: "p2", ownerId: "u1" }, { id: "p3", archived: true }],
  buckets: [
    { id: "b1", projectId: "p1", kind: "open" },
    { id: "b2", projectId: "p1", kind: "done" },
  ],
  tasks: [
    { id: "t1", projectId: "p1", bucketId: "b1", assigneeIds: ["u1"] },
    { id: "t2", projectId: "p1", bucketId: "b2", assigneeIds: ["u1"] }, // in a done status
    { id: "t3", projectId: "p1", bucketId: "b1", assigneeIds: ["u1"], completedAt: "2026-12-01T00:00:00Z" },
    { id: "t4", projectId: "p1", bucketId: "b1", assigneeIds: ["u1"], deleted: true },
    { id: "t5", projectId: "p2", bucketId: "x", assigneeIds: [] }, // unassigned, in a project I lead
    { id: "t6", projectId: "p3", bucketId: "x", assigneeIds: ["u1"] }, // archived project
    { id: "t7", bucketId: "x", assigneeIds: ["u1"] }, // no project
  ],
  events: [
    { id: "e1", projectId: "p1", start: "2000-01-01T09:00:00Z", end: "2000-01-01T10:00:00Z" },
    { id: "e2", projectId: "p1", start: "2999-01-01T09:00:00Z", end: "2999-01-01T10:00:00Z" },
    { id: "e3", projectId: "p3", start: "2999-01-01T09:00:00Z" },
  ],
} as unknown as AppState;
const route = (projectId: string | null, scope = "company") => ({ scope, projectId, tab: "tasks" }) as never;

describe("tab counts", () => {
  it.each([
    ["tasks", null, 2],
    ["tasks", "p1", 1],
    ["tasks", "p3", 1],
    ["calendar", null, 1],
    ["calendar", "p3", 1],
    ["chat", null, null],
  ] as [string, string | null, number | null][])("%s in %s → %s", (tab, projectId, want) => {
    expect(tabCount(s, tab, route(projectId))).toBe(want);
  });

  // what the personal area's tab shows: mine, and with the company's rule the unassigned ones of
  // projects I lead; a project routed from it counts the project's
  it.each([
    [undefined, null, 1],
    ["lead", null, 2],
    [undefined, "p1", 2],
  ] as [string | undefined, string | null, number][])("tasks in the personal area with the rule %s in %s → %s", (rule, projectId, want) => {
    const others = { id: "t8", projectId: "p1", bucketId: "b1", assigneeIds: ["u2"] };
    const state = { ...s, tasks: [...s.tasks, others], setup: rule ? { unassignedTasksFor: rule } : {} } as AppState;
    expect(tabCount(state, "tasks", route(projectId, "personal"))).toBe(want);
  });

  it.each([
    [undefined, 0],
    ["lead", 1],
  ] as [string | undefined, number][])("counts a task written without its list of assignees as unassigned, with the rule %s → %s", (rule, want) => {
    const bare = { id: "t9", projectId: "p2", bucketId: "x" };
    const state = { ...s, tasks: [bare], setup: rule ? { unassignedTasksFor: rule } : {} } as unknown as AppState;
    expect(tabCount(state, "tasks", route(null, "personal"))).toBe(want);
  });
});

it("counts no upcoming events before the start has read them, and does not read them for it", () => {
  const loading = { ...s };
  defineLazy(loading, "events", {
    loaded: false,
    load: () => {
      throw new Error("read at the first drawing");
    },
  });
  expect(tabCount(loading, "calendar", route("p1"))).toBeNull();
  expect(tabCount(loading, "tasks", route("p1"))).toBe(1);
});

