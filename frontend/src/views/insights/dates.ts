// The insights' one place that reads and writes days, so the shared date entry can take over.
import { dateFormat, numberFormat } from "../../frame/dates/format";
import { currentLocaleTag } from "../../frame/texts/texte";

// the formatters are made once per language: long lists format several values per row
export const dayLabel = (d: Date) => dateFormat(currentLocaleTag(), { weekday: "short", day: "2-digit", month: "2-digit", year: "numeric" }).format(d);
export const momentLabel = (iso: string) => dateFormat(currentLocaleTag(), { weekday: "short", day: "numeric", month: "numeric", hour: "2-digit", minute: "2-digit" }).format(new Date(iso));
export const clockLabel = (iso?: string) => (iso ? dateFormat(currentLocaleTag(), { hour: "2-digit", minute: "2-digit" }).format(new Date(iso)) : "–");
export const decimal = (v: number, digits = 1) => numberFormat(currentLocaleTag(), { maximumFractionDigits: digits, minimumFractionDigits: digits }).format(v);
// an amount of segments without a rate is unknown: "–"; one that nothing went into is 0
export const money = (v: number | null | undefined, currency: string) => (v === null ? "–" : numberFormat(currentLocaleTag(), { style: "currency", currency }).format(v ?? 0));

// "YYYY-MM-DD" of a plain date input as a local day, or null.
export function readDay(value: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value.trim());
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getMonth() === Number(m[2]) - 1 ? d : null;
}

// A day input and a time input ("HH:MM") as one moment, or null.
export function readDayTime(day: string, time: string): Date | null {
  const d = readDay(day);
  const m = /^(\d{1,2}):(\d{2})$/.exec(time.trim());
  if (!d || !m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  d.setHours(Number(m[1]), Number(m[2]), 0, 0);
  return d;
}

// A segment's day with its from and to: a "to" at or before "from" ends on the next day, as a
// segment from 22:00 to 02:00 does.
export function readSpan(day: string, from: string, to: string): { start: Date; end: Date } | null {
  const start = readDayTime(day, from);
  const end = readDayTime(day, to);
  if (!start || !end) return null;
  if (end <= start) end.setDate(end.getDate() + 1);
  return { start, end };
}

const pad = (n: number) => String(n).padStart(2, "0");
export const dayValue = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
export const timeValue = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}`;
