// Times in a named zone as the services read them: IANA names, "UTC" and the Windows names Outlook
// itself answers with. A zone it does not know is refused as the service refuses it.
import { fault } from "./store.mjs";

const WINDOWS = {
  UTC: "UTC",
  "Coordinated Universal Time": "UTC",
  "GMT Standard Time": "Europe/London",
  "W. Europe Standard Time": "Europe/Berlin",
  "Central Europe Standard Time": "Europe/Budapest",
  "Romance Standard Time": "Europe/Paris",
  "Eastern Standard Time": "America/New_York",
  "Central Standard Time": "America/Chicago",
  "Pacific Standard Time": "America/Los_Angeles",
  "India Standard Time": "Asia/Kolkata",
  "Tokyo Standard Time": "Asia/Tokyo",
  "Line Islands Standard Time": "Pacific/Kiritimati",
};

function ianaOf(zone) {
  const name = WINDOWS[zone] ?? zone;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: name });
    return name;
  } catch {
    throw fault(400, "TimeZoneNotSupportedException", `A valid TimeZone value must be specified. The following TimeZone value is not supported: '${zone}'.`);
  }
}

// minutes east of UTC of the zone at an instant
function offsetAt(zone, ms) {
  const p = Object.fromEntries(
    new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit" })
      .formatToParts(ms)
      .map((x) => [x.type, x.value]),
  );
  return (Date.UTC(+p.year, +p.month - 1, +p.day, +p.hour, +p.minute, +p.second) - Math.floor(ms / 1000) * 1000) / 60000;
}

// The instant of a wall-clock time ("2026-12-31T00:00:00[.fraction]") in a zone.
export function zonedInstant(dateTime, zone) {
  const iana = ianaOf(zone);
  const wall = Date.parse(`${String(dateTime).replace(/(\.\d{1,3})\d*$/, "$1").replace(/Z$/, "")}Z`);
  if (!Number.isFinite(wall)) throw fault(400, "BadRequest", `Cannot convert the literal '${dateTime}' to the expected type 'Edm.DateTimeOffset'.`);
  let t = wall - offsetAt(iana, wall) * 60000;
  const again = wall - offsetAt(iana, t) * 60000;
  if (again !== t) t = again;
  return t;
}

// The wall-clock time ("2026-12-31T09:30:00") of an instant in a zone.
export function wallIn(ms, zone) {
  return new Date(ms + offsetAt(ianaOf(zone), ms) * 60000).toISOString().slice(0, 19);
}

const seven = (ms) => `${new Date(ms).toISOString().slice(0, 19)}.0000000`;
// {dateTime, timeZone} as the service answers it: the same instant in UTC
export const inUtc = (v) => ({ dateTime: seven(zonedInstant(v.dateTime, v.timeZone || "UTC")), timeZone: "UTC" });
// an instant with an offset as Planner keeps it: UTC, whole seconds, "Z"
export function instantText(text) {
  const ms = Date.parse(text);
  if (!Number.isFinite(ms)) throw fault(400, "BadRequest", `Cannot convert the literal '${text}' to the expected type 'Edm.DateTimeOffset'.`);
  return `${new Date(ms).toISOString().slice(0, 19)}Z`;
}
