import { describe, expect, it } from "vitest";

import type { Op, OpResult } from "../../state/op";
import { useFixedDate, workspace } from "../../test/workspace";
import { incomingTarget } from "../files/ops";
import { createProjectOp } from "../projects/ops";
import {
  addCommentOp,
  attachFilesOp,
  attachStoredOp,
  taskFromStoredOp,
  addTimeLaterOp,
  approvers,
  assignOp,
  bulkTasksOp,
  checklistOp,
  completeTaskOp,
  createStatusAndMoveOp,
  createTasksOp,
  createStatusOp,
  createTaskOp,
  deleteCommentOp,
  deleteStatusOp,
  deleteQuestion,
  deleteTaskOp,
  dropTasksOp,
  duplicateNotice,
  duplicateStatuses,
  linesToTitles,
  mailTaskDraft,
  mergeDuplicatesOp,
  mergeSecondPlanOp,
  moveStatusOp,
  moveTaskOp,
  moveTasksToProjectOp,
  nextDue,
  pasteMailOp,
  pasteTasksOp,
  pasteTextOp,
  renameStatusOp,
  renameTaskOp,
  reopenTaskOp,
  restoreTaskOp,
  secondPlanNotice,
  secondPlans,
  setDueOp,
  setExternalsOp,
  setStatusKindOp,
  taskFromFilesOp,
  taskTimerOp,
  updateTaskOp,
} from "./ops";
import {
  fnv1a36,
  m365AttachmentId,
  plannerRefKey,
  plannerRefType,
  projectStatuses,
  REMINDERS_CHECKED_KEY,
  storedAttachment,
  taskKeys,
  type Status,
  type Task,
} from "./records";
import { normalizeStatuses } from "./statuses";

// Thursday, 17 December 2026
const TODAY = new Date(2026, 11, 17, 9, 30);

useFixedDate(TODAY);

// A project "Halle" (lead u1, member u2) with the default workflow and a task in "Zu erledigen".
function board(extra = {}) {
  const w = workspace({ contacts: [{ id: "k1", name: "Clara Kunde" }], ...extra });
  const p = w.run(createProjectOp, { name: "Halle", number: "26-001", ownerId: "u1", memberIds: ["u2"] }).id!;
  const st = (name: string) => projectStatuses(w.get(), p).find((s) => s.name === name)!;
  const add = (title: string, more = {}) => w.run(createTaskOp, { projectId: p, title, ...more }).id!;
  const task = (id: string) => w.get().tasks.find((t) => t.id === id) as Task;
  return { ...w, p, st, add, task };
}

describe("creating tasks", () => {
  it("makes the tasks of a drop in one change that one undo takes back", () => {
    const b = board();
    const before = b.get().tasks.length;
    const r = b.run(createTasksOp, { projectId: b.p, tasks: [{ title: "Abnahme", notes: "Termin: x" }, { title: "Begehung" }] });
    expect(r.ids).toHaveLength(2);
    expect(b.get().tasks.slice(-2).map((t) => [t.title, t.notes])).toEqual([["Abnahme", "Termin: x"], ["Begehung", ""]]);
    b.store.undo();
    expect(b.get().tasks).toHaveLength(before);
  });

  it("lands in the start status, ordered +10 at the end and −10 on top, with its history", () => {
    const b = board();
    const a = b.add("A");
    const c = b.add("C");
    const top = b.add("Top", { onTop: true });
    expect([a, c, top].map((id) => [b.task(id).bucketId, b.task(id).order])).toEqual([
      [b.st("Zu erledigen").id, 10],
      [b.st("Zu erledigen").id, 20],
      [b.st("Zu erledigen").id, 0],
    ]);
    expect(b.task(a)).toMatchObject({ createdBy: "u1", history: [{ text: "Erstellt", by: "u1" }] });
    expect(b.task(a).id).toMatch(/^task-/);
    expect(b.add("  ")).toBeTruthy();
    expect(b.get().tasks.at(-1)!.title).toBe("Neue Aufgabe");
  });

  it("a project without statuses gets the company workflow first; a done status sets completedAt", () => {
    const b = board();
    b.store.startReal({ ...b.get(), buckets: [] });
    const id = b.add("X");
    expect(projectStatuses(b.get(), b.p)).toHaveLength(6);
    const done = b.add("Y", { bucketId: b.st("Abgeschlossen").id });
    expect(b.task(id).completedAt).toBeUndefined();
    expect(b.task(done).completedAt).toBe(TODAY.toISOString());
  });
});

describe("moving", () => {
  it.each([
    ["between two neighbours", { afterId: "a", beforeId: "b" }, 15],
    ["below one neighbour", { afterId: "b" }, 30],
    ["above one neighbour", { beforeId: "a" }, 0],
  ])("%s", (_n, nb, order) => {
    const b = board();
    const ids: Record<string, string> = { a: b.add("a"), b: b.add("b") };
    const x = b.add("x", { bucketId: b.st("Backlog").id });
    const map = (v?: string) => (v ? ids[v] : undefined);
    b.run(moveTaskOp, { id: x, bucketId: b.st("Zu erledigen").id, afterId: map((nb as any).afterId), beforeId: map((nb as any).beforeId) });
    expect(b.task(x).order).toBe(order);
  });

  it("without neighbours renumbers the status 10, 20, 30 and puts the task last", () => {
    const b = board();
    const a = b.add("a", { onTop: true });
    const c = b.add("c");
    const x = b.add("x", { bucketId: b.st("Backlog").id });
    b.run(moveTaskOp, { id: x, bucketId: b.st("Zu erledigen").id });
    expect([a, c, x].map((id) => b.task(id).order)).toEqual([10, 20, 30]);
  });

  it("writes the history, sets and clears the done time, and stops the running timer", () => {
    const b = board({ activities: [] });
    const x = b.add("x");
    b.store.startReal({ ...b.get(), activities: [{ id: "a1", taskId: x, start: TODAY.toISOString() }] });
    b.run(moveTaskOp, { id: x, bucketId: b.st("Wartet extern").id });
    expect(b.task(x).history.at(-1)).toMatchObject({ text: "Zu erledigen → Wartet extern", fromBucketId: b.st("Zu erledigen").id });
    expect(b.get().activities[0].end).toBe(TODAY.toISOString());
    b.run(moveTaskOp, { id: x, bucketId: b.st("Abgeschlossen").id });
    expect(b.task(x).completedAt).toBe(TODAY.toISOString());
    b.run(moveTaskOp, { id: x, bucketId: b.st("In Bearbeitung").id });
    expect(b.task(x).completedAt).toBeUndefined();
  });

  it("a status of another project is refused and changes nothing", () => {
    const b = board();
    const x = b.add("x");
    const other = b.run(createProjectOp, { name: "Andere" }).id!;
    const before = b.get();
    const r = b.run(moveTaskOp, { id: x, bucketId: projectStatuses(b.get(), other)[0].id });
    expect(r).toEqual({ ok: false, reason: "Bucket gehört zu einem anderen Projekt" });
    expect(b.get()).toBe(before);
    expect(b.run(moveTaskOp, { id: "nope", bucketId: "x" }).reason).toBe("Nicht gefunden");
  });

  it("the approval guard sends a task to review, then refuses", () => {
    const b = board({ setup: { approval: { who: "lead" } } });
    b.store.startReal({ ...b.get(), me: "u2" });
    const x = b.add("x");
    const r = b.run(moveTaskOp, { id: x, bucketId: b.st("Abgeschlossen").id });
    expect(r).toMatchObject({ ok: true, review: true, reason: "Zur Freigabe in „Prüfung“" });
    expect(b.task(x).bucketId).toBe(b.st("Prüfung").id);
    const before = b.get();
    expect(b.run(completeTaskOp, { id: x })).toEqual({ ok: false, reason: "Freigabe durch Anna Berg" });
    expect(b.get()).toBe(before);
    // the lead may
    b.store.startReal({ ...b.get(), me: "u1" });
    expect(b.run(completeTaskOp, { id: x }).ok).toBe(true);
  });
});

describe("who approves", () => {
  it.each([
    [{ who: "members" }, [], null],
    [{ who: "owners" }, [{ id: "u3", name: "Olga Ober", msRoles: ["team-owner"] }], ["u3"]],
    [{ who: "ids", ids: ["u2"] }, [], ["u2"]],
    [{ who: "lead" }, [{ id: "u4", name: "Gerd Admin", msRoles: ["global-admin"] }], ["u1", "u4"]],
  ])("%j", (approval, more, want) => {
    const b = board({ setup: { approval } });
    b.store.startReal({ ...b.get(), people: [...b.get().people, ...more] });
    expect(approvers(b.get(), b.p)).toEqual(want);
  });
});

describe("repetition", () => {
  it.each([
    ["monthly", "2026-01-31", 31, "2026-02-28"],
    ["monthly", "2026-02-28", 31, "2026-03-31"],
    ["monthly", "2027-12-31", 31, "2028-01-31"],
    ["monthly", "2028-01-31", 31, "2028-02-29"],
    ["yearly", "2028-02-29", 29, "2029-02-28"],
    ["weekdays", "2026-12-18", undefined, "2026-12-21"],
    ["daily", "2026-12-31", undefined, "2027-01-01"],
    ["weekly", "2026-12-28", undefined, "2027-01-04"],
  ] as const)("%s from %s (day %s) → %s", (rep, from, day, next) => {
    expect(nextDue(rep, from, day)).toBe(next);
  });

  it("completing a monthly task due 31 January makes the next one, which keeps the day", () => {
    const b = board();
    const x = b.add("Miete", { due: "2026-01-31", repeat: "monthly", checklist: ["Beleg"], reminder: new Date(2026, 0, 30, 8).toISOString() });
    b.run(checklistOp, { id: x, change: { op: "toggle", itemId: b.task(x).checklist[0].id } });
    const r = b.run(completeTaskOp, { id: x });
    const next = b.task(r.nextId!);
    expect(b.task(x)).toMatchObject({ completedAt: TODAY.toISOString() });
    expect(b.task(x).repeat).toBeUndefined();
    expect(next).toMatchObject({ title: "Miete", due: "2026-02-28", repeat: "monthly", repeatDay: 31, bucketId: b.st("Zu erledigen").id });
    expect(next.checklist.map((c) => c.done)).toEqual([false]);
    expect(next.reminder).toBe(new Date(2026, 1, 27, 8).toISOString());
    const r2 = b.run(completeTaskOp, { id: next.id });
    expect(b.task(r2.nextId!).due).toBe("2026-03-31");
  });

  it("a due date set by hand clears the kept day; the next occurrence keeps the new date's day", () => {
    const b = board();
    const x = b.add("Miete", { due: "2026-01-15", repeat: "monthly" });
    b.run(setDueOp, { id: x, due: "2026-01-31" });
    expect(b.task(x).repeatDay).toBeUndefined();
    const n1 = b.run(completeTaskOp, { id: x }).nextId!;
    const n2 = b.run(completeTaskOp, { id: n1 }).nextId!;
    expect([b.task(n1).due, b.task(n2).due]).toEqual(["2026-02-28", "2026-03-31"]);
  });
});

describe("fields", () => {
  it("due, assignees, externals and title write their history", () => {
    const b = board();
    const x = b.add("x");
    b.run(setDueOp, { id: x, due: "2026-12-24" });
    b.run(setDueOp, { id: x, due: null });
    b.run(assignOp, { id: x, assigneeIds: ["u2"] });
    b.run(assignOp, { id: x, assigneeIds: [] });
    b.run(setExternalsOp, { id: x, contactIds: ["k1", "unknown"] });
    b.run(renameTaskOp, { id: x, title: " Neu " });
    expect(b.task(x).history.slice(1).map((h) => h.text)).toEqual([
      "Fällig am 24.12.2026",
      "Fälligkeit entfernt",
      "Zugewiesen: Ben Wolf",
      "Zuweisung entfernt: Ben Wolf",
      "Extern bei Clara Kunde",
      "Umbenannt in „Neu“",
    ]);
    expect(b.task(x).externalIds).toEqual(["k1"]);
  });

  it("keeps only the last 50 history entries", () => {
    const b = board();
    const x = b.add("x");
    for (let i = 0; i < 60; i++) b.run(renameTaskOp, { id: x, title: `t${i}` });
    expect(b.task(x).history).toHaveLength(50);
    expect(b.task(x).history.at(-1)!.text).toBe("Umbenannt in „t59“");
  });

  it("checklist: an edit to empty text removes the item; only own comments go", () => {
    const b = board();
    const x = b.add("x");
    const { itemId } = b.run(checklistOp, { id: x, change: { op: "add", text: "A" } });
    b.run(checklistOp, { id: x, change: { op: "edit", itemId: itemId!, text: " " } });
    expect(b.task(x).checklist).toEqual([]);
    const { commentId } = b.run(addCommentOp, { id: x, text: "Hallo" });
    b.store.startReal({ ...b.get(), me: "u2" });
    expect(b.run(deleteCommentOp, { id: x, commentId: commentId! }).reason).toBe("Nur eigene Kommentare lassen sich löschen");
  });

  it.each([
    ["keeps the last duration", [{ start: "2026-12-16T08:00:00.000Z", end: "2026-12-16T09:15:00.000Z" }], new Date(2026, 11, 17, 10), new Date(2026, 11, 17, 11, 15)],
    ["defaults to 30 minutes", [], new Date(2026, 11, 17, 10), new Date(2026, 11, 17, 10, 30)],
    ["stops at 23:59", [], new Date(2026, 11, 17, 23, 50), new Date(2026, 11, 17, 23, 59)],
  ])("time added later %s", (_n, earlier, start, end) => {
    const b = board();
    const x = b.add("x");
    b.store.startReal({ ...b.get(), activities: earlier.map((a, i) => ({ id: `a${i}`, taskId: x, ...a })) });
    b.run(addTimeLaterOp, { id: x, start: start.toISOString() });
    expect(b.get().activities.at(-1)).toMatchObject({ taskId: x, projectId: b.p, userId: "u1", start: start.toISOString(), end: end.toISOString() });
  });
});

describe("drops", () => {
  it("a drop on Überfällig changes nothing and says why", () => {
    const b = board();
    const x = b.add("x", { due: "2026-12-20" });
    const before = b.get();
    expect(b.run(dropTasksOp, { taskIds: [x], column: { kind: "due", group: "overdue" } })).toMatchObject({
      ok: false,
      reason: "Überfällig ergibt sich aus dem Datum",
    });
    expect(b.get()).toBe(before);
  });

  it.each([
    ["today", undefined, "2026-12-17"],
    ["week", undefined, "2026-12-18"],
    ["week", "2026-12-20", "2026-12-20"],
    ["later", "2026-12-19", "2026-12-21"],
    ["none", "2026-12-19", undefined],
  ] as const)("a drop on %s with due %s gives %s", (group, due, want) => {
    const b = board();
    const x = b.add("x", due ? { due } : {});
    b.run(dropTasksOp, { taskIds: [x], column: { kind: "due", group } });
    expect(b.task(x).due).toBe(want);
  });

  it("a done task dropped on a due column is reopened", () => {
    const b = board();
    const x = b.add("x");
    b.run(completeTaskOp, { id: x });
    b.run(dropTasksOp, { taskIds: [x], column: { kind: "due", group: "today" } });
    expect(b.task(x)).toMatchObject({ due: "2026-12-17", bucketId: b.st("Zu erledigen").id });
    expect(b.task(x).completedAt).toBeUndefined();
  });

  it("a status-name column missing in the project offers to create it before the done statuses", () => {
    const b = board();
    const x = b.add("x");
    const r = b.run(dropTasksOp, { taskIds: [x], column: { kind: "statusName", name: "Angebot" } });
    expect(r).toMatchObject({ ok: false, reason: "Halle hat keinen Bucket „Angebot“", missing: { projectId: b.p, name: "Angebot" } });
    b.run(createStatusAndMoveOp, { taskIds: [x], ...r.missing! });
    expect(projectStatuses(b.get(), b.p).map((s) => s.name).slice(-2)).toEqual(["Angebot", "Abgeschlossen"]);
    expect(b.task(x).bucketId).toBe(b.st("Angebot").id);
  });

  it("a person column replaces that person; Nicht zugewiesen clears all; failures are summed up", () => {
    const b = board();
    const x = b.add("x", { assigneeIds: ["u1"] });
    b.run(dropTasksOp, { taskIds: [x], column: { kind: "person", personId: "u2", fromPersonId: "u1" } });
    expect(b.task(x).assigneeIds).toEqual(["u2"]);
    b.run(dropTasksOp, { taskIds: [x], column: { kind: "person", personId: "ext:k1" } });
    b.run(dropTasksOp, { taskIds: [x], column: { kind: "person", personId: "none" } });
    expect([b.task(x).assigneeIds, b.task(x).externalIds]).toEqual([[], undefined]);
    const y = b.add("y");
    expect(b.run(dropTasksOp, { taskIds: [x, y, "gone"], column: { kind: "due", group: "overdue" } }).reason).toBe(
      "3 Aufgaben nicht geändert: Überfällig ergibt sich aus dem Datum, Nicht gefunden",
    );
  });

  it("a kind column takes the start status for its kind and the done status for done", () => {
    const b = board();
    const x = b.add("x", { bucketId: b.st("In Bearbeitung").id });
    b.run(dropTasksOp, { taskIds: [x], column: { kind: "kind", statusKind: "open" } });
    expect(b.task(x).bucketId).toBe(b.st("Zu erledigen").id);
    b.run(dropTasksOp, { taskIds: [x], column: { kind: "kind", statusKind: "done" } });
    expect(b.task(x).bucketId).toBe(b.st("Abgeschlossen").id);
    // one start status per project
    b.run(setStatusKindOp, { id: b.st("Backlog").id, flags: { isDefault: true } });
    expect(projectStatuses(b.get(), b.p).filter((s) => s.isDefault).map((s) => s.name)).toEqual(["Backlog"]);
  });

  it("a done column without a done status completes", () => {
    const b = board();
    const x = b.add("x");
    b.store.startReal({ ...b.get(), buckets: b.get().buckets.filter((s) => s.kind !== "done") });
    b.run(dropTasksOp, { taskIds: [x], column: { kind: "kind", statusKind: "done" } });
    expect(b.task(x).completedAt).toBe(TODAY.toISOString());
  });
});

describe("statuses", () => {
  const s = (kind: Status["kind"], more = {}) => ({ name: kind, kind, ...more });
  it.each([
    ["a last active becomes done", [s("open"), s("active")], ["open", "done"]],
    ["a canceled end is skipped", [s("open"), s("active"), s("canceled")], ["open", "done", "canceled"]],
    ["a lone open gets a done appended", [s("open")], ["open", "done"]],
    ["only done gets a start first", [s("done")], ["open", "done"]],
    ["a done-counting override counts", [s("open"), s("active", { countsDone: true })], ["open", "active"]],
  ])("%s", (_n, list, kinds) => {
    expect(normalizeStatuses(list as any).map((x) => x.kind)).toEqual(kinds);
  });

  it("refuses a start status that is done and a list without done", () => {
    const b = board();
    expect(b.run(setStatusKindOp, { id: b.st("Zu erledigen").id, kind: "done" }).reason).toBe(
      "Der Startstatus kann nicht erledigt oder verworfen sein",
    );
    expect(b.run(setStatusKindOp, { id: b.st("Abgeschlossen").id, kind: "active" }).reason).toBe("Mindestens ein Status muss als erledigt zählen");
  });

  it("a kind change gives every task in it the done side effect", () => {
    const b = board();
    const x = b.add("x", { bucketId: b.st("Prüfung").id });
    b.run(setStatusKindOp, { id: b.st("Prüfung").id, flags: { countsDone: true } });
    expect(b.task(x).completedAt).toBe(TODAY.toISOString());
  });

  it("deleting a status with tasks needs a target", () => {
    const b = board();
    const x = b.add("x", { bucketId: b.st("Backlog").id });
    expect(b.run(deleteStatusOp, { id: b.st("Backlog").id }).reason).toBe("Zielbucket wählen");
    b.run(deleteStatusOp, { id: b.st("Backlog").id, targetId: b.st("Zu erledigen").id });
    expect(b.task(x).bucketId).toBe(b.st("Zu erledigen").id);
    expect(projectStatuses(b.get(), b.p).map((x) => x.order)).toEqual([0, 1, 2, 3, 4]);
  });

  it("statuses Offen and offen are duplicates; merging keeps the first", () => {
    const b = board();
    const a = b.run(createStatusOp, { projectId: b.p, kind: "open", name: "Offen" }).id!;
    const c = b.run(createStatusOp, { projectId: b.p, kind: "open", name: "offen" }).id!;
    const x = b.add("x", { bucketId: c });
    expect(duplicateStatuses(b.get(), b.p)).toEqual(["Offen"]);
    expect(duplicateNotice(b.get(), b.p)).toBe("Doppelte Buckets: Offen");
    b.run(mergeDuplicatesOp, { projectId: b.p });
    expect(b.store.undoLabel()).toBe("Doppelte Buckets zusammengeführt (Offen)");
    expect(b.task(x).bucketId).toBe(a);
    expect(duplicateStatuses(b.get(), b.p)).toEqual([]);
  });
});

describe("paste", () => {
  it("one task per line without list marks, after the focused task", () => {
    expect(linesToTitles("- eins\n* zwei\n\n• drei\n1. vier\n2) fünf\n[ ] sechs\n[x] sieben\n– acht")).toEqual([
      "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht",
    ]);
    expect(linesToTitles(Array.from({ length: 120 }, (_, i) => `z${i}`).join("\n"))).toHaveLength(100);
    const b = board();
    const a = b.add("a");
    const c = b.add("c");
    const r = b.run(pasteTextOp, { text: "x\ny", target: { afterTaskId: a, personal: true } });
    const order = b.get().tasks.filter((t) => t.bucketId === b.st("Zu erledigen").id).sort((p, q) => p.order - q.order);
    expect(order.map((t) => t.title)).toEqual(["a", "x", "y", "c"]);
    expect(b.task(r.ids![0]).assigneeIds).toEqual(["u1"]);
    void c;
  });

  it.each([
    ["AW: WG: Re: Angebot", "Angebot"],
    ["fwd:FW :  Termin", "Termin"],
    ["Antw: ", "Aufgabe aus Mail"],
  ])("a mail %j becomes %j", (subject, title) => {
    const d = mailTaskDraft({ conversationId: "c1", subject, from: "Clara", at: TODAY.toISOString(), text: "a\n\n\n\nb" });
    expect(d.title).toBe(title);
    expect(d.notes).toBe("Aus Mail von Clara, 17.12.2026:\n\na\n\nb");
  });

  it("copies into the status of the same name in another project; a cut there deletes the original", () => {
    const b = board();
    const x = b.add("x", { bucketId: b.st("In Bearbeitung").id, due: "2026-12-24", assigneeIds: ["u2"] });
    const other = b.run(createProjectOp, { name: "Andere" }).id!;
    const r = b.run(pasteTasksOp, { taskIds: [x], target: { projectId: other }, cut: true });
    const copy = b.task(r.ids![0]);
    expect(copy).toMatchObject({ projectId: other, title: "x", due: "2026-12-24", assigneeIds: ["u2"] });
    expect(projectStatuses(b.get(), other).find((s) => s.id === copy.bucketId)!.name).toBe("In Bearbeitung");
    expect(b.task(x).deleted).toBe(true);
  });
});

describe("drops from other views", () => {
  it("tasks dropped on a project move there; those already in it stay and are counted", () => {
    const b = board();
    const x = b.add("x", { bucketId: b.st("Prüfung").id });
    const other = b.run(createProjectOp, { name: "Andere" }).id!;
    const y = b.run(createTaskOp, { projectId: other, title: "y" }).id!;
    const r = b.run(moveTasksToProjectOp, { taskIds: [x, y], projectId: other });
    expect(r).toMatchObject({ ok: true, already: 1 });
    const moved = b.task(r.ids![0]);
    expect(moved).toMatchObject({ projectId: other, title: "x" });
    expect(projectStatuses(b.get(), other).find((s) => s.id === moved.bucketId)!.name).toBe("Prüfung");
    expect(b.task(x).deleted).toBe(true);
    b.store.undo();
    expect(b.task(x).deleted).toBeFalsy();
    expect(b.get().tasks.some((t) => t.id === r.ids![0])).toBe(false);
    expect(b.run(moveTasksToProjectOp, { taskIds: [y], projectId: other })).toMatchObject({ ok: false, already: 1 });
    expect(b.run(moveTasksToProjectOp, { taskIds: [y], projectId: "p-none" }).reason).toBe("Nicht gefunden");
  });

  it("files become attachments once; folders, trashed files and repeats are left out", () => {
    const at = Date.now();
    const node = (id: string, kind: string, trashedAt: number | null = null) => ({ id, rootId: "r", parentId: null, name: `${id}.pdf`, kind, createdAt: at, modifiedAt: at, trashedAt });
    const b = board({ files: [node("f1", "file"), node("f2", "file"), node("d1", "folder"), node("f3", "file", at)] });
    const x = b.add("x");
    expect(b.run(attachFilesOp, { taskId: x, fileIds: ["f1", "f1", "d1", "f3"] })).toMatchObject({ ok: true, count: 1 });
    expect(b.run(attachFilesOp, { taskId: x, fileIds: ["f1", "f2"] })).toMatchObject({ ok: true, count: 1 });
    expect(b.task(x).attachments.map((a) => [a.name, a.fileId])).toEqual([["f1.pdf", "f1"], ["f2.pdf", "f2"]]);
    expect(b.run(attachFilesOp, { taskId: x, fileIds: ["f2"] })).toMatchObject({ ok: false, count: 0 });
    const made = b.run(taskFromFilesOp, { projectId: b.p, fileIds: ["f2", "f1"] });
    expect(b.task(made.id!)).toMatchObject({ title: "f2.pdf", bucketId: b.st("Zu erledigen").id });
    expect(b.task(made.id!).attachments.map((a) => a.fileId)).toEqual(["f2", "f1"]);
    expect(b.run(taskFromFilesOp, { projectId: b.p, fileIds: ["d1"] }).ok).toBe(false);
  });
});

describe("files from outside attached to a task", () => {
  const at = Date.UTC(2026, 0, 1);
  const folder = (id: string, rootId: string, name: string) => ({ id, rootId, parentId: null, name, kind: "folder", createdAt: at, modifiedAt: at, trashedAt: null });
  const kept = (name: string, size = 3) => ({ name, type: "text/plain", size, key: `blob:${name}` });

  it("filed into the project's incoming folder and attached in one change; undo takes both back", () => {
    const b = board({ fileRoots: [{ id: "r1", kind: "project" }, { id: "me", kind: "personal", ownerId: "u1" }], files: [folder("in", "r1", "01_Eingang"), folder("out", "r1", "02_Ausgang"), { ...folder("old", "r1", "Plan.pdf"), parentId: "in", kind: "file" }] });
    b.store.mutate("root", (d) => void ((d.fileRoots as { id: string; projectId?: string }[]).find((r) => r.id === "r1")!.projectId = b.p));
    const x = b.add("Angebot");
    const place = incomingTarget(b.get(), b.p)!;
    expect(place).toEqual({ rootId: "r1", folderId: "in" });
    const before = b.get().files.length;
    const r = b.run(attachStoredOp, { taskId: x, target: place, files: [kept("Plan.pdf"), kept("../x"), kept("..")] });
    expect(r).toMatchObject({ ok: true, count: 3 });
    const made = b.get().files.slice(before);
    // a taken name keeps both; a name that would leave the folder stays one name inside it
    expect(made.map((f) => [f.name, f.parentId, f.rootId])).toEqual([["Plan (2).pdf", "in", "r1"], [".. x", "in", "r1"], ["Datei", "in", "r1"]]);
    expect(b.task(x).attachments.map((a) => a.fileId)).toEqual(made.map((f) => f.id));
    b.store.undo();
    expect(b.get().files.length).toBe(before);
    expect(b.task(x).attachments ?? []).toEqual([]);
  });

  it("the place: the company's inbox name, else the top of the root; a task without project files into the person's own", () => {
    const s = { me: "u1", fileRoots: [{ id: "r1", kind: "project", projectId: "p1" }, { id: "mine", kind: "personal", ownerId: "u1" }], files: [folder("a", "r1", "Posteingang"), folder("b", "r1", "Eingang")] };
    expect(incomingTarget(s as never, "p1")).toEqual({ rootId: "r1", folderId: "b" });
    expect(incomingTarget({ ...s, setup: { inboxPattern: "posteingang" } } as never, "p1")).toEqual({ rootId: "r1", folderId: "a" });
    expect(incomingTarget({ ...s, files: [] } as never, "p1")).toEqual({ rootId: "r1", folderId: null });
    expect(incomingTarget(s as never, null)).toEqual({ rootId: "mine", folderId: null });
    expect(incomingTarget(s as never, "p2")).toBeNull();
  });

  it("files dropped on the tasks tab make one task titled by the first, filed and attached in one change", () => {
    const b = board({ fileRoots: [{ id: "r1", kind: "project" }] });
    const before = b.get().files.length;
    const r = b.run(taskFromStoredOp, { projectId: b.p, target: { rootId: "r1", folderId: null }, files: [kept("Aufmaß 3.pdf"), kept("Foto.jpg")] });
    expect(r.ok).toBe(true);
    const made = b.get().files.slice(before);
    expect(b.task(r.id!)).toMatchObject({ title: "Aufmaß 3.pdf", bucketId: b.st("Zu erledigen").id });
    expect(b.task(r.id!).attachments.map((a) => a.fileId)).toEqual(made.map((f) => f.id));
    b.store.undo();
    expect(b.get().files.length).toBe(before);
    expect(b.get().tasks.some((t) => t.id === r.id)).toBe(false);
    expect(b.run(taskFromStoredOp, { projectId: b.p, target: { rootId: "r1", folderId: null }, files: [] }).ok).toBe(false);
  });

  it("a task that is gone changes nothing", () => {
    const b = board({ fileRoots: [{ id: "r1", kind: "project" }] });
    const before = b.get();
    expect(b.run(attachStoredOp, { taskId: "gone", target: { rootId: "r1", folderId: null }, files: [kept("a.txt")] }).ok).toBe(false);
    expect(b.get()).toBe(before);
  });
});

describe("time tracking on a task", () => {
  it("starts, stops, and a start on another task ends the running one", () => {
    const b = board({ activities: [{ id: "a0", userId: "u2", taskId: "x", start: TODAY.toISOString() }] });
    const x = b.add("x");
    const y = b.add("y");
    expect(b.run(taskTimerOp, { id: x })).toMatchObject({ ok: true, running: true });
    expect(b.run(taskTimerOp, { id: y })).toMatchObject({ ok: true, running: true });
    const running = () => b.get().activities.filter((a) => !a.end).map((a) => [a.userId, a.taskId]);
    // the time module's record: the time bar and the insights see it, and I am clocked in
    const mine = b.get().activities.find((a) => !a.end && a.userId === "u1")!;
    expect(mine).toMatchObject({ projectId: b.p, taskId: y });
    expect(b.get().work.find((w) => w.id === mine.workIntervalId && !w.end)).toBeTruthy();
    expect(b.get().timerMemory).toEqual({ projectId: b.p, taskId: y });
    expect(running()).toEqual([["u2", "x"], ["u1", y]]);
    expect(b.run(taskTimerOp, { id: y })).toMatchObject({ ok: true, running: false });
    expect(running()).toEqual([["u2", "x"]]);
    expect(b.run(taskTimerOp, { id: "nope" }).reason).toBe("Nicht gefunden");
  });
});

describe("several tasks at once", () => {
  it("moves to a status of the same project only, and sums up what it could not change", () => {
    const b = board();
    const x = b.add("x");
    const other = b.run(createProjectOp, { name: "Andere" }).id!;
    const y = b.run(createTaskOp, { projectId: other, title: "y" }).id!;
    const r = b.run(bulkTasksOp, { taskIds: [x, y], action: { kind: "status", bucketId: b.st("Prüfung").id } });
    expect(r).toMatchObject({ ok: true, changed: 1, reason: "1 Aufgabe nicht geändert: Bucket gehört zu einem anderen Projekt" });
    expect(b.store.undoLabel()).toBe("2 Aufgaben geändert");
  });

  it.each([
    ["today", "2026-12-17"],
    ["tomorrow", "2026-12-18"],
    ["week", "2026-12-24"],
    ["none", undefined],
  ] as const)("due %s", (when, due) => {
    const b = board();
    const x = b.add("x", { due: "2027-05-05" });
    b.run(bulkTasksOp, { taskIds: [x], action: { kind: "due", when } });
    expect(b.task(x).due).toBe(due);
  });

  it("asks before deleting more than 20", () => {
    expect(deleteQuestion(20)).toBeNull();
    expect(deleteQuestion(21)).toBe("21 Aufgaben löschen?");
  });
});

describe("attachments", () => {
  it.each([
    ["Plan.DOCX", "Word"],
    ["https://x.example/a/b.xlsm?web=1", "Excel"],
    ["folien.ppsx", "PowerPoint"],
    ["notiz.one", "OneNote"],
    ["plan.mpp", "Project"],
    ["skizze.vsdx", "Visio"],
    ["a.pdf", "Pdf"],
    ["bild.png", "Other"],
    ["ohne", "Other"],
  ])("%s is %s", (name, type) => expect(plannerRefType(name)).toBe(type));

  it("encodes reference keys and names Microsoft 365 attachments by hash", () => {
    expect(plannerRefKey("https://a.example/x.pdf#p@1%")).toBe("https%3A//a%2Eexample/x%2Epdf%23p%401%25");
    expect(m365AttachmentId({ todo: { kind: "file", id: "42" }, name: "x" })).toBe(`ta-m-${fnv1a36("file:42")}`);
    expect(m365AttachmentId({ url: "https://a", name: "x" })).toBe(m365AttachmentId({ url: "https://a", name: "y" }));
    expect(m365AttachmentId({ name: "x" })).toBe(`ta-m-${fnv1a36("u:x")}`);
    // FNV-1a of the empty text is its offset basis
    expect(fnv1a36("")).toBe((0x811c9dc5).toString(36));
    expect(storedAttachment({ id: "a", name: "n", ref: "r", inM365: true })).toBeNull();
    expect(storedAttachment({ id: "a", name: "n", url: "u", inM365: true })).toEqual({ id: "a", name: "n", url: "u" });
  });
});

describe("a second plan", () => {
  it("its live tasks become new tasks of the project's plan; time and the timer memory follow", () => {
    const b = board();
    const x = b.add("aus Plan 2");
    const y = b.add("eigener");
    const tasks = b.get().tasks.map((t) =>
      t.id === x ? { ...t, graph: { id: "g1", extra: { planId: "plan-2" } } } : t.id === y ? { ...t, graph: { id: "g2", extra: { planId: "plan-1" } } } : t,
    );
    const projects = b.get().doraduza.map((p) => ({ ...p, graph: { id: "d", extra: { planId: "plan-1" } } }));
    b.store.startReal({ ...b.get(), tasks, doraduza: projects, activities: [{ id: "a1", taskId: x }], timerMemory: { taskId: x, projectId: b.p } });
    expect(secondPlans(b.get(), b.p)).toEqual([{ planId: "plan-2", count: 1 }]);
    expect(secondPlanNotice("Halle alt", 1)).toBe("Zweiter Plan „Halle alt“ mit 1 Aufgabe");
    const r = b.run(mergeSecondPlanOp, { projectId: b.p, planId: "plan-2" });
    const n = r.ids![x];
    expect(b.task(x).deleted).toBe(true);
    expect(b.task(n)).toMatchObject({ title: "aus Plan 2", projectId: b.p });
    expect(b.task(n).graph).toBeUndefined();
    expect(b.get().activities[0].taskId).toBe(n);
    expect((b.get().timerMemory as any).taskId).toBe(n);
    expect(secondPlans(b.get(), b.p)).toEqual([]);
  });
});

describe("keys", () => {
  it.each([
    [taskKeys.tableSort, "tasks:tablesort"],
    [taskKeys.mode("personal"), "tasks:mode:personal"],
    [taskKeys.group("company"), "tasks:group:company"],
    [taskKeys.groupProject, "tasks:group:project"],
    [taskKeys.collapsed("personal", "kind"), "tasks:collapsed:personal:kind"],
    [taskKeys.phoneMode("p-1"), "tasks:mmode:p-1"],
    [taskKeys.phoneGroup("p-1"), "tasks:mgroup:p-1"],
    [taskKeys.phoneCollapsed("p-1", "due"), "tasks:mcollapsed:p-1:due"],
    [taskKeys.quickProject, "tasks:quick:project"],
    [REMINDERS_CHECKED_KEY, "tolvenar-projects:reminders-checked"],
  ])("%s", (key, want) => expect(key).toBe(want));
});

describe("every operation undoes through the store", () => {
  type Case = [string, (b: ReturnType<typeof board>, x: string) => [Op<any, OpResult>, unknown]];
  const cases: Case[] = [
    ["create", (b) => [createTaskOp, { projectId: b.p, title: "n" }]],
    ["move", (b, x) => [moveTaskOp, { id: x, bucketId: b.st("Prüfung").id }]],
    ["complete", (_b, x) => [completeTaskOp, { id: x }]],
    ["due", (_b, x) => [setDueOp, { id: x, due: "2027-01-05" }]],
    ["assign", (_b, x) => [assignOp, { id: x, assigneeIds: ["u1"] }]],
    ["externals", (_b, x) => [setExternalsOp, { id: x, contactIds: ["k1"] }]],
    ["rename", (_b, x) => [renameTaskOp, { id: x, title: "neu" }]],
    ["fields", (_b, x) => [updateTaskOp, { id: x, fields: { color: "red", priority: "urgent", repeat: "weekly" } }]],
    ["checklist", (_b, x) => [checklistOp, { id: x, change: { op: "add", text: "c" } }]],
    ["comment", (_b, x) => [addCommentOp, { id: x, text: "k" }]],
    ["delete", (_b, x) => [deleteTaskOp, { id: x }]],
    ["time", (_b, x) => [addTimeLaterOp, { id: x, start: TODAY.toISOString() }]],
    ["timer", (_b, x) => [taskTimerOp, { id: x }]],
    ["drop", (_b, x) => [dropTasksOp, { taskIds: [x], column: { kind: "due", group: "today" } }]],
    ["paste", (b) => [pasteTextOp, { text: "a\nb", target: { projectId: b.p } }]],
    ["paste mail", (b) => [pasteMailOp, { mail: { conversationId: "c", subject: "s", from: "f", at: "", text: "t" }, target: { projectId: b.p } }]],
    ["copy", (b, x) => [pasteTasksOp, { taskIds: [x], target: { projectId: b.p } }]],
    ["status create", (b) => [createStatusOp, { projectId: b.p, kind: "waiting" }]],
    ["status rename", (b) => [renameStatusOp, { id: b.st("Backlog").id, name: "Ideen" }]],
    ["status move", (b) => [moveStatusOp, { id: b.st("Backlog").id, by: 1 }]],
    ["status kind", (b) => [setStatusKindOp, { id: b.st("Backlog").id, kind: "waiting" }]],
    ["status delete", (b) => [deleteStatusOp, { id: b.st("In Bearbeitung").id, targetId: b.st("Backlog").id }]],
  ];
  it.each(cases)("%s", (_n, make) => {
    const b = board();
    const x = b.add("x", { bucketId: b.st("In Bearbeitung").id });
    const before = b.get();
    const [op, input] = make(b, x);
    expect(b.run(op, input).ok).toBe(true);
    expect(b.get()).not.toEqual(before);
    b.store.undo();
    expect(b.get()).toEqual(before);
  });

  it("restore and reopen undo too", () => {
    const b = board();
    const x = b.add("x");
    b.run(deleteTaskOp, { id: x });
    b.run(completeTaskOp, { id: x });
    const before = b.get();
    b.run(restoreTaskOp, { id: x });
    b.run(reopenTaskOp, { id: x });
    b.store.undo();
    b.store.undo();
    expect(b.get()).toEqual(before);
  });
});
