// Calendar events: the record and its recurrence, series expansion, pattern texts, ranges of the
// views, working hours, merged blocks, colours, the overlap layout, the hour window, the conflict
// check, free slots and rooms.
import { addDays, dayKey, dayKeyIn, dayStart, dayStartIn, daysBetween, holidayOn, companyRegion, ianaZone, viewerZone, weekdayOf, zoneClock, type Address, type Region } from "../../frame/dates";
import { currentLocaleTag, translate } from "../../frame/texts/texte";
import { copyOf } from "../../state/op";
import { personalSetupOf, type AppState, type Rec, type StateStore } from "../../state/store";
import { keepIndexWarm } from "../../state/warm";
import { companyAddressOf, projectById, type GraphIdentity } from "../projects/records";
import "./texts";
import { append } from "../../frame/lists";

export type Freq = "daily" | "weekdays" | "weekly" | "monthly" | "yearly";
export type ShowAs = "free" | "tentative" | "oof" | "elsewhere";
export type Response = "accepted" | "tentative" | "declined";

export interface Recurrence {
  freq: Freq;
  interval: number;
  days?: number[];
  nth?: { index: number; weekday: number };
  until?: string;
  exceptions?: string[];
  foreign?: unknown;
}

export interface CalendarEvent {
  id: string;
  ownerId: string;
  title: string;
  start: string;
  end: string;
  allDay: boolean;
  projectId?: string;
  location?: string;
  room?: string;
  description?: string;
  online?: boolean;
  joinUrl?: string;
  showAs?: ShowAs;
  reminderMin?: number;
  categories?: string[];
  attendeeIds?: string[];
  external?: { name: string; email: string }[];
  extraAttendees?: { contactId?: string; name: string }[];
  optional?: string[];
  responses?: Record<string, string>;
  response?: Response;
  isOrganizer?: boolean;
  readOnly?: boolean;
  linked?: boolean;
  projectConflict?: unknown;
  linkKey?: string;
  ownProject?: unknown;
  linkError?: unknown;
  recurrence?: Recurrence;
  // the zone the event was made in (IANA): a series repeats at its time of day there and an
  // all-day event covers that zone's days; records from before it was kept read in the viewer's zone
  timeZone?: string;
  seriesId?: string;
  doneAt?: string;
  doneDays?: Record<string, string>;
  mailId?: string;
  graph?: GraphIdentity;
}

export const EVENT_PREFIX = "ev";
export const REMINDERS = [-1, 0, 5, 15, 30, 60, 120, 1440, 10080] as const;
export const DEFAULT_ROOMS = ["Besprechungsraum", "Kleiner Besprechungsraum"];
// the transient link markers of the synchronisation, never copied
export const LINK_MARKERS = ["linked", "projectConflict", "linkKey", "ownProject", "linkError"] as const;
export const MAX_STEPS = 800;
const MIN = 60_000;
const HOUR = 60 * MIN;

export const eventsOf = (s: AppState): CalendarEvent[] => s.events as unknown as CalendarEvent[];
export const eventById = (s: AppState, id: string): CalendarEvent | undefined => eventsOf(s).find((e) => e.id === id);

// The first filled property of type address of a project: the location an event may take from it.
export function projectAddress(s: AppState, projectId: string | undefined): string | null {
  const p = projectId ? projectById(s, projectId) : undefined;
  const v = (p?.variables ?? []).find((x) => x.type === "address" && (x.value ?? "").trim());
  return v ? v.value.trim() : null;
}

// Other people's copies of the same meeting (same link key) assigned to another project.
export function otherProjectLinks(s: AppState, e: CalendarEvent): { projectId: string; ownerId: string }[] {
  if (!e.linkKey) return [];
  const key = e.linkKey.split("@")[0];
  return eventsOf(s)
    .filter((x) => x.ownerId !== e.ownerId && x.projectId && x.projectId !== e.projectId && x.linkKey?.split("@")[0] === key)
    .map((x) => ({ projectId: x.projectId!, ownerId: x.ownerId }));
}

export const ms = (iso: string) => new Date(iso).getTime();
export const durationOf = (e: Pick<CalendarEvent, "start" | "end">) => Math.max(0, ms(e.end) - ms(e.start));

// "<seriesId>@<YYYY-MM-DD>" → its parts.
export function occurrenceParts(id: string): { seriesId: string; day: string } | null {
  const m = /^(.+)@(\d{4}-\d{2}-\d{2})$/.exec(id);
  return m ? { seriesId: m[1], day: m[2] } : null;
}

// ---- series ------------------------------------------------------------------------------------

const mondayOf = (day: string) => addDays(day, -((weekdayOf(day) + 6) % 7));

// A day key as calendar numbers and its UTC day number: the walk over a series steps these
// instead of parsing and formatting keys through local dates for every day.
interface DayAt {
  y: number;
  m: number;
  d: number;
  // days since 1970-01-01 and the weekday (0 = Sunday)
  n: number;
  w: number;
}
const DAY_MS = 86_400_000;
function dayAt(day: string): DayAt {
  const [y, m, d] = day.split("-").map(Number);
  const n = Math.round(Date.UTC(y, m - 1, d) / DAY_MS);
  return { y, m, d, n, w: (((n + 4) % 7) + 7) % 7 };
}
const leap = (y: number) => y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0);
// 31 for January, March, May, July, August, October, December
const monthDays = (y: number, m: number) => (m === 2 ? (leap(y) ? 29 : 28) : 30 + ((m + (m >> 3)) & 1));
function nextDay(a: DayAt): DayAt {
  const n = a.n + 1;
  const w = (a.w + 1) % 7;
  if (a.d < monthDays(a.y, a.m)) return { y: a.y, m: a.m, d: a.d + 1, n, w };
  return a.m < 12 ? { y: a.y, m: a.m + 1, d: 1, n, w } : { y: a.y + 1, m: 1, d: 1, n, w };
}
const keyOf = (a: DayAt) => `${a.y}-${String(a.m).padStart(2, "0")}-${String(a.d).padStart(2, "0")}`;

// Whether the day is the nth (1–4, −1 for last) given weekday of its month.
function isNth(a: DayAt, nth: { index: number; weekday: number }): boolean {
  if (a.w !== nth.weekday) return false;
  if (nth.index === -1) return a.d + 7 > monthDays(a.y, a.m);
  return Math.ceil(a.d / 7) === nth.index;
}

function recursAt(r: Recurrence, f: DayAt, a: DayAt): boolean {
  const interval = Math.max(1, Math.floor(r.interval || 1));
  switch (r.freq) {
    case "daily":
      return (a.n - f.n) % interval === 0;
    case "weekdays":
      return a.w >= 1 && a.w <= 5;
    case "weekly": {
      const monday = (x: DayAt) => x.n - ((x.w + 6) % 7);
      if (r.days?.length) return ((monday(a) - monday(f)) / 7) % interval === 0 && r.days.includes(a.w);
      return (a.n - f.n) % (7 * interval) === 0;
    }
    case "monthly":
      if (((a.y - f.y) * 12 + (a.m - f.m)) % interval !== 0) return false;
      return r.nth ? isNth(a, r.nth) : a.d === f.d;
    case "yearly":
      if (a.m !== f.m || (a.y - f.y) % interval !== 0) return false;
      return r.nth ? isNth(a, r.nth) : a.d === f.d;
  }
  return false;
}

// Whether a series has an occurrence on the day (the day on or after the series' first day).
export const recursOn = (r: Recurrence, first: string, day: string): boolean => recursAt(r, dayAt(first), dayAt(day));

// The zone a series repeats in: the one it was made in, else (a record from before the zone was
// kept, or a zone this engine does not know) the viewer's.
export const zoneOf = (ev: Pick<CalendarEvent, "timeZone">): string => (ev.timeZone && ianaZone(ev.timeZone)) || viewerZone();

// The day an event starts on in its own zone: the first day of its series.
export const ownDayOf = (ev: Pick<CalendarEvent, "start" | "timeZone">): string => dayKeyIn(ms(ev.start), zoneOf(ev));

// The occurrences of a series that touch [from, to). Other events come back as they are when
// they touch it; a foreign pattern is never expanded. The series' days, its time of day, its
// weekdays and its exceptions are those of its own zone (a wall-clock time there across DST).
export function expandSeries(ev: CalendarEvent, from: Date, to: Date): CalendarEvent[] {
  const r = ev.recurrence;
  const s = new Date(ev.start);
  const dur = durationOf(ev);
  const touches = (a: number, b: number) => (b > a ? b > from.getTime() && a < to.getTime() : a >= from.getTime() && a < to.getTime());
  if (!r || r.foreign) return touches(s.getTime(), s.getTime() + dur) ? [ev] : [];
  const clock = zoneClock(zoneOf(ev));
  const time = clock.wall(s.getTime());
  const first = dayAt(clock.day(s.getTime()));
  const walkFrom = dayAt(clock.day(Math.max(s.getTime(), from.getTime() - dur)));
  let day = walkFrom.n < first.n ? first : walkFrom;
  const last = dayAt(clock.day(to.getTime() - 1)).n;
  const until = r.until ? dayAt(r.until).n : Infinity;
  const skip = new Set((r.exceptions ?? []).map((x) => dayAt(x).n));
  const out: CalendarEvent[] = [];
  for (let step = 0; step < MAX_STEPS && day.n <= last; step++, day = nextDay(day)) {
    if (day.n > until) break;
    if (skip.has(day.n) || !recursAt(r, first, day)) continue;
    const start = clock.instant({ ...time, y: day.y, m: day.m, d: day.d });
    const end = start + dur;
    if (!touches(start, end)) continue;
    const key = keyOf(day);
    const occ: CalendarEvent = { ...ev, id: `${ev.id}@${key}`, start: new Date(start).toISOString(), end: new Date(end).toISOString(), seriesId: ev.id };
    delete occ.doneAt;
    const done = ev.doneDays?.[key];
    if (done) occ.doneAt = done;
    out.push(occ);
  }
  return out;
}

// The events of a list by their start, indexed once per list of the state (a frozen list, whose
// records change only by being replaced in a new list): a range otherwise reads the times of all
// events, 15,000 in a large company, at each render of the calendar.
interface EventIndex {
  // the events that are not expanded: their starts ascending and their places in the list
  starts: Float64Array;
  at: Int32Array;
  longest: number;
  // the places of the series that are expanded, and of events without a readable start
  series: number[];
  stored: Set<string>;
}
const eventIndexes = new WeakMap<readonly CalendarEvent[], EventIndex>();
interface EventIndexing {
  plain: { a: number; i: number }[];
  series: number[];
  stored: Set<string>;
  longest: number;
}
const startEventIndex = (): EventIndexing => ({ plain: [], series: [], stored: new Set(), longest: 0 });
function eventIndexInto(ix: EventIndexing, all: readonly CalendarEvent[], from: number, to: number): void {
  for (let i = from; i < to; i++) {
    const e = all[i];
    if (e.seriesId) ix.stored.add(e.seriesId);
    const a = ms(e.start);
    // a start that is no time would break the order the range's search relies on: looked at always
    if ((e.recurrence && !e.recurrence.foreign) || Number.isNaN(a)) {
      ix.series.push(i);
      continue;
    }
    const dur = durationOf(e);
    if (dur > ix.longest) ix.longest = dur;
    ix.plain.push({ a, i });
  }
}
function finishEventIndex(all: readonly CalendarEvent[], { plain, series, stored, longest }: EventIndexing): EventIndex {
  plain.sort((x, y) => x.a - y.a);
  // filled by plain loops: a typed array's `from` with a mapping function took several times as long
  const starts = new Float64Array(plain.length);
  const at = new Int32Array(plain.length);
  for (let k = 0; k < plain.length; k++) (starts[k] = plain[k].a), (at[k] = plain[k].i);
  const ix = { starts, at, longest, series, stored };
  eventIndexes.set(all, ix);
  return ix;
}
function eventIndex(all: readonly CalendarEvent[]): EventIndex | null {
  if (!Object.isFrozen(all)) return null;
  const known = eventIndexes.get(all);
  if (known) return known;
  const ix = startEventIndex();
  eventIndexInto(ix, all, 0, all.length);
  return finishEventIndex(all, ix);
}

// Builds the index of the store's event list in idle slices after a change of it: the times of
// 15,000 events read at once held the page 25-60 ms.
export const keepEventIndexWarm = (st: Pick<StateStore, "getState" | "subscribe">): (() => void) =>
  keepIndexWarm<CalendarEvent, EventIndexing>(st, { member: "events", has: (all) => eventIndexes.has(all), start: startEventIndex, into: eventIndexInto, done: (all, ix) => void finishEventIndex(all, ix), slice: 2000 });

// The places in the list of the events that can touch [from, to), in the list's order.
function eventsNear(ix: EventIndex, from: Date, to: Date): number[] {
  const low = from.getTime() - ix.longest;
  let lo = 0;
  let hi = ix.starts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ix.starts[mid] < low) lo = mid + 1;
    else hi = mid;
  }
  const out = ix.series.slice();
  for (let k = lo; k < ix.starts.length && ix.starts[k] < to.getTime(); k++) out.push(ix.at[k]);
  return out.sort((a, b) => a - b);
}

// Every event and occurrence of the state that touches [from, to), by start.
export function eventsIn(s: AppState, from: Date, to: Date, keep: (e: CalendarEvent) => boolean = () => true): CalendarEvent[] {
  const out: CalendarEvent[] = [];
  const all = eventsOf(s);
  const ix = eventIndex(all);
  // a pattern only Outlook can express comes with its occurrences stored one by one
  const stored = ix?.stored ?? new Set(all.map((e) => e.seriesId).filter(Boolean));
  const take = (e: CalendarEvent) => {
    if (keep(e) && !(e.recurrence?.foreign && stored.has(e.id))) append(out, expandSeries(e, from, to));
  };
  if (ix) for (const i of eventsNear(ix, from, to)) take(all[i]);
  else for (const e of all) take(e);
  return out.sort((a, b) => ms(a.start) - ms(b.start) || durationOf(b) - durationOf(a));
}

// One event or occurrence by its id.
export function findEntry(s: AppState, id: string): CalendarEvent | undefined {
  const direct = eventById(s, id);
  if (direct) return direct;
  const parts = occurrenceParts(id);
  const series = parts && eventById(s, parts.seriesId);
  if (!parts || !series) return undefined;
  // the day is the series' own, in the zone it was made in: the viewer's day of it may lie a day
  // or more either side (Pago Pago and Kiritimati are 25 hours apart)
  const zone = zoneOf(series);
  const from = new Date(dayStartIn(addDays(parts.day, -1), zone));
  // a plain copy: the occurrence must not share parts with a working copy
  return expandSeries(copyOf(series), from, new Date(dayStartIn(addDays(parts.day, 2), zone))).find((o) => o.id === id);
}

// 4 January 2026 is a Sunday
const weekdayName = (w: number) => new Intl.DateTimeFormat(currentLocaleTag(), { weekday: "long" }).format(new Date(2026, 0, 4 + w));
const monthName = (m: number) => new Intl.DateTimeFormat(currentLocaleTag(), { month: "long" }).format(new Date(2026, m, 1));
const nthName = (i: number) => translate(i === -1 ? "cal.nth.last" : `cal.nth.${i}`);

// The description of a pattern: "Jede Woche am Montag", "Alle 3 Tage", "… bis 30.04.2026".
export function patternText(r: Recurrence, first: string, fmtDay: (day: string) => string = (d) => d.split("-").reverse().join(".")): string {
  if (r.foreign) return translate("cal.rec.foreign");
  const n = Math.max(1, r.interval || 1);
  const dom = Number(first.slice(8, 10));
  const list = (days: number[]) => [...days].sort((a, b) => ((a + 6) % 7) - ((b + 6) % 7)).map(weekdayName).join(", ");
  let text: string;
  switch (r.freq) {
    case "daily":
      text = translate("cal.rec.daily", { count: n });
      break;
    case "weekdays":
      text = translate("cal.rec.weekdays");
      break;
    case "weekly":
      text = translate("cal.rec.weekly", { count: n, day: list(r.days?.length ? r.days : [weekdayOf(first)]) });
      break;
    case "monthly":
      text = r.nth ? translate("cal.rec.monthlyNth", { count: n, nth: nthName(r.nth.index), day: weekdayName(r.nth.weekday) }) : translate("cal.rec.monthly", { count: n, dom });
      break;
    case "yearly": {
      const month = monthName(Number(first.slice(5, 7)) - 1);
      text = r.nth ? translate("cal.rec.yearlyNth", { count: n, nth: nthName(r.nth.index), day: weekdayName(r.nth.weekday), month }) : translate("cal.rec.yearly", { count: n, dom, month });
      break;
    }
  }
  return r.until ? translate("cal.rec.until", { text, date: fmtDay(r.until) }) : text;
}

// ---- ranges ------------------------------------------------------------------------------------

export type CalView = "day" | "three" | "week" | "month" | "agenda";
export const VIEWS: CalView[] = ["day", "three", "week", "month", "agenda"];

// The days a view shows around the cursor day.
export function rangeOf(view: CalView, cursor: string): { from: string; days: number } {
  switch (view) {
    case "day":
      return { from: cursor, days: 1 };
    case "three":
      return { from: cursor, days: 3 };
    case "week":
      return { from: mondayOf(cursor), days: 7 };
    case "month":
      return { from: mondayOf(cursor.slice(0, 8) + "01"), days: 42 };
    case "agenda":
      return { from: cursor, days: 30 };
  }
}

// The cursor one step forward (dir 1) or back (−1).
export function stepCursor(view: CalView, cursor: string, dir: 1 | -1): string {
  if (view === "month") {
    const [y, m] = cursor.split("-").map(Number);
    return dayKey(new Date(y, m - 1 + dir, 1));
  }
  return addDays(cursor, dir * { day: 1, three: 3, week: 7, agenda: 30 }[view]);
}

// The days that fit: weekends without entries go first, then a window around today.
export function fitDays(days: string[], fit: number, hasEntries: (day: string) => boolean, today: string): string[] {
  if (days.length <= fit) return days;
  let list = days.filter((d) => {
    const w = weekdayOf(d);
    return (w !== 0 && w !== 6) || hasEntries(d);
  });
  if (list.length <= fit) return list;
  const at = Math.max(0, list.findIndex((d) => d >= today));
  const start = Math.min(Math.max(0, at - Math.floor(fit / 2)), list.length - fit);
  list = list.slice(start, start + fit);
  return list;
}

// ---- working hours -----------------------------------------------------------------------------

export interface WorkingHours {
  days: number[];
  weekHours: number;
  start: string;
  end: string;
}
export const DEFAULT_HOURS: WorkingHours = { days: [1, 2, 3, 4, 5], weekHours: 40, start: "08:00", end: "17:00" };
const DAY_NAMES = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"];

export function workingHours(s: AppState, personId: string): WorkingHours {
  const own = personalSetupOf(s, personId)?.targetTime as
    | { weekHours?: number; workDays?: number[] }
    | undefined;
  const box = s.mailboxes.find((b) => b.ownerId === personId && b.workingHours)?.workingHours as { daysOfWeek?: string[]; startTime?: string; endTime?: string } | undefined;
  const fromBox: Partial<WorkingHours> = {};
  if (box?.daysOfWeek?.length) fromBox.days = box.daysOfWeek.map((d) => DAY_NAMES.indexOf(String(d).toLowerCase())).filter((d) => d >= 0);
  if (box?.startTime) fromBox.start = box.startTime.slice(0, 5);
  if (box?.endTime) fromBox.end = box.endTime.slice(0, 5);
  const merged = { ...DEFAULT_HOURS, ...fromBox };
  if (own?.workDays?.length) merged.days = own.workDays;
  if (own?.weekHours) merged.weekHours = own.weekHours;
  return merged;
}

export const minutesOf = (hhmm: string) => Number(hhmm.slice(0, 2)) * 60 + Number(hhmm.slice(3, 5));
const minutesOfDay = (d: Date) => d.getHours() * 60 + d.getMinutes();

export const regionOf = (s: AppState): Region | null => {
  const setup = (s.setup as Rec | undefined) ?? { id: "setup" };
  return companyRegion(setup.holidays as { region?: string } | undefined, companyAddressOf(s) ?? (setup.address as Address | undefined));
};

// ---- merged blocks and colours -----------------------------------------------------------------

export interface Block {
  key: string;
  kind: "event" | "activity" | "work";
  ids: string[];
  ownerIds: string[];
  title: string;
  start: number;
  end: number;
  allDay: boolean;
  projectId?: string;
  taskId?: string;
  running?: boolean;
  event?: CalendarEvent;
}

// Events of several people with the same title, start, end and all-day flag are one block.
export function mergeEvents(events: CalendarEvent[]): Block[] {
  const by = new Map<string, Block>();
  for (const e of events) {
    const key = `${e.title}|${e.start}|${e.end}|${e.allDay ? 1 : 0}`;
    const had = by.get(key);
    if (had) {
      had.ids.push(e.id);
      if (!had.ownerIds.includes(e.ownerId)) had.ownerIds.push(e.ownerId);
      continue;
    }
    by.set(key, { key, kind: "event", ids: [e.id], ownerIds: [e.ownerId], title: e.title, start: ms(e.start), end: ms(e.end), allDay: !!e.allDay, projectId: e.projectId, event: e });
  }
  return [...by.values()];
}

export const PERSON_COLORS = ["blue", "orange", "green", "purple", "pink", "yellow", "red", "brown"] as const;
export type PersonColor = (typeof PERSON_COLORS)[number] | "grey";

export function fnv1a(text: string): number {
  let h = 0x811c9dc5;
  for (const b of new TextEncoder().encode(text)) {
    h ^= b;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

const CATEGORY: Record<string, PersonColor> = {
  lightBlue: "blue", lightGreen: "green", lightTeal: "green", lightOrange: "orange", lightYellow: "yellow", lightPink: "pink", lightBrown: "brown", lightRed: "red",
};

// An Outlook calendar colour (name or "#rrggbb") as one of the person colours, or null.
export function outlookColor(c: string | undefined): PersonColor | null {
  if (!c) return null;
  if (CATEGORY[c]) return CATEGORY[c];
  const m = /^#?([0-9a-f]{6})$/i.exec(c.trim());
  if (!m) return null;
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  if (max - min < 0.12) return null;
  const d = max - min;
  let hue = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  hue = (hue * 60 + 360) % 360;
  if (max < 0.45 && hue < 50) return "brown";
  if (hue < 15 || hue >= 345) return "red";
  if (hue < 40) return "orange";
  if (hue < 70) return "yellow";
  if (hue < 170) return "green";
  if (hue < 250) return "blue";
  if (hue < 290) return "purple";
  return "pink";
}

// The colour of each person for a viewer: the viewer's choices, then Outlook's colours, then
// index 0 for the viewer and the id's hash for others, each moving on to the next free colour.
export function personColors(s: AppState, viewer: string): Map<string, PersonColor> {
  const own = personalSetupOf(s, viewer)?.personColors as Record<string, string> | undefined;
  const ids = s.people.map((p) => p.id).sort((a, b) => (a === viewer ? -1 : b === viewer ? 1 : a < b ? -1 : a > b ? 1 : 0));
  const out = new Map<string, PersonColor>();
  const taken = new Set<string>();
  const put = (id: string, c: PersonColor) => {
    out.set(id, c);
    taken.add(c);
  };
  const valid = (c: unknown): c is PersonColor => (PERSON_COLORS as readonly string[]).includes(c as string);
  for (const id of ids) if (valid(own?.[id]) && !taken.has(own![id])) put(id, own![id] as PersonColor);
  for (const id of ids) {
    if (out.has(id)) continue;
    const p = s.people.find((x) => x.id === id);
    const c = outlookColor(p?.calendarColor as string | undefined);
    if (c && !taken.has(c)) put(id, c);
  }
  for (const id of ids) {
    if (out.has(id)) continue;
    const base = id === viewer ? 0 : fnv1a(id) % 8;
    let pick: PersonColor = PERSON_COLORS[base];
    for (let i = 0; i < 8; i++) {
      const c = PERSON_COLORS[(base + i) % 8];
      if (!taken.has(c)) {
        pick = c;
        break;
      }
    }
    put(id, pick);
  }
  return out;
}

// The colour of a block in a lane: working time grey; several people in a multi-person lane grey,
// else the person's; events their project's; activities their task's, else the project's.
export function blockColor(s: AppState, b: Block, colors: Map<string, PersonColor>, multiPerson: boolean): string {
  if (b.kind === "work") return "grey";
  if (multiPerson) return b.ownerIds.length > 1 ? "grey" : (colors.get(b.ownerIds[0]) ?? "grey");
  const project = b.projectId ? s.doraduza.find((p) => p.id === b.projectId) : undefined;
  if (b.kind === "activity" && b.taskId) {
    const task = s.tasks.find((t) => t.id === b.taskId);
    if (task?.color && task.color !== "default") return String(task.color);
  }
  const pc = project?.iconColor;
  return pc && pc !== "default" ? String(pc) : "grey";
}

// ---- layout ------------------------------------------------------------------------------------

export const MIN_BLOCK_MIN = 20;
export const INDENT_PX = 12;
export const MIN_COLUMN_PX = 56;
// the least width of a column in a narrow lane: below it a title shows no more than a letter or two
export const NARROW_COLUMN_PX = 40;

export interface Placed {
  key: string;
  col: number;
  span: number;
  cols: number;
  indent: number;
  // indent steps taken off the lane's left before its columns: the strip beside working time
  base: number;
}

export interface LaneItem {
  key: string;
  start: number;
  end: number;
  // lies under the other entries (working time)
  under?: boolean;
}

// The columns and indents of overlapping blocks in one lane of the given width. A block that
// starts less than `labelMin` minutes after an overlapping one (the time and title at its top)
// would cover that one's title, so it takes another column.
export function layoutLane(blocks: LaneItem[], width: number, labelMin = 30, minColumn = MIN_COLUMN_PX): Placed[] {
  const items = blocks
    .map((b) => ({ ...b, end: Math.max(b.end, b.start + MIN_BLOCK_MIN * MIN) }))
    .sort((a, b) => a.start - b.start || b.end - a.end);
  const out: Placed[] = [];
  let i = 0;
  while (i < items.length) {
    // a group runs until no block overlaps
    let groupEnd = items[i].end;
    let j = i + 1;
    while (j < items.length && items[j].start < groupEnd) groupEnd = Math.max(groupEnd, items[j++].end);
    const group = items.slice(i, j);
    const overlaps = (a: (typeof group)[0], b: (typeof group)[0]) => a.start < b.end && b.start < a.end;
    const cols: (typeof group)[] = [];
    const placed = new Map<string, { col: number; indent: number }>();
    for (const b of group) {
      let c = 0;
      for (; c < cols.length; c++) if (!cols[c].some((x) => overlaps(x, b) && b.start - x.start < labelMin * MIN)) break;
      if (c === cols.length) cols.push([]);
      const under = cols[c].filter((x) => overlaps(x, b));
      const indent = under.length ? Math.max(...under.map((x) => placed.get(x.key)!.indent)) + 1 : 0;
      cols[c].push(b);
      placed.set(b.key, { col: c, indent });
    }
    const n = cols.length;
    // one column, only indents (as many as fit)
    const indented = (list: typeof group) => {
      const maxSteps = Math.max(0, Math.floor((width - MIN_COLUMN_PX) / INDENT_PX));
      const ind = new Map<string, number>();
      for (const b of list) {
        const before = list.filter((x) => x !== b && ind.has(x.key) && overlaps(x, b));
        const k = before.length ? Math.min(maxSteps, Math.max(...before.map((x) => ind.get(x.key)!)) + 1) : 0;
        ind.set(b.key, k);
        out.push({ key: b.key, col: 0, span: 1, cols: 1, indent: k, base: 0 });
      }
    };
    if (n > 1 && width / n < minColumn) {
      const under = group.filter((b) => b.under);
      const over = group.filter((b) => !b.under);
      if (minColumn !== MIN_COLUMN_PX || !over.length) indented(group);
      else {
        // too narrow: working time keeps the lane with its strip, the entries over it sit side by
        // side in the rest while their columns stay readable, else they are only indented
        const base = under.length ? 1 : 0;
        indented(under);
        out.push(...layoutLane(over, width - base * INDENT_PX, labelMin, NARROW_COLUMN_PX).map((x) => ({ ...x, base })));
      }
    } else {
      for (const b of group) {
        const { col, indent } = placed.get(b.key)!;
        let next = col + 1;
        while (next < n && !cols[next].some((x) => overlaps(x, b))) next++;
        out.push({ key: b.key, col, span: next - col, cols: n, indent, base: 0 });
      }
    }
    i = j;
  }
  return out;
}

// The hours that fill the visible height and the pixels per hour.
export function hourWindow(work: { start: string; end: string }, visible: number | null): { first: number; last: number; hourPx: number } {
  const startH = Math.floor(minutesOf(work.start) / 60);
  const endH = Math.ceil(minutesOf(work.end) / 60);
  const first = Math.max(0, Math.min(6, startH - 1));
  const last = Math.min(24, Math.max(20, endH + 1));
  const hourPx = visible === null ? 48 : Math.max(28, visible / (last - first));
  return { first, last, hourPx };
}

// Snaps minutes to a step.
export const snap = (minutes: number, step: number) => Math.round(minutes / step) * step;

// ---- conflicts, free slots, rooms --------------------------------------------------------------

const blocksTime = (e: CalendarEvent) => e.response !== "declined" && e.showAs !== "free" && !e.allDay;

export interface ConflictCheck {
  overlaps: CalendarEvent[];
  outside: "day" | "holiday" | "time" | null;
}

// The check of a planned slot against the owner's calendar and working hours.
export function checkSlot(s: AppState, slot: { ownerId: string; start: string; end: string; allDay?: boolean; exceptId?: string }): ConflictCheck {
  if (slot.allDay) return { overlaps: [], outside: null };
  const a = new Date(slot.start);
  const b = new Date(slot.end);
  const except = slot.exceptId;
  const seriesOfExcept = except ? (occurrenceParts(except)?.seriesId ?? except) : undefined;
  const overlaps = eventsIn(s, a, b, (e) => e.ownerId === slot.ownerId && blocksTime(e)).filter(
    (e) => e.id !== except && !(e.id === seriesOfExcept) && ms(e.start) < b.getTime() && ms(e.end) > a.getTime(),
  );
  const hours = workingHours(s, slot.ownerId);
  const region = regionOf(s);
  const firstDay = dayKey(a);
  const lastDay = dayKey(new Date(b.getTime() - 1));
  let outside: ConflictCheck["outside"] = null;
  for (let d = firstDay; d <= lastDay && !outside; d = addDays(d, 1)) {
    if (!hours.days.includes(weekdayOf(d))) outside = "day";
    else if (holidayOn(d, region)) outside = "holiday";
  }
  if (!outside && (firstDay !== lastDay || minutesOfDay(a) < minutesOf(hours.start) || (minutesOfDay(b) || 1440) > minutesOf(hours.end))) outside = "time";
  return { overlaps, outside };
}

export interface Busy {
  start: number;
  end: number;
}

// The busy intervals of people from the state's events.
export function busyOf(s: AppState, personIds: string[], from: Date, to: Date): Busy[] {
  return eventsIn(s, from, to, (e) => personIds.includes(e.ownerId) && blocksTime(e)).map((e) => ({ start: ms(e.start), end: ms(e.end) }));
}

// The first slot of the wanted length within everybody's working hours over the next 14 days
// in 30-minute steps that no busy interval overlaps.
export function findFreeSlot(s: AppState, input: { people: string[]; minutes: number; now: Date; busy?: Busy[] }): { start: string; end: string } | null {
  const people = input.people.length ? input.people : [s.me];
  const hours = people.map((p) => workingHours(s, p));
  const startMin = Math.max(...hours.map((h) => minutesOf(h.start)));
  const endMin = Math.min(...hours.map((h) => minutesOf(h.end)));
  const to = new Date(input.now.getTime() + 14 * 24 * HOUR);
  const busy = [...busyOf(s, people, input.now, new Date(to.getTime() + 24 * HOUR)), ...(input.busy ?? [])];
  const len = input.minutes * MIN;
  const today = dayKey(input.now);
  for (let d = today; dayStart(d) < to; d = addDays(d, 1)) {
    if (!hours.every((h) => h.days.includes(weekdayOf(d)))) continue;
    for (let m = startMin; m + input.minutes <= endMin; m += 30) {
      const a = dayStart(d);
      a.setMinutes(m);
      if (a < input.now) continue;
      const b = a.getTime() + len;
      if (!busy.some((x) => x.start < b && x.end > a.getTime())) return { start: a.toISOString(), end: new Date(b).toISOString() };
    }
  }
  return null;
}

// The event that holds a room (as room or location) at a time.
export function roomTaken(s: AppState, room: string, start: string, end: string, exceptId?: string): CalendarEvent | null {
  const a = new Date(start);
  const b = new Date(end);
  const series = exceptId ? (occurrenceParts(exceptId)?.seriesId ?? exceptId) : undefined;
  return (
    eventsIn(s, a, b, (e) => e.response !== "declined" && (e.room === room || e.location === room) && e.id !== series).find(
      (e) => e.id !== exceptId && ms(e.start) < b.getTime() && ms(e.end) > a.getTime(),
    ) ?? null
  );
}

export const roomsOf = (_s: AppState): string[] => DEFAULT_ROOMS;

// "Mit dabei (ohne Einladung): A, B" as the description's last paragraph, and back.
export function withExtraParagraph(description: string, names: string[]): string {
  const body = stripExtraParagraph(description);
  if (!names.length) return body;
  return `${body ? body + "\n\n" : ""}${translate("cal.extra.paragraph")}: ${names.join(", ")}`;
}
const EXTRA_HEADS = ["Mit dabei (ohne Einladung)", "Also attending (not invited)"];
export function extraNamesOf(description: string | undefined): string[] {
  const last = (description ?? "").split(/\n\n/).pop() ?? "";
  const head = EXTRA_HEADS.find((h) => last.startsWith(h + ": "));
  return head ? last.slice(head.length + 2).split(", ").filter(Boolean) : [];
}
export function stripExtraParagraph(description: string | undefined): string {
  const parts = (description ?? "").split(/\n\n/);
  if (EXTRA_HEADS.some((h) => (parts[parts.length - 1] ?? "").startsWith(h + ": "))) parts.pop();
  return parts.join("\n\n");
}
