// A random recurrence that both the series expansion and dateutil's rrule can express, for the
// oracle test and the benchmark.
import { addDays } from "../frame/dates";
import type { Recurrence } from "../model/calendar/records";

export function randomRecurrence(rnd: () => number, first: string): Recurrence {
  const pick = <T,>(xs: readonly T[]) => xs[Math.floor(rnd() * xs.length)];
  const int = (a: number, b: number) => a + Math.floor(rnd() * (b - a + 1));
  const freq = pick(["daily", "weekdays", "weekly", "monthly", "yearly"] as const);
  const r: Recurrence = { freq, interval: int(1, freq === "yearly" ? 2 : 4) };
  if (freq === "weekly" && rnd() < 0.7) r.days = [...new Set(Array.from({ length: int(1, 3) }, () => int(0, 6)))].sort();
  if ((freq === "monthly" || freq === "yearly") && rnd() < 0.5) r.nth = { index: pick([1, 2, 3, 4, -1]), weekday: int(0, 6) };
  if (rnd() < 0.3) r.until = addDays(first, int(10, 400));
  if (rnd() < 0.3) r.exceptions = [addDays(first, int(0, 60)), addDays(first, int(0, 60))].sort();
  return r;
}
