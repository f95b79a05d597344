// The system's zone changes while the page runs (Berlin → New York → Kolkata → Chatham → Pago Pago):
// every place that formats or reads a time follows the zone in force, against Python's zoneinfo.
// The places are found in the sources: whatever makes a date formatter of its own is listed here
// with why it follows the zone, and the shared ones are run under each zone.
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

import { dateFormat, dayKey, dayStart, localeText, readDate, viewerZone } from "../frame/dates";
import { shownDay } from "../frame/primitives/dayFields";
import { currentLocaleTag } from "../frame/texts/texte";
import { atTime, fmtDate, fmtDay, fmtTime } from "../views/calendar/entries";
import { dateTimeFormat } from "../views/files/places";

const SRC = join(__dirname, "..");
const ZONES = ["Europe/Berlin", "America/New_York", "Asia/Kolkata", "Pacific/Chatham", "Pacific/Pago_Pago"];
// an event on 11 June, the nights the clocks change in Berlin and New York, the turn of the year
const INSTANTS = ["2026-06-11T08:00:00Z", "2026-03-29T01:30:00Z", "2026-10-25T00:45:00Z", "2026-11-01T06:15:00Z", "2026-12-31T23:30:00Z", "2027-01-01T10:59:00Z"].map(Date.parse);
const DAYS = ["2026-06-08", "2026-06-11", "2026-06-14", "2026-03-29", "2026-10-25", "2026-12-31"];

// a formatter made outside the shared ones: why it writes in the zone in force
const OWN_FORMATTERS: Record<string, string> = {
  "frame/dates/format.ts": "the shared formatters: keyed by the zone in force",
  "frame/dates/zones.ts": "formatters of a named zone, and the page's zone read anew",
  "frame/dates/entry.ts": "made on each call, for the order of a date's fields",
  "frame/texts/texte.ts": "made on each call, for the hour cycle only",
  "model/calendar/records.ts": "made on each call, for names of weekdays and months",
  "model/templates/placeholders.ts": "made on each call",
  "previews/Body.tsx": "made on each render",
};

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return e.name === "test" ? [] : sources(p);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [p] : [];
  });
}

// local wall clock of each instant and each day's weekday in every zone, from zoneinfo
const PY = `
import json, sys
from datetime import datetime, date, timezone
from zoneinfo import ZoneInfo
a = json.load(sys.stdin)
out = {}
for z in a["zones"]:
    tz = ZoneInfo(z)
    out[z] = [datetime.fromtimestamp(t / 1000, timezone.utc).astimezone(tz).strftime("%Y-%m-%d %H:%M") for t in a["instants"]]
out["weekday"] = [(date.fromisoformat(d).weekday() + 1) % 7 for d in a["days"]]
print(json.dumps(out))
`;

describe("a zone change while the page runs", () => {
  const before = process.env.TZ;
  afterAll(() => void (process.env.TZ = before));

  it("every date formatter made outside the shared ones is listed", () => {
    const found = sources(SRC)
      .filter((f) => /new Intl\.DateTimeFormat\(|Map<[^>]*Intl\.DateTimeFormat|^(let|const|var) [^=(]*:[^=(]*Intl\.DateTimeFormat/m.test(readFileSync(f, "utf8")))
      .map((f) => relative(SRC, f));
    expect(found.filter((f) => !OWN_FORMATTERS[f])).toEqual([]);
    expect(Object.keys(OWN_FORMATTERS).filter((f) => !found.includes(f))).toEqual([]);
  });

  it("times and days are written and read in the zone in force", () => {
    const run = spawnSync("python3", ["-c", PY], { input: JSON.stringify({ zones: ZONES, instants: INSTANTS, days: DAYS }), encoding: "utf8" });
    expect(run.status, run.stderr).toBe(0);
    const want = JSON.parse(run.stdout) as Record<string, string[]> & { weekday: number[] };
    const names = ["So.", "Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa."];
    expect(currentLocaleTag()).toBe("de-DE");
    for (const zone of ZONES) {
      process.env.TZ = zone;
      expect(new Intl.DateTimeFormat("en-US", { timeZone: viewerZone() }).resolvedOptions().timeZone).toBe(new Intl.DateTimeFormat("en-US", { timeZone: zone }).resolvedOptions().timeZone);
      INSTANTS.forEach((at, i) => {
        const [day, clock] = want[zone][i].split(" ");
        const [y, m, d] = day.split("-");
        const shown = `${d}.${m}.${y}`;
        expect([zone, fmtTime(at)]).toEqual([zone, clock]);
        expect([zone, dateFormat("de-DE", { hour: "2-digit", minute: "2-digit", day: "2-digit", month: "2-digit", year: "numeric" }).format(at)]).toEqual([zone, `${shown}, ${clock}`]);
        expect([zone, localeText(new Date(at), "de-DE", {}, "date")]).toEqual([zone, `${Number(d)}.${Number(m)}.${y}`]);
        expect([zone, dateTimeFormat("de-DE").format(at)]).toEqual([zone, `${shown.slice(0, 6)}${y.slice(2)}, ${clock}`]);
        expect([zone, dayKey(new Date(at))]).toEqual([zone, day]);
      });
      DAYS.forEach((day, i) => {
        const [y, m, d] = day.split("-");
        expect([zone, shownDay(day), fmtDate(day)]).toEqual([zone, `${d}.${m}.${y}`, `${d}.${m}.${y}`]);
        expect([zone, fmtDay(day)]).toEqual([zone, `${names[want.weekday[i]]}, ${Number(d)}.${Number(m)}.`]);
        // what a field shows reads back as its day, and a time of that day stays on it
        expect([zone, readDate(shownDay(day), new Date(), "de-DE")]).toEqual([zone, day]);
        expect([zone, dayKey(dayStart(day)), dayKey(new Date(atTime(day, "12:00")))]).toEqual([zone, day, day]);
      });
    }
  });
});
