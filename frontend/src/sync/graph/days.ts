// Date-only values across the services' zones. A due date is a day of the user's zone: Planner keeps
// it as the instant of that day's local midnight (in UTC), To Do and mail flags as a time of day in
// a named zone, which the service answers in UTC. Reading takes the day the instant falls on here.
import { dayKey, dayStart, viewerZone } from "../../frame/dates";

// Graph's dateTimeTimeZone as it comes
type Zoned = { dateTime?: unknown; timeZone?: unknown; [k: string]: unknown };

export const userZone = viewerZone;
const UTC_NAMES = new Set(["", "utc", "etc/utc", "gmt", "etc/gmt", "coordinated universal time", "z"]);
const isUtc = (zone: unknown) => UTC_NAMES.has(String(zone ?? "").trim().toLowerCase());
const HAS_ZONE = /(Z|[+-]\d\d:?\d\d)$/i;
const asUtc = (text: string) => new Date(HAS_ZONE.test(text) ? text : `${text.replace(/(\.\d{1,3})\d*$/, "$1")}Z`);

// Planner: an instant ("2026-12-30T23:00:00Z") → the local day it falls on ("2026-12-31" in Berlin).
export function instantDay(text: unknown): string | null {
  if (!text) return null;
  const at = asUtc(String(text));
  return Number.isNaN(at.getTime()) ? null : dayKey(at);
}
// Planner: a day → its local midnight as an instant.
export const dayInstant = (day: string): string => dayStart(day).toISOString();

// To Do, mail flags: {dateTime, timeZone} → the day. In UTC the instant's local day; in a named zone
// the day written there (the zone it was set in).
export function zonedDay(v: Zoned | null | undefined): string | null {
  const text = v?.dateTime ? String(v.dateTime) : "";
  if (!text) return null;
  if (isUtc(v?.timeZone) || HAS_ZONE.test(text)) return instantDay(text);
  return /^\d{4}-\d\d-\d\d/.test(text) ? text.slice(0, 10) : null;
}
// To Do, mail flags: a day → its midnight in the user's zone.
export const dayZoned = (day: string): { dateTime: string; timeZone: string } => ({ dateTime: `${day}T00:00:00.0000000`, timeZone: userZone() });

// An all-day event's start or end: midnight in its zone is that day; a time of day (the service
// turned the midnight of the zone it was made in into the asked zone) is the local midnight nearest
// to that instant.
export function allDayDay(v: Zoned | null | undefined): string {
  const text = String(v?.dateTime ?? "");
  if (/T00:00(:00(\.0+)?)?$/.test(text) || !/T\d\d:\d\d/.test(text) || !isUtc(v?.timeZone)) return text.slice(0, 10);
  const at = asUtc(text);
  return Number.isNaN(at.getTime()) ? text.slice(0, 10) : dayKey(new Date(at.getTime() + 12 * 3600_000));
}
