// A series master's occurrences as the calendar view and `instances` answer them: the days its
// pattern yields from its range's start, at the master's wall-clock start in its own zone.
import { wallIn, zonedInstant } from "./zones.mjs";

const DAYS = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"];
const INDEX = { first: 1, second: 2, third: 3, fourth: 4, last: -1 };
const DAY_MS = 86400_000;
// a series without an end is walked this far at most
const MAX_DAYS = 366 * 12;

const dayMs = (day) => Date.parse(`${day}T00:00:00Z`);
const dayText = (ms) => new Date(ms).toISOString().slice(0, 10);

// The day an occurrence's id names (the master's id, "-occ-", the day without hyphens), or null.
export function occurrenceDay(id) {
  const m = /^(.+)-occ-(\d{4})(\d\d)(\d\d)$/.exec(String(id));
  return m ? { masterId: m[1], day: `${m[2]}-${m[3]}-${m[4]}` } : null;
}
export const occurrenceId = (masterId, day) => `${masterId}-occ-${day.replaceAll("-", "")}`;

function yields(p, first, day) {
  const d = new Date(dayMs(day));
  const f = new Date(dayMs(first));
  const interval = Math.max(1, Number(p.interval) || 1);
  const dow = DAYS[d.getUTCDay()];
  const months = (d.getUTCFullYear() - f.getUTCFullYear()) * 12 + d.getUTCMonth() - f.getUTCMonth();
  const nth = () => {
    const want = INDEX[p.index ?? "first"];
    if (!(p.daysOfWeek ?? []).includes(dow)) return false;
    if (want === -1) return d.getUTCMonth() !== new Date(d.getTime() + 7 * DAY_MS).getUTCMonth();
    return Math.ceil(d.getUTCDate() / 7) === want;
  };
  switch (p.type) {
    case "daily":
      return Math.round((dayMs(day) - dayMs(first)) / DAY_MS) % interval === 0;
    case "weekly": {
      if (!(p.daysOfWeek ?? []).includes(dow)) return false;
      // weeks begin on the pattern's first day of the week
      const start = DAYS.indexOf(p.firstDayOfWeek ?? "sunday");
      const weekOf = (ms) => Math.floor((ms / DAY_MS - ((new Date(ms).getUTCDay() - start + 7) % 7)) / 7);
      return (weekOf(dayMs(day)) - weekOf(dayMs(first))) % interval === 0;
    }
    case "absoluteMonthly":
      return months % interval === 0 && d.getUTCDate() === Number(p.dayOfMonth);
    case "relativeMonthly":
      return months % interval === 0 && nth();
    case "absoluteYearly":
      return months % (12 * interval) === 0 && d.getUTCMonth() + 1 === Number(p.month) && d.getUTCDate() === Number(p.dayOfMonth);
    case "relativeYearly":
      return months % (12 * interval) === 0 && d.getUTCMonth() + 1 === Number(p.month) && nth();
    default:
      return false;
  }
}

// {day, start, end} (instants) of each occurrence that overlaps [from, to), but the days in `skip`.
export function occurrences(master, from, to, skip = new Set()) {
  const r = master.recurrence;
  if (!r?.pattern || !r.range?.startDate) return [];
  const zone = master.originalStartTimeZone || master.start?.timeZone || "UTC";
  const start = zonedInstant(master.start.dateTime, master.start.timeZone || "UTC");
  const length = zonedInstant(master.end.dateTime, master.end.timeZone || "UTC") - start;
  const time = wallIn(start, zone).slice(11);
  const first = r.range.startDate;
  const last = r.range.type === "endDate" && r.range.endDate ? dayMs(r.range.endDate) : Infinity;
  const count = r.range.type === "numbered" ? Number(r.range.numberOfOccurrences) || 0 : Infinity;
  const out = [];
  let n = 0;
  for (let i = 0, at = dayMs(first); i < MAX_DAYS && at <= last && n < count; i++, at += DAY_MS) {
    const day = dayText(at);
    if (!yields(r.pattern, first, day)) continue;
    n += 1;
    const s = zonedInstant(`${day}T${time}`, zone);
    if (s >= to) break;
    if (s + length > from && !skip.has(day)) out.push({ day, start: s, end: s + length });
  }
  return out;
}
