// Executors of event writes to the owners' Outlook calendars: create, patch, respond, delete,
// cancel one occurrence of a series, detach one (the occurrence changed on its own).
import type { AppState, Rec } from "../../state/store";
import { encodePath } from "../../sync/graph/ids";
import { expandProps, extProp } from "../../sync/graph/mailbox";
import type { GraphHttp } from "../../sync/graph/http";
import { findOrPost, outcomeOf, registerExecutors, type Executor, type Outcome } from "../../sync/engine/run";
import { fieldNames, patchCompared } from "../../sync/engine/reread";
import { translate } from "../../frame/texts/texte";
import { addDays, dayKeyIn, dayStartIn, wallOf } from "../../frame/dates";
import { zoneOf, type CalendarEvent, type Recurrence } from "./records";

const ok = (s: number) => s >= 200 && s <= 299;
const PROJECT_PROP = extProp("TolvenarProject");
const EVENT_ID_PROP = extProp("TolvenarId");
const DAY_NAMES = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"];
const INDEX = ["first", "second", "third", "fourth"];
const pad = (n: number) => String(n).padStart(2, "0");
// a wall-clock time in a zone as Graph's dateTime
const wallText = (at: number, zone: string) => {
  const w = wallOf(at, zone);
  return `${w.y}-${pad(w.m)}-${pad(w.d)}T${pad(w.h)}:${pad(w.mi)}:${pad(w.s)}`;
};

// The calendar root of the event's owner: "/me" for the user, else the colleague's mailbox.
export function ownerBase(s: AppState, ownerId: string): string {
  if (!ownerId || ownerId === s.me) return "/me";
  const p = s.people.find((x) => x.id === ownerId);
  return `/users/${encodePath(String(p?.graph?.id ?? p?.email ?? ownerId))}`;
}

const addressOf = (s: AppState, personId: string) => {
  const p = s.people.find((x) => x.id === personId);
  return p?.email ? { address: String(p.email), name: String(p.name ?? p.email) } : null;
};

// Graph's times: UTC for single timed events; a series (Outlook repeats it at the wall-clock time
// of its start's zone) and an all-day event (its midnights) in the zone the event keeps.
function timesOut(e: Pick<CalendarEvent, "start" | "end" | "allDay" | "recurrence" | "timeZone">): Record<string, unknown> {
  const zone = zoneOf(e);
  if (e.allDay) {
    const a = Date.parse(e.start);
    const last = Date.parse(e.end) - 1;
    const z = dayStartIn(addDays(dayKeyIn(Math.max(a, last), zone), 1), zone);
    return { isAllDay: true, start: { dateTime: wallText(dayStartIn(dayKeyIn(a, zone), zone), zone), timeZone: zone }, end: { dateTime: wallText(z, zone), timeZone: zone } };
  }
  if (e.recurrence && !e.recurrence.foreign) return { isAllDay: false, start: { dateTime: wallText(Date.parse(e.start), zone), timeZone: zone }, end: { dateTime: wallText(Date.parse(e.end), zone), timeZone: zone } };
  const utc = (t: string) => ({ dateTime: new Date(t).toISOString().slice(0, 23), timeZone: "UTC" });
  return { isAllDay: false, start: utc(e.start), end: utc(e.end) };
}

// The pattern as Graph's: its weekday, day of month, month and first day those of the series' zone.
export function recurrenceOut(r: Recurrence, first: string, zone: string): Record<string, unknown> {
  const interval = Math.max(1, r.interval || 1);
  const day = wallOf(Date.parse(first), zone);
  const dow = day.w;
  let pattern: Record<string, unknown>;
  const nth = r.nth ? { daysOfWeek: [DAY_NAMES[r.nth.weekday]], index: r.nth.index === -1 ? "last" : INDEX[r.nth.index - 1] } : null;
  switch (r.freq) {
    case "daily":
      pattern = { type: "daily", interval };
      break;
    case "weekdays":
      pattern = { type: "weekly", interval: 1, daysOfWeek: DAY_NAMES.slice(1, 6), firstDayOfWeek: "monday" };
      break;
    case "weekly":
      pattern = { type: "weekly", interval, daysOfWeek: (r.days?.length ? r.days : [dow]).map((d) => DAY_NAMES[d]), firstDayOfWeek: "monday" };
      break;
    case "monthly":
      pattern = nth ? { type: "relativeMonthly", interval, ...nth } : { type: "absoluteMonthly", interval, dayOfMonth: day.d };
      break;
    case "yearly":
      pattern = nth ? { type: "relativeYearly", interval, month: day.m, ...nth } : { type: "absoluteYearly", interval, month: day.m, dayOfMonth: day.d };
      break;
  }
  const startDate = `${day.y}-${pad(day.m)}-${pad(day.d)}`;
  return { pattern, range: r.until ? { type: "endDate", startDate, endDate: r.until } : { type: "noEnd", startDate } };
}

// One local field as Graph's fields.
function fieldOut(s: AppState, e: CalendarEvent, f: string): Record<string, unknown> {
  switch (f) {
    case "title":
      return { subject: e.title };
    case "start":
    case "end":
    case "allDay":
      return timesOut(e);
    case "location":
    case "room":
      return { location: { displayName: e.location ?? e.room ?? "" } };
    case "description":
      return { body: { contentType: "text", content: e.description ?? "" } };
    case "showAs":
      return { showAs: e.showAs ?? "busy" };
    case "reminderMin": {
      const m = e.reminderMin ?? 15;
      return m < 0 ? { isReminderOn: false } : { isReminderOn: true, reminderMinutesBeforeStart: m };
    }
    case "categories":
      return { categories: e.categories ?? [] };
    case "attendeeIds":
    case "external":
    case "optional":
      return { attendees: attendeesOut(s, e) };
    case "online":
      return e.online ? { isOnlineMeeting: true, onlineMeetingProvider: "teamsForBusiness" } : {};
    case "pattern":
      // with the times: they are the pattern's wall-clock times
      return { recurrence: e.recurrence && !e.recurrence.foreign ? recurrenceOut(e.recurrence, e.start, zoneOf(e)) : null, ...(e.recurrence && !e.recurrence.foreign ? timesOut(e) : {}) };
  }
  return {};
}

function attendeesOut(s: AppState, e: CalendarEvent): Record<string, unknown>[] {
  const optional = new Set(e.optional ?? []);
  const list = [...(e.attendeeIds ?? []).map((id) => addressOf(s, id)).filter((x): x is { address: string; name: string } => !!x), ...(e.external ?? []).map((x) => ({ address: x.email, name: x.name || x.email }))];
  return list.map((a) => ({ emailAddress: a, type: optional.has(a.address.toLowerCase()) ? "optional" : "required" }));
}

export function eventOut(s: AppState, e: CalendarEvent): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  for (const f of ["title", "start", "location", "description", "showAs", "reminderMin", "categories", "attendeeIds", "online", "pattern"]) Object.assign(body, fieldOut(s, e, f));
  if (!e.recurrence) delete body.recurrence;
  if (!e.location && !e.room) delete body.location;
  return body;
}

const findEvent = (s: AppState, id: string) => (s.events as unknown as CalendarEvent[]).find((e) => e.id === id);
const linkTo = (ref: string, made: Rec) => (d: AppState) => {
  const e = (d.events as Rec[]).find((x) => x.id === ref);
  if (e) e.graph = { ...(e.graph ?? {}), id: made.id, etag: made["@odata.etag"] ?? made.changeKey, webUrl: made.webLink };
  if (e && made.onlineMeeting?.joinUrl) e.joinUrl = made.onlineMeeting.joinUrl;
};

// The event of a lost answer is found by the local id it carries, among the owner's newest events.
const eventCreate: Executor = async (op, { state, graph }) => {
  const e = findEvent(state, op.ref);
  if (!e || e.graph?.id) return { result: "done" };
  const base = ownerBase(state, e.ownerId);
  const path = `${base}/events`;
  const body = eventOut(state, e);
  body.singleValueExtendedProperties = [{ id: EVENT_ID_PROP, value: e.id }, ...(e.projectId ? [{ id: PROJECT_PROP, value: e.projectId }] : [])];
  // the service makes no second event for a try sent again with the same key
  body.transactionId = e.id;
  const newest = `${path}?$orderby=${encodeURIComponent("createdDateTime desc")}&$top=50&$select=id,createdDateTime,webLink,changeKey,onlineMeeting&$expand=${encodeURIComponent(expandProps([EVENT_ID_PROP]))}`;
  const mine = (r: Rec) => (r.singleValueExtendedProperties ?? []).some((p: Rec) => String(p.id).toLowerCase() === EVENT_ID_PROP.toLowerCase() && p.value === e.id);
  const got = await findOrPost(graph, op, newest, mine, path, body, { since: true });
  if ("fail" in got) return got.fail;
  return { result: "done", change: linkTo(op.ref, got.made ?? {}) };
};

const eventPatch: Executor = async (op, { state, graph }) => {
  const e = findEvent(state, op.ref);
  const gid = e?.graph?.id;
  if (!e) return { result: "done" };
  if (!gid) return { result: "defer", reason: "event not created yet" };
  const fields = Object.keys(op.fields ?? {}).filter((f) => Object.keys(fieldOut(state, e, f)).length);
  if (!fields.length) return { result: "done" };
  const path = `${ownerBase(state, e.ownerId)}/events/${encodePath(gid)}`;
  const was = { ...e, ...(op.base ?? {}) } as CalendarEvent;
  // read back in the zone the times were sent in, so that they compare
  const zone = String((timesOut(e).start as Rec).timeZone);
  const got = await patchCompared(graph, {
    path,
    readHeaders: { prefer: `outlook.timezone="${zone}"` },
    etag: e.graph?.etag,
    now: Object.fromEntries(fields.map((f) => [f, fieldOut(state, e, f)])),
    before: Object.fromEntries(fields.map((f) => [f, fieldOut(state, was, f)])),
  });
  if ("fail" in got) return got.fail;
  if (got.clash.length) return { result: "conflict", text: `PATCH ${path}: 412 – ${translate("sync.changedElsewhere", { fields: fieldNames(got.clash) })}` };
  return { result: "done", change: linkTo(op.ref, { ...(got.body ?? {}), id: gid }) };
};

const RESPONSE_ACTION: Record<string, string> = { accepted: "accept", tentative: "tentativelyAccept", declined: "decline" };
const eventRespond: Executor = async (op, { state, graph }) => {
  const e = findEvent(state, op.ref);
  const action = RESPONSE_ACTION[String(op.data?.response)];
  if (!e?.graph?.id || !action) return { result: "done" };
  const path = `${ownerBase(state, e.ownerId)}/events/${encodePath(e.graph.id)}/${action}`;
  const res = await graph.request({ method: "POST", path, body: { sendResponse: true } });
  return ok(res.status) ? { result: "done" } : outcomeOf("POST", path, res);
};

const eventDelete: Executor = async (op, { state, graph }) => {
  const gid = op.data?.graphId as string | undefined;
  if (!gid) return { result: "done" };
  const path = `${ownerBase(state, String(op.data?.ownerId ?? ""))}/events/${encodePath(gid)}`;
  const res = await graph.request({ method: "DELETE", path });
  return ok(res.status) || res.status === 404 ? { result: "done" } : outcomeOf("DELETE", path, res);
};

// The series' instance on a day of its zone, or null when Outlook has none there.
async function instanceOn(state: AppState, graph: GraphHttp, base: string, seriesGraphId: string, day: string): Promise<{ id: string } | null | { fail: Outcome }> {
  const series = (state.events as unknown as CalendarEvent[]).find((e) => e.graph?.id === seriesGraphId);
  const zone = zoneOf(series ?? {});
  const from = new Date(dayStartIn(day, zone)).toISOString();
  const to = new Date(dayStartIn(addDays(day, 1), zone)).toISOString();
  const path = `${base}/events/${encodePath(seriesGraphId)}/instances?startDateTime=${encodeURIComponent(from)}&endDateTime=${encodeURIComponent(to)}&$select=id,start`;
  const res = await graph.request({ path, headers: { prefer: 'outlook.timezone="UTC"' } });
  if (res.status === 404) return null;
  if (!ok(res.status)) return { fail: outcomeOf("GET", path, res) };
  const first = (res.body?.value ?? [])[0];
  return first?.id ? { id: first.id } : null;
}

const cancelOccurrence: Executor = async (op, { state, graph }) => {
  const gid = op.data?.graphId as string | undefined;
  const day = op.data?.day as string | undefined;
  if (!gid || !day) return { result: "done" };
  const base = ownerBase(state, String(op.data?.ownerId ?? ""));
  const inst = await instanceOn(state, graph, base, gid, day);
  if (!inst) return { result: "done" };
  if ("fail" in inst) return inst.fail;
  const path = `${base}/events/${encodePath(inst.id)}`;
  const res = await graph.request({ method: "DELETE", path });
  return ok(res.status) || res.status === 404 ? { result: "done" } : outcomeOf("DELETE", path, res);
};

// The occurrence changed alone: its instance takes the local copy's fields and identity; without
// an instance (Outlook expands differently) the copy is created as its own event.
const eventDetach: Executor = async (op, ctx) => {
  const { state, graph } = ctx;
  const e = findEvent(state, op.ref);
  if (!e || e.graph?.id) return { result: "done" };
  const base = ownerBase(state, String(op.data?.ownerId ?? e.ownerId));
  const inst = await instanceOn(state, graph, base, String(op.data?.seriesGraphId ?? ""), String(op.data?.day ?? ""));
  if (inst && "fail" in inst) return inst.fail;
  if (!inst) return eventCreate({ ...op, kind: "event.create" }, ctx);
  const body = eventOut(state, e);
  delete body.recurrence;
  const path = `${base}/events/${encodePath(inst.id)}`;
  const res = await graph.request({ method: "PATCH", path, body });
  if (!ok(res.status)) return outcomeOf("PATCH", path, res);
  return { result: "done", change: linkTo(op.ref, { ...res.body, id: inst.id }) };
};

// The project link of an event: on the event itself, or on the master of the series it belongs to.
const eventLinkSet: Executor = async (op, { state, graph }) => {
  const e = findEvent(state, op.ref);
  if (!e) return { result: "done" };
  const target = (e.seriesId ? findEvent(state, e.seriesId) : undefined) ?? e;
  const gid = target.graph?.id;
  if (!gid) return { result: "defer", reason: "event not created yet" };
  const path = `${ownerBase(state, target.ownerId)}/events/${encodePath(gid)}`;
  const res = await graph.request({ method: "PATCH", path, body: { singleValueExtendedProperties: [{ id: PROJECT_PROP, value: e.projectId ?? "" }] } });
  if (res.status === 404) return { result: "done" };
  return ok(res.status) ? { result: "done" } : outcomeOf("PATCH", path, res);
};

registerExecutors({
  "eventLink.set": eventLinkSet,
  "event.create": eventCreate,
  "event.patch": eventPatch,
  "event.respond": eventRespond,
  "event.delete": eventDelete,
  "event.cancelOccurrence": cancelOccurrence,
  "event.detach": eventDetach,
});
export { cancelOccurrence, eventLinkSet, eventCreate, eventDelete, eventDetach, eventPatch, eventRespond };
