// Typed dates and times of every date and time field: readers that answer "HH:MM" or
// "YYYY-MM-DD" (or null for what is no time or date), and the placeholder of a date field.
import { dayKeyIn, ianaZone } from "./zones";

const pad = (n: number) => String(n).padStart(2, "0");

// A local calendar day as "YYYY-MM-DD".
export const dayKey = (d: Date): string => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

// The local midnight of a day key.
export function dayStart(day: string): Date {
  const [y, m, d] = day.split("-").map(Number);
  return new Date(y, m - 1, d);
}

// Calendar arithmetic on day keys (by calendar days, so a DST change never shifts a day).
export function addDays(day: string, n: number): string {
  const [y, m, d] = day.split("-").map(Number);
  return dayKey(new Date(y, m - 1, d + n));
}

// Wall-clock minutes of an instant on a local day: 0 before the day, 1440 from its end on. A row
// of the time grid is a local time, so a day of 23 or 25 hours still reads 00:00 to 24:00.
export function minuteOfDay(at: number, day: string): number {
  if (at <= dayStart(day).getTime()) return 0;
  if (at >= dayStart(addDays(day, 1)).getTime()) return 24 * 60;
  const d = new Date(at);
  return d.getHours() * 60 + d.getMinutes() + d.getSeconds() / 60 + d.getMilliseconds() / 60_000;
}

// The instant of a wall-clock minute on a local day (a time the clock skips reads as the hour after).
export function atMinute(day: string, minutes: number): number {
  const [y, m, d] = day.split("-").map(Number);
  return new Date(y, m - 1, d, 0, minutes).getTime();
}

// An instant moved by whole local days and wall-clock minutes: 10:00 the day before a DST change
// moved one day on is 10:00 again.
export function shiftLocal(at: number, days: number, minutes = 0): number {
  const t = new Date(at);
  return new Date(t.getFullYear(), t.getMonth(), t.getDate() + days, t.getHours(), t.getMinutes() + minutes, t.getSeconds(), t.getMilliseconds()).getTime();
}

const BARE_DAY = /^\d{4}-\d{2}-\d{2}$/;
const utcDay = (at: number) => new Date(at).toISOString().slice(0, 10);
// the zones' offsets east of UTC in minutes that are not whole hours (−9:30 … +13:45)
const PART_HOURS = new Set([-570, -210, -150, 210, 270, 330, 345, 390, 525, 570, 630, 765, 825]);

// The first and last day of an all-day entry. It is stored as the midnight that starts its first
// day where it was made, ending 23:59 of its last day or at the midnight after it; its days are
// read in that zone, so a day off stays on its day wherever it is looked at. An entry that names
// its zone is read there. For one that does not, the viewer's own zone is tried first; else the
// zone is one where the start is midnight: of two such zones a day apart the one with an offset
// some zone has (+13:45, not −10:15), else the one from UTC−10 to UTC+13 (Hawaii rather than the
// Line Islands: an offset of −10 and one of +14 share their midnights).
// A bare "YYYY-MM-DD" is that day, a bare end the day after the last.
export function allDayDays(start: string | number, end?: string | number, zone?: string): { first: string; last: string } {
  if (typeof start === "string" && BARE_DAY.test(start)) {
    const e = typeof end === "string" && BARE_DAY.test(end) && end > start ? addDays(end, -1) : start;
    return { first: start, last: e };
  }
  const a = typeof start === "number" ? start : Date.parse(start);
  const z = Math.max(a, end === undefined ? a : typeof end === "number" ? end : Date.parse(end));
  // 23:59 of the last day or the midnight after it, give or take a clock change inside the entry
  const lastAt = Math.max(a, z - 2 * 3_600_000);
  const named = zone ? ianaZone(zone) : null;
  if (named && Number.isFinite(a)) return { first: dayKeyIn(a, named), last: dayKeyIn(lastAt, named) };
  const here = new Date(a);
  if (here.getHours() === 0 && here.getMinutes() === 0) return { first: dayKey(here), last: dayKey(new Date(lastAt)) };
  const east = ((((-Math.round(a / 60_000)) % 1440) + 1440) % 1440);
  const west = east - 1440;
  let minutes = east > 13 * 60 ? west : east;
  if (PART_HOURS.has(east) !== PART_HOURS.has(west)) minutes = PART_HOURS.has(east) ? east : west;
  const offset = minutes * 60_000;
  return { first: utcDay(a + offset), last: utcDay(lastAt + offset) };
}

export const weekdayOf = (day: string): number => dayStart(day).getDay();

// Whole days from a to b.
export function daysBetween(a: string, b: string): number {
  const [y1, m1, d1] = a.split("-").map(Number);
  const [y2, m2, d2] = b.split("-").map(Number);
  return Math.round((Date.UTC(y2, m2 - 1, d2) - Date.UTC(y1, m1 - 1, d1)) / 86_400_000);
}

export function validDay(y: number, m: number, d: number): string | null {
  if (!Number.isInteger(y) || !Number.isInteger(m) || !Number.isInteger(d) || y < 1 || y > 9999) return null;
  const dt = new Date(Date.UTC(y, m - 1, d));
  if (dt.getUTCFullYear() !== y || dt.getUTCMonth() !== m - 1 || dt.getUTCDate() !== d) return null;
  return `${String(y).padStart(4, "0")}-${pad(m)}-${pad(d)}`;
}

// A typed time of day: "9", "930", "9:30", "9.30 Uhr", "2 p.m.", "24:00" → "HH:MM".
export function readTime(text: string): string | null {
  let s = text.trim().toLowerCase().replace(/\s*uhr$/, "");
  let half: "a" | "p" | null = null;
  const ap = /\s*([ap])\.?(?:m\.?)?$/.exec(s);
  if (ap && ap.index > 0) {
    half = ap[1] as "a" | "p";
    s = s.slice(0, ap.index);
  }
  s = s.replace(/\s+/g, "");
  let h: number;
  let min = 0;
  let m: RegExpExecArray | null;
  if ((m = /^(\d{1,2})(?:[:.,](\d{2}))?$/.exec(s))) {
    h = Number(m[1]);
    if (m[2] !== undefined) min = Number(m[2]);
    else if (h > 24) return null;
  } else if ((m = /^(\d{1,2})(\d{2})$/.exec(s))) {
    h = Number(m[1]);
    min = Number(m[2]);
  } else return null;
  if (half) {
    if (h > 12) return null;
    if (half === "a" && h === 12) h = 0;
    else if (half === "p" && h < 12) h += 12;
  }
  if (h === 24 && min === 0) h = 0;
  if (h > 23 || min > 59) return null;
  return `${pad(h)}:${pad(min)}`;
}

// Whether the locale writes the month before the day ("en-US": 4/3/2026 is 3 April).
export function monthFirst(locale: string): boolean {
  try {
    const parts = new Intl.DateTimeFormat(locale, { year: "numeric", month: "numeric", day: "numeric" }).formatToParts(new Date(2026, 3, 3));
    return parts.findIndex((p) => p.type === "month") < parts.findIndex((p) => p.type === "day");
  } catch {
    return false;
  }
}

const fullYear = (y: string | undefined, today: Date) => (y === undefined || y === "" ? today.getFullYear() : y.length <= 2 ? 2000 + Number(y) : Number(y));

// A typed date: "heute", "morgen", "today", "tomorrow", "2026-4-3", "3.4.", "3.4.26", "4/3",
// "03042026", "030426" (the last three in the locale's order) → "YYYY-MM-DD".
export function readDate(text: string, today: Date = new Date(), locale = "de-DE"): string | null {
  const s = text.trim().toLowerCase();
  if (s === "heute" || s === "today") return dayKey(today);
  if (s === "morgen" || s === "tomorrow") return addDays(dayKey(today), 1);
  let m: RegExpExecArray | null;
  if ((m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(s))) return validDay(Number(m[1]), Number(m[2]), Number(m[3]));
  if ((m = /^(\d{1,2})\.(\d{1,2})(?:\.(\d{2}|\d{4})?)?$/.exec(s))) return validDay(fullYear(m[3], today), Number(m[2]), Number(m[1]));
  // bare digits as a date field's segments are typed: day and month in the locale's order, then the year
  if ((m = /^(\d{2})(\d{2})(\d{2}|\d{4})$/.exec(s))) {
    const [a, b] = [Number(m[1]), Number(m[2])];
    const [month, day] = monthFirst(locale) ? [a, b] : [b, a];
    return validDay(fullYear(m[3], today), month, day);
  }
  if ((m = /^(\d{1,2})\/(\d{1,2})(?:\/(\d{2}|\d{4}))?$/.exec(s))) {
    const [a, b] = [Number(m[1]), Number(m[2])];
    const [month, day] = monthFirst(locale) ? [a, b] : [b, a];
    return validDay(fullYear(m[3], today), month, day);
  }
  return null;
}

// The placeholder of a date field: the locale's day, month and year letters in its order.
export function datePlaceholder(locale: string): string {
  const german = locale.toLowerCase().startsWith("de");
  const letters: Record<string, string> = german ? { day: "TT", month: "MM", year: "JJJJ" } : { day: "DD", month: "MM", year: "YYYY" };
  try {
    return new Intl.DateTimeFormat(locale, { year: "numeric", month: "2-digit", day: "2-digit" })
      .formatToParts(new Date(2026, 3, 3))
      .map((p) => letters[p.type] ?? p.value)
      .join("");
  } catch {
    return german ? "TT.MM.JJJJ" : "DD/MM/YYYY";
  }
}
