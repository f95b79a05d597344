import { spawnSync } from "node:child_process";

import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { describeCron, nextRun, nextRuns, parseCron } from "./cron";

// croniter and the page compare in the same zone
process.env.TZ = "UTC";
beforeEach(() => applyLanguage("en"));

describe("cron", () => {
  it.each([
    ["0 9 * * 1-5", "Monday to Friday at 09:00"],
    ["*/15 * * * *", "Every 15 minutes"],
    ["30 * * * *", "Hourly at minute 30"],
    ["@daily", "Daily at 00:00"],
    ["0 7 * * 1,3,0", "Mon, Wed, Sun at 07:00"],
    ["0 7 13 * 5", "0 7 13 * 5"],
  ])("describes %s", (text, words) => expect(describeCron(text)).toBe(words));

  it.each(["", "* * * *", "60 * * * *", "* 24 * * *", "* * 0 * *", "* * * 13 *", "* * * * 8", "5-1 * * * *", "*/0 * * * *", "a * * * *"])("refuses %j", (text) => {
    expect(parseCron(text)).toBeNull();
  });

  it("runs on every 13th and every Friday when both day fields are given", () => {
    const runs = nextRuns(parseCron("0 7 13 * 5")!, new Date(2026, 1, 1), 4).map((d) => d.getDate());
    expect(runs).toEqual([6, 13, 20, 27]);
    expect(nextRuns(parseCron("0 7 13 * 5")!, new Date(2026, 2, 1), 3).map((d) => d.getDate())).toEqual([6, 13, 20]);
  });

  it("gives no run beyond a year and stops a list at 200", () => {
    expect(nextRun(parseCron("0 0 30 2 *")!, new Date(2026, 0, 1))).toBeNull();
    expect(nextRuns(parseCron("* * * * *")!, new Date(2026, 0, 1), 500)).toHaveLength(200);
  });

  it("finds the same next runs as croniter for generated texts", () => {
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed);
    const pick = <T,>(xs: T[], _i: number) => xs[rand() % xs.length];
    const minutes = ["*", "0", "*/15", "5,35", "10-20", "0-30/10", "59"];
    const hours = ["*", "9", "8-17", "*/6", "0,12", "23"];
    const days = ["*", "1", "13", "1-7", "*/10", "28-31"];
    const months = ["*", "1", "jun", "3-5", "*/3", "12"];
    const wds = ["*", "1-5", "0", "7", "fri", "mon,wed", "6"];
    const texts = Array.from({ length: 500 }, (_, i) => [pick(minutes, i), pick(hours, i * 3 + 1), pick(days, i * 5 + 2), pick(months, i * 7 + 3), pick(wds, i * 11 + 4)].join(" "));
    const from = new Date(Date.UTC(2026, 4, 17, 10, 23));
    const mine = texts.map((x) => nextRun(parseCron(x)!, from)?.toISOString().slice(0, 16) ?? null);
    const script = "import sys,json\nfrom datetime import datetime,timezone\nfrom croniter import croniter\nstart=datetime(2026,5,17,10,23,tzinfo=timezone.utc)\nprint(json.dumps([croniter(t,start).get_next(datetime).strftime('%Y-%m-%dT%H:%M') for t in json.load(sys.stdin)]))";
    const r = spawnSync("/usr/bin/python3", ["-c", script], { input: JSON.stringify(texts), encoding: "utf8" });
    expect(r.stderr).toBe("");
    const theirs: string[] = JSON.parse(r.stdout);
    expect(texts.map((x, i) => [x, mine[i], theirs[i]]).filter(([, a, b]) => a !== b)).toEqual([]);
  });
});
