// Browser test of a change of the system's zone while the page runs: the built front end in
// Debian's chromium, the zone switched in the running page (Berlin → New York → Kolkata → Chatham →
// Pago Pago). The calendar's blocks, their times and the week's day heads follow the zone in force
// (times from Python's zoneinfo); a click into an event's day field or a task's due date and Tab
// store nothing.
// usage: node e2e/zone-switch.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { spawnSync } from "node:child_process";

import { launchDesktop, policyHeader, startStatic } from "./harness.mjs";
import { STEP, check, finish, settle, test } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const DIST = new URL("../dist-desktop", import.meta.url).pathname;
const site = await startStatic(DIST, policyHeader(policyExe));

const ZONES = ["Europe/Berlin", "America/New_York", "Asia/Kolkata", "Pacific/Chatham", "Pacific/Pago_Pago"];
const START = "2026-06-11T08:00:00.000Z";
const END = "2026-06-11T09:00:00.000Z";
// each zone's local day and time of the event's start and end, and the weekday of 8 to 14 June
const PY = `
import json
from datetime import datetime, date, timedelta
from zoneinfo import ZoneInfo
out = {}
for z in ${JSON.stringify(ZONES)}:
    s = datetime.fromisoformat("${START}".replace("Z", "+00:00")).astimezone(ZoneInfo(z))
    e = datetime.fromisoformat("${END}".replace("Z", "+00:00")).astimezone(ZoneInfo(z))
    out[z] = {"day": s.strftime("%Y-%m-%d"), "from": s.strftime("%H:%M"), "to": e.strftime("%H:%M")}
out["weekdays"] = {(date(2026, 6, 8) + timedelta(days=i)).isoformat(): (date(2026, 6, 8) + timedelta(days=i)).isoweekday() % 7 for i in range(7)}
print(json.dumps(out))
`;
const py = spawnSync("python3", ["-c", PY], { encoding: "utf8" });
if (py.status !== 0) throw new Error(py.stderr);
const want = JSON.parse(py.stdout);
const NAMES = ["So.", "Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa."];
const shown = (day) => day.split("-").reverse().join(".");

async function withPage(hash, fn) {
  const run = await launchDesktop(invokeExe, site.origin);
  try {
    const { page, ctx } = run;
    const cdp = await ctx.newCDPSession(page);
    const zone = (timezoneId) => cdp.send("Emulation.setTimezoneOverride", { timezoneId });
    await zone(ZONES[0]);
    await page.clock.setSystemTime(new Date("2026-06-10T10:00:00Z"));
    await page.goto(`${site.origin}/?lang=de&e2e=1#${hash}`);
    await page.waitForFunction(() => window.__tolvenarTest?.state, null, { timeout: STEP });
    await page.evaluate(() => localStorage.clear());
    const s = workspaceState({ today: new Date("2026-06-10T10:00:00Z") });
    s.tasks[0].due = "2026-06-11";
    const events = [{ id: "ev-z", ownerId: "u1", title: "Abnahme", start: START, end: END, allDay: false, response: "accepted", isOrganizer: true }];
    await page.evaluate((st) => window.__tolvenarTest.state.store.startReal(st), { ...s, events, work: [], activities: [] });
    await fn(page, zone, s.tasks[0]);
    check(run.errors.length === 0, `page errors: ${run.errors.join(" | ")}`);
  } finally {
    await run.close();
  }
}

const stored = (page, list, id) => page.evaluate(([l, i]) => window.__tolvenarTest.state.store.getState()[l].find((x) => x.id === i), [list, id]);
// a click into the field and Tab away, then a moment for a write that should not come
async function clickAndTab(page, field) {
  await field.click();
  await page.keyboard.press("Tab");
  await page.waitForTimeout(300);
}

await test("the calendar follows the zone in force: the block's time, its day, the week's heads; a click into its day and Tab store nothing", () =>
  withPage("/personal/calendar", async (page, zone) => {
    await page.getByTestId("calendar-view").waitFor({ timeout: STEP });
    await page.getByTestId("cv-view-week").click();
    for (const z of ZONES) {
      await zone(z);
      const w = want[z];
      // a switch the page notices on its next drawing: a step of the view forth and back draws anew
      await page.getByTestId("cv-next").click();
      await page.getByTestId("cv-today").click();
      const block = page.locator(`[data-testid=cv-block][data-id="ev-z"]`);
      let text = "";
      await settle(async () => ((text = (await block.first().innerText().catch(() => "")) || ""), text.includes(w.from)));
      check(text.includes(`${w.from}`), `${z}: the block reads "${text}", want ${w.from}`);
      const lane = await block.first().evaluate((el) => el.closest("[data-testid=cv-lane]")?.getAttribute("data-day"));
      check(lane === w.day, `${z}: the block in the lane of ${lane}, want ${w.day}`);
      const heads = await page.getByTestId("cv-dayhead").allInnerTexts();
      const lanes = await page.locator("[data-testid=cv-lane]").evaluateAll((els) => els.map((el) => el.getAttribute("data-day")));
      const wantHeads = lanes.map((d) => `${NAMES[new Date(`${d}T12:00:00Z`).getUTCDay()]}, ${Number(d.slice(8))}.${Number(d.slice(5, 7))}.`);
      check(JSON.stringify(heads.map((h) => h.split("\n")[0])) === JSON.stringify(wantHeads), `${z}: heads ${heads.join(" | ")} over lanes ${lanes.join(" ")}`);
      check(lanes.filter((d) => want.weekdays[d] !== undefined).every((d) => heads[lanes.indexOf(d)].startsWith(NAMES[want.weekdays[d]])), `${z}: a head's weekday is not zoneinfo's`);
      await block.first().click();
      await page.getByTestId("cv-event").waitFor({ timeout: STEP });
      const day = page.getByTestId("cv-day");
      await settle(async () => (await day.inputValue()) === shown(w.day));
      check((await day.inputValue()) === shown(w.day), `${z}: the day field reads ${await day.inputValue()}, want ${shown(w.day)}`);
      const range = await page.getByTestId("cv-start").inputValue();
      check(range === w.from, `${z}: the start field reads ${range}, want ${w.from}`);
      await clickAndTab(page, day);
      const ev = await stored(page, "events", "ev-z");
      check(ev.start === START && ev.end === END, `${z}: a click and Tab stored ${ev.start} – ${ev.end}`);
      await page.keyboard.press("Escape");
    }
  }));

await test("a task's due date follows the zone in force; a click into it and Tab store nothing", () =>
  withPage("/project/p1/tasks?item=t1", async (page, zone, task) => {
    const due = page.getByTestId("page-due");
    await due.waitFor({ timeout: STEP });
    for (const z of ZONES) {
      await zone(z);
      // the page drawn anew in the new zone: away and back to the task
      await page.evaluate(() => (location.hash = location.hash.replace(/\?.*/, "")));
      await page.evaluate((h) => (location.hash = h), `#/project/${task.projectId}/tasks?item=${task.id}`);
      await due.waitFor({ timeout: STEP });
      await settle(async () => (await due.inputValue()) === "11.06.2026");
      check((await due.inputValue()) === "11.06.2026", `${z}: the due field reads ${await due.inputValue()}`);
      await clickAndTab(page, due);
      const t = await stored(page, "tasks", task.id);
      check(t.due === "2026-06-11", `${z}: a click and Tab stored due ${t.due}`);
    }
  }));

await site.close();
finish();
