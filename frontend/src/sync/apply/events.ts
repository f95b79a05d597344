// Outlook events of the pull as calendar records: series masters, single events and changed
// occurrences per calendar owner; plain occurrences are not stored (only those of a pattern the
// calendar cannot express); records with unsent changes stay; vanished ones inside the window go.
import type { AppState, Rec } from "../../state/store";
import { allDayDay, userZone } from "../graph/days";
import { idFromGraph } from "../graph/ids";
import type { Snapshot } from "../graph/pull";
import { personIdOfMail } from "./people";
import { dayKeyIn, dayStart, ianaZone } from "../../frame/dates";
import { expandSeries, stripExtraParagraph, zoneOf, type CalendarEvent, type Recurrence } from "../../model/calendar/records";

const DAY_MS = 86_400_000;
const DAYS = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"];
const INDEX: Record<string, number> = { first: 1, second: 2, third: 3, fourth: 4, last: -1 };
const SHOW: Record<string, CalendarEvent["showAs"] | undefined> = { free: "free", tentative: "tentative", oof: "oof", workingElsewhere: "elsewhere" };
const RESPONSE: Record<string, CalendarEvent["response"]> = { accepted: "accepted", organizer: "accepted", tentativelyAccepted: "tentative", declined: "declined" };

const prop = (g: Rec, name: string): string | undefined => (g.singleValueExtendedProperties ?? []).find((p: Rec) => String(p.id ?? "").endsWith(`Name ${name}`))?.value;
const json = (text: string | undefined): any => {
  try {
    return text ? JSON.parse(text) : undefined;
  } catch {
    return undefined;
  }
};
const utc = (t: Rec | undefined) => new Date(String(t?.dateTime ?? "").replace(/(Z|[+-]\d\d:\d\d)?$/, (m) => m || "Z")).toISOString();
// all-day events are dates: their local midnights
const localDay = (t: Rec | undefined) => dayStart(allDayDay(t));

// The zone an event was made in: its start's zone, unless the answer came in UTC as asked, then
// the zone its start was written in (Outlook's names, IANA or Windows); null for none or one this
// engine cannot read (a custom zone): such a series repeats in the viewer's zone.
export function zoneOfGraph(g: Rec): string | null {
  const own = ianaZone(g.start?.timeZone);
  if (own && own !== "UTC") return own;
  return ianaZone(g.originalStartTimeZone);
}

// Graph's pattern as the calendar's, or null when the calendar cannot express it.
export function recurrenceIn(r: { pattern?: any; range?: any } | null | undefined): Recurrence | null {
  const p = r?.pattern;
  if (!p) return null;
  const interval = Math.max(1, Number(p.interval) || 1);
  const until = r.range?.type === "endDate" ? String(r.range.endDate) : undefined;
  if (r.range?.type === "numbered") return null;
  const days = ((p.daysOfWeek ?? []) as string[]).map((x) => DAYS.indexOf(x)).filter((x) => x >= 0);
  const nth = () => (days.length === 1 && INDEX[p.index ?? "first"] ? { index: INDEX[p.index ?? "first"], weekday: days[0] } : null);
  let out: Recurrence | null = null;
  if (p.type === "daily") out = { freq: "daily", interval };
  else if (p.type === "weekly") out = interval === 1 && days.length === 5 && days.every((x) => x >= 1 && x <= 5) ? { freq: "weekdays", interval: 1 } : { freq: "weekly", interval, days: days.sort() };
  else if (p.type === "absoluteMonthly") out = { freq: "monthly", interval };
  else if (p.type === "relativeMonthly" && nth()) out = { freq: "monthly", interval, nth: nth()! };
  else if (p.type === "absoluteYearly") out = { freq: "yearly", interval };
  else if (p.type === "relativeYearly" && nth()) out = { freq: "yearly", interval, nth: nth()! };
  if (out && until) out.until = until;
  return out;
}

function fields(d: AppState, g: Rec, ownerId: string, readOnly: boolean): Omit<CalendarEvent, "id"> {
  const allDay = !!g.isAllDay;
  const start = allDay ? localDay(g.start).toISOString() : utc(g.start);
  const end = allDay ? new Date(localDay(g.end).getTime() - 60_000).toISOString() : utc(g.end);
  const byMail = new Map(d.people.filter((p) => p.email).map((p) => [String(p.email).toLowerCase(), p.id]));
  const attendeeIds: string[] = [];
  const external: { name: string; email: string }[] = [];
  const optional: string[] = [];
  const responses: Record<string, string> = {};
  const rooms: string[] = [];
  for (const a of (g.attendees ?? []) as Rec[]) {
    const email = String(a.emailAddress?.address ?? "").toLowerCase();
    if (!email) continue;
    if (a.type === "resource") {
      rooms.push(String(a.emailAddress?.name ?? email));
      continue;
    }
    const pid = byMail.get(email);
    if (pid && pid !== ownerId) attendeeIds.push(pid);
    else if (!pid) external.push({ name: String(a.emailAddress?.name ?? ""), email });
    if (a.type === "optional") optional.push(email);
    const r = a.status?.response;
    if (r && r !== "none" && r !== "notResponded") responses[email] = RESPONSE[r] ?? r;
  }
  const meta = json(prop(g, "TolvenarEventMeta")) ?? {};
  const extra = json(prop(g, "TolvenarExtraAttendees"));
  const location = String(g.location?.displayName ?? "");
  const body = String(g.body?.contentType === "text" ? (g.body?.content ?? "") : "").trim();
  const e: Omit<CalendarEvent, "id"> = { ownerId, title: String(g.subject ?? "").trim(), start, end, allDay };
  // a series repeats in the zone it was made in; an all-day event is kept as this zone's midnights
  const zone = allDay ? userZone() : g.type === "seriesMaster" || g.recurrence ? zoneOfGraph(g) : null;
  if (zone) e.timeZone = zone;
  if (location && !rooms.includes(location)) e.location = location;
  if (rooms.length) e.room = rooms[0];
  if (g.isOnlineMeeting) e.online = true;
  const join = g.onlineMeeting?.joinUrl ?? /https:\/\/teams\.microsoft\.com\/l\/meetup-join\/\S+/.exec(body)?.[0];
  if (join) e.joinUrl = join;
  const show = SHOW[String(g.showAs)];
  if (show) e.showAs = show;
  if (g.isReminderOn) e.reminderMin = Number(g.reminderMinutesBeforeStart ?? 15);
  else if (g.isReminderOn === false) e.reminderMin = -1;
  if (g.categories?.length) e.categories = [...g.categories];
  if (attendeeIds.length) e.attendeeIds = attendeeIds;
  if (external.length) e.external = external;
  if (optional.length) e.optional = optional;
  if (Object.keys(responses).length) e.responses = responses;
  e.response = RESPONSE[String(g.responseStatus?.response)] ?? (g.isOrganizer ? "accepted" : undefined);
  if (!e.response) delete e.response;
  e.isOrganizer = g.isOrganizer !== false;
  if (readOnly) e.readOnly = true;
  const project = prop(g, "TolvenarProject");
  if (project) e.projectId = project;
  if (g.iCalUId) e.linkKey = g.iCalUId;
  const description = stripExtraParagraph(body);
  if (description) e.description = description;
  if (Array.isArray(extra) && extra.length) e.extraAttendees = extra.map((x: Rec) => ({ ...(x.contactId ? { contactId: String(x.contactId) } : {}), name: String(x.name ?? "") }));
  if (meta.doneAt) e.doneAt = meta.doneAt;
  if (meta.doneDays) e.doneDays = meta.doneDays;
  if (meta.mailId) e.mailId = meta.mailId;
  e.graph = { id: g.id, etag: g["@odata.etag"] ?? g.changeKey, webUrl: g.webLink } as CalendarEvent["graph"];
  return e;
}

export function applyEvents(d: AppState, snap: Snapshot, pending: Set<string>, count: (c: string) => void): void {
  if (!snap.calendars) return;
  const from = snap.at - 30 * DAY_MS;
  const to = snap.at + 365 * DAY_MS;
  const list = d.events as unknown as CalendarEvent[];
  const byGraph = new Map(list.filter((e) => e.graph?.id).map((e) => [e.graph!.id, e]));
  for (const cal of snap.calendars) {
    const ownerId = cal.owner === "me" ? d.me : (d.people.find((p) => String(p.email ?? "").toLowerCase() === cal.owner)?.id ?? personIdOfMail(cal.owner));
    const readOnly = cal.owner !== "me" && cal.calendar?.canEdit === false;
    const seen = new Set<string>();
    const put = (g: Rec, extra: Partial<CalendarEvent> = {}): CalendarEvent => {
      const had = byGraph.get(g.id);
      const id = had?.id ?? idFromGraph("ev", g.id);
      seen.add(g.id);
      if (had && pending.has(had.id)) return had;
      const next = { id, ...fields(d, g, ownerId, readOnly), ...extra } as CalendarEvent;
      if (had) {
        if (JSON.stringify(had) !== JSON.stringify(next)) (Object.keys(had).forEach((k) => delete (had as unknown as Rec)[k]), Object.assign(had, next), count("events"));
        return had;
      }
      list.push(next);
      byGraph.set(g.id, next);
      count("events");
      return next;
    };
    const masters = new Map<string, { g: Rec; rec: Recurrence | null }>();
    for (const m of cal.masters) masters.set(m.id, { g: m, rec: recurrenceIn(m.recurrence) });
    for (const g of cal.events) if (g.type === "seriesMaster" && !masters.has(g.id)) masters.set(g.id, { g, rec: recurrenceIn(g.recurrence) });
    // masters with their exceptions: the days the pattern yields in the window without a listed occurrence
    for (const [gid, m] of masters) {
      const base = { ...fields(d, m.g, ownerId, readOnly), id: "x" } as CalendarEvent;
      // an occurrence's day is the series' day in its own zone, as the expansion names it
      const zone = zoneOf(base);
      const listed = new Set(cal.events.filter((g) => g.seriesMasterId === gid).map((g) => dayKeyIn(Date.parse(g.originalStart ?? utc(g.start)), zone)));
      if (!m.rec) {
        put(m.g, { recurrence: { freq: "daily", interval: 1, foreign: m.g.recurrence?.pattern?.type ?? true } });
        continue;
      }
      const days = expandSeries({ ...base, recurrence: m.rec }, new Date(Math.max(from, Date.parse(base.start))), new Date(to)).map((o) => o.id.split("@")[1]);
      const exceptions = days.filter((day) => !listed.has(day));
      put(m.g, { recurrence: { ...m.rec, ...(exceptions.length ? { exceptions } : {}) } });
    }
    for (const g of cal.events) {
      if (g.type === "seriesMaster") continue;
      const master = g.seriesMasterId ? masters.get(g.seriesMasterId) : undefined;
      if (g.type === "occurrence" && master?.rec) continue;
      const seriesLocal = g.seriesMasterId ? byGraph.get(g.seriesMasterId) : undefined;
      put(g, seriesLocal ? { seriesId: seriesLocal.id } : {});
    }
    // gone from Outlook inside the window
    for (let i = list.length - 1; i >= 0; i--) {
      const e = list[i];
      if (e.ownerId !== ownerId || !e.graph?.id || seen.has(e.graph.id) || pending.has(e.id)) continue;
      const t = Date.parse(e.start);
      if (t >= from && t < to) {
        list.splice(i, 1);
        byGraph.delete(e.graph.id);
        count("events");
      }
    }
  }
}
