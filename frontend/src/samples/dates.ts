// Dates of the sample: everything is placed relative to the local date at generation time.
import { dateFormat } from "../frame/dates/format";
import { currentLocaleTag } from "../frame/texts/texte";

const DAY_MS = 86_400_000;
const localMidnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());

// The local day of `base` plus `offset` days at "HH:MM", as an ISO time stamp in UTC.
export function atDay(offset: number, hhmm: string, base = new Date()): string {
  const [h, m] = hhmm.split(":").map(Number);
  return new Date(base.getFullYear(), base.getMonth(), base.getDate() + offset, h, m).toISOString();
}

// Calendar days to go `n` working days (Monday to Friday) from `base`; a weekend counts from its Friday.
export function workdayOffset(n: number, base = new Date()): number {
  const start = localMidnight(base);
  const d = new Date(start);
  while (d.getDay() === 0 || d.getDay() === 6) d.setDate(d.getDate() - 1);
  const step = n < 0 ? -1 : 1;
  for (let counted = 0; counted < Math.abs(n); ) {
    d.setDate(d.getDate() + step);
    if (d.getDay() !== 0 && d.getDay() !== 6) counted++;
  }
  return Math.round((d.getTime() - start.getTime()) / DAY_MS);
}

// Mail, chat, file, note and device dates: a morning start before 09:30 still shows a full "today".
export function sampleBase(now = new Date()): Date {
  const early = now.getHours() * 60 + now.getMinutes() < 9 * 60 + 30;
  return early ? new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12) : now;
}

// A due date: the day part of the offset at 12:00.
export function dueDay(offset: number, base = new Date()): string {
  const d = new Date(atDay(offset, "12:00", base));
  const p = (x: number) => String(x).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// A sample text that names a date, a month or a year: "{date}" (YYYY-MM-DD), "{month}",
// "{lastMonth}", "{nextMonth}" (in the language in force), "{year}" and "{nextYear}", all of `at`,
// so that names like a monthly log's follow today.
export function dated(text: string, at: Date): string {
  if (!text.includes("{")) return text;
  const month = (shift: number) => dateFormat(currentLocaleTag(), { month: "long" }).format(new Date(at.getFullYear(), at.getMonth() + shift, 1));
  const values: Record<string, () => string> = {
    date: () => dueDay(0, at),
    month: () => month(0),
    lastMonth: () => month(-1),
    nextMonth: () => month(1),
    year: () => String(at.getFullYear()),
    nextYear: () => String(at.getFullYear() + 1),
  };
  return text.replace(/\{(\w+)\}/g, (all, k: string) => values[k]?.() ?? all);
}
