import { describe, expect, it } from "vitest";

import { emptyState } from "../../state/store";
import { merge3, overlay } from "./merge";
import { projectDoc } from "./project";

describe("three-way merge", () => {
  it.each<[string, unknown, unknown, unknown, unknown]>([
    ["tag lists: mine's additions, theirs' removals", ["a", "b"], ["a", "b", "c"], ["b"], ["b", "c"]],
    ["mine unchanged: theirs wins", { n: 1 }, { n: 1 }, { n: 2 }, { n: 2 }],
    ["different keys changed on both sides", { a: 1, b: 1 }, { a: 2, b: 1 }, { a: 1, b: 3 }, { a: 2, b: 3 }],
    ["a key unknown to this version survives", { a: 1 }, { a: 2 }, { a: 1, future: "x" }, { a: 2, future: "x" }],
    ["an edited record with `at`: the later one", { t: "x", at: 1 }, { t: "y", at: 2 }, { t: "z", at: 3 }, { t: "z", at: 3 }],
    ["identified lists: theirs' order, mine's new ones after, a record removed and unchanged is gone", [{ id: 1, v: 1 }, { id: 2, v: 1 }], [{ id: 1, v: 2 }, { id: 3, v: 1 }], [{ id: 2, v: 1 }, { id: 1, v: 1 }], [{ id: 1, v: 2 }, { id: 3, v: 1 }]],
    ["a record removed on one side but edited on the other stays", [{ id: 1, v: 1 }], [], [{ id: 1, v: 5 }], [{ id: 1, v: 5 }]],
  ])("%s", (_n, base, mine, theirs, want) => {
    expect(merge3(base, mine, theirs)).toEqual({ ok: true, value: want });
  });

  it.each<[string, unknown, unknown, unknown]>([
    ["the same text edited on both sides", { name: "a" }, { name: "b" }, { name: "c" }],
    ["a clash inside a list item", [{ id: 1, v: 1 }], [{ id: 1, v: 2 }], [{ id: 1, v: 3 }]],
  ])("%s is a clash", (_n, base, mine, theirs) => {
    expect(merge3(base, mine, theirs)).toEqual({ ok: false });
  });

  it("the overlay keeps what only theirs has unless mine dropped it from base", () => {
    expect(overlay({ a: 2, list: [{ id: 1, v: 2 }] }, { a: 1, future: 1, gone: 1, list: [{ id: 1, v: 1, extra: true }] }, { gone: 1 })).toEqual({ a: 2, future: 1, list: [{ id: 1, v: 2, extra: true }] });
  });
});

describe("the project document", () => {
  const state = () => {
    const s = emptyState();
    s.people.push({ id: "u1", graph: { id: "g-u1" } }, { id: "c1", name: "Kunde" });
    s.doraduza.push({ id: "p1", name: "Haus", memberIds: ["u1"], automations: [], graph: { id: "doc", extra: { planId: "plan", "outlook:anna@firma.test": "AAMk" } } });
    return s;
  };

  it("without statuses, kept task data or pins it has no statuses, tasks or pins", () => {
    const s = state();
    s.tasks.push({ id: "t1", projectId: "p1", assigneeIds: ["u1"], comments: [], graph: { id: "pt1" } });
    expect(projectDoc(s, s.doraduza[0])).toEqual({ format: 1, id: "p1", name: "Haus", memberIds: ["u1"], m365: { planId: "plan", outlookFolders: { "anna@firma.test": "AAMk" } } });
  });

  it("keeps the last 30 history entries, outside assignees, and statuses in order with their bucket ids", () => {
    const s = state();
    s.tasks.push({ id: "t1", projectId: "p1", assigneeIds: ["u1", "c1"], history: Array.from({ length: 45 }, (_, i) => ({ at: i })), repeat: "weekly", graph: { id: "pt1" } });
    s.tasks.push({ id: "t2", projectId: "p1", assigneeIds: [], comments: [{ id: "k" }] }); // not in Planner yet
    s.buckets.push({ id: "b2", projectId: "p1", name: "Zu", kind: "done", order: 1 }, { id: "b1", projectId: "p1", name: "Offen", kind: "open", order: 0, isDefault: true, graph: { id: "gb1" } }, { id: "b3", projectId: "p1", name: "?", kind: "open", order: 2, unconfirmed: true });
    const doc = projectDoc(s, s.doraduza[0]) as any;
    expect(doc.tasks).toEqual({ pt1: { repeat: "weekly", history: Array.from({ length: 30 }, (_, i) => ({ at: i + 15 })), assigneeIds: ["c1"] } });
    expect(doc.statuses).toEqual([{ name: "Offen", kind: "open", isDefault: true, order: 0, graphId: "gb1" }, { name: "Zu", kind: "done", order: 1, id: "b2" }]);
  });
});
