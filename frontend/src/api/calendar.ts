// The calendar and time entries of the catalogue, on the calendar and time models' operations.
// Time others logged is shown only as far as the company's sharing lets the user see it.
import { createEvent, deleteEvent, duplicateEvent, markDone, patchEvent, respond, setRecurrence, trackTime } from "../model/calendar/ops";
import { eventsIn, findEntry, type CalendarEvent, type Response } from "../model/calendar/records";
import { exportLocale, exportRows, toCsv, toJson } from "../model/time/export";
import { clockInOp, clockOutOp, editSegmentOp, pauseActivityOp, pauseOp, startActivityOp, stopActivityOp } from "../model/time/ops";
import { localDay, reachOf, segmentsIn, workOf, type Activity } from "../model/time/records";
import { translate } from "../frame/texts/texte";
import { cleanSubject, mailById } from "../model/mail/records";
import type { AppState } from "../state/store";
import { ApiError } from "./errors";
import { type ApiContext, apply, findPerson, type Input, notFound, projectRef, taskRef, tx, type Wiring } from "./common";
import { bool, id, int, list, nullable, obj, str } from "./schema";

const DAY = 86_400_000;

export const eventView = (e: CalendarEvent) => ({
  id: e.id,
  title: e.title,
  start: e.start,
  end: e.end,
  allDay: e.allDay,
  ownerId: e.ownerId,
  projectId: e.projectId ?? null,
  location: e.location ?? "",
  description: e.description ?? "",
  online: !!e.online,
  attendees: e.attendeeIds ?? [],
  external: e.external ?? [],
  response: e.response ?? null,
  done: !!e.doneAt,
  recurrence: e.recurrence ? { freq: e.recurrence.freq, interval: e.recurrence.interval, days: e.recurrence.days ?? null, until: e.recurrence.until ?? null } : null,
  // where a series repeats at its time of day and whose days an all-day event covers
  timeZone: e.timeZone ?? null,
  seriesId: e.seriesId ?? null,
});

const eventRef = (s: AppState, ref: string) => {
  const e = findEntry(s, ref);
  if (!e) throw notFound("event", ref);
  return e;
};
const titleOfEvent = (s: AppState, i: Input) => findEntry(s, i.eventId)?.title ?? i.eventId;
const people = (s: AppState, refs: string[] | undefined) => (refs ?? []).map((r) => findPerson(s, r)?.id ?? r);
const after = (c: ApiContext, eventId: string) => eventView(eventRef(c.state(), eventId));
// A day ("YYYY-MM-DD") as the start of that local day.
const dayStart = (day: string) => new Date(`${day}T00:00:00`);

const recurrenceSchema = nullable(
  obj({ freq: str({ enum: ["daily", "weekdays", "weekly", "monthly", "yearly"] }), interval: int({ minimum: 1, maximum: 99 }), days: list(int({ minimum: 0, maximum: 6 }), { maxItems: 7 }), until: str({ format: "date" }) }, ["freq"]),
);
const EVENT_FIELDS = {
  title: str({ maxLength: 255 }),
  start: str({ format: "date-time" }),
  end: str({ format: "date-time" }),
  allDay: bool(),
  location: str(),
  description: str(),
  online: bool(),
  reminderMin: int({ minimum: -1, maximum: 10080 }),
};

const segmentView = (s: AppState, a: Activity) => ({
  id: a.id,
  userId: a.userId,
  person: String(s.people.find((p) => p.id === a.userId)?.name ?? a.userId),
  projectId: a.projectId || null,
  taskId: a.taskId ?? null,
  start: a.start,
  end: a.end ?? null,
  title: a.title ?? "",
  billable: a.billable ?? null,
});

// The segments of a period the user may see: their own, and others' where the sharing reaches.
function visibleSegments(c: ApiContext, i: Input) {
  const s = c.state();
  const pid = i.projectId ? projectRef(s, i.projectId).id : undefined;
  const now = c.now();
  const from = i.from ?? localDay(new Date(now.getTime() - 30 * DAY));
  const to = i.to ?? localDay(now);
  const all = segmentsIn(s, dayStart(from), new Date(dayStart(to).getTime() + DAY), pid ? { projectId: pid } : {});
  const reach = reachOf(s, s.me, pid ? "project" : "company", pid);
  return { s, from, to, pid, segments: reach === "people" ? all : all.filter((a) => a.userId === s.me) };
}
const PERIOD = { projectId: id(tx("api.f.projectId")), from: str({ format: "date", description: tx("api.f.from") }), to: str({ format: "date", description: tx("api.f.to") }) };

const TIMER = { start: startActivityOp, pause: pauseActivityOp, stop: stopActivityOp, clockIn: clockInOp, break: pauseOp, clockOut: clockOutOp } as const;

export const CALENDAR: Record<string, Wiring> = {
  events_list: {
    in: PERIOD,
    run: (c, i) => {
      const s = c.state();
      const pid = i.projectId ? projectRef(s, i.projectId).id : null;
      const from = i.from ? dayStart(i.from) : dayStart(localDay(c.now()));
      const to = i.to ? new Date(dayStart(i.to).getTime() + DAY) : new Date(from.getTime() + 14 * DAY);
      return { events: eventsIn(s, from, to, (e) => !pid || e.projectId === pid).slice(0, 1000).map(eventView) };
    },
  },
  event_create: {
    in: { ...EVENT_FIELDS, projectId: id(tx("api.f.projectId")), attendees: list(str({ description: tx("api.f.person") }), { maxItems: 100 }), external: list(str({ format: "email" }), { maxItems: 100 }) },
    req: ["start", "end"],
    describe: (_s, i) => String(i.title ?? ""),
    run: (c, i, title) => {
      const s = c.state();
      const { projectId, attendees, external, ...fields } = i;
      const r = apply(c, title, createEvent, {
        ...fields,
        start: i.start,
        end: i.end,
        ...(projectId ? { projectId: projectRef(s, projectId).id } : {}),
        ...(attendees ? { attendeeIds: people(s, attendees) } : {}),
        ...(external ? { external: (external as string[]).map((email) => ({ name: "", email })) } : {}),
      });
      return after(c, r.id!);
    },
  },
  // An event from a mail (linked to it) or from a task, in their project, named after them.
  event_from: {
    in: { mailId: str({ description: tx("api.f.mailId") }), taskId: str({ description: tx("api.f.taskId") }), start: str({ format: "date-time" }), end: str({ format: "date-time" }), title: str({ maxLength: 255 }) },
    req: ["start", "end"],
    run: (c, i, title) => {
      const s = c.state();
      const mail = i.mailId ? mailById(s, i.mailId) : undefined;
      if (i.mailId && !mail) throw notFound("mail", i.mailId);
      const task = !mail && i.taskId ? taskRef(s, i.taskId) : undefined;
      if (!mail && !task) throw new ApiError(400, translate("api.v.missing", { value: "", key: "mailId" }));
      const projectId = mail ? s.conversations[mail.conversationId || mail.id] : task!.projectId;
      const r = apply(c, title, createEvent, {
        title: i.title ?? (mail ? cleanSubject(mail.subject) : task!.title),
        start: i.start,
        end: i.end,
        ...(projectId ? { projectId } : {}),
        ...(mail ? { mailId: mail.id } : { description: task!.notes ?? "" }),
      });
      return after(c, r.id!);
    },
  },
  event_update: {
    in: { ...EVENT_FIELDS, projectId: nullable(str({ description: tx("api.f.projectId") })), series: bool(tx("api.f.series")) },
    describe: titleOfEvent,
    run: (c, i, title) => {
      const s = c.state();
      const e = eventRef(s, i.eventId);
      const { eventId: _, series, projectId, ...fields } = i;
      const r = apply(c, title, patchEvent, { id: e.id, fields: { ...fields, ...(projectId !== undefined ? { projectId: projectId === null ? undefined : projectRef(s, projectId).id } : {}) }, ...(series ? { series: true } : {}) });
      return after(c, r.id ?? e.id);
    },
  },
  event_delete: { describe: titleOfEvent, run: (c, i, title) => (apply(c, title, deleteEvent, { id: eventRef(c.state(), i.eventId).id }), { deleted: i.eventId }) },
  event_respond: {
    in: { response: str({ enum: ["accept", "tentative", "decline"] }) },
    req: ["response"],
    describe: titleOfEvent,
    run: (c, i, title) => {
      const response: Response = i.response === "accept" ? "accepted" : i.response === "decline" ? "declined" : "tentative";
      return after(c, apply(c, title, respond, { id: eventRef(c.state(), i.eventId).id, response }).id!);
    },
  },
  event_done: { in: { done: bool() }, describe: titleOfEvent, run: (c, i, title) => (apply(c, title, markDone, { id: eventRef(c.state(), i.eventId).id, done: i.done ?? true }), after(c, i.eventId)) },
  // Adding or removing one attendee, as the event page's attendee field does.
  event_attendee: {
    in: { person: str({ description: tx("api.f.person") }), email: str({ format: "email" }), remove: bool() },
    describe: titleOfEvent,
    run: (c, i, title) => {
      const s = c.state();
      const e = eventRef(s, i.eventId);
      const person = i.person ? findPerson(s, i.person) : undefined;
      if (i.person && !person) throw notFound("person", i.person);
      const ids = e.attendeeIds ?? [];
      const ext = e.external ?? [];
      const email = String(i.email ?? "").toLowerCase();
      const fields = person
        ? { attendeeIds: i.remove ? ids.filter((x) => x !== person.id) : [...new Set([...ids, person.id])] }
        : { external: i.remove ? ext.filter((x) => x.email.toLowerCase() !== email) : ext.some((x) => x.email.toLowerCase() === email) ? ext : [...ext, { name: "", email: i.email }] };
      const r = apply(c, title, patchEvent, { id: e.id, fields });
      return after(c, r.id ?? e.id);
    },
  },
  event_recurrence: {
    in: { recurrence: recurrenceSchema },
    req: ["recurrence"],
    describe: titleOfEvent,
    run: (c, i, title) => after(c, apply(c, title, setRecurrence, { id: eventRef(c.state(), i.eventId).id, recurrence: i.recurrence ? { interval: 1, ...i.recurrence } : null }).id!),
  },
  events_copy: {
    in: { eventIds: list(id(), { maxItems: 50, description: tx("api.f.eventIds") }) },
    req: ["eventIds"],
    run: (c, i, title) => {
      for (const e of i.eventIds as string[]) eventRef(c.state(), e);
      return { ids: (i.eventIds as string[]).map((e) => apply(c, title, duplicateEvent, { id: e }).id) };
    },
  },
  timer: {
    in: { action: str({ enum: Object.keys(TIMER) }), projectId: id(tx("api.f.projectId")), taskId: str({ description: tx("api.f.taskId") }) },
    req: ["action"],
    run: (c, i, title) => {
      const s = c.state();
      if (i.action === "start") {
        const task = i.taskId ? taskRef(s, i.taskId) : undefined;
        const projectId = i.projectId ? projectRef(s, i.projectId).id : task?.projectId;
        if (!projectId) throw notFound("project", "");
        apply(c, title, startActivityOp, { projectId, ...(task ? { taskId: task.id } : {}) });
      } else apply(c, title, TIMER[i.action as Exclude<keyof typeof TIMER, "start">], {});
      const now = c.state();
      const running = now.activities.find((a) => a.userId === now.me && !a.end);
      return { working: workOf(now).some((w) => w.userId === now.me && !w.end), running: running ? segmentView(now, running as Activity) : null };
    },
  },
  activity_add: {
    in: { projectId: id(tx("api.f.projectId")), taskId: str({ description: tx("api.f.taskId") }), start: str({ format: "date-time" }), end: str({ format: "date-time" }) },
    req: ["projectId", "start", "end"],
    run: (c, i, title) => {
      const s = c.state();
      const r = apply(c, title, trackTime, { projectId: projectRef(s, i.projectId).id, ...(i.taskId ? { taskId: taskRef(s, i.taskId).id } : {}), start: i.start, end: i.end });
      const a = c.state().activities.find((x) => x.id === r.id);
      return a ? segmentView(c.state(), a as Activity) : { id: r.id };
    },
  },
  time_entry_update: {
    in: { start: str({ format: "date-time" }), end: str({ format: "date-time" }), projectId: id(tx("api.f.projectId")), taskId: nullable(str({ description: tx("api.f.taskId") })), title: str() },
    run: (c, i, title) => {
      const s = c.state();
      const { id: segment, projectId, ...fields } = i;
      apply(c, title, editSegmentOp, { id: segment, ...fields, ...(projectId ? { projectId: projectRef(s, projectId).id } : {}) });
      return segmentView(c.state(), c.state().activities.find((a) => a.id === segment) as Activity);
    },
  },
  time_segments: { in: PERIOD, run: (c, i) => { const v = visibleSegments(c, i); return { segments: v.segments.map((a) => segmentView(v.s, a)) }; } },
  time_export: {
    in: { ...PERIOD, format: str({ enum: ["csv", "json"] }) },
    run: (c, i) => {
      const v = visibleSegments(c, i);
      const rows = exportRows(v.s, v.segments, c.now());
      return i.format === "json"
        ? { raw: { contentType: "application/json", body: toJson(v.s, rows, v.from, v.to, v.pid ? { projectId: v.pid } : {}, c.now()) } }
        : { raw: { contentType: "text/csv; charset=utf-8", body: toCsv(rows, exportLocale()) } };
    },
  },
  work_times: {
    in: { from: PERIOD.from, to: PERIOD.to },
    run: (c, i) => {
      const s = c.state();
      const now = c.now();
      const from = (i.from ? dayStart(i.from) : new Date(now.getTime() - 30 * DAY)).toISOString();
      const to = (i.to ? new Date(dayStart(i.to).getTime() + DAY) : now).toISOString();
      return { work: workOf(s).filter((w) => w.userId === s.me && w.start >= from && w.start < to).map((w) => ({ id: w.id, start: w.start, end: w.end ?? null })) };
    },
  },
};
