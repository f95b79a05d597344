// The board's columns of a project that has no statuses yet.
import { describe, expect, it } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import { moveTaskOp } from "../../model/tasks/ops";
import { projectStatuses, type Task } from "../../model/tasks/records";
import { columnsFor } from "./columns";

const TODAY = new Date(2026, 11, 17, 9, 0);
useFixedDate(TODAY);

const template = { id: "tpl-1", name: "Einmessung", buckets: [{ name: "Offen", kind: "open", isDefault: true }, { name: "Außendienst", kind: "active" }, { name: "Erledigt", kind: "done" }] };
const task = (id: string) => ({ id, projectId: "p1", bucketId: "bucket-gone", title: id, notes: "", color: "default", assigneeIds: [], createdBy: "u1", createdAt: "2026-12-01T10:00:00.000Z", order: 10, checklist: [], comments: [], attachments: [], history: [] });

describe("a project without statuses", () => {
  it.each([
    ["without a template: the company's workflow", undefined, ["Backlog", "Zu erledigen", "In Bearbeitung", "Wartet extern", "Prüfung", "Abgeschlossen"], 1],
    ["from a template: the template's statuses", "tpl-1", ["Offen", "Außendienst", "Erledigt"], 0],
  ])("%s as columns, every task in the start column; a drop on one makes them", (_, templateId, names, start) => {
    const w = workspace({ templates: [template], doraduza: [{ id: "p1", name: "Kirchplatz", number: "26-001", templateId }], tasks: [task("t1"), task("t2")] } as never);
    const cols = columnsFor(w.get(), w.get().tasks as unknown as Task[], "bucket", "p1", TODAY);
    expect(cols.map((c) => [c.title, c.tasks.map((x) => x.id)])).toEqual(names.map((n, i) => [n, i === start ? ["t1", "t2"] : []]));
    const to = cols[start + 1].key;
    expect(w.run(moveTaskOp, { id: "t1", bucketId: to }).ok).toBe(true);
    expect(projectStatuses(w.get(), "p1").map((b) => [b.id, b.name])).toEqual(cols.map((c) => [c.key, c.title]));
    expect(w.get().tasks.find((x) => x.id === "t1")?.bucketId).toBe(to);
  });
});
