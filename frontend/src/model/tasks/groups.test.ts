import { describe, expect, it } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import { createProjectOp } from "../projects/ops";
import { foldedGroups, groupCount, groupTasks, matchesFilter, tasksInScope, toggleFolded } from "./groups";
import { createTaskOp, moveTaskOp } from "./ops";
import { projectStatuses, type Task } from "./records";

const TODAY = new Date(2026, 11, 17, 9, 0);
useFixedDate(TODAY);

function two() {
  const w = workspace({ contacts: [{ id: "k1", name: "Clara Kunde" }], people: [
    { id: "u1", name: "Zora Me" },
    { id: "u2", name: "Ben Wolf" },
    { id: "u3", name: "Anton Alt" },
  ] });
  const a = w.run(createProjectOp, { name: "A", ownerId: "u1" }).id!;
  const b = w.run(createProjectOp, { name: "B", ownerId: "u2", templateId: undefined }).id!;
  const st = (p: string, name: string) => projectStatuses(w.get(), p).find((s) => s.name === name)!.id;
  const add = (p: string, title: string, more = {}) => w.run(createTaskOp, { projectId: p, title, ...more }).id!;
  const tasks = () => w.get().tasks as Task[];
  return { w, a, b, st, add, tasks };
}

describe("scopes", () => {
  it("personal: mine, and the unassigned of projects I lead when the company says so", () => {
    const s = two();
    s.add(s.a, "mine", { assigneeIds: ["u1"] });
    s.add(s.a, "unassigned in my project");
    s.add(s.b, "unassigned elsewhere");
    s.add(s.b, "external", { externalIds: ["k1"] });
    const titles = () => tasksInScope(s.w.get(), { kind: "personal" }).map((t) => t.title);
    expect(titles()).toEqual(["mine"]);
    s.w.store.startReal({ ...s.w.get(), setup: { unassignedTasksFor: "lead" } });
    expect(titles()).toEqual(["mine", "unassigned in my project"]);
    expect(tasksInScope(s.w.get(), { kind: "company" })).toHaveLength(4);
  });
});

describe("groupings", () => {
  it("person: me first, then people by name, externals, then unassigned; inside overdue, open by due, done", () => {
    const s = two();
    s.add(s.a, "late", { assigneeIds: ["u1"], due: "2026-12-01" });
    s.add(s.a, "done", { assigneeIds: ["u1"], bucketId: s.st(s.a, "Abgeschlossen") });
    s.add(s.a, "soon", { assigneeIds: ["u1", "u3"], due: "2026-12-18" });
    s.add(s.a, "first", { assigneeIds: ["u1"], due: "2026-12-17" });
    s.add(s.b, "ben", { assigneeIds: ["u2"] });
    s.add(s.b, "ext", { externalIds: ["k1"] });
    s.add(s.b, "nobody");
    const g = groupTasks(s.w.get(), s.tasks(), "person", { today: TODAY });
    expect(g.map((x) => [x.label, x.tasks.map((t) => t.title)])).toEqual([
      ["Zora Me", ["late", "first", "soon", "done"]],
      ["Anton Alt", ["soon"]],
      ["Ben Wolf", ["ben"]],
      ["Clara Kunde", ["ext"]],
      ["Nicht zugewiesen", ["nobody"]],
    ]);
    expect(groupCount(g[0], "person")).toBe("3 offene Aufgaben, 1 überfällig");
    expect(groupCount(g[1], "person")).toBe("1 offene Aufgabe");
  });

  it("status: merged by name without case across projects, ordered by kind, then order", () => {
    const s = two();
    s.w.store.startReal({ ...s.w.get(), buckets: s.w.get().buckets.map((b) => (b.name === "Backlog" && b.projectId === s.b ? { ...b, name: "backlog" } : b)) });
    s.add(s.a, "x", { bucketId: s.st(s.a, "Backlog") });
    s.add(s.b, "y", { bucketId: s.st(s.b, "backlog") });
    const g = groupTasks(s.w.get(), s.tasks(), "status", { today: TODAY });
    expect(g.map((x) => x.label)).toEqual(["Backlog", "Zu erledigen", "In Bearbeitung", "Prüfung", "Wartet extern", "Abgeschlossen"]);
    expect(g[0].tasks.map((t) => t.title)).toEqual(["x", "y"]);
    expect(g[0].statusIds).toHaveLength(2);
  });

  it("kind: always open and done; a waiting task whose wait is over counts as open", () => {
    const s = two();
    s.add(s.a, "w", { bucketId: s.st(s.a, "Wartet extern"), due: "2026-12-17" });
    s.add(s.a, "w2", { bucketId: s.st(s.a, "Wartet extern"), due: "2026-12-30" });
    const g = groupTasks(s.w.get(), s.tasks(), "kind", { today: TODAY });
    expect(g.map((x) => [x.key, x.label, x.tasks.map((t) => t.title)])).toEqual([
      ["open", "Offen", ["w"]],
      ["waiting", "Wartet", ["w2"]],
      ["done", "Erledigt", []],
    ]);
  });

  it("a project without statuses shows draft columns with every task in the start column", () => {
    const s = two();
    s.add(s.a, "x");
    s.w.store.startReal({ ...s.w.get(), buckets: [] });
    const g = groupTasks(s.w.get(), s.tasks(), "bucket", { projectId: s.a, today: TODAY });
    expect(g.map((x) => [x.label, x.tasks.length])).toEqual([
      ["Backlog", 0],
      ["Zu erledigen", 1],
      ["In Bearbeitung", 0],
      ["Wartet extern", 0],
      ["Prüfung", 0],
      ["Abgeschlossen", 0],
    ]);
    // a drop on a draft column makes the statuses with the column's id
    const x = s.tasks()[0].id;
    expect(s.w.run(moveTaskOp, { id: x, bucketId: g[2].key }).ok).toBe(true);
    expect(projectStatuses(s.w.get(), s.a).find((b) => b.id === g[2].key)?.name).toBe("In Bearbeitung");
  });
});

describe("folding", () => {
  it.each([
    [undefined, "kind", ["done", "canceled"]],
    [undefined, "due", ["done"]],
    [undefined, "person", []],
    [[], "kind", []],
    [["open", 3, null], "kind", ["open"]],
    ["kaputt", "due", ["done"]],
  ] as const)("stored %j grouped by %s folds %j", (stored, grouping, want) => {
    expect(foldedGroups(stored, grouping)).toEqual(want);
  });
  it("toggles a group", () => {
    expect(toggleFolded(["done"], "open")).toEqual(["done", "open"]);
    expect(toggleFolded(["done", "open"], "done")).toEqual(["open"]);
  });
});

// The filter keeps each committed task's searched text; a renamed project or an edited task is
// searched anew.
it("a text filter finds a task by its project's new name and by its new title", () => {
  const w = workspace({});
  const p = w.run(createProjectOp, { name: "Rathaus", ownerId: "u1" }).id!;
  const id = w.run(createTaskOp, { projectId: p, title: "Statik" }).id!;
  const hits = (text: string) => w.get().tasks.filter((x) => matchesFilter(w.get(), x as unknown as Task, undefined, { text }, TODAY)).map((x) => x.id);
  expect(hits("rathaus")).toEqual([id]);
  w.store.applyExternal((d) => void (d.doraduza.find((x) => x.id === p)!.name = "Brücke"));
  expect([hits("rathaus"), hits("brücke")]).toEqual([[], [id]]);
  w.store.applyExternal((d) => void (d.tasks.find((x) => x.id === id)!.title = "Dach"));
  expect([hits("statik"), hits("dach")]).toEqual([[], [id]]);
});
