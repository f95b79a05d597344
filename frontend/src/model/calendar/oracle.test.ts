// Series expansion and Easter against python3-dateutil (rrule, easter) on the same inputs:
// 1,000 generated patterns both can express, fixed seed, Berlin time with its DST changes.
process.env.TZ = "Europe/Berlin";
import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";

import { addDays, easterSunday } from "../../frame/dates";
import { randomRecurrence } from "../../test/recurrences";
import { expandSeries, type CalendarEvent, type Recurrence } from "./records";

const PY = String.raw`
import json, sys, datetime
from dateutil import rrule, easter
data = json.load(sys.stdin)
WD = [rrule.SU, rrule.MO, rrule.TU, rrule.WE, rrule.TH, rrule.FR, rrule.SA]
out = []
for p in data["patterns"]:
    r = p["r"]
    start = datetime.datetime.strptime(p["start"], "%Y-%m-%d %H:%M")
    kw = dict(dtstart=start, interval=r["interval"], wkst=rrule.MO)
    if r.get("until"):
        kw["until"] = datetime.datetime.strptime(r["until"] + " 23:59", "%Y-%m-%d %H:%M")
    f = r["freq"]
    if f == "daily":
        rule = rrule.rrule(rrule.DAILY, **kw)
    elif f == "weekdays":
        kw["interval"] = 1
        rule = rrule.rrule(rrule.DAILY, byweekday=WD[1:6], **kw)
    elif f == "weekly":
        rule = rrule.rrule(rrule.WEEKLY, byweekday=[WD[d] for d in r["days"]], **kw) if r.get("days") else rrule.rrule(rrule.WEEKLY, **kw)
    elif f == "monthly":
        rule = rrule.rrule(rrule.MONTHLY, byweekday=WD[r["nth"]["weekday"]](r["nth"]["index"]), **kw) if r.get("nth") else rrule.rrule(rrule.MONTHLY, bymonthday=start.day, **kw)
    else:
        rule = rrule.rrule(rrule.YEARLY, bymonth=start.month, byweekday=WD[r["nth"]["weekday"]](r["nth"]["index"]), **kw) if r.get("nth") else rrule.rrule(rrule.YEARLY, bymonth=start.month, bymonthday=start.day, **kw)
    to = datetime.datetime.strptime(p["to"], "%Y-%m-%d")
    skip = set(r.get("exceptions", []))
    days = [d.strftime("%Y-%m-%d %H:%M") for d in rule.between(start, to, inc=True) if d.strftime("%Y-%m-%d") not in skip and d < to]
    out.append(days)
print(json.dumps({"series": out, "easter": [easter.easter(y).isoformat() for y in data["years"]]}))
`;

// mulberry32: the same patterns every run
function random(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function patterns(n: number) {
  const rnd = random(20260405);
  const pick = <T,>(xs: readonly T[]) => xs[Math.floor(rnd() * xs.length)];
  const int = (a: number, b: number) => a + Math.floor(rnd() * (b - a + 1));
  const out: { start: string; to: string; r: Recurrence }[] = [];
  for (let i = 0; i < n; i++) {
    const start = addDays("2025-01-01", int(0, 900));
    const hm = `${String(int(0, 23)).padStart(2, "0")}:${pick(["00", "15", "30", "45"])}`;
    const r = randomRecurrence(rnd, start);
    out.push({ start: `${start} ${hm}`, to: addDays(start, 700), r });
  }
  return out;
}

const localText = (iso: string) => {
  const d = new Date(iso);
  const p = (x: number) => String(x).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
};

describe("against python3-dateutil", () => {
  const list = patterns(1000);
  const years = Array.from({ length: 300 }, (_, i) => 1900 + i);
  const run = spawnSync("python3", ["-c", PY], { input: JSON.stringify({ patterns: list, years, tz: "Europe/Berlin" }), encoding: "utf8", env: { ...process.env, TZ: "Europe/Berlin" }, maxBuffer: 64 << 20 });
  const oracle = run.status === 0 ? (JSON.parse(run.stdout) as { series: string[][]; easter: string[] }) : null;

  it("runs", () => expect(run.stderr).toBe(""));

  it("expands 1,000 patterns like rrule", () => {
    const wrong: string[] = [];
    list.forEach((p, i) => {
      const [day, hm] = p.start.split(" ");
      const [y, m, d] = day.split("-").map(Number);
      const [h, mi] = hm.split(":").map(Number);
      const start = new Date(y, m - 1, d, h, mi);
      const ev: CalendarEvent = { id: "s", ownerId: "u", title: "", start: start.toISOString(), end: new Date(start.getTime() + 3_600_000).toISOString(), allDay: false, recurrence: p.r };
      const got = expandSeries(ev, start, new Date(`${p.to}T00:00:00`)).map((o) => localText(o.start));
      // a wall-clock time inside the spring gap is read as the platform reads it (an hour later)
      const want = oracle!.series[i].map((x) => localText(new Date(x.replace(" ", "T")).toISOString()));
      const at = got.findIndex((x, k) => x !== want[k]);
      if (got.length !== want.length || at >= 0) wrong.push(`${JSON.stringify(p)}: ${got.slice(at, at + 3)} ≠ ${want.slice(at, at + 3)} (${got.length}/${want.length})`);
    });
    expect(wrong.slice(0, 3)).toEqual([]);
    // a thousand series take a while on a busy machine
  }, 120_000);

  it("computes Easter 1900–2199 like dateutil.easter", () => {
    expect(years.map(easterSunday)).toEqual(oracle!.easter);
  });
});
