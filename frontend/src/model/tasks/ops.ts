// Tasks and statuses: every task and status operation with its rules (order, history, done and
// timer side effects, the approval guard, repetition), each one labelled change of the store.
import { translate } from "../../frame/texts/texte";
import type { Draft } from "immer";

import { copyOf, defineOp, runOp, type OpContext, type OpResult, type OpTarget } from "../../state/op";
import { store, type AppState, type Rec } from "../../state/store";
import { incomingTarget, keepIncoming, storeKeyed, type Incoming, type Keyed, type Target } from "../files/ops";
import { isGlobalAdmin, isTeamOwner } from "../projects/ops";
import { pauseActivityOp, startActivityOp } from "../time/ops";
import { projectById, setupOf, type PaletteColor, type Project } from "../projects/records";
import {
  canStart,
  CHECKLIST_PREFIX,
  flagsOf,
  HISTORY_LIMIT,
  isDone,
  isoDay,
  ORDER_STEP,
  projectStatuses,
  TASK_PREFIX,
  type Priority,
  type Repeat,
  type Status,
  type StatusKind,
  type Task,
} from "./records";
import { dueForGroup, type DueGroup } from "./groups";
import { doneStatus, draftStatuses, normalizeStatuses, startStatus } from "./statuses";
import "./texts";
import { extent } from "../../frame/lists";

export interface TaskResult extends OpResult {
  id?: string;
  // the task went to the review status instead of the one asked for
  review?: boolean;
}

const notFound = (): TaskResult => ({ ok: false, reason: translate("tk.err.notFound") });
const findTask = (d: AppState, id: string) => d.tasks.find((t) => t.id === id) as Task | undefined;
const findStatus = (d: AppState, id: string) => d.buckets.find((b) => b.id === id) as Status | undefined;
const nameOf = (d: AppState, id: string) => String((d.people.find((p) => p.id === id) ?? d.contacts.find((c) => c.id === id))?.name ?? id);
const dotted = (day: string) => day.split("-").reverse().join(".");

function addHistory(t: Task, ctx: OpContext, text: string, fromBucketId?: string): void {
  t.history = [...(t.history ?? []), { at: ctx.now.toISOString(), by: ctx.me, text, ...(fromBucketId ? { fromBucketId } : {}) }].slice(-HISTORY_LIMIT);
}
const touch = (d: AppState, projectId: string, ctx: OpContext) => {
  const p = projectById(d, projectId);
  if (p) p.lastActivity = ctx.now.toISOString();
};

// Ends the running time-tracking activity on a task.
function stopActivity(d: AppState, taskId: string, ctx: OpContext): void {
  for (const a of d.activities) if (a.taskId === taskId && !a.end) a.end = ctx.now.toISOString();
}

// The statuses of a project, made first when it has none (its template's, else the company's).
function ensureStatuses(d: AppState, projectId: string): Status[] {
  const have = projectStatuses(d, projectId);
  if (have.length) return have;
  const made = draftStatuses(d, projectId);
  d.buckets.push(...made);
  return made;
}

const ordersIn = (d: AppState, bucketId: string, except?: string) =>
  d.tasks.filter((t) => t.bucketId === bucketId && t.id !== except && !t.deleted).map((t) => Number(t.order) || 0);

// ---- create ------------------------------------------------------------------------------------

export interface NewTask {
  projectId: string;
  title?: string;
  bucketId?: string;
  onTop?: boolean;
  notes?: string;
  due?: string;
  assigneeIds?: string[];
  externalIds?: string[];
  color?: PaletteColor;
  priority?: Priority;
  reminder?: string;
  repeat?: Repeat;
  checklist?: string[];
}

function createIn(d: AppState, input: NewTask, ctx: OpContext): TaskResult {
  if (!projectById(d, input.projectId)) return notFound();
  const statuses = ensureStatuses(d, input.projectId);
  const given = input.bucketId ? statuses.find((s) => s.id === input.bucketId) : undefined;
  if (input.bucketId && !given) return { ok: false, reason: translate("tk.err.otherProject") };
  const bucket = given ?? startStatus(statuses) ?? statuses[0];
  if (!bucket) return { ok: false, reason: translate("tk.err.noBuckets") };
  const orders = ordersIn(d, bucket.id);
  const order = orders.length === 0 ? ORDER_STEP : input.onTop ? extent(orders)![0] - ORDER_STEP : extent(orders)![1] + ORDER_STEP;
  const now = ctx.now.toISOString();
  const t: Task = {
    id: ctx.uid(TASK_PREFIX),
    projectId: input.projectId,
    bucketId: bucket.id,
    title: (input.title ?? "").trim() || translate("tk.newTask"),
    notes: input.notes ?? "",
    color: input.color ?? "default",
    assigneeIds: [...new Set(input.assigneeIds ?? [])],
    ...(input.externalIds?.length ? { externalIds: [...new Set(input.externalIds)] } : {}),
    createdBy: ctx.me,
    createdAt: now,
    ...(input.due ? { due: input.due } : {}),
    ...(input.priority ? { priority: input.priority } : {}),
    ...(input.reminder ? { reminder: input.reminder } : {}),
    ...(input.repeat ? { repeat: input.repeat, ...repeatDayFor(input.repeat, input.due) } : {}),
    order,
    checklist: (input.checklist ?? []).map((text) => ({ id: ctx.uid(CHECKLIST_PREFIX), text, done: false })),
    comments: [],
    attachments: [],
    history: [],
  };
  addHistory(t, ctx, translate("tk.hist.created"));
  if (flagsOf(bucket).countsDone) t.completedAt = now;
  d.tasks.push(t);
  touch(d, input.projectId, ctx);
  return { ok: true, id: t.id };
}

export const createTaskOp = defineOp<NewTask, TaskResult>({
  name: "createTask",
  label: () => translate("tk.label.created"),
  perform: createIn,
});

// Tasks of several dropped items in one change; the first refusal stops it.
export const createTasksOp = defineOp<{ projectId: string; tasks: Omit<NewTask, "projectId">[] }, OpResult & { ids?: string[] }>({
  name: "createTasks",
  label: (i) => (i.tasks.length === 1 ? translate("tk.label.created") : translate("tk.label.createdMany", { count: i.tasks.length })),
  perform(d, input, ctx) {
    const ids: string[] = [];
    for (const x of input.tasks) {
      const r = createIn(d, { ...x, projectId: input.projectId }, ctx);
      if (!r.ok) return r;
      ids.push(r.id!);
    }
    return ids.length ? { ok: true, ids } : { ok: false };
  },
});

// ---- move --------------------------------------------------------------------------------------

export interface MoveInput {
  id: string;
  bucketId: string;
  // the neighbours at the drop place: the task lands between them
  beforeId?: string | null;
  afterId?: string | null;
}

// Who may approve, by the company's approval setting; null when no approval is needed.
export function approvers(d: AppState, projectId: string): string[] | null {
  const a = setupOf(d).approval as { who?: string | string[]; ids?: string[] } | undefined;
  const who = a?.who ?? "members";
  if (who === "members") return null;
  const lead = projectById(d, projectId)?.ownerId;
  const ids = Array.isArray(who) ? who : (a?.ids ?? []);
  return d.people
    .filter((p) => {
      if (isGlobalAdmin(p)) return true;
      if (ids.includes(p.id)) return true;
      if (who === "owners") return isTeamOwner(p);
      if (who === "lead") return p.id === lead;
      return false;
    })
    .map((p) => p.id);
}

// The order at a drop place: between the neighbours, beside one, else at the end.
function orderAt(d: AppState, bucketId: string, taskId: string, beforeId?: string | null, afterId?: string | null): number | null {
  const of = (id?: string | null) => (id ? (findTask(d, id)?.order as number | undefined) : undefined);
  const above = of(afterId);
  const below = of(beforeId);
  if (above !== undefined && below !== undefined) return (above + below) / 2;
  if (above !== undefined) return above + ORDER_STEP;
  if (below !== undefined) return below - ORDER_STEP;
  return null;
}

function moveIn(d: AppState, input: MoveInput, ctx: OpContext): TaskResult {
  const t = findTask(d, input.id);
  if (!t) return notFound();
  let target = findStatus(d, input.bucketId);
  // a draft column of a project without statuses: they are made now, with the same ids
  if (!target && !projectStatuses(d, t.projectId).length) target = ensureStatuses(d, t.projectId).find((s) => s.id === input.bucketId);
  if (!target) return notFound();
  if (target.projectId !== t.projectId) return { ok: false, reason: translate("tk.err.otherProject") };
  const from = findStatus(d, t.bucketId);
  let review = false;
  let reason: string | undefined;
  if (flagsOf(target).countsDone && !(from && flagsOf(from).countsDone)) {
    const who = approvers(d, t.projectId);
    if (who && !who.includes(ctx.me)) {
      const rev = projectStatuses(d, t.projectId).find((s) => s.review && !flagsOf(s).countsDone);
      if (!rev || rev.id === t.bucketId) return { ok: false, reason: translate("tk.review.by", { names: who.map((id) => nameOf(d, id)).join(", ") }) };
      target = rev;
      review = true;
      reason = translate("tk.review.submitted", { name: rev.name });
    }
  }
  const order = review ? null : orderAt(d, target.id, t.id, input.beforeId, input.afterId);
  if (order !== null) t.order = order;
  else if (input.beforeId === undefined && input.afterId === undefined && !review) {
    // without neighbours: at the end, the status numbered 10, 20, 30 …
    const list = d.tasks.filter((x) => x.bucketId === target!.id && x.id !== t.id && !x.deleted).sort((a, b) => a.order - b.order);
    list.forEach((x, i) => (x.order = (i + 1) * ORDER_STEP));
    t.order = (list.length + 1) * ORDER_STEP;
  } else {
    const orders = ordersIn(d, target.id, t.id);
    t.order = orders.length ? extent(orders)![1] + ORDER_STEP : ORDER_STEP;
  }
  if (t.bucketId !== target.id) {
    addHistory(t, ctx, `${from?.name ?? ""} → ${target.name}`, t.bucketId);
    t.bucketId = target.id;
  }
  applyStatusEffects(d, t, target, ctx);
  touch(d, t.projectId, ctx);
  return { ok: true, review, reason };
}

// What a task's status means for it: done time and the timer.
function applyStatusEffects(d: AppState, t: Task, s: Status, ctx: OpContext): void {
  const f = flagsOf(s);
  if (f.countsDone) t.completedAt ??= ctx.now.toISOString();
  else delete t.completedAt;
  if (f.stopsTimer) stopActivity(d, t.id, ctx);
}

export const moveTaskOp = defineOp<MoveInput, TaskResult>({
  name: "moveTask",
  label: () => translate("tk.label.moved"),
  perform: moveIn,
});

// ---- complete, reopen, repeat ------------------------------------------------------------------

function daysIn(y: number, m: number) {
  return new Date(y, m + 1, 0).getDate();
}
const parseDay = (s: string) => {
  const [y, m, d] = s.split("-").map(Number);
  return new Date(y, m - 1, d);
};
const repeatDayFor = (r: Repeat, due?: string) => (r === "monthly" || r === "yearly" ? { repeatDay: parseDay(due ?? isoDay(new Date())).getDate() } : {});

// The due date of the next occurrence.
export function nextDue(repeat: Repeat, from: string, repeatDay?: number): string {
  const d = parseDay(from);
  const keep = repeatDay ?? d.getDate();
  switch (repeat) {
    case "daily":
      d.setDate(d.getDate() + 1);
      break;
    case "weekdays":
      do d.setDate(d.getDate() + 1);
      while (d.getDay() === 0 || d.getDay() === 6);
      break;
    case "weekly":
      d.setDate(d.getDate() + 7);
      break;
    case "monthly": {
      const y = d.getFullYear() + (d.getMonth() === 11 ? 1 : 0);
      const m = (d.getMonth() + 1) % 12;
      return isoDay(new Date(y, m, Math.min(keep, daysIn(y, m))));
    }
    case "yearly": {
      const y = d.getFullYear() + 1;
      return isoDay(new Date(y, d.getMonth(), Math.min(keep, daysIn(y, d.getMonth()))));
    }
  }
  return isoDay(d);
}

function nextOccurrence(d: AppState, t: Task, ctx: OpContext): string | undefined {
  if (!t.repeat) return;
  const base = t.due ?? isoDay(ctx.now);
  const keptDay = t.repeat === "monthly" || t.repeat === "yearly" ? (t.repeatDay ?? parseDay(base).getDate()) : undefined;
  const due = nextDue(t.repeat, base, keptDay);
  const statuses = projectStatuses(d, t.projectId);
  const lastFrom = [...(t.history ?? [])].reverse().find((h) => h.fromBucketId)?.fromBucketId;
  const came = lastFrom ? statuses.find((s) => s.id === lastFrom && canStart(s)) : undefined;
  const bucket = came ?? startStatus(statuses);
  if (!bucket) return;
  let reminder: string | undefined;
  if (t.reminder) {
    const r = new Date(t.reminder);
    if (t.due) reminder = new Date(r.getTime() + (parseDay(due).getTime() - parseDay(t.due).getTime())).toISOString();
    else {
      const n = parseDay(due);
      n.setHours(r.getHours(), r.getMinutes(), r.getSeconds(), 0);
      reminder = n.toISOString();
    }
  }
  const orders = ordersIn(d, bucket.id);
  const next: Task = {
    id: ctx.uid(TASK_PREFIX),
    projectId: t.projectId,
    bucketId: bucket.id,
    title: t.title,
    notes: t.notes,
    color: t.color,
    assigneeIds: [...t.assigneeIds],
    ...(t.externalIds?.length ? { externalIds: [...t.externalIds] } : {}),
    createdBy: ctx.me,
    createdAt: ctx.now.toISOString(),
    due,
    ...(t.priority ? { priority: t.priority } : {}),
    ...(reminder ? { reminder } : {}),
    repeat: t.repeat,
    ...(keptDay !== undefined ? { repeatDay: keptDay } : {}),
    order: orders.length ? extent(orders)![1] + ORDER_STEP : ORDER_STEP,
    checklist: (t.checklist ?? []).map((c) => ({ id: ctx.uid(CHECKLIST_PREFIX), text: c.text, done: false })),
    comments: [],
    attachments: copyOf(t.attachments ?? []),
    history: [],
  };
  addHistory(next, ctx, translate("tk.hist.created"));
  d.tasks.push(next);
  delete t.repeat;
  delete t.repeatDay;
  return next.id;
}

function completeIn(d: AppState, { id }: { id: string }, ctx: OpContext): TaskResult & { nextId?: string } {
  const t = findTask(d, id);
  if (!t) return notFound();
  const cur = findStatus(d, t.bucketId);
  if (!(cur && flagsOf(cur).countsDone)) {
    const done = doneStatus(projectStatuses(d, t.projectId));
    if (done) {
      const r = moveIn(d, { id, bucketId: done.id }, ctx);
      if (!r.ok || r.review) return r;
    } else {
      // without a done status only the time is set
      if (t.completedAt) return { ok: false };
      t.completedAt = ctx.now.toISOString();
      touch(d, t.projectId, ctx);
    }
  } else if (t.completedAt) return { ok: false };
  else t.completedAt = ctx.now.toISOString();
  return { ok: true, nextId: nextOccurrence(d, t, ctx) };
}

export const completeTaskOp = defineOp<{ id: string }, TaskResult & { nextId?: string }>({
  name: "completeTask",
  label: () => translate("tk.label.completed"),
  perform: completeIn,
});

// Reopening: into the status the task came from when it may start, else the start status.
function reopenIn(d: AppState, { id }: { id: string }, ctx: OpContext): TaskResult {
  const t = findTask(d, id);
  if (!t) return notFound();
  const cur = findStatus(d, t.bucketId);
  if (!t.completedAt && !(cur && flagsOf(cur).countsDone)) return { ok: false };
  const statuses = projectStatuses(d, t.projectId);
  const lastFrom = [...(t.history ?? [])].reverse().find((h) => h.fromBucketId)?.fromBucketId;
  const target = statuses.find((s) => s.id === lastFrom && canStart(s)) ?? startStatus(statuses);
  if (target && target.id !== t.bucketId) return moveIn(d, { id, bucketId: target.id }, ctx);
  delete t.completedAt;
  touch(d, t.projectId, ctx);
  return { ok: true };
}
export const reopenTaskOp = defineOp<{ id: string }, TaskResult>({
  name: "reopenTask",
  label: () => translate("tk.label.reopened"),
  perform: reopenIn,
});

// ---- fields ------------------------------------------------------------------------------------

function setDueIn(d: AppState, { id, due }: { id: string; due: string | null }, ctx: OpContext): TaskResult {
  const t = findTask(d, id);
  if (!t) return notFound();
  if ((t.due ?? null) === due) return { ok: false };
  if (due) t.due = due;
  else delete t.due;
  // the next occurrence keeps the new date's day
  delete t.repeatDay;
  addHistory(t, ctx, due ? translate("tk.hist.due", { join: dotted(due) }) : translate("tk.hist.dueRemoved"));
  return { ok: true };
}
export const setDueOp = defineOp<{ id: string; due: string | null }, TaskResult>({
  name: "setDue",
  label: () => translate("tk.label.due"),
  perform: setDueIn,
});

function assignIn(d: AppState, { id, assigneeIds }: { id: string; assigneeIds: string[] }, ctx: OpContext): TaskResult {
  const t = findTask(d, id);
  if (!t) return notFound();
  const next = [...new Set(assigneeIds.filter(Boolean))];
  const added = next.filter((x) => !t.assigneeIds.includes(x));
  const removed = t.assigneeIds.filter((x) => !next.includes(x));
  if (!added.length && !removed.length) return { ok: false };
  t.assigneeIds = next;
  if (added.length) addHistory(t, ctx, translate("tk.hist.assigned", { join: added.map((x) => nameOf(d, x)).join(", ") }));
  if (removed.length) addHistory(t, ctx, translate("tk.hist.unassigned", { join: removed.map((x) => nameOf(d, x)).join(", ") }));
  return { ok: true };
}
export const assignOp = defineOp<{ id: string; assigneeIds: string[] }, TaskResult>({
  name: "assignTask",
  label: () => translate("tk.label.assigned"),
  perform: assignIn,
});

function externalsIn(d: AppState, { id, contactIds }: { id: string; contactIds: string[] }, ctx: OpContext): TaskResult {
  const t = findTask(d, id);
  if (!t) return notFound();
  const known = new Set(d.contacts.map((c) => c.id));
  const next = [...new Set(contactIds.filter((c) => known.has(c)))];
  const was = t.externalIds ?? [];
  const added = next.filter((x) => !was.includes(x));
  const removed = was.filter((x) => !next.includes(x));
  if (!added.length && !removed.length) return { ok: false };
  if (next.length) t.externalIds = next;
  else delete t.externalIds;
  if (added.length) addHistory(t, ctx, translate("tk.hist.external", { join: added.map((x) => nameOf(d, x)).join(", ") }));
  if (removed.length) addHistory(t, ctx, translate("tk.hist.notExternal", { join: removed.map((x) => nameOf(d, x)).join(", ") }));
  return { ok: true };
}
export const setExternalsOp = defineOp<{ id: string; contactIds: string[] }, TaskResult>({
  name: "setExternals",
  label: () => translate("tk.label.assigned"),
  perform: externalsIn,
});

export const renameTaskOp = defineOp<{ id: string; title: string }, TaskResult>({
  name: "renameTask",
  label: () => translate("tk.label.changed"),
  perform(d, { id, title }, ctx) {
    const t = findTask(d, id);
    if (!t) return notFound();
    const next = title.trim() || translate("tk.newTask");
    if (next === t.title) return { ok: false };
    t.title = next;
    addHistory(t, ctx, translate("tk.hist.renamed", { title: next }));
    return { ok: true };
  },
});

export interface TaskFields {
  color?: PaletteColor;
  notes?: string;
  priority?: Priority;
  reminder?: string | null;
  repeat?: Repeat | null;
}
// Colour, notes, priority, reminder and repetition; null removes.
export const updateTaskOp = defineOp<{ id: string; fields: TaskFields }, TaskResult>({
  name: "updateTask",
  label: () => translate("tk.label.changed"),
  perform(d, { id, fields }) {
    const t = findTask(d, id);
    if (!t) return notFound();
    if (fields.color !== undefined) t.color = fields.color;
    if (fields.notes !== undefined) t.notes = fields.notes;
    if (fields.priority !== undefined) t.priority = fields.priority;
    if (fields.reminder !== undefined) {
      if (fields.reminder) t.reminder = fields.reminder;
      else delete t.reminder;
    }
    if (fields.repeat !== undefined) {
      delete t.repeatDay;
      if (fields.repeat) {
        t.repeat = fields.repeat;
        Object.assign(t, repeatDayFor(fields.repeat, t.due));
      } else delete t.repeat;
    }
    return { ok: true };
  },
});

// ---- checklist and comments --------------------------------------------------------------------

export type ChecklistChange =
  | { op: "add"; text: string }
  | { op: "toggle"; itemId: string }
  | { op: "edit"; itemId: string; text: string }
  | { op: "remove"; itemId: string }
  | { op: "reorder"; ids: string[] };

export const checklistOp = defineOp<{ id: string; change: ChecklistChange }, TaskResult & { itemId?: string }>({
  name: "checklist",
  label: () => translate("tk.label.checklist"),
  perform(d, { id, change }, ctx) {
    const t = findTask(d, id);
    if (!t) return notFound();
    const list = (t.checklist ??= []);
    const i = "itemId" in change ? list.findIndex((c) => c.id === change.itemId) : -1;
    switch (change.op) {
      case "add": {
        const text = change.text.trim();
        if (!text) return { ok: false };
        const itemId = ctx.uid(CHECKLIST_PREFIX);
        list.push({ id: itemId, text, done: false });
        return { ok: true, itemId };
      }
      case "toggle":
        if (i < 0) return notFound();
        list[i].done = !list[i].done;
        return { ok: true };
      case "edit": {
        if (i < 0) return notFound();
        const text = change.text.trim();
        if (!text) list.splice(i, 1);
        else list[i].text = text;
        return { ok: true };
      }
      case "remove":
        if (i < 0) return notFound();
        list.splice(i, 1);
        return { ok: true };
      case "reorder": {
        const by = new Map(list.map((c) => [c.id, c]));
        const head = change.ids.map((x) => by.get(x)).filter((c): c is NonNullable<typeof c> => !!c);
        t.checklist = [...head, ...list.filter((c) => !change.ids.includes(c.id))];
        return { ok: true };
      }
    }
  },
});

export const addCommentOp = defineOp<{ id: string; text: string }, TaskResult & { commentId?: string }>({
  name: "addComment",
  label: () => translate("tk.label.comment"),
  perform(d, { id, text }, ctx) {
    const t = findTask(d, id);
    if (!t) return notFound();
    if (!text.trim()) return { ok: false };
    const commentId = ctx.uid("cm");
    (t.comments ??= []).push({ id: commentId, by: ctx.me, at: ctx.now.toISOString(), text: text.trim() });
    return { ok: true, commentId };
  },
});
export const deleteCommentOp = defineOp<{ id: string; commentId: string }, TaskResult>({
  name: "deleteComment",
  label: () => translate("tk.label.comment"),
  perform(d, { id, commentId }, ctx) {
    const t = findTask(d, id);
    const c = t?.comments?.find((x) => x.id === commentId);
    if (!t || !c) return notFound();
    if (c.by !== ctx.me) return { ok: false, reason: translate("tk.err.ownComment") };
    t.comments = t.comments.filter((x) => x.id !== commentId);
    return { ok: true };
  },
});

// ---- delete, restore, time ---------------------------------------------------------------------

function deleteIn(d: AppState, { id }: { id: string }, ctx: OpContext): TaskResult {
  const t = findTask(d, id);
  if (!t) return notFound();
  if (t.deleted) return { ok: false };
  t.deleted = true;
  stopActivity(d, t.id, ctx);
  addHistory(t, ctx, translate("tk.hist.deleted"));
  return { ok: true };
}
export const deleteTaskOp = defineOp<{ id: string }, TaskResult>({
  name: "deleteTask",
  label: () => translate("tk.label.deleted"),
  perform: deleteIn,
});
export const restoreTaskOp = defineOp<{ id: string }, TaskResult>({
  name: "restoreTask",
  label: () => translate("tk.label.restored"),
  perform(d, { id }, ctx) {
    const t = findTask(d, id);
    if (!t) return notFound();
    if (!t.deleted) return { ok: false };
    delete t.deleted;
    addHistory(t, ctx, translate("tk.hist.restored"));
    return { ok: true };
  },
});

const DEFAULT_MINUTES = 30;
// Time added later: an activity with start and end; a new start keeps the last duration
// (30 minutes by default), never past 23:59 of that day.
export const addTimeLaterOp = defineOp<{ id: string; start: string; end?: string }, TaskResult & { activityId?: string }>({
  name: "addTimeLater",
  label: () => translate("tk.label.time"),
  perform(d, { id, start, end }, ctx) {
    const t = findTask(d, id);
    if (!t) return notFound();
    const s = new Date(start);
    if (Number.isNaN(s.getTime())) return { ok: false };
    let e: Date;
    if (end) e = new Date(end);
    else {
      const last = [...d.activities].reverse().find((a) => a.taskId === id && a.start && a.end);
      const ms = last ? new Date(last.end as string).getTime() - new Date(last.start as string).getTime() : DEFAULT_MINUTES * 60_000;
      e = new Date(s.getTime() + (ms > 0 ? ms : DEFAULT_MINUTES * 60_000));
    }
    const cap = new Date(s);
    cap.setHours(23, 59, 0, 0);
    if (e > cap) e = cap;
    if (!(e > s)) return { ok: false };
    const activityId = ctx.uid("a");
    d.activities.push({ id: activityId, taskId: id, projectId: t.projectId, userId: ctx.me, start: s.toISOString(), end: e.toISOString() });
    return { ok: true, activityId };
  },
});

// My running activity, the time module's record (older task records named the person `personId`).
const mineRunning = (d: AppState, me: string) => d.activities.filter((a) => (a.userId ?? a.personId) === me && a.start && !a.end);
export const timerRunsOn = (s: AppState, taskId: string): boolean => mineRunning(s, s.me).some((a) => a.taskId === taskId);

// Time tracking on a task: stops my running activity on it, else starts one as the time bar
// does (clocked in, my other activity ended), so the bar and the insights see it.
export const taskTimerOp = defineOp<{ id: string }, TaskResult & { running?: boolean }>({
  name: "taskTimer",
  label: () => translate("tk.label.timer"),
  perform(d, { id }, ctx) {
    const t = findTask(d, id);
    if (!t || t.deleted) return notFound();
    const mine = mineRunning(d, ctx.me);
    const here = mine.some((a) => a.taskId === id);
    pauseActivityOp.perform(d, {}, ctx);
    for (const a of mineRunning(d, ctx.me)) a.end = ctx.now.toISOString();
    if (here) return { ok: true, running: false };
    const r = startActivityOp.perform(d, { projectId: t.projectId, taskId: id }, ctx);
    if (!r.ok) return r;
    touch(d, t.projectId, ctx);
    return { ok: true, running: true };
  },
});

// ---- statuses ----------------------------------------------------------------------------------

const renumber = (d: AppState, projectId: string) => projectStatuses(d, projectId).forEach((s, i) => (s.order = i));
const statusNotFound = (): OpResult => ({ ok: false, reason: translate("tk.err.notFound") });

// The statuses of a project as they would be, checked: one must count as done, the start
// status can't be done or canceled.
function statusProblem(list: readonly Status[]): string | null {
  if (!list.some((s) => flagsOf(s).countsDone)) return translate("tk.err.needDone");
  if (list.some((s) => s.isDefault && !canStart(s))) return translate("tk.err.startKind");
  return null;
}

export const createStatusOp = defineOp<{ projectId: string; kind: StatusKind; name?: string; afterId?: string }, OpResult & { id?: string }>({
  name: "createStatus",
  label: () => translate("tk.label.statusCreated"),
  perform(d, { projectId, kind, name, afterId }, ctx) {
    if (!projectById(d, projectId)) return statusNotFound();
    const list = projectStatuses(d, projectId);
    const at = afterId ? list.findIndex((s) => s.id === afterId) + 1 : list.length;
    const s: Status = { id: ctx.uid("bucket"), projectId, name: name?.trim() || translate(`tk.kind.${kind}`), kind, order: 0 };
    list.splice(at <= 0 && afterId ? list.length : at, 0, s);
    d.buckets.push(s);
    list.forEach((x, i) => (findStatus(d, x.id)!.order = i));
    return { ok: true, id: s.id };
  },
});

export const renameStatusOp = defineOp<{ id: string; name: string }>({
  name: "renameStatus",
  label: () => translate("tk.label.statusChanged"),
  perform(d, { id, name }) {
    const s = findStatus(d, id);
    if (!s) return statusNotFound();
    const n = name.trim();
    if (!n) return { ok: false, reason: translate("tk.err.nameEmpty") };
    if (n === s.name) return { ok: false };
    s.name = n;
    return { ok: true };
  },
});

export const moveStatusOp = defineOp<{ id: string; by: -1 | 1 }>({
  name: "moveStatus",
  label: () => translate("tk.label.statusChanged"),
  perform(d, { id, by }) {
    const s = findStatus(d, id);
    if (!s) return statusNotFound();
    const list = projectStatuses(d, s.projectId);
    const i = list.findIndex((x) => x.id === id);
    const j = i + by;
    if (j < 0 || j >= list.length) return { ok: false };
    [list[i], list[j]] = [list[j], list[i]];
    list.forEach((x, k) => (x.order = k));
    return { ok: true };
  },
});

// Kind or flags changed: every task in the status gets the done and timer side effects again.
export const setStatusKindOp = defineOp<{ id: string; kind?: StatusKind; flags?: Partial<Status>; confirm?: boolean }>({
  name: "setStatusKind",
  label: () => translate("tk.label.statusChanged"),
  perform(d, { id, kind, flags, confirm }, ctx) {
    const s = findStatus(d, id);
    if (!s) return statusNotFound();
    const { id: _i, projectId: _p, order: _o, ...rest } = flags ?? {};
    const next = { ...s, ...rest, ...(kind ? { kind } : {}) } as Status;
    if (confirm || kind) delete next.unconfirmed;
    const list = projectStatuses(d, s.projectId).map((x) => (x.id === id ? next : x));
    const problem = statusProblem(list);
    if (problem) return { ok: false, reason: problem };
    Object.assign(s, next);
    if (confirm || kind) delete s.unconfirmed;
    // one start status per project
    if (next.isDefault) for (const o of d.buckets) if (o.projectId === s.projectId && o.id !== s.id && o.isDefault) o.isDefault = false;
    for (const t of d.tasks) if (t.bucketId === id && !t.deleted) applyStatusEffects(d, t as Task, s, ctx);
    return { ok: true };
  },
});

export const deleteStatusOp = defineOp<{ id: string; targetId?: string }>({
  name: "deleteStatus",
  label: () => translate("tk.label.statusDeleted"),
  perform(d, { id, targetId }, ctx) {
    const s = findStatus(d, id);
    if (!s) return statusNotFound();
    const live = d.tasks.filter((t) => t.bucketId === id && !t.deleted);
    const target = targetId ? findStatus(d, targetId) : undefined;
    if (live.length && (!target || target.id === id || target.projectId !== s.projectId)) return { ok: false, reason: translate("tk.err.chooseTarget") };
    const rest = projectStatuses(d, s.projectId).filter((x) => x.id !== id);
    const problem = rest.length ? statusProblem(rest) : null;
    if (problem) return { ok: false, reason: problem };
    // deleted tasks follow too, so a restore finds a status
    const to = target ?? deleteTargetFor(d, id);
    for (const t of d.tasks)
      if (t.bucketId === id && to) {
        if (!t.deleted) addHistory(t as Task, ctx, `${s.name} → ${to.name}`, id);
        t.bucketId = to.id;
        if (!t.deleted) applyStatusEffects(d, t as Task, to, ctx);
      }
    d.buckets = d.buckets.filter((b) => b.id !== id);
    renumber(d, s.projectId);
    return { ok: true };
  },
});

// The status the delete dialog preselects: one of the same kind, else the start status.
export function deleteTargetFor(state: AppState, id: string): Status | undefined {
  const s = state.buckets.find((b) => b.id === id) as Status | undefined;
  if (!s) return;
  const rest = projectStatuses(state, s.projectId).filter((x) => x.id !== id);
  return rest.find((x) => x.kind === s.kind) ?? startStatus(rest);
}

// Duplicate statuses: names that occur more than once (without case) in a project.
export function duplicateStatuses(state: AppState, projectId: string): string[] {
  const seen = new Map<string, string[]>();
  for (const s of projectStatuses(state, projectId)) {
    const k = s.name.trim().toLowerCase();
    seen.set(k, [...(seen.get(k) ?? []), s.name]);
  }
  return [...seen.values()].filter((l) => l.length > 1).map((l) => l[0]);
}

// The notice "Doppelte Buckets: {names}", or null.
export function duplicateNotice(state: AppState, projectId: string): string | null {
  const names = duplicateStatuses(state, projectId);
  return names.length ? translate("tk.dup.notice", { names: names.join(", ") }) : null;
}

export const mergeDuplicatesOp = defineOp<{ projectId: string }, OpResult & { names?: string[] }>({
  name: "mergeDuplicates",
  label: (i, s) => translate("tk.label.statusMerged", { names: duplicateStatuses(s, i.projectId).join(", ") }),
  perform(d, { projectId }, ctx) {
    const names = duplicateStatuses(d, projectId);
    if (!names.length) return { ok: false };
    const keep = new Map<string, Status>();
    const gone = new Set<string>();
    for (const s of projectStatuses(d, projectId)) {
      const k = s.name.trim().toLowerCase();
      const first = keep.get(k);
      if (!first) {
        keep.set(k, s);
        continue;
      }
      // a guessed kind gives way to a confirmed twin's definition
      if (first.unconfirmed && !s.unconfirmed) {
        const { id: _i, projectId: _p, order: _o, name: _n, isDefault: _d, graph: _g, ...def } = s;
        Object.assign(first, def);
        delete first.unconfirmed;
      }
      if (s.isDefault) first.isDefault = true;
      for (const t of d.tasks)
        if (t.bucketId === s.id) {
          t.bucketId = first.id;
          if (!t.deleted) applyStatusEffects(d, t as Task, first, ctx);
        }
      gone.add(s.id);
    }
    d.buckets = d.buckets.filter((b) => !gone.has(b.id));
    const list = projectStatuses(d, projectId);
    const normal = normalizeStatuses(list);
    if (normal.length !== list.length) return { ok: true, names };
    list.forEach((s, i) => Object.assign(s, normal[i], { order: i }));
    return { ok: true, names };
  },
});

// ---- drops on the board ------------------------------------------------------------------------

export type DropColumn =
  | { kind: "status"; bucketId: string; beforeId?: string | null; afterId?: string | null }
  // a column across projects: the project's status of that kind or name
  | { kind: "kind"; statusKind: StatusKind }
  | { kind: "statusName"; name: string }
  | { kind: "due"; group: DueGroup }
  | { kind: "person"; personId: string | "none"; fromPersonId?: string | null };

export interface DropResult extends OpResult {
  changed: number;
  // a status that is missing in a task's project: the action creates it and moves there
  missing?: { projectId: string; name: string; kind?: StatusKind };
}

function dropOne(d: AppState, t: Task, col: DropColumn, ctx: OpContext): TaskResult & { missing?: DropResult["missing"] } {
  switch (col.kind) {
    case "status":
      return moveIn(d, { id: t.id, bucketId: col.bucketId, beforeId: col.beforeId, afterId: col.afterId }, ctx);
    case "kind":
    case "statusName": {
      const list = projectStatuses(d, t.projectId);
      const byKind = (k: StatusKind) => {
        if (k === "done") return doneStatus(list);
        const start = startStatus(list);
        return start?.kind === k ? start : list.find((s) => s.kind === k);
      };
      const want = col.kind === "kind" ? byKind(col.statusKind) : list.find((s) => s.name.trim().toLowerCase() === col.name.trim().toLowerCase());
      if (want) {
        if (want.id === t.bucketId) return { ok: false };
        return moveIn(d, { id: t.id, bucketId: want.id }, ctx);
      }
      // a done column without a done status completes the task
      if (col.kind === "kind" && col.statusKind === "done") return completeIn(d, { id: t.id }, ctx);
      const title = col.kind === "kind" ? translate(`tk.kind.${col.statusKind}`) : col.name.trim();
      const p = projectById(d, t.projectId);
      return {
        ok: false,
        reason: translate("tk.err.missingBucket", { name: p?.name ?? "", title }),
        missing: { projectId: t.projectId, name: title, ...(col.kind === "kind" ? { kind: col.statusKind } : {}) },
      };
    }
    case "due": {
      if (col.group === "overdue") return { ok: false, reason: translate("tk.err.overdue") };
      if (col.group === "done") return completeIn(d, { id: t.id }, ctx);
      const next = dueForGroup(col.group, t.due, ctx.now);
      let changed = false;
      if (next !== undefined) changed = setDueIn(d, { id: t.id, due: next }, ctx).ok;
      const s = findStatus(d, t.bucketId);
      if (isDone(t, s)) changed = reopenIn(d, { id: t.id }, ctx).ok || changed;
      return { ok: changed };
    }
    case "person": {
      if (col.personId === "none") {
        const a = t.assigneeIds.length ? assignIn(d, { id: t.id, assigneeIds: [] }, ctx).ok : false;
        const e = t.externalIds?.length ? externalsIn(d, { id: t.id, contactIds: [] }, ctx).ok : false;
        return { ok: a || e };
      }
      if (col.personId.startsWith("ext:")) return externalsIn(d, { id: t.id, contactIds: [...(t.externalIds ?? []), col.personId.slice(4)] }, ctx);
      const rest = t.assigneeIds.filter((x) => x !== col.fromPersonId && x !== col.personId);
      return assignIn(d, { id: t.id, assigneeIds: [...rest, col.personId] }, ctx);
    }
  }
}

// The same change on several tasks: one reason for one task, else the failures summed up; a
// task sent to review instead says so.
function eachTask(d: AppState, taskIds: readonly string[], one: (t: Task) => TaskResult): DropResult {
  let changed = 0;
  const reasons: string[] = [];
  let review: string | undefined;
  for (const id of taskIds) {
    const t = findTask(d, id);
    const r = t ? one(t) : notFound();
    if (r.ok) changed++;
    if (r.ok && r.review) review = r.reason;
    else if (!r.ok && r.reason) reasons.push(r.reason);
  }
  const reason = !reasons.length
    ? review
    : taskIds.length === 1
      ? reasons[0]
      : translate("tk.err.notChanged", { count: reasons.length, reason: [...new Set(reasons)].join(", ") });
  return { ok: changed > 0, changed, reason };
}

// A drop of one or more tasks on a column: the same for all; failures summarised.
export const dropTasksOp = defineOp<{ taskIds: string[]; column: DropColumn }, DropResult>({
  name: "dropTasks",
  label: ({ taskIds }) => (taskIds.length === 1 ? translate("tk.label.moved") : translate("tk.label.many", { count: taskIds.length })),
  perform(d, { taskIds, column }, ctx) {
    let missing: DropResult["missing"];
    const r = eachTask(d, taskIds, (t) => {
      const one = dropOne(d, t, column, ctx);
      missing ??= one.missing;
      return one;
    });
    return { ...r, missing };
  },
});

// The missing status made before the done statuses, and the task moved there.
export const createStatusAndMoveOp = defineOp<{ taskIds: string[]; projectId: string; name: string; kind?: StatusKind }, DropResult>({
  name: "createStatusAndMove",
  label: () => translate("tk.label.moved"),
  perform(d, { taskIds, projectId, name, kind }, ctx) {
    const list = projectStatuses(d, projectId);
    if (!projectById(d, projectId)) return { ok: false, changed: 0, reason: translate("tk.err.notFound") };
    const firstDone = list.findIndex((s) => flagsOf(s).countsDone);
    const s: Status = { id: ctx.uid("bucket"), projectId, name, kind: kind ?? "open", order: 0 };
    list.splice(firstDone < 0 ? list.length : firstDone, 0, s);
    d.buckets.push(s);
    list.forEach((x, i) => (findStatus(d, x.id)!.order = i));
    let changed = 0;
    for (const id of taskIds) {
      const t = findTask(d, id);
      if (t && t.projectId === projectId && moveIn(d, { id, bucketId: s.id }, ctx).ok) changed++;
    }
    return { ok: true, changed };
  },
});

// ---- the multi-selection menu ------------------------------------------------------------------

export type BulkAction =
  | { kind: "complete" }
  | { kind: "status"; bucketId: string }
  // "none" clears the assignees
  | { kind: "assign"; personId: string | "none" }
  | { kind: "due"; when: "today" | "tomorrow" | "week" | "none" }
  | { kind: "color"; color: PaletteColor }
  | { kind: "delete" };

// Deleting more than this many tasks at once asks first.
export const CONFIRM_DELETE_FROM = 20;
export const deleteQuestion = (count: number): string | null => (count > CONFIRM_DELETE_FROM ? translate("tk.confirm.deleteMany", { count }) : null);

function bulkOne(d: AppState, t: Task, a: BulkAction, ctx: OpContext): TaskResult {
  const plus = (n: number) => {
    const x = new Date(ctx.now);
    x.setDate(x.getDate() + n);
    return isoDay(x);
  };
  switch (a.kind) {
    case "complete":
      return completeIn(d, { id: t.id }, ctx);
    case "status":
      return moveIn(d, { id: t.id, bucketId: a.bucketId }, ctx);
    case "assign":
      if (a.personId === "none") return t.assigneeIds.length ? assignIn(d, { id: t.id, assigneeIds: [] }, ctx) : { ok: false };
      return t.assigneeIds.includes(a.personId) ? { ok: false } : assignIn(d, { id: t.id, assigneeIds: [...t.assigneeIds, a.personId] }, ctx);
    case "due":
      return setDueIn(d, { id: t.id, due: a.when === "none" ? null : plus(a.when === "today" ? 0 : a.when === "tomorrow" ? 1 : 7) }, ctx);
    case "color":
      if (t.color === a.color) return { ok: false };
      t.color = a.color;
      return { ok: true };
    case "delete":
      return deleteIn(d, { id: t.id }, ctx);
  }
}

export const bulkTasksOp = defineOp<{ taskIds: string[]; action: BulkAction }, DropResult>({
  name: "bulkTasks",
  label: ({ taskIds }) => translate("tk.label.many", { count: taskIds.length }),
  perform(d, { taskIds, action }, ctx) {
    return eachTask(d, taskIds, (t) => bulkOne(d, t, action, ctx));
  },
});

// ---- copy, cut and paste -----------------------------------------------------------------------

export interface PasteTarget {
  // the focused task: the paste lands right after it in its status
  afterTaskId?: string;
  projectId?: string;
  // personal scope: pasted tasks are assigned to the user
  personal?: boolean;
}

// Where pasted tasks go: after the focused task, else the shown project's start status.
function pasteSpot(d: AppState, target: PasteTarget): { projectId: string; bucketId: string; after?: Task } | null {
  const after = target.afterTaskId ? findTask(d, target.afterTaskId) : undefined;
  if (after) return { projectId: after.projectId, bucketId: after.bucketId, after };
  const projectId = target.projectId ?? defaultProjectId(d);
  if (!projectId || !projectById(d, projectId)) return null;
  const start = startStatus(ensureStatuses(d, projectId));
  return start ? { projectId, bucketId: start.id } : null;
}

// The default project of a new task: the shown one, else the timer memory's, else the first listed.
export function defaultProjectId(state: AppState, shown?: string | null): string | undefined {
  const listed = state.doraduza.filter((p) => !p.archived);
  if (shown && listed.some((p) => p.id === shown)) return shown;
  const mem = (state.timerMemory as { projectId?: string } | null)?.projectId;
  if (mem && listed.some((p) => p.id === mem)) return mem;
  return listed[0]?.id;
}

// Orders for n tasks right after `after` (before its next neighbour), else at the end.
function ordersAfter(d: AppState, bucketId: string, n: number, after?: Task): number[] {
  const list = d.tasks.filter((t) => t.bucketId === bucketId && !t.deleted).sort((a, b) => a.order - b.order);
  if (!after) {
    const top = list.length ? list[list.length - 1].order : 0;
    return Array.from({ length: n }, (_, i) => top + ORDER_STEP * (i + 1));
  }
  const i = list.findIndex((t) => t.id === after.id);
  const next = list[i + 1]?.order ?? after.order + ORDER_STEP * (n + 1);
  const step = (next - after.order) / (n + 1);
  return Array.from({ length: n }, (_, k) => after.order + step * (k + 1));
}

function pasteNew(d: AppState, spot: { projectId: string; bucketId: string; after?: Task }, drafts: Partial<Task>[], ctx: OpContext, me?: string): string[] {
  const orders = ordersAfter(d, spot.bucketId, drafts.length, spot.after);
  const bucket = findStatus(d, spot.bucketId)!;
  return drafts.map((draft, i) => {
    const now = ctx.now.toISOString();
    const t: Task = {
      notes: "",
      color: "default",
      assigneeIds: me ? [me] : [],
      checklist: [],
      comments: [],
      attachments: [],
      ...draft,
      history: [],
      id: ctx.uid(TASK_PREFIX),
      projectId: spot.projectId,
      bucketId: spot.bucketId,
      title: (draft.title ?? "").trim() || translate("tk.newTask"),
      createdBy: ctx.me,
      createdAt: now,
      order: orders[i],
    } as Task;
    for (const c of t.checklist) c.id = ctx.uid(CHECKLIST_PREFIX);
    delete t.graph;
    delete t.completedAt;
    delete t.deleted;
    addHistory(t, ctx, translate("tk.hist.created"));
    if (flagsOf(bucket).countsDone) t.completedAt = now;
    d.tasks.push(t);
    return t.id;
  });
}

const LIST_MARK = /^\s*(?:[-*•–]\s+|\d+[.)]\s+|\[[ xX]?\]\s*)*/;
// One title per line: list marks removed, at most 100 lines, titles cut to 255 characters.
export function linesToTitles(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => [...l.replace(LIST_MARK, "").trim()].slice(0, 255).join(""))
    .filter(Boolean)
    .slice(0, 100);
}

export const pasteTextOp = defineOp<{ text: string; target: PasteTarget }, OpResult & { ids?: string[] }>({
  name: "pasteText",
  label: () => translate("tk.label.created"),
  perform(d, { text, target }, ctx) {
    const titles = linesToTitles(text);
    if (!titles.length) return { ok: false };
    const spot = pasteSpot(d, target);
    if (!spot) return { ok: false, reason: translate("tk.err.noProject") };
    const ids = pasteNew(d, spot, titles.map((title) => ({ title })), ctx, target.personal ? ctx.me : undefined);
    touch(d, spot.projectId, ctx);
    return { ok: true, ids };
  },
});

const REPLY_PREFIX = /^\s*(?:(?:aw|wg|re|fw|fwd|antw)\s*:\s*)+/i;

export interface PastedMail {
  conversationId: string;
  subject: string;
  from: string;
  // ISO time of the latest message
  at: string;
  text: string;
}

export function mailTaskDraft(m: PastedMail): Partial<Task> {
  const title = m.subject.replace(REPLY_PREFIX, "").trim() || translate("tk.fromMail");
  const body = m.text.replace(/\r\n/g, "\n").replace(/\n(?:[ \t]*\n){2,}/g, "\n\n").trim();
  const date = new Date(m.at);
  const when = Number.isNaN(date.getTime()) ? m.at : `${isoDay(date).split("-").reverse().join(".")}`;
  const notes = `${translate("tk.fromMailNotes", { who: m.from, date: when })}\n\n${[...body].slice(0, 400).join("")}`;
  return { title, notes, attachments: [{ id: `ta-${m.conversationId}`, name: title, conversationId: m.conversationId }] };
}

export const pasteMailOp = defineOp<{ mail: PastedMail; target: PasteTarget }, OpResult & { ids?: string[] }>({
  name: "pasteMail",
  label: () => translate("tk.label.created"),
  perform(d, { mail, target }, ctx) {
    const spot = pasteSpot(d, target);
    if (!spot) return { ok: false, reason: translate("tk.err.noProject") };
    const ids = pasteNew(d, spot, [mailTaskDraft(mail)], ctx, target.personal ? ctx.me : undefined);
    touch(d, spot.projectId, ctx);
    return { ok: true, ids };
  },
});

// Copies of tasks (or a cut): in the target project's status of the same name, else kind.
export const pasteTasksOp = defineOp<{ taskIds: string[]; target: PasteTarget; cut?: boolean }, OpResult & { ids?: string[] }>({
  name: "pasteTasks",
  label: ({ taskIds, cut }) => (cut ? translate("tk.label.moved") : translate("tk.label.many", { count: taskIds.length })),
  perform(d, { taskIds, target, cut }, ctx) {
    const spot = pasteSpot(d, target);
    if (!spot) return { ok: false, reason: translate("tk.err.noProject") };
    const ids: string[] = [];
    const statuses = projectStatuses(d, spot.projectId);
    for (const id of taskIds) {
      const t = findTask(d, id);
      if (!t || t.deleted) continue;
      const from = findStatus(d, t.bucketId);
      if (cut && t.projectId === spot.projectId) {
        const r = moveIn(d, { id, bucketId: spot.bucketId, afterId: spot.after?.id ?? null, beforeId: undefined }, ctx);
        if (r.ok) ids.push(id);
        continue;
      }
      const same =
        (from && statuses.find((s) => s.name.trim().toLowerCase() === from.name.trim().toLowerCase())) ??
        (from && statuses.find((s) => s.kind === from.kind));
      const into = spot.after || !same ? spot : { projectId: spot.projectId, bucketId: same.id };
      const { id: _i, projectId: _p, bucketId: _b, order: _o, history: _h, comments: _c, ...kept } = copyOf(t);
      const [nid] = pasteNew(d, into, [kept], ctx);
      ids.push(nid);
      if (cut) deleteIn(d, { id }, ctx);
    }
    if (!ids.length) return { ok: false };
    touch(d, spot.projectId, ctx);
    return { ok: true, ids };
  },
});

// ---- drops from other views ---------------------------------------------------------------------

// Tasks dropped on a project: those of other projects go there as a cut does; the rest is
// already there.
export const moveTasksToProjectOp = defineOp<{ taskIds: string[]; projectId: string }, OpResult & { ids?: string[]; already?: number }>({
  name: "moveTasksToProject",
  label: () => translate("tk.label.moved"),
  perform(d, { taskIds, projectId }, ctx) {
    if (!projectById(d, projectId)) return notFound();
    const live = taskIds.map((id) => findTask(d, id)).filter((t): t is Task => !!t && !t.deleted);
    const others = live.filter((t) => t.projectId !== projectId).map((t) => t.id);
    if (!others.length) return { ok: false, already: live.length };
    const r = pasteTasksOp.perform(d, { taskIds: others, target: { projectId }, cut: true }, ctx);
    return { ...r, already: live.length - others.length };
  },
});

// A web address or a mail conversation attached to a task; one it already has is left out.
export const linkTaskOp = defineOp<{ taskId: string; name: string; url?: string; conversationId?: string }, OpResult & { id?: string }>({
  name: "linkTask",
  label: () => translate("tk.label.changed"),
  perform(d, { taskId, name, url, conversationId }, ctx) {
    const t = findTask(d, taskId);
    if (!t || t.deleted) return notFound();
    if (!url === !conversationId) return { ok: false };
    // opened as a link later: no script or file addresses
    if (url && !/^https?:\/\/[^\s]+$/i.test(url)) return { ok: false, reason: translate("tk.err.badUrl") };
    if ((t.attachments ?? []).some((a) => (url ? a.url === url : a.conversationId === conversationId))) return { ok: false };
    const id = ctx.uid("ta");
    (t.attachments ??= []).push({ id, name: name.trim() || url || "", ...(url ? { url } : { conversationId }) });
    touch(d, t.projectId, ctx);
    return { ok: true, id };
  },
});

export const removeAttachmentOp = defineOp<{ taskId: string; attachmentId: string }>({
  name: "removeAttachment",
  label: () => translate("tk.label.changed"),
  perform(d, { taskId, attachmentId }, ctx) {
    const t = findTask(d, taskId);
    if (!t || t.deleted) return notFound();
    const at = (t.attachments ?? []).findIndex((a) => a.id === attachmentId);
    if (at < 0) return { ok: false };
    t.attachments.splice(at, 1);
    touch(d, t.projectId, ctx);
    return { ok: true };
  },
});

// Workspace files attached to a task; files it already has are left out.
export const attachFilesOp = defineOp<{ taskId: string; fileIds: string[] }, OpResult & { count?: number }>({
  name: "attachFiles",
  label: () => translate("tk.label.changed"),
  perform(d, { taskId, fileIds }, ctx) {
    const t = findTask(d, taskId);
    if (!t || t.deleted) return notFound();
    const have = new Set((t.attachments ?? []).map((a) => a.fileId).filter(Boolean));
    let count = 0;
    for (const id of new Set(fileIds)) {
      const f = d.files.find((x) => x.id === id && x.kind === "file" && !x.trashedAt);
      if (!f || have.has(id)) continue;
      (t.attachments ??= []).push({ id: ctx.uid("ta"), name: String(f.name), fileId: id });
      count++;
    }
    if (!count) return { ok: false, count };
    touch(d, t.projectId, ctx);
    return { ok: true, count };
  },
});

// Files from outside filed into the task's project storage and attached to it, as one change.
export const attachStoredOp = defineOp<{ taskId: string; target: Target; files: Keyed[] }, OpResult & { count?: number }>({
  name: "attachStored",
  label: () => translate("tk.label.changed"),
  perform(d, { taskId, target, files }, ctx) {
    const t = findTask(d, taskId);
    if (!t || t.deleted) return notFound();
    const ids = storeKeyed(d as Draft<AppState>, target, files, "keep-both");
    return attachFilesOp.perform(d, { taskId, fileIds: ids }, ctx);
  },
});

// A task made from files from outside: filed into the project's storage, the task titled by the
// first, all of them attached, as one change.
export const taskFromStoredOp = defineOp<{ projectId: string; target: Target; files: Keyed[] }, TaskResult>({
  name: "taskFromStored",
  label: () => translate("tk.label.created"),
  perform(d, { projectId, target, files }, ctx) {
    const ids = storeKeyed(d as Draft<AppState>, target, files, "keep-both");
    if (!ids.length) return notFound();
    return taskFromFilesOp.perform(d, { projectId, fileIds: ids }, ctx);
  },
});

export async function fileIntoNewTask(projectId: string, incoming: Incoming[], target: OpTarget = store): Promise<TaskResult> {
  const place = incomingTarget(target.getState(), projectId);
  if (!place) return { ok: false, reason: translate("dnd.projectHasNoStorage") };
  if (!incoming.length) return { ok: false };
  return runOp(taskFromStoredOp, { projectId, target: place, files: await keepIncoming(incoming) }, target);
}

// Dropped files: their bytes kept first, then filed and attached in one undoable change.
export async function fileAndAttach(taskId: string, incoming: Incoming[], target: OpTarget = store): Promise<OpResult & { count?: number }> {
  const s = target.getState();
  const task = findTask(s, taskId);
  if (!task || task.deleted) return notFound();
  const place = incomingTarget(s, task.projectId ?? null);
  if (!place) return { ok: false, reason: translate("dnd.projectHasNoStorage") };
  if (!incoming.length) return { ok: false };
  return runOp(attachStoredOp, { taskId, target: place, files: await keepIncoming(incoming) }, target);
}

// A task made from workspace files: titled by the first, with all of them attached.
export const taskFromFilesOp = defineOp<{ projectId: string; fileIds: string[] }, TaskResult>({
  name: "taskFromFiles",
  label: () => translate("tk.label.created"),
  perform(d, { projectId, fileIds }, ctx) {
    const first = d.files.find((f) => f.id === fileIds[0] && f.kind === "file" && !f.trashedAt);
    if (!first) return notFound();
    const made = createTaskOp.perform(d, { projectId, title: String(first.name) }, ctx);
    if (!made.ok || !made.id) return made;
    attachFilesOp.perform(d, { taskId: made.id, fileIds }, ctx);
    return made;
  },
});

// ---- a second Planner plan ----------------------------------------------------------------------

const planOf = (t: Rec): string | undefined => (t.graph?.extra as { planId?: string } | undefined)?.planId;

// Plans other than the project's own whose live tasks sit in the project, with their task counts.
export function secondPlans(state: AppState, projectId: string): { planId: string; count: number }[] {
  const own = (projectById(state, projectId)?.graph?.extra as { planId?: string } | undefined)?.planId;
  const counts = new Map<string, number>();
  for (const t of state.tasks)
    if (t.projectId === projectId && !t.deleted) {
      const plan = planOf(t);
      if (plan && plan !== own) counts.set(plan, (counts.get(plan) ?? 0) + 1);
    }
  return [...counts].map(([planId, count]) => ({ planId, count }));
}
export const secondPlanNotice = (title: string, count: number) => translate("tk.plan.second", { title, count });

// Merging: the plan's live tasks become new tasks of the project's plan (activities and the timer
// memory follow the new ids); the originals are marked deleted and the plan as merging, which
// the synchronisation removes from Planner once it is empty.
export const mergeSecondPlanOp = defineOp<{ projectId: string; planId: string }, OpResult & { ids?: Record<string, string> }>({
  name: "mergeSecondPlan",
  label: () => translate("tk.label.planMerged"),
  perform(d, { projectId, planId }, ctx) {
    const from = d.tasks.filter((t) => t.projectId === projectId && !t.deleted && planOf(t) === planId) as Task[];
    if (!from.length) return { ok: false };
    const ids: Record<string, string> = {};
    for (const t of from) {
      const { id: _i, graph: _g, ...kept } = copyOf(t);
      const copy = { ...kept, id: ctx.uid(TASK_PREFIX) } as Task;
      for (const c of copy.checklist ?? []) c.id = ctx.uid(CHECKLIST_PREFIX);
      d.tasks.push(copy);
      ids[t.id] = copy.id;
      t.deleted = true;
    }
    for (const a of d.activities) if (a.taskId && ids[a.taskId as string]) a.taskId = ids[a.taskId as string];
    const mem = d.timerMemory as { taskId?: string } | null;
    if (mem?.taskId && ids[mem.taskId]) mem.taskId = ids[mem.taskId];
    const p = projectById(d, projectId) as Project | undefined;
    if (p && !(p.mergingPlans ?? []).includes(planId)) p.mergingPlans = [...(p.mergingPlans ?? []), planId];
    return { ok: true, ids };
  },
});

// ---- runners for the views and the local API ---------------------------------------------------
export const createTask = (input: NewTask) => runOp(createTaskOp, input);
export const moveTask = (input: MoveInput) => runOp(moveTaskOp, input);
export const completeTask = (id: string) => runOp(completeTaskOp, { id });
export const deleteTask = (id: string) => runOp(deleteTaskOp, { id });

// Project and status of a task record, for views that hold only the id.
export function taskContext(state: AppState, id: string): { task: Task; status?: Status; project?: Rec } | null {
  const task = state.tasks.find((t) => t.id === id) as Task | undefined;
  if (!task) return null;
  return { task, status: state.buckets.find((b) => b.id === task.bucketId) as Status | undefined, project: projectById(state, task.projectId) };
}
