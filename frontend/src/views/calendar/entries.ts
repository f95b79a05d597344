// What the calendar shows for a place: events (merged across owners), activities and working
// time as blocks, the formats of times and days, and the drafts of new entries.
import { addDays, allDayDays, atMinute, dateFormat, dayKey, dayStart, minuteOfDay, shiftLocal } from "../../frame/dates";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { defaultLayers, type Layers } from "../../model/calendar/layers";
import { eventsIn, mergeEvents, ms, snap, type Block, type CalView } from "../../model/calendar/records";

export type Place = { scope: "personal" | "company"; projectId: string | null };
export const placeKey = (p: Place) => (p.projectId ? "project" : p.scope);

export interface Draft {
  start: number;
  end: number;
  allDay?: boolean;
  ownerId: string;
  // opens as a time entry (a gap of working time to assign)
  time?: boolean;
  // a meeting asked for elsewhere: who is invited, and its project
  attendeeIds?: string[];
  external?: { name: string; email: string }[];
  projectId?: string;
}

const DAY_MS = 86_400_000;
const MIN = 60_000;

// The blocks of a place in [from, to): events, then activities and working time, as the layers
// choose (by default the scope's own: the user's in the personal scope, everyone's elsewhere).
export function blocksIn(s: AppState, place: Place, from: Date, to: Date, now = Date.now(), layers: Layers = defaultLayers(place.projectId ? "project" : place.scope, s.me)): Block[] {
  const pid = place.projectId;
  const whose = layers.people ? new Set(layers.people) : null;
  const of = (id: string) => !whose || whose.has(id);
  const events = layers.events ? eventsIn(s, from, to, (e) => (pid ? e.projectId === pid : !e.linked) && of(e.ownerId)) : [];
  const out = mergeEvents(events);
  const touches = (a: number, b: number) => b > from.getTime() && a < to.getTime();
  if (layers.acts) {
    for (const a of s.activities) {
      if ((pid && a.projectId !== pid) || !of(a.userId)) continue;
      const start = ms(a.start);
      const end = a.end ? ms(a.end) : now;
      if (!touches(start, end)) continue;
      // an activity reads as its note, else its task, else its project
      const title = a.title || s.tasks.find((x) => x.id === a.taskId)?.title || s.doraduza.find((x) => x.id === a.projectId)?.name || "";
      out.push({ key: a.id, kind: "activity", ids: [a.id], ownerIds: [a.userId], title, start, end, allDay: false, projectId: a.projectId || undefined, taskId: a.taskId, running: !a.end });
    }
  }
  if (!pid && layers.work) {
    for (const w of s.work) {
      if (!of(w.userId)) continue;
      const start = ms(w.start);
      const end = w.end ? ms(w.end) : now;
      if (touches(start, end)) out.push({ key: w.id, kind: "work", ids: [w.id], ownerIds: [w.userId], title: "", start, end, allDay: false, running: !w.end });
    }
  }
  return out;
}

// All-day and 24 hours or longer go to the all-day row.
export const inAllDayRow = (b: Block) => b.allDay || b.end - b.start >= DAY_MS;

// A day's first instant and the next day's, kept: every lane asks them for each block. Each is kept
// with the zone's offsets at them; when the system's zone changes, an offset no longer matches and
// the day is worked out again (an instant is still a local midnight while its offset is the same).
// The zone changes between tasks, so a day is checked once per task.
const bounds = new Map<string, { a: number; z: number; offA: number; offZ: number }>();
const checked = new Set<string>();
const offsetAt = (at: number) => new Date(at).getTimezoneOffset();
function dayBounds(day: string): { a: number; z: number } {
  let got = bounds.get(day);
  if (got && checked.has(day)) return got;
  if (checked.size === 0) queueMicrotask(() => checked.clear());
  checked.add(day);
  if (!got || offsetAt(got.a) !== got.offA || offsetAt(got.z) !== got.offZ) {
    if (bounds.size > 2000) bounds.clear();
    const a = dayStart(day).getTime();
    const z = dayStart(addDays(day, 1)).getTime();
    bounds.set(day, (got = { a, z, offA: offsetAt(a), offZ: offsetAt(z) }));
  }
  return got;
}

// The part of a block inside one day.
export function onDay(b: Block, day: string): { start: number; end: number } | null {
  const { a, z } = dayBounds(day);
  if (b.allDay) {
    const { first, last } = allDayDays(b.start, b.end, b.event?.timeZone);
    return first <= day && day <= last ? { start: a, end: z } : null;
  }
  if (b.end <= a || b.start >= z) return b.start === b.end && b.start >= a && b.start < z ? { start: b.start, end: b.end } : null;
  return { start: Math.max(a, b.start), end: Math.min(z, b.end) };
}

// A block being dragged: moved by dy minutes and dd lanes (days), or resized at its top or bottom.
export interface BlockDrag {
  kind: "move" | "top" | "bottom";
  block: Block;
  dy: number;
  dd: number;
}

// Where a dragged block lands: rows are local times and lanes local days, so a move keeps the
// wall-clock time of its start across a DST change, and its length in minutes (onto an hour the
// clock skips or repeats too); a resize moves one edge by rows and keeps at least one snap step.
export function dragTarget(d: BlockDrag): { start: number; end: number } {
  const b = d.block;
  const step = b.kind === "event" ? 15 : 5;
  if (d.kind === "move") {
    const start = shiftLocal(b.start, d.dd, d.dy);
    return { start, end: start + (b.end - b.start) };
  }
  if (d.kind === "top") return { start: Math.min(edgeMoved(b.start, d.dy), b.end - step * MIN), end: b.end };
  return { start: b.start, end: Math.max(edgeMoved(b.end, d.dy), b.start + step * MIN) };
}

// An edge moved by rows: a row the clock skips reads as the hour after it, which would take an
// edge dragged up further down; then the edge moves by the minutes dragged.
function edgeMoved(at: number, dy: number): number {
  const to = shiftLocal(at, 0, dy);
  return Math.sign(to - at) === Math.sign(dy) ? to : at + dy * MIN;
}

// A click draws an hour at the half hour under the pointer; a drawn draft is snapped to 15 minutes
// and at least 15 long; both start at local times of the lane's day. A click's hour is 60 minutes
// also where the clock skips or repeats one; a drawn draft ends at the row let go of, unless the
// rows it covers are a skipped hour, then it is as long as the rows drawn.
export function drawnDraft(day: string, from: number, to: number, moved: boolean): { start: number; end: number } {
  if (!moved) {
    const start = atMinute(day, Math.floor(from / 30) * 30);
    return { start, end: start + 60 * MIN };
  }
  let a = snap(Math.min(from, to), 15);
  let b = snap(Math.max(from, to), 15);
  if (b - a < 15) b = a + 15;
  if (b > 24 * 60) (b = 24 * 60), (a = Math.min(a, b - 15));
  const start = atMinute(day, a);
  const end = atMinute(day, b);
  return { start, end: end - start >= 15 * MIN ? end : start + (b - a) * MIN };
}

// Top and height of a part of a block in its lane, in minutes of the wall clock (at least 20 tall;
// a part the clock turned back on keeps its real length).
export function blockRows(day: string, start: number, end: number): { top: number; minutes: number } {
  const top = minuteOfDay(start, day);
  const wall = minuteOfDay(end, day) - top;
  return { top, minutes: Math.max(20, wall > 0 ? wall : (end - start) / MIN) };
}

export const fmtTime = (v: number | string) => dateFormat(currentLocaleTag(), { hour: "2-digit", minute: "2-digit" }).format(new Date(v));
export const fmtDay = (day: string, o: Intl.DateTimeFormatOptions = { weekday: "short", day: "numeric", month: "numeric" }) => dateFormat(currentLocaleTag(), o).format(dayStart(day));
export const fmtDate = (day: string) => dateFormat(currentLocaleTag(), { day: "2-digit", month: "2-digit", year: "numeric" }).format(dayStart(day));
// Across a change of the clock the two times alone read wrong ("02:00 – 02:00" for an hour in the
// night the clock goes back): each then names its zone's offset.
export const clockTurns = (start: number, end: number) => new Date(start).getTimezoneOffset() !== new Date(end).getTimezoneOffset();
export function fmtRange(b: { start: number; end: number; allDay?: boolean }): string {
  if (b.allDay) return t("cv.allDay");
  if (!clockTurns(b.start, b.end)) return `${fmtTime(b.start)} – ${fmtTime(b.end)}`;
  const f = dateFormat(currentLocaleTag(), { hour: "2-digit", minute: "2-digit", timeZoneName: "short" });
  return `${f.format(b.start)} – ${f.format(b.end)}`;
}
export const fmtHours = (msv: number) => {
  const m = Math.round(msv / 60_000);
  return `${Math.floor(m / 60)}:${String(m % 60).padStart(2, "0")}`;
};

export function rangeTitle(view: CalView, from: string, days: number, cursor: string): string {
  if (view === "month") return dateFormat(currentLocaleTag(), { month: "long", year: "numeric" }).format(dayStart(cursor));
  if (days === 1) return fmtDay(from, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
  const last = addDays(from, days - 1);
  return `${fmtDay(from, { day: "numeric", month: "short" })} – ${fmtDay(last, { day: "numeric", month: "short", year: "numeric" })}`;
}

// A day and a time of day as a point in time, and back.
export function atTime(day: string, hhmm: string): number {
  const d = dayStart(day);
  d.setHours(Number(hhmm.slice(0, 2)), Number(hhmm.slice(3, 5)));
  return d.getTime();
}
export const hhmmOf = (v: number | string) => {
  const d = new Date(v);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};
export const dayOf = (v: number | string) => dayKey(new Date(v));

// A new time range from a changed day, start or end: a start change keeps the duration; an end
// before the start keeps the duration too (and says so).
export function retime(start: number, end: number, change: { day?: string; start?: string; end?: string; endDay?: string }): { start: number; end: number; kept?: boolean } {
  const len = end - start;
  if (change.day !== undefined || change.start !== undefined) {
    const a = atTime(change.day ?? dayOf(start), change.start ?? hhmmOf(start));
    return { start: a, end: a + len };
  }
  const z = atTime(change.endDay ?? (change.end !== undefined && len < DAY_MS ? dayOf(start) : dayOf(end)), change.end ?? hhmmOf(end));
  if (z < start) return { start, end: start + len, kept: true };
  return { start, end: z };
}

// A block's title in `lines` lines of `width`, broken between words only: the words of the lines
// before the last, and the rest, which the block shows on its last line and ends with an ellipsis
// where it does not fit (a word wider than the width gets a line of its own and its ellipsis
// there). Worked out here because the engines' line clamp drops the ellipsis of a cut word.
export function fitTitle(title: string, width: number, lines: number, measure: (text: string) => number): { head: string; rest: string } {
  const words = title.split(/\s+/).filter(Boolean);
  let line = "";
  let at = 0;
  for (let i = 0; i < words.length; i++) {
    const next = line ? `${line} ${words[i]}` : words[i];
    if (!line || measure(next) <= width) {
      line = next;
      continue;
    }
    if (++at === lines - 1) return { head: words.slice(0, i).join(" "), rest: words.slice(i).join(" ") };
    line = words[i];
  }
  // fits; one line shows it all on that line
  return lines <= 1 ? { head: "", rest: words.join(" ") } : { head: words.join(" "), rest: "" };
}
