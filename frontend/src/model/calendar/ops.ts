// Calendar events: every event operation with its rules (detaching occurrences, exceptions,
// organiser and read-only refusals, copies, done marks, responses), each one labelled change.
import { addDays, dayKey, shiftDaysIn, viewerZone } from "../../frame/dates";
import { translate } from "../../frame/texts/texte";
import { copyOf, defineOp, type OpContext, type OpResult } from "../../state/op";
import type { AppState } from "../../state/store";
import {
  checkSlot,
  durationOf,
  EVENT_PREFIX,
  eventById,
  findEntry,
  LINK_MARKERS,
  zoneOf,
  ms,
  occurrenceParts,
  type CalendarEvent,
  type Recurrence,
  type Response,
} from "./records";
import "./texts";

export interface EventResult extends OpResult {
  id?: string;
  // what the new slot meets: shown after a move
  notice?: string;
}

const fail = (key: string, args = {}): EventResult => ({ ok: false, reason: translate(key, args) });
const list = (d: AppState) => d.events as unknown as CalendarEvent[];
const nameOf = (d: AppState, id: string) => String(d.people.find((p) => p.id === id)?.name ?? id);
const DONE_KEEP_DAYS = 62;

const titleOf = (t: string | undefined) => (t ?? "").trim() || translate("cal.newEvent");

// An occurrence made a standalone event: its day becomes an exception of the series.
function detach(d: AppState, id: string, ctx: OpContext): CalendarEvent | null {
  const direct = eventById(d, id);
  if (direct) return direct;
  const parts = occurrenceParts(id);
  const occ = findEntry(d, id);
  const series = parts && eventById(d, parts.seriesId);
  if (!parts || !occ || !series?.recurrence) return null;
  const ex = new Set(series.recurrence.exceptions ?? []);
  ex.add(parts.day);
  series.recurrence.exceptions = [...ex].sort();
  const copy = copyOf(occ) as CalendarEvent;
  copy.id = ctx.uid(EVENT_PREFIX);
  copy.seriesId = series.id;
  delete copy.recurrence;
  delete copy.doneDays;
  delete copy.graph;
  list(d).push(copy);
  return copy;
}

// The refusal for changing time or attendees, or null when the user may.
export function timeRefusal(d: AppState, e: CalendarEvent): string | null {
  if (e.readOnly) return translate("cal.err.readOnly", { name: nameOf(d, e.ownerId) });
  if (e.isOrganizer === false) return translate("cal.err.notOrganizer");
  return null;
}

// The toast after a move: the first overlap, else outside the working hours.
function moveNotice(d: AppState, e: CalendarEvent): string | undefined {
  if (e.allDay) return undefined;
  const c = checkSlot(d, { ownerId: e.ownerId, start: e.start, end: e.end, exceptId: e.id });
  if (c.overlaps.length) return translate("cal.moved.overlap", { title: c.overlaps[0].title });
  if (c.outside) return translate("cal.moved.outside");
  return undefined;
}

// A copy: new id, accepted, no recurrence, done marks, series link, identity or link markers.
function copyFrom(src: CalendarEvent, ctx: OpContext): CalendarEvent {
  const c = copyOf(src) as CalendarEvent;
  c.id = ctx.uid(EVENT_PREFIX);
  c.response = "accepted";
  c.isOrganizer = true;
  for (const k of ["recurrence", "doneAt", "doneDays", "seriesId", "graph", "readOnly", ...LINK_MARKERS] as const) delete c[k];
  return c;
}

// ---- create ------------------------------------------------------------------------------------

// A series or an all-day event keeps the zone it is made in (where its time of day and its days
// are read); a zone it has stays.
function keepZone(e: CalendarEvent): void {
  if ((e.recurrence || e.allDay) && !e.timeZone) e.timeZone = viewerZone();
}

export interface NewEvent {
  ownerId?: string;
  title?: string;
  start: string;
  end: string;
  allDay?: boolean;
  projectId?: string;
  location?: string;
  room?: string;
  description?: string;
  online?: boolean;
  showAs?: CalendarEvent["showAs"];
  reminderMin?: number;
  attendeeIds?: string[];
  external?: { name: string; email: string }[];
  optional?: string[];
  recurrence?: Recurrence;
  mailId?: string;
}

export const createEvent = defineOp<NewEvent, EventResult>({
  name: "event.create",
  label: () => translate("cal.label.created"),
  perform(d, input, ctx) {
    if (ms(input.end) < ms(input.start) || Number.isNaN(ms(input.start)) || Number.isNaN(ms(input.end))) return fail("cal.err.endBeforeStart");
    const e: CalendarEvent = {
      id: ctx.uid(EVENT_PREFIX),
      ownerId: input.ownerId ?? ctx.me,
      title: titleOf(input.title),
      start: new Date(input.start).toISOString(),
      end: new Date(input.end).toISOString(),
      allDay: !!input.allDay,
      response: "accepted",
      isOrganizer: true,
    };
    for (const k of ["projectId", "location", "room", "description", "showAs", "reminderMin", "mailId"] as const) {
      const v = input[k];
      if (v !== undefined && v !== "") (e as unknown as Record<string, unknown>)[k] = v;
    }
    if (input.online) e.online = true;
    if (input.attendeeIds?.length) e.attendeeIds = [...input.attendeeIds];
    if (input.external?.length) e.external = input.external.map((x) => ({ ...x }));
    if (input.optional?.length) e.optional = input.optional.map((x) => x.toLowerCase());
    if (input.recurrence) e.recurrence = copyOf(input.recurrence);
    keepZone(e);
    list(d).push(e);
    return { ok: true, id: e.id };
  },
});

// ---- patch -------------------------------------------------------------------------------------

export interface EventPatch {
  id: string;
  fields: Partial<Omit<CalendarEvent, "id">>;
  // for an occurrence: change the whole series instead of detaching this one
  series?: boolean;
}

const TIME_FIELDS = ["start", "end", "allDay", "attendeeIds", "external", "optional"] as const;

export const patchEvent = defineOp<EventPatch, EventResult>({
  name: "event.patch",
  label: () => translate("cal.label.changed"),
  perform(d, input, ctx) {
    const parts = occurrenceParts(input.id);
    const found = findEntry(d, input.id);
    if (!found) return fail("cal.err.notFound");
    const fields = { ...input.fields } as Record<string, unknown>;
    if ("title" in fields) fields.title = titleOf(fields.title as string | undefined);
    if (TIME_FIELDS.some((k) => k in fields)) {
      const why = timeRefusal(d, found);
      if (why) return { ok: false, reason: why };
    }
    let target: CalendarEvent | null;
    if (parts && input.series) {
      target = eventById(d, parts.seriesId)!;
      // a time change of one occurrence moves the whole series by the same amount
      if (fields.start !== undefined || fields.end !== undefined) {
        const shiftA = ms(String(fields.start ?? found.start)) - ms(found.start);
        const shiftB = ms(String(fields.end ?? found.end)) - ms(found.end);
        fields.start = new Date(ms(target.start) + shiftA).toISOString();
        fields.end = new Date(ms(target.end) + shiftB).toISOString();
      }
    } else target = detach(d, input.id, ctx);
    if (!target) return fail("cal.err.notFound");
    const start = String(fields.start ?? target.start);
    const end = String(fields.end ?? target.end);
    if (ms(end) < ms(start)) return fail("cal.err.endBeforeStart");
    for (const [k, v] of Object.entries(fields)) {
      if (k === "id") continue;
      if (v === undefined || v === null) delete (target as unknown as Record<string, unknown>)[k];
      else (target as unknown as Record<string, unknown>)[k] = copyOf(v);
    }
    keepZone(target);
    return { ok: true, id: target.id };
  },
});

// ---- move and resize ---------------------------------------------------------------------------

export interface EventMove {
  id: string;
  start: string;
  end: string;
  // Alt held: a copy at the new time
  copy?: boolean;
}

export const moveEvent = defineOp<EventMove, EventResult>({
  name: "event.move",
  label: (input) => translate(input.copy ? "cal.label.copied" : "cal.label.moved"),
  perform(d, input, ctx) {
    const found = findEntry(d, input.id);
    if (!found) return fail("cal.err.notFound");
    if (!(ms(input.end) > ms(input.start))) return fail("cal.err.endBeforeStart");
    if (input.copy) {
      const c = copyFrom(found, ctx);
      c.ownerId = found.ownerId;
      c.start = new Date(input.start).toISOString();
      c.end = new Date(input.end).toISOString();
      list(d).push(c);
      return { ok: true, id: c.id, notice: moveNotice(d, c) };
    }
    const why = timeRefusal(d, found);
    if (why) return { ok: false, reason: why };
    const target = detach(d, input.id, ctx);
    if (!target) return fail("cal.err.notFound");
    target.start = new Date(input.start).toISOString();
    target.end = new Date(input.end).toISOString();
    return { ok: true, id: target.id, notice: moveNotice(d, target) };
  },
});

// Several merged owners' copies moved together: only those the user organises and may write.
export const moveEvents = defineOp<{ ids: string[]; shiftMs: number; resizeEndMs?: number }, EventResult & { moved?: number }>({
  name: "event.moveMany",
  label: () => translate("cal.label.moved"),
  perform(d, input, ctx) {
    let moved = 0;
    let firstRefusal: string | null = null;
    let notice: string | undefined;
    for (const id of input.ids) {
      const found = findEntry(d, id);
      if (!found) continue;
      const why = timeRefusal(d, found);
      if (why) {
        firstRefusal ??= why;
        continue;
      }
      const t = detach(d, id, ctx)!;
      const a = ms(t.start) + input.shiftMs;
      const b = ms(t.end) + input.shiftMs + (input.resizeEndMs ?? 0);
      if (!(b > a)) return fail("cal.err.endBeforeStart");
      t.start = new Date(a).toISOString();
      t.end = new Date(b).toISOString();
      notice ??= moveNotice(d, t);
      moved++;
    }
    if (!moved) return { ok: false, reason: firstRefusal ?? translate("cal.err.notFound") };
    return { ok: true, moved, notice };
  },
});

// ---- project links -----------------------------------------------------------------------------

// The records a project assignment lands on. A colleague's or a linked event takes it for the
// whole series (master and detached occurrences); an own occurrence is detached unless the whole
// series is asked for.
export function projectTargets(d: AppState, id: string, series: boolean, ctx: OpContext): CalendarEvent[] {
  const found = findEntry(d, id);
  if (!found) return [];
  const masterId = found.seriesId ?? (found.recurrence ? found.id : undefined);
  const whole = series || found.ownerId !== d.me || !!found.linked;
  if (whole && masterId) return list(d).filter((e) => e.id === masterId || e.seriesId === masterId);
  const own = detach(d, id, ctx);
  return own ? [own] : [];
}

const setProjectOn = (targets: CalendarEvent[], projectId: string | null) => {
  let n = 0;
  for (const t of targets) {
    if ((t.projectId ?? null) === projectId) continue;
    if (projectId) t.projectId = projectId;
    else delete t.projectId;
    n++;
  }
  return n;
};

export const setEventProject = defineOp<{ id: string; projectId: string | null; series?: boolean }, EventResult & { changed?: number }>({
  name: "event.project",
  label: () => translate("cal.label.changed"),
  perform(d, input, ctx) {
    const found = findEntry(d, input.id);
    if (!found) return fail("cal.err.notFound");
    if (found.readOnly) return fail("cal.err.readOnly", { name: nameOf(d, found.ownerId) });
    const targets = projectTargets(d, input.id, !!input.series, ctx);
    const changed = setProjectOn(targets, input.projectId || null);
    if (!changed) return { ok: false };
    // an occurrence detached for it goes on under its new id
    const detached = targets.length === 1 && targets[0].id !== input.id && targets[0].id !== found.seriesId ? targets[0].id : undefined;
    return { ok: true, id: detached ?? input.id, changed };
  },
});

// Events dropped on a project: each takes it by the same rule; `moved` lists the titles that did.
export const moveEventsToProject = defineOp<{ ids: string[]; projectId: string }, EventResult & { moved?: string[] }>({
  name: "event.toProject",
  label: () => translate("cal.label.changed"),
  perform(d, input, ctx) {
    const moved: string[] = [];
    let refusal: string | undefined;
    for (const id of input.ids) {
      const found = findEntry(d, id);
      if (!found) continue;
      if (found.readOnly) {
        refusal ??= translate("cal.err.readOnly", { name: nameOf(d, found.ownerId) });
        continue;
      }
      if (setProjectOn(projectTargets(d, id, false, ctx), input.projectId)) moved.push(found.title);
    }
    return moved.length ? { ok: true, moved } : { ok: false, reason: refusal };
  },
});

// ---- recurrence --------------------------------------------------------------------------------

export const setRecurrence = defineOp<{ id: string; recurrence: Omit<Recurrence, "exceptions"> | null }, EventResult>({
  name: "event.recurrence",
  label: () => translate("cal.label.recurrence"),
  perform(d, input) {
    const e = eventById(d, occurrenceParts(input.id)?.seriesId ?? input.id);
    if (!e) return fail("cal.err.notFound");
    if (e.recurrence?.foreign) return fail("cal.rec.foreign");
    const exceptions = e.recurrence?.exceptions;
    if (!input.recurrence) delete e.recurrence;
    else {
      const r = copyOf(input.recurrence) as Recurrence;
      r.interval = Math.max(1, Math.floor(r.interval || 1));
      if (exceptions?.length) r.exceptions = exceptions;
      e.recurrence = r;
      keepZone(e);
    }
    return { ok: true, id: e.id };
  },
});

// ---- delete ------------------------------------------------------------------------------------

// One event, or one occurrence (which only adds an exception).
export const deleteEvent = defineOp<{ id: string }, EventResult>({
  name: "event.delete",
  label: () => translate("cal.label.deleted"),
  perform(d, input) {
    const parts = occurrenceParts(input.id);
    if (parts && !eventById(d, input.id)) {
      const series = eventById(d, parts.seriesId);
      if (!series?.recurrence) return fail("cal.err.notFound");
      series.recurrence.exceptions = [...new Set([...(series.recurrence.exceptions ?? []), parts.day])].sort();
      return { ok: true };
    }
    const i = list(d).findIndex((e) => e.id === input.id);
    if (i < 0) return fail("cal.err.notFound");
    list(d).splice(i, 1);
    return { ok: true };
  },
});

// The series' master and all its detached occurrences.
export const deleteSeries = defineOp<{ id: string }, EventResult>({
  name: "event.deleteSeries",
  label: () => translate("cal.label.seriesDeleted"),
  perform(d, input) {
    const found = findEntry(d, input.id);
    const sid = found?.seriesId ?? occurrenceParts(input.id)?.seriesId ?? input.id;
    const before = d.events.length;
    d.events = d.events.filter((e) => e.id !== sid && e.seriesId !== sid);
    return before === d.events.length ? fail("cal.err.notFound") : { ok: true };
  },
});

// ---- done marks, responses ---------------------------------------------------------------------

export const markDone = defineOp<{ id: string; done: boolean }, EventResult>({
  name: "event.done",
  label: (input) => translate(input.done ? "cal.label.done" : "cal.label.undone"),
  perform(d, input, ctx) {
    const parts = occurrenceParts(input.id);
    const direct = eventById(d, input.id);
    if (direct) {
      if (input.done) direct.doneAt = ctx.now.toISOString();
      else delete direct.doneAt;
      return { ok: true, id: direct.id };
    }
    const series = parts && eventById(d, parts.seriesId);
    if (!parts || !series) return fail("cal.err.notFound");
    const marks = { ...(series.doneDays ?? {}) };
    if (input.done) {
      const oldest = addDays(dayKey(ctx.now), -DONE_KEEP_DAYS);
      for (const day of Object.keys(marks)) if (day < oldest) delete marks[day];
      marks[parts.day] = ctx.now.toISOString();
    } else delete marks[parts.day];
    if (Object.keys(marks).length) series.doneDays = marks;
    else delete series.doneDays;
    return { ok: true, id: series.id };
  },
});

export const respond = defineOp<{ id: string; response: Response }, EventResult>({
  name: "event.respond",
  label: () => translate("cal.label.response"),
  perform(d, input) {
    const e = eventById(d, occurrenceParts(input.id)?.seriesId ?? input.id);
    if (!e) return fail("cal.err.notFound");
    if (e.response === input.response) return { ok: false };
    e.response = input.response;
    return { ok: true, id: e.id };
  },
});

// ---- copy and duplicate ------------------------------------------------------------------------

const DAY = 86_400_000;
const HOUR = 3_600_000;

// A copy right after the original: an all-day event one day or its own length later, whichever
// is more; another at the original's end, or an hour after its start when it has no length.
export const duplicateEvent = defineOp<{ id: string }, EventResult>({
  name: "event.duplicate",
  label: () => translate("cal.label.copied"),
  perform(d, input, ctx) {
    const src = findEntry(d, input.id);
    if (!src) return fail("cal.err.notFound");
    const len = durationOf(src);
    const c = copyFrom(src, ctx);
    if (src.allDay) {
      // by days of its zone, so a copy across a DST change still starts at midnight there
      const days = Math.max(1, Math.round(len / DAY));
      const zone = zoneOf(src);
      c.start = new Date(shiftDaysIn(ms(src.start), days, zone)).toISOString();
      c.end = new Date(shiftDaysIn(ms(src.end), days, zone)).toISOString();
    } else {
      const shift = len > 0 ? len : HOUR;
      c.start = new Date(ms(src.start) + shift).toISOString();
      c.end = new Date(ms(src.end) + shift).toISOString();
    }
    list(d).push(c);
    return { ok: true, id: c.id };
  },
});

// ---- time entry from the grid ------------------------------------------------------------------

// An activity for the lane's person with the drawn start and end, inside the working time that
// covers it when there is one.
export const trackTime = defineOp<{ userId?: string; projectId: string; taskId?: string; start: string; end: string }, EventResult>({
  name: "activity.add",
  label: () => translate("cal.label.tracked"),
  perform(d, input, ctx) {
    if (!input.projectId) return fail("cal.err.pickProject");
    if (!(ms(input.end) > ms(input.start))) return fail("cal.err.endBeforeStart");
    if (input.taskId && d.tasks.find((t) => t.id === input.taskId)?.projectId !== input.projectId) return fail("cal.err.taskElsewhere");
    const userId = input.userId ?? ctx.me;
    const cover = d.work.find((w) => w.userId === userId && ms(w.start) <= ms(input.start) && (!w.end || ms(w.end) >= ms(input.end)));
    const a: Record<string, unknown> = { id: ctx.uid("act"), userId, projectId: input.projectId, start: new Date(input.start).toISOString(), end: new Date(input.end).toISOString(), source: "manual" };
    if (input.taskId) a.taskId = input.taskId;
    if (cover) a.workIntervalId = cover.id;
    d.activities.push(a as { id: string });
    return { ok: true, id: a.id as string };
  },
});

// ---- activities and working time in the grid ---------------------------------------------------

const findRec = (list: { id: string }[], id: string) => list.find((r) => r.id === id) as Record<string, any> | undefined;

// The working time an activity would leave, stretched to hold it (null when it fits or has none).
export function stretchedWork(d: AppState, activityId: string, start: string, end: string | undefined): { id: string; start: string; end?: string } | null {
  const a = findRec(d.activities, activityId);
  const w = a?.workIntervalId ? findRec(d.work, a.workIntervalId) : undefined;
  if (!w) return null;
  const a0 = ms(start);
  const a1 = end ? ms(end) : Date.now();
  const w0 = ms(w.start);
  const w1 = w.end ? ms(w.end) : Infinity;
  if (a0 >= w0 && a1 <= w1) return null;
  return { id: w.id, start: new Date(Math.min(a0, w0)).toISOString(), ...(w.end ? { end: new Date(Math.max(a1, w1)).toISOString() } : {}) };
}

// A moved or resized activity (a running one only its start); with `extend` its working time
// grows to hold it.
export const moveActivity = defineOp<{ id: string; start: string; end?: string; extend?: boolean }, EventResult>({
  name: "activity.move",
  label: () => translate("cal.label.activityMoved"),
  perform(d, input) {
    const a = findRec(d.activities, input.id);
    if (!a) return fail("cal.err.notFound");
    const end = a.end ? (input.end ?? a.end) : undefined;
    if (end && !(ms(end) > ms(input.start))) return fail("cal.err.endBeforeStart");
    if (!end && ms(input.start) > Date.now()) return fail("cal.err.endBeforeStart");
    if (input.extend) {
      const w = stretchedWork(d, input.id, input.start, end);
      const rec = w && findRec(d.work, w.id);
      if (rec) Object.assign(rec, w);
    }
    a.start = new Date(input.start).toISOString();
    if (end) a.end = new Date(end).toISOString();
    return { ok: true, id: a.id };
  },
});

export const moveWork = defineOp<{ id: string; start: string; end?: string }, EventResult>({
  name: "work.move",
  label: () => translate("cal.label.workMoved"),
  perform(d, input) {
    const w = findRec(d.work, input.id);
    if (!w) return fail("cal.err.notFound");
    const end = w.end ? (input.end ?? w.end) : undefined;
    if (end && !(ms(end) > ms(input.start))) return fail("cal.err.endBeforeStart");
    w.start = new Date(input.start).toISOString();
    if (end) w.end = new Date(end).toISOString();
    return { ok: true, id: w.id };
  },
});

// Project and task of an activity: the task must belong to the project.
export const setActivityWork = defineOp<{ id: string; projectId: string; taskId?: string }, EventResult>({
  name: "activity.assign",
  label: () => translate("cal.label.activityChanged"),
  perform(d, input) {
    const a = findRec(d.activities, input.id);
    if (!a) return fail("cal.err.notFound");
    if (input.taskId && d.tasks.find((t) => t.id === input.taskId)?.projectId !== input.projectId) return fail("cal.err.taskElsewhere");
    a.projectId = input.projectId;
    if (input.taskId) a.taskId = input.taskId;
    else delete a.taskId;
    return { ok: true, id: a.id };
  },
});

// The user's running activity ended now; with `pause` its working time ends too, as a pause.
export const stopActivity = defineOp<{ id: string; pause?: boolean }, EventResult>({
  name: "activity.stop",
  label: (input) => translate(input.pause ? "cal.label.paused" : "cal.label.stopped"),
  perform(d, input, ctx) {
    const a = findRec(d.activities, input.id);
    if (!a || a.end || a.userId !== ctx.me) return fail("cal.err.notFound");
    a.end = ctx.now.toISOString();
    const w = input.pause && a.workIntervalId ? findRec(d.work, a.workIntervalId) : undefined;
    if (w && !w.end) Object.assign(w, { end: a.end, closedBy: "pause" });
    return { ok: true, id: a.id };
  },
});

// An ended activity started again on the same project and task.
export const restartActivity = defineOp<{ id: string }, EventResult>({
  name: "activity.restart",
  label: () => translate("cal.label.restarted"),
  perform(d, input, ctx) {
    const a = findRec(d.activities, input.id);
    if (!a || !a.end) return fail("cal.err.notFound");
    const open = d.work.find((w) => w.userId === ctx.me && !w.end);
    const next: Record<string, unknown> = { id: ctx.uid("act"), userId: ctx.me, projectId: a.projectId, start: ctx.now.toISOString(), ...(a.taskId ? { taskId: a.taskId } : {}), ...(open ? { workIntervalId: open.id } : {}) };
    for (const r of d.activities) if (r.userId === ctx.me && !r.end) r.end = ctx.now.toISOString();
    d.activities.push(next as { id: string });
    return { ok: true, id: next.id as string };
  },
});

export const deleteActivity = defineOp<{ id: string }, EventResult>({
  name: "activity.delete",
  label: () => translate("cal.label.activityDeleted"),
  perform(d, input) {
    const i = d.activities.findIndex((a) => a.id === input.id && a.end);
    if (i < 0) return fail("cal.err.notFound");
    d.activities.splice(i, 1);
    return { ok: true };
  },
});

// Closed working time and the activities inside it.
export const deleteWork = defineOp<{ id: string }, EventResult & { removed?: number }>({
  name: "work.delete",
  label: () => translate("cal.label.workDeleted"),
  perform(d, input) {
    const w = findRec(d.work, input.id);
    if (!w || !w.end) return fail("cal.err.notFound");
    const inside = (a: Record<string, any>) => a.workIntervalId === w.id || (a.userId === w.userId && a.end && ms(a.start) >= ms(w.start) && ms(a.end) <= ms(w.end));
    const before = d.activities.length;
    d.activities = d.activities.filter((a) => !inside(a));
    d.work = d.work.filter((x) => x.id !== w.id);
    return { ok: true, removed: before - d.activities.length };
  },
});
