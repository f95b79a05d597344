// Date and number formatters and text collators, made once per language and options: making one
// costs as much as formatting or comparing hundreds of values, and a long list formats one or
// more per row or compares many pairs (`toLocaleDateString` and `localeCompare` make a new one on
// every call in the window's engine).
import { viewerZone } from "./zones";

const dates = new Map<string, Intl.DateTimeFormat>();
const numbers = new Map<string, Intl.NumberFormat>();
const collators = new Map<string, Intl.Collator>();

function once<F>(made: Map<string, F>, locale: string, o: object, make: () => F): F {
  const key = `${locale}\u0000${JSON.stringify(o)}`;
  let f = made.get(key);
  if (!f) made.set(key, (f = make()));
  return f;
}

// A formatter without a zone of its own writes in the zone in force when it formats: the system's
// zone can change while the page runs, and one made before would keep the old one.
export const dateFormat = (locale: string, o: Intl.DateTimeFormatOptions = {}): Intl.DateTimeFormat => {
  const zoned = o.timeZone ? o : { ...o, timeZone: viewerZone() };
  return once(dates, locale, zoned, () => new Intl.DateTimeFormat(locale, zoned));
};
export const numberFormat = (locale: string, o: Intl.NumberFormatOptions = {}): Intl.NumberFormat => once(numbers, locale, o, () => new Intl.NumberFormat(locale, o));
// the page's own language when none is given, as `localeCompare` without one
export const collator = (locale?: string, o: Intl.CollatorOptions = {}): Intl.Collator => once(collators, locale ?? "", o, () => new Intl.Collator(locale, o));
// `a.localeCompare(b)` in the page's own language (kept at hand: sorting compares many pairs)
let plain: Intl.Collator | undefined;
export const compareText = (a: string, b: string): number => (plain ??= collator()).compare(a, b);

const DATE_FIELDS = ["weekday", "year", "month", "day"] as const;
const TIME_FIELDS = ["dayPeriod", "hour", "minute", "second", "fractionalSecondDigits"] as const;
// What `d.toLocaleDateString` ("date"), `toLocaleTimeString` ("time") or `toLocaleString` ("both")
// give for these options, from a formatter made once: the same fields filled in where the
// options name none.
export function localeText(d: Date, locale: string, o: Intl.DateTimeFormatOptions = {}, of: "date" | "time" | "both" = "both"): string {
  if (Number.isNaN(d.getTime())) return String(d);
  const named = (fields: readonly (keyof Intl.DateTimeFormatOptions)[]) => fields.some((k) => o[k] !== undefined);
  const bare = o.dateStyle === undefined && o.timeStyle === undefined && !(of !== "time" && named(DATE_FIELDS)) && !(of !== "date" && named(TIME_FIELDS));
  const full: Intl.DateTimeFormatOptions = bare
    ? { ...o, ...(of !== "time" ? { year: "numeric", month: "numeric", day: "numeric" } : {}), ...(of !== "date" ? { hour: "numeric", minute: "numeric", second: "numeric" } : {}) }
    : o;
  return dateFormat(locale, full).format(d);
}
