// Five-field schedules: parsing, the next runs in local time, and the description in words.
import { translate as t } from "../frame/texts/texte";
import "./texts";

export interface Cron {
  minute: Set<number>;
  hour: Set<number>;
  day: Set<number>;
  month: Set<number>;
  weekday: Set<number>;
  // both day fields restricted: either may match
  dayOr: boolean;
  text: string;
}

const SHORT: Record<string, string> = { "@hourly": "0 * * * *", "@daily": "0 0 * * *", "@weekly": "0 0 * * 0", "@monthly": "0 0 1 * *" };
const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];
const DAYS = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"];

function field(text: string, min: number, max: number, names?: string[], base = 0): Set<number> | null {
  const out = new Set<number>();
  const num = (s: string): number | null => {
    const i = names?.indexOf(s.toLowerCase()) ?? -1;
    if (i >= 0) return i + base;
    return /^\d+$/.test(s) ? Number(s) : null;
  };
  for (const part of text.split(",")) {
    const m = /^([^/]+)(?:\/(\d+))?$/.exec(part);
    if (!m) return null;
    const step = m[2] === undefined ? 1 : Number(m[2]);
    if (step < 1) return null;
    let lo: number | null;
    let hi: number | null;
    if (m[1] === "*") [lo, hi] = [min, max];
    else if (m[1].includes("-")) {
      const [a, b, ...rest] = m[1].split("-");
      if (rest.length) return null;
      [lo, hi] = [num(a), num(b)];
    } else {
      lo = num(m[1]);
      hi = m[2] === undefined ? lo : max;
    }
    if (lo === null || hi === null || lo < min || hi > max || lo > hi) return null;
    for (let v = lo; v <= hi; v += step) out.add(v);
  }
  return out;
}

export function parseCron(text: string): Cron | null {
  const src = SHORT[text.trim().toLowerCase()] ?? text.trim();
  const f = src.split(/\s+/);
  if (f.length !== 5) return null;
  const minute = field(f[0], 0, 59);
  const hour = field(f[1], 0, 23);
  const day = field(f[2], 1, 31);
  const month = field(f[3], 1, 12, MONTHS, 1);
  const wd = field(f[4], 0, 7, DAYS);
  if (!minute || !hour || !day || !month || !wd) return null;
  const weekday = new Set([...wd].map((d) => d % 7));
  // anything but a bare "*" restricts a day field, steps over "*" too
  const restricted = (s: string) => s !== "*";
  return { minute, hour, day, month, weekday, dayOr: restricted(f[2]) && restricted(f[4]), text: text.trim() };
}

const dayMatches = (c: Cron, d: Date) => {
  const dom = c.day.has(d.getDate());
  const dow = c.weekday.has(d.getDay());
  return c.dayOr ? dom || dow : dom && dow;
};

// The first run strictly after `from`, at most 366 days ahead.
export function nextRun(c: Cron, from: Date): Date | null {
  const d = new Date(from.getTime());
  d.setSeconds(0, 0);
  d.setMinutes(d.getMinutes() + 1);
  const end = from.getTime() + 366 * 86_400_000;
  while (d.getTime() <= end) {
    if (!c.month.has(d.getMonth() + 1) || !dayMatches(c, d)) {
      d.setDate(d.getDate() + 1);
      d.setHours(0, 0, 0, 0);
      continue;
    }
    if (!c.hour.has(d.getHours())) {
      d.setHours(d.getHours() + 1, 0, 0, 0);
      continue;
    }
    if (c.minute.has(d.getMinutes())) return d;
    d.setMinutes(d.getMinutes() + 1);
  }
  return null;
}

export function nextRuns(c: Cron, from: Date, count: number): Date[] {
  const out: Date[] = [];
  let at: Date | null = from;
  while (out.length < Math.min(count, 200) && (at = nextRun(c, at))) out.push(at);
  return out;
}

const all = (s: Set<number>, min: number, max: number) => s.size === max - min + 1;
const hhmm = (h: number, m: number) => `${String(h).padStart(2, "0")}:${String(m).padStart(2, "0")}`;

export function describeCron(text: string): string {
  const c = parseCron(text);
  if (!c) return text;
  const dayAll = all(c.day, 1, 31) && all(c.month, 1, 12);
  const wdAll = all(c.weekday, 0, 6);
  const one = (s: Set<number>) => (s.size === 1 ? [...s][0] : null);
  const f = (SHORT[text.trim().toLowerCase()] ?? text.trim()).split(/\s+/);
  const every = /^\*\/(\d+)$/.exec(f[0]);
  if (every && all(c.hour, 0, 23) && dayAll && wdAll) return t("automations.everyMinutes", { n: Number(every[1]) });
  const m = one(c.minute);
  const h = one(c.hour);
  if (m !== null && all(c.hour, 0, 23) && dayAll && wdAll) return t("automations.hourlyAt", { minute: m });
  if (m === null || h === null || !dayAll) return c.text;
  const time = hhmm(h, m);
  if (wdAll) return t("automations.dailyAt", { time });
  if ([...c.weekday].sort().join() === "1,2,3,4,5") return t("automations.weekdaysAt", { time });
  const order = [1, 2, 3, 4, 5, 6, 0].filter((d) => c.weekday.has(d));
  return t("automations.daysAt", { days: order.map((d) => t(`automations.day${d}`)).join(", "), time });
}
