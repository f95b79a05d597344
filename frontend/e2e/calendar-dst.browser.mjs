// Browser tests of the calendar on the days the clocks change: the week grid in Debian's chromium
// under the zone of the TZ variable (run under Europe/Berlin and America/New_York), with a page
// clock in the week of each change. Rows are local times and lanes local days on those days too; a
// click in the hour the clock skips or repeats drafts an hour and a move keeps an event's length; a
// series made in the other zone repeats at its time of day there.
// usage: TZ=<zone> node e2e/calendar-dst.browser.mjs <tolvenar-invoke> <tolvenar_policy>

import { launchChromium, policyHeader, startInvoke, startIpcServer, startStatic } from "./harness.mjs";
import { STEP, check, finish, settle, test } from "./runner.mjs";
import { isoDay, workspaceState } from "./workspace-fixture.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const DIST = new URL("../dist-desktop", import.meta.url).pathname;
const site = await startStatic(DIST, policyHeader(policyExe));
const ZONE = Intl.DateTimeFormat().resolvedOptions().timeZone;

// The days of 2026 whose midnight and last hour lie in different offsets: the change days.
const changeDays = [];
for (let d = new Date(2026, 0, 1); d.getFullYear() === 2026; d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1))
  if (d.getTimezoneOffset() !== new Date(d.getFullYear(), d.getMonth(), d.getDate(), 23).getTimezoneOffset()) changeDays.push(new Date(d));
if (changeDays.length !== 2) throw new Error(`zone ${ZONE} has no two clock changes in 2026`);

const local = (iso) => {
  const d = new Date(iso);
  return `${isoDay(d)} ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};
const at = (day, h, m = 0) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), h, m).toISOString();
const ev = (id, title, day, h1, h2, extra = {}) => ({ id, ownerId: "u1", title, start: at(day, h1), end: at(day, h2), allDay: false, response: "accepted", isOrganizer: true, ...extra });

// The other zone of the two this test runs under, and the instant of a wall-clock time there.
const OTHER = ZONE === "Europe/Berlin" ? "America/New_York" : "Europe/Berlin";
const wallIn = (zone, at) => {
  const p = Object.fromEntries(new Intl.DateTimeFormat("en-CA", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" }).formatToParts(at).map((x) => [x.type, x.value]));
  return Date.parse(`${p.year}-${p.month}-${p.day}T${p.hour}:${p.minute}:00Z`);
};
function instantIn(zone, y, m, d, h) {
  const wall = Date.UTC(y, m, d, h);
  let t = wall;
  for (let i = 0; i < 3; i++) t -= wallIn(zone, t) - wall;
  return t;
}
// Thursdays 10:00 in the other zone, made five weeks before the Thursday of the shown week
const thursdayOf = (sunday) => new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() - 3);
function series(sunday) {
  const first = new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() - 38);
  const start = instantIn(OTHER, first.getFullYear(), first.getMonth(), first.getDate(), 10);
  return { id: "ev-jf", ownerId: "u1", title: "Jour fixe", start: new Date(start).toISOString(), end: new Date(start + 3_600_000).toISOString(), allDay: false, response: "accepted", isOrganizer: true, timeZone: OTHER, recurrence: { freq: "weekly", interval: 1, days: [4] } };
}

async function onChangeWeek(sunday, fn) {
  const saturday = new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() - 1);
  const inv = startInvoke(invokeExe);
  const ipc = await startIpcServer(inv, { origin: site.origin });
  const run = await launchChromium({ shell: { label: "main", origin: site.origin, ipc: ipc.url } });
  const errors = [];
  run.page.on("pageerror", (e) => errors.push(e.message));
  try {
    const { page } = run;
    // the Thursday before the change at noon: the change's weekend is in the shown week
    await page.clock.setSystemTime(new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() - 3, 12));
    await page.goto(`${site.origin}/?lang=de&e2e=1#/personal/calendar`);
    await page.waitForFunction(() => window.__tolvenarTest?.state, null, { timeout: STEP });
    await page.evaluate(() => localStorage.clear());
    const events = [ev("ev-so", "Sonntag", sunday, 10, 11), ev("ev-sa", "Samstag", saturday, 10, 11), ev("ev-ab", "Abend", sunday, 20, 21), ev("ev-nm", "Nachmittag", sunday, 15, 16), series(sunday)];
    await page.evaluate((s) => window.__tolvenarTest.state.store.startReal(s), { ...workspaceState({ today: new Date(sunday.getTime() - 3 * 86_400_000) }), events, work: [], activities: [] });
    await page.getByTestId("calendar-view").waitFor({ timeout: STEP });
    await page.getByTestId("cv-view-week").click();
    await page.locator(`[data-testid=cv-lane][data-day="${isoDay(sunday)}"]`).waitFor({ timeout: STEP });
    await fn(page, isoDay(saturday), isoDay(sunday));
    check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
  } finally {
    await run.close();
    await ipc.close();
    await inv.stop();
  }
}

const eventById = (page, id) => page.evaluate((i) => window.__tolvenarTest.state.store.getState().events.find((e) => e.id === i), id);
const waitFor = async (page, id, want) => {
  await settle(async () => local((await eventById(page, id)).start) === want);
  return eventById(page, id);
};
async function slot(page, day, hhmm) {
  const box = await page.locator(`[data-testid=cv-lane][data-day="${day}"]`).boundingBox();
  const [h, m] = hhmm.split(":").map(Number);
  return { x: box.x + box.width / 2, y: box.y + ((h * 60 + m) / (24 * 60)) * box.height };
}
async function drag(page, a, b) {
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(a.x + ((b.x - a.x) * i) / 8, a.y + ((b.y - a.y) * i) / 8);
  await page.mouse.up();
}

const hhmm = (d) => `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
// the grid scrolled to its top: the night's rows in view. Not before its first measuring has
// scrolled it to the working hours (on a loaded machine that came after the scroll to the top)
const toTop = async (page) => {
  await page.waitForFunction(() => [...document.querySelectorAll(".cv-scroll")].some((el) => el.scrollTop > 0), null, { timeout: STEP });
  await page.evaluate(() => document.querySelectorAll(".cv-scroll").forEach((el) => (el.scrollTop = 0)));
};

for (const [k, sunday] of changeDays.entries()) {
  const which = `${ZONE}, ${k ? "clocks back" : "clocks forward"} on ${isoDay(sunday)}`;
  // the hour the clock skips (02:00 to 03:00 in both zones) or repeats (01:00 to 02:00 in New York)
  const night = k && ZONE === "America/New_York" ? "01" : "02";

  await test(`${which}: a click in the hour the clock ${k ? "repeats" : "skips"} drafts and stores one hour`, async () => {
    await onChangeWeek(sunday, async (page, _sat, sun) => {
      await toTop(page);
      const p = await slot(page, sun, `${night}:05`);
      await page.mouse.click(p.x, p.y);
      await page.getByTestId("cv-new").waitFor({ timeout: STEP });
      await page.getByTestId("cv-new-title").fill("In der Nacht");
      await page.getByTestId("cv-new-save").click();
      await page.getByTestId("toast").filter({ hasText: "Termin angelegt" }).first().waitFor({ timeout: STEP });
      const made = await page.evaluate(() => window.__tolvenarTest.state.store.getState().events.find((e) => e.title === "In der Nacht"));
      check(Date.parse(made.end) - Date.parse(made.start) === 3_600_000 && local(made.start).startsWith(sun), `stored ${local(made.start)} – ${local(made.end)}`);
    });
  });

  if (!k)
    await test(`${which}: scrolled to the night, the grid stays there when the window's height changes`, async () => {
      await onChangeWeek(sunday, async (page) => {
        await toTop(page);
        const size = page.viewportSize();
        const hour = () => page.evaluate(() => document.querySelector(".cv-grid").style.getPropertyValue("--cv-hour"));
        const before = await hour();
        // each height the grid measures gives its hours another height
        await page.setViewportSize({ width: size.width, height: size.height + 300 });
        await page.waitForFunction((h) => document.querySelector(".cv-grid").style.getPropertyValue("--cv-hour") !== h, before, { timeout: STEP });
        await page.setViewportSize(size);
        await page.waitForFunction((h) => document.querySelector(".cv-grid").style.getPropertyValue("--cv-hour") === h, before, { timeout: STEP });
        const tops = await page.evaluate(() => [...document.querySelectorAll(".cv-scroll")].map((el) => el.scrollTop));
        check(tops.every((t) => t === 0), `scrolled to ${tops.join(", ")}`);
      });
    });

  await test(`${which}: an hour's event dragged onto ${night}:30 keeps its hour`, async () => {
    await onChangeWeek(sunday, async (page, _sat, sun) => {
      await toTop(page);
      const box = await page.locator(`[data-testid=cv-block][data-id="ev-so"]`).boundingBox();
      const a = { x: box.x + box.width / 2, y: box.y + 10 };
      await drag(page, a, { x: a.x, y: a.y + (await slot(page, sun, `${night}:30`)).y - (await slot(page, sun, "10:00")).y });
      await settle(async () => (await eventById(page, "ev-so")).start !== at(sunday, 10));
      const moved = await eventById(page, "ev-so");
      // that time where the clock repeats the hour, the hour after where it skips it
      const toasts = await page.getByTestId("toast").allInnerTexts();
      check(Date.parse(moved.end) - Date.parse(moved.start) === 3_600_000 && local(moved.start) === `${sun} ${k ? `${night}:30` : "03:30"}`, `moved to ${local(moved.start)} – ${local(moved.end)} (${toasts.join(" | ")})`);
    });
  });

  await test(`${which}: a weekly series made in ${OTHER} sits at 10:00 there`, async () => {
    await onChangeWeek(sunday, async (page) => {
      const thu = thursdayOf(sunday);
      const want = new Date(instantIn(OTHER, thu.getFullYear(), thu.getMonth(), thu.getDate(), 10));
      const block = page.locator(`[data-testid=cv-block][data-id="ev-jf@${isoDay(want)}"]`);
      await block.waitFor({ timeout: STEP });
      // measured again until the grid has settled: its first measuring may still move it between two reads
      let box, row;
      await settle(async () => ((box = await block.boundingBox()), (row = await slot(page, isoDay(want), hhmm(want))), Math.abs(box.y - row.y) < 3));
      check(Math.abs(box.y - row.y) < 3, `the series drawn at ${box.y}, its row ${hhmm(want)} at ${row.y}`);
    });
  });

  await test(`${which}: events sit in the rows of their local times`, async () => {
    await onChangeWeek(sunday, async (page, sat, sun) => {
      for (const [id, day, hhmm] of [["ev-so", sun, "10:00"], ["ev-nm", sun, "15:00"], ["ev-ab", sun, "20:00"], ["ev-sa", sat, "10:00"]]) {
        let box, row;
        await settle(async () => ((box = await page.locator(`[data-testid=cv-block][data-id="${id}"]`).boundingBox()), (row = await slot(page, day, hhmm)), Math.abs(box.y - row.y) < 3));
        check(Math.abs(box.y - row.y) < 3, `${id} drawn at ${box.y}, its row ${hhmm} at ${row.y}`);
      }
    });
  });

  await test(`${which}: a click at 12:05 drafts 12:00 to 13:00 and stores that`, async () => {
    await onChangeWeek(sunday, async (page, _sat, sun) => {
      const p = await slot(page, sun, "12:05");
      await page.mouse.click(p.x, p.y);
      await page.getByTestId("cv-new").waitFor({ timeout: STEP });
      const from = await page.getByTestId("cv-new-start").inputValue();
      const to = await page.getByTestId("cv-new-end").inputValue();
      check(from === "12:00" && to === "13:00", `draft ${from} – ${to}`);
      await page.getByTestId("cv-new-title").fill("Neu am Sonntag");
      await page.getByTestId("cv-new-save").click();
      await page.getByTestId("toast").filter({ hasText: "Termin angelegt" }).first().waitFor({ timeout: STEP });
      const made = await page.evaluate(() => window.__tolvenarTest.state.store.getState().events.find((e) => e.title === "Neu am Sonntag"));
      check(local(made.start) === `${sun} 12:00` && local(made.end) === `${sun} 13:00`, `stored ${local(made.start)} – ${local(made.end)}`);
    });
  });

  await test(`${which}: Saturday 10:00 dragged one day on is Sunday 10:00 to 11:00; Sunday 15:00 dragged an hour down is 16:00`, async () => {
    await onChangeWeek(sunday, async (page, sat, sun) => {
      const box = await page.locator(`[data-testid=cv-block][data-id="ev-sa"]`).boundingBox();
      const a = { x: box.x + box.width / 2, y: box.y + 10 };
      const lanes = await slot(page, sun, "10:00");
      const from = await slot(page, sat, "10:00");
      await drag(page, a, { x: a.x + (lanes.x - from.x), y: a.y });
      const moved = await waitFor(page, "ev-sa", `${sun} 10:00`);
      check(local(moved.start) === `${sun} 10:00` && local(moved.end) === `${sun} 11:00`, `moved to ${local(moved.start)} – ${local(moved.end)}`);
      const b = await page.locator(`[data-testid=cv-block][data-id="ev-nm"]`).boundingBox();
      const c = { x: b.x + b.width / 2, y: b.y + 10 };
      await drag(page, c, { x: c.x, y: c.y + (await slot(page, sun, "01:00")).y - (await slot(page, sun, "00:00")).y });
      const later = await waitFor(page, "ev-nm", `${sun} 16:00`);
      check(local(later.start) === `${sun} 16:00` && local(later.end) === `${sun} 17:00`, `dragged to ${local(later.start)} – ${local(later.end)}`);
    });
  });
}

await site.close();
finish();
