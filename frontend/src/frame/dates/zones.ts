// Wall-clock times in a named zone: a series repeats at its time of day where it was made and an
// all-day entry covers that zone's days, wherever they are looked at. Zones are IANA names; the
// Windows names the services answer with are mapped by a table.

// The zone this page runs in. Reading its name makes a formatter; the name is kept while the
// system's offsets at a few instants stay the same (the zone can change while the page runs).
const PROBES = [Date.UTC(2026, 0, 1), Date.UTC(2026, 2, 29, 12), Date.UTC(2026, 6, 1), Date.UTC(2026, 9, 25, 12), Date.UTC(2026, 10, 1, 12)];
let zoneNow = { key: "", name: "UTC" };
export function viewerZone(): string {
  const key = PROBES.map((t) => new Date(t).getTimezoneOffset()).join(",");
  if (key !== zoneNow.key) zoneNow = { key, name: Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC" };
  return zoneNow.name;
}

// The Windows names Outlook writes as an event's zone, as IANA names (the zone's main city).
const WINDOWS: Record<string, string> = {
  "Dateline Standard Time": "Etc/GMT+12",
  "UTC-11": "Etc/GMT+11",
  "Aleutian Standard Time": "America/Adak",
  "Hawaiian Standard Time": "Pacific/Honolulu",
  "Marquesas Standard Time": "Pacific/Marquesas",
  "Alaskan Standard Time": "America/Anchorage",
  "UTC-09": "Etc/GMT+9",
  "Pacific Standard Time (Mexico)": "America/Tijuana",
  "UTC-08": "Etc/GMT+8",
  "Pacific Standard Time": "America/Los_Angeles",
  "US Mountain Standard Time": "America/Phoenix",
  "Mountain Standard Time (Mexico)": "America/Mazatlan",
  "Mountain Standard Time": "America/Denver",
  "Yukon Standard Time": "America/Whitehorse",
  "Central America Standard Time": "America/Guatemala",
  "Central Standard Time": "America/Chicago",
  "Easter Island Standard Time": "Pacific/Easter",
  "Central Standard Time (Mexico)": "America/Mexico_City",
  "Canada Central Standard Time": "America/Regina",
  "SA Pacific Standard Time": "America/Bogota",
  "Eastern Standard Time (Mexico)": "America/Cancun",
  "Eastern Standard Time": "America/New_York",
  "Haiti Standard Time": "America/Port-au-Prince",
  "Cuba Standard Time": "America/Havana",
  "US Eastern Standard Time": "America/Indiana/Indianapolis",
  "Turks And Caicos Standard Time": "America/Grand_Turk",
  "Paraguay Standard Time": "America/Asuncion",
  "Atlantic Standard Time": "America/Halifax",
  "Venezuela Standard Time": "America/Caracas",
  "Central Brazilian Standard Time": "America/Cuiaba",
  "SA Western Standard Time": "America/La_Paz",
  "Pacific SA Standard Time": "America/Santiago",
  "Newfoundland Standard Time": "America/St_Johns",
  "Tocantins Standard Time": "America/Araguaina",
  "E. South America Standard Time": "America/Sao_Paulo",
  "SA Eastern Standard Time": "America/Cayenne",
  "Argentina Standard Time": "America/Argentina/Buenos_Aires",
  "Greenland Standard Time": "America/Nuuk",
  "Montevideo Standard Time": "America/Montevideo",
  "Magallanes Standard Time": "America/Punta_Arenas",
  "Saint Pierre Standard Time": "America/Miquelon",
  "Bahia Standard Time": "America/Bahia",
  "UTC-02": "Etc/GMT+2",
  "Mid-Atlantic Standard Time": "Etc/GMT+2",
  "Azores Standard Time": "Atlantic/Azores",
  "Cape Verde Standard Time": "Atlantic/Cape_Verde",
  UTC: "UTC",
  "Coordinated Universal Time": "UTC",
  "GMT Standard Time": "Europe/London",
  "Greenwich Standard Time": "Atlantic/Reykjavik",
  "Sao Tome Standard Time": "Africa/Sao_Tome",
  "Morocco Standard Time": "Africa/Casablanca",
  "W. Europe Standard Time": "Europe/Berlin",
  "Central Europe Standard Time": "Europe/Budapest",
  "Romance Standard Time": "Europe/Paris",
  "Central European Standard Time": "Europe/Warsaw",
  "W. Central Africa Standard Time": "Africa/Lagos",
  "Jordan Standard Time": "Asia/Amman",
  "GTB Standard Time": "Europe/Bucharest",
  "Middle East Standard Time": "Asia/Beirut",
  "Egypt Standard Time": "Africa/Cairo",
  "E. Europe Standard Time": "Europe/Chisinau",
  "Syria Standard Time": "Asia/Damascus",
  "West Bank Standard Time": "Asia/Hebron",
  "South Africa Standard Time": "Africa/Johannesburg",
  "FLE Standard Time": "Europe/Kiev",
  "Israel Standard Time": "Asia/Jerusalem",
  "South Sudan Standard Time": "Africa/Juba",
  "Kaliningrad Standard Time": "Europe/Kaliningrad",
  "Sudan Standard Time": "Africa/Khartoum",
  "Libya Standard Time": "Africa/Tripoli",
  "Namibia Standard Time": "Africa/Windhoek",
  "Arabic Standard Time": "Asia/Baghdad",
  "Turkey Standard Time": "Europe/Istanbul",
  "Arab Standard Time": "Asia/Riyadh",
  "Belarus Standard Time": "Europe/Minsk",
  "Russian Standard Time": "Europe/Moscow",
  "E. Africa Standard Time": "Africa/Nairobi",
  "Volgograd Standard Time": "Europe/Volgograd",
  "Iran Standard Time": "Asia/Tehran",
  "Arabian Standard Time": "Asia/Dubai",
  "Astrakhan Standard Time": "Europe/Astrakhan",
  "Azerbaijan Standard Time": "Asia/Baku",
  "Russia Time Zone 3": "Europe/Samara",
  "Mauritius Standard Time": "Indian/Mauritius",
  "Saratov Standard Time": "Europe/Saratov",
  "Georgian Standard Time": "Asia/Tbilisi",
  "Caucasus Standard Time": "Asia/Yerevan",
  "Afghanistan Standard Time": "Asia/Kabul",
  "West Asia Standard Time": "Asia/Tashkent",
  "Ekaterinburg Standard Time": "Asia/Yekaterinburg",
  "Pakistan Standard Time": "Asia/Karachi",
  "Qyzylorda Standard Time": "Asia/Qyzylorda",
  "India Standard Time": "Asia/Kolkata",
  "Sri Lanka Standard Time": "Asia/Colombo",
  "Nepal Standard Time": "Asia/Kathmandu",
  "Central Asia Standard Time": "Asia/Almaty",
  "Bangladesh Standard Time": "Asia/Dhaka",
  "Omsk Standard Time": "Asia/Omsk",
  "Myanmar Standard Time": "Asia/Yangon",
  "SE Asia Standard Time": "Asia/Bangkok",
  "Altai Standard Time": "Asia/Barnaul",
  "W. Mongolia Standard Time": "Asia/Hovd",
  "North Asia Standard Time": "Asia/Krasnoyarsk",
  "N. Central Asia Standard Time": "Asia/Novosibirsk",
  "Tomsk Standard Time": "Asia/Tomsk",
  "China Standard Time": "Asia/Shanghai",
  "North Asia East Standard Time": "Asia/Irkutsk",
  "Singapore Standard Time": "Asia/Singapore",
  "W. Australia Standard Time": "Australia/Perth",
  "Taipei Standard Time": "Asia/Taipei",
  "Ulaanbaatar Standard Time": "Asia/Ulaanbaatar",
  "Aus Central W. Standard Time": "Australia/Eucla",
  "Transbaikal Standard Time": "Asia/Chita",
  "Tokyo Standard Time": "Asia/Tokyo",
  "North Korea Standard Time": "Asia/Pyongyang",
  "Korea Standard Time": "Asia/Seoul",
  "Yakutsk Standard Time": "Asia/Yakutsk",
  "Cen. Australia Standard Time": "Australia/Adelaide",
  "AUS Central Standard Time": "Australia/Darwin",
  "E. Australia Standard Time": "Australia/Brisbane",
  "AUS Eastern Standard Time": "Australia/Sydney",
  "West Pacific Standard Time": "Pacific/Port_Moresby",
  "Tasmania Standard Time": "Australia/Hobart",
  "Vladivostok Standard Time": "Asia/Vladivostok",
  "Lord Howe Standard Time": "Australia/Lord_Howe",
  "Bougainville Standard Time": "Pacific/Bougainville",
  "Russia Time Zone 10": "Asia/Srednekolymsk",
  "Magadan Standard Time": "Asia/Magadan",
  "Norfolk Standard Time": "Pacific/Norfolk",
  "Sakhalin Standard Time": "Asia/Sakhalin",
  "Central Pacific Standard Time": "Pacific/Guadalcanal",
  "Russia Time Zone 11": "Asia/Kamchatka",
  "New Zealand Standard Time": "Pacific/Auckland",
  "UTC+12": "Etc/GMT-12",
  "Fiji Standard Time": "Pacific/Fiji",
  "Chatham Islands Standard Time": "Pacific/Chatham",
  "UTC+13": "Etc/GMT-13",
  "Tonga Standard Time": "Pacific/Tongatapu",
  "Samoa Standard Time": "Pacific/Apia",
  "Line Islands Standard Time": "Pacific/Kiritimati",
};
const UTC_NAMES = new Set(["utc", "etc/utc", "gmt", "etc/gmt", "z", "coordinated universal time", "tzone://microsoft/utc"]);

const formats = new Map<string, Intl.DateTimeFormat>();
function formatOf(zone: string): Intl.DateTimeFormat {
  let f = formats.get(zone);
  if (!f) formats.set(zone, (f = new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" })));
  return f;
}

// A zone's name as the engine's own IANA name (the one the viewer's zone is named by, so the two
// compare), or null: no name, a custom zone, one the engine does not know.
export function ianaZone(name: unknown): string | null {
  const text = String(name ?? "").trim();
  if (!text) return null;
  if (UTC_NAMES.has(text.toLowerCase())) return "UTC";
  try {
    return formatOf(WINDOWS[text] ?? text).resolvedOptions().timeZone;
  } catch {
    return null;
  }
}

export interface Wall {
  y: number;
  m: number;
  d: number;
  h: number;
  mi: number;
  s: number;
  ms: number;
}

const DAY = 86_400_000;
const pad = (n: number) => String(n).padStart(2, "0");

// The offset of a zone at an instant from the engine's formatting: several microseconds a call.
function offsetOf(at: number, zone: string): number {
  const p: Record<string, string> = {};
  for (const x of formatOf(zone).formatToParts(at)) p[x.type] = x.value;
  return Date.UTC(+p.year, +p.month - 1, +p.day, +p.hour % 24, +p.minute, +p.second) - Math.floor(at / 1000) * 1000;
}
// Each zone's offsets at the UTC midnights asked for: a series walks hundreds of days, and on a
// day whose two midnights have the same offset every instant has it.
const midnights = new Map<string, Map<number, number>>();
function offsetAtMidnight(zone: string, n: number): number {
  let m = midnights.get(zone);
  if (!m) midnights.set(zone, (m = new Map()));
  let o = m.get(n);
  if (o === undefined) {
    if (m.size > 20_000) m.clear();
    m.set(n, (o = offsetOf(n * DAY, zone)));
  }
  return o;
}
function foreignOffset(at: number, zone: string): number {
  const n = Math.floor(at / DAY);
  const a = offsetAtMidnight(zone, n);
  return a === offsetAtMidnight(zone, n + 1) ? a : offsetOf(at, zone);
}

const localWall = (at: number): Wall & { w: number } => {
  const t = new Date(at);
  return { y: t.getFullYear(), m: t.getMonth() + 1, d: t.getDate(), h: t.getHours(), mi: t.getMinutes(), s: t.getSeconds(), ms: t.getMilliseconds(), w: t.getDay() };
};
const localInstant = (w: Wall) => new Date(w.y, w.m - 1, w.d, w.h, w.mi, w.s, w.ms).getTime();
function foreignWall(at: number, zone: string): Wall & { w: number } {
  const t = new Date(at + foreignOffset(at, zone));
  return { y: t.getUTCFullYear(), m: t.getUTCMonth() + 1, d: t.getUTCDate(), h: t.getUTCHours(), mi: t.getUTCMinutes(), s: t.getUTCSeconds(), ms: t.getUTCMilliseconds(), w: t.getUTCDay() };
}
// As the engine reads local times: a time the clock skips is read with the offset before the
// change (so it lands as much later), a time it repeats is the first of the two.
function foreignInstant(zone: string, w: Wall): number {
  const guess = Date.UTC(w.y, w.m - 1, w.d, w.h, w.mi, w.s, w.ms);
  const before = foreignOffset(guess - DAY, zone);
  const after = foreignOffset(guess + DAY, zone);
  if (before === after && foreignOffset(guess - before, zone) === before) return guess - before;
  const fits = [before, after].map((o) => guess - o).filter((t) => foreignOffset(t, zone) === guess - t);
  return fits.length ? Math.min(...fits) : guess - before;
}

// The wall clock of a zone: an instant's calendar fields there and back (fields may overflow, as
// with `new Date(y, m, …)`), and its day. In the viewer's own zone the engine's local time.
export interface ZoneClock {
  wall(at: number): Wall & { w: number };
  instant(w: Wall): number;
  day(at: number): string;
}
export function zoneClock(zone: string): ZoneClock {
  const local = zone === viewerZone();
  const wall = local ? localWall : (at: number) => foreignWall(at, zone);
  return {
    wall,
    instant: local ? localInstant : (w) => foreignInstant(zone, w),
    day: (at) => {
      const w = wall(at);
      return `${w.y}-${pad(w.m)}-${pad(w.d)}`;
    },
  };
}

export const wallOf = (at: number, zone: string): Wall & { w: number } => zoneClock(zone).wall(at);
export const zonedInstant = (zone: string, w: Wall): number => zoneClock(zone).instant(w);
// The calendar day of an instant in a zone.
export const dayKeyIn = (at: number, zone: string): string => zoneClock(zone).day(at);

// The midnight that starts a day in a zone.
export function dayStartIn(day: string, zone: string): number {
  const [y, m, d] = day.split("-").map(Number);
  return zonedInstant(zone, { y, m, d, h: 0, mi: 0, s: 0, ms: 0 });
}

// An instant moved by whole days of a zone's calendar: its wall-clock time stays.
export function shiftDaysIn(at: number, days: number, zone: string): number {
  const w = wallOf(at, zone);
  return zonedInstant(zone, { ...w, d: w.d + days });
}
