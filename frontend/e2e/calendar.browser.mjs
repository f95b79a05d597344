// Browser tests of the calendar: the built front end in Debian's chromium, the desktop kind
// before the real command layer, the fixture's week driven with the mouse and keyboard.
// usage: node e2e/calendar.browser.mjs <tolvenar-invoke> <tolvenar_policy>

import { launchChromium, policyHeader, startInvoke, startIpcServer, startStatic } from "./harness.mjs";
import { STEP, check, finish, settle, test, waitFor } from "./runner.mjs";
import { calendarRecords, isoDay, workspaceState } from "./workspace-fixture.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const DIST = new URL("../dist-desktop", import.meta.url).pathname;
const site = await startStatic(DIST, policyHeader(policyExe));

const monday = (() => {
  const d = new Date();
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  return d;
})();
const weekday = (n) => {
  const d = new Date(monday);
  d.setDate(d.getDate() + n);
  return isoDay(d);
};
const local = (iso) => {
  const d = new Date(iso);
  return `${isoDay(d)} ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

async function withCalendar(fn, lang = "de") {
  const inv = startInvoke(invokeExe);
  const ipc = await startIpcServer(inv, { origin: site.origin });
  const run = await launchChromium({ shell: { label: "main", origin: site.origin, ipc: ipc.url } });
  const errors = [];
  run.page.on("pageerror", (e) => errors.push(e.message));
  try {
    const { page } = run;
    await page.goto(`${site.origin}/?lang=${lang}&e2e=1#/personal/calendar`);
    await page.waitForFunction(() => window.__tolvenarTest?.state, null, { timeout: STEP });
    await page.evaluate(() => localStorage.clear());
    // the week's own working time and activities: the time records' are counted back from
    // today and would lie under the slots drawn here on some days of the week
    await page.evaluate((s) => window.__tolvenarTest.state.store.startReal(s), { ...workspaceState(), ...calendarRecords() });
    await page.getByTestId("calendar-view").waitFor({ timeout: STEP });
    await page.getByTestId("cv-view-week").click();
    await page.locator("[data-testid=cv-lane]").first().waitFor({ timeout: STEP });
    await fn(page);
    check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
  } finally {
    await run.close();
    await ipc.close();
    await inv.stop();
  }
}

const events = (page) => page.evaluate(() => window.__tolvenarTest.state.store.getState().events);
const eventById = async (page, id) => (await events(page)).find((e) => e.id === id);
const toast = (page, text) => page.getByTestId("toast").filter({ hasText: text }).first().waitFor({ timeout: STEP });

// The viewport point of a time in a day's lane.
async function slot(page, day, hhmm) {
  const lane = page.locator(`[data-testid=cv-lane][data-day="${day}"]`);
  const box = await lane.boundingBox();
  const [h, m] = hhmm.split(":").map(Number);
  return { x: box.x + box.width / 2, y: box.y + ((h * 60 + m) / (24 * 60)) * box.height };
}
async function dragBetween(page, a, b, { alt = false } = {}) {
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  if (alt) await page.keyboard.down("Alt");
  for (let i = 1; i <= 8; i++) await page.mouse.move(a.x + ((b.x - a.x) * i) / 8, a.y + ((b.y - a.y) * i) / 8);
  await page.mouse.up();
  if (alt) await page.keyboard.up("Alt");
}
// A block dragged by the point 10 px below its top, moved by minutes (and days).
async function dragBlock(page, id, minutes, opts = {}) {
  const box = await page.locator(`[data-testid=cv-block][data-id="${id}"]`).first().boundingBox();
  const lane = await page.locator("[data-testid=cv-lane]").first().boundingBox();
  const a = { x: box.x + box.width / 2, y: box.y + 10 };
  await dragBetween(page, a, { x: a.x + (opts.days ?? 0) * lane.width, y: a.y + (minutes / (24 * 60)) * lane.height }, opts);
}

await test("the week's hours fill the calendar's height in the first frame painted", async () => {
  await withCalendar(async (page) => {
    await page.getByTestId("cv-view-month").click();
    await page.getByTestId("cv-mcell").first().waitFor({ timeout: STEP });
    // hours in sight once the grid's first frame is painted: a whole number when they fit it
    const hours = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const seen = new MutationObserver(() => {
            const lane = document.querySelector("[data-testid=cv-lane]");
            if (!lane) return;
            seen.disconnect();
            requestAnimationFrame(() => setTimeout(() => resolve(document.querySelector(".cv-scroll").clientHeight / (lane.getBoundingClientRect().height / 24)), 0));
          });
          seen.observe(document.body, { childList: true, subtree: true });
          document.querySelector("[data-testid=cv-view-week]").click();
        }),
    );
    check(hours >= 14 && Math.abs(hours - Math.round(hours)) < 0.02, `${hours} hours in sight`);
  });
});

await test("as the window's height changes, the hours fill it and each entry stays at its time", async () => {
  await withCalendar(async (page) => {
    const seen = () =>
      page.evaluate(() => {
        const lane = document.querySelector("[data-testid=cv-lane]").getBoundingClientRect();
        const at = (id) => {
          const r = document.querySelector(`[data-testid=cv-block][data-id="${id}"]`).getBoundingClientRect();
          const day = document.querySelector(`[data-testid=cv-block][data-id="${id}"]`).closest("[data-testid=cv-lane]").getBoundingClientRect();
          return [((r.top - day.top) / day.height) * 24 * 60, ((r.bottom + 1 - day.top) / day.height) * 24 * 60];
        };
        return { hours: document.querySelector(".cv-scroll").clientHeight / (lane.height / 24), bg: at("ev-bg"), kt: at("ev-kt") };
      });
    for (const height of [700, 1000]) {
      await page.setViewportSize({ width: 1400, height });
      let last;
      // laid out again once the new height is known
      await waitFor(async () => {
        last = await seen();
        return Math.abs(last.hours - Math.round(last.hours)) < 0.02 && last.hours >= 14;
      }, `the hours fill ${height} px`);
      const off = (got, want) => Math.max(...got.map((m, i) => Math.abs(m - want[i])));
      // "Baustellenbegehung" 10:00–12:00, "Kundentermin" 14:00–15:30, within two minutes
      check(off(last.bg, [600, 720]) < 2 && off(last.kt, [840, 930]) < 2, `at ${height} px: ${JSON.stringify(last)}`);
    }
  });
});

await test("the week shows as many days as its width fits, also as the window narrows and the side panel opens", async () => {
  await withCalendar(async (page) => {
    const lanes = () => page.evaluate(() => [...document.querySelectorAll("[data-testid=cv-lane]")].map((l) => l.getBoundingClientRect().width));
    check((await lanes()).length === 7, "the whole week at 1400 px");
    await page.setViewportSize({ width: 900, height: 900 });
    const open = await page.getByTestId("cv-side-toggle").getAttribute("aria-expanded");
    const seen = [];
    for (let i = 0; i < 2; i++) {
      // drawn again once the narrower width, then the side panel's change, is laid out
      await waitFor(async () => {
        const n = (await lanes()).length;
        return n < 7 && n !== seen[0];
      }, i ? "the days after the side panel's change" : "fewer days at 900 px");
      const w = await lanes();
      seen.push(w.length);
      // fewer days, each still wide enough to read
      check(w.length < 7 && Math.min(...w) >= 100, `${w.length} days of ${w.map(Math.round).join(", ")} px`);
      await page.getByTestId("cv-side-toggle").click();
    }
    check(open === "true" ? seen[1] > seen[0] : seen[1] < seen[0], `days with and without the side panel: ${seen.join(", ")}`);
  });
});

await test("a busy week is drawn whole, also after the next week and back, and no rounded clip holds its lanes", async () => {
  await withCalendar(async (page) => {
    const rec = calendarRecords();
    const kt = rec.events.find((e) => e.id === "ev-kt");
    const day0 = new Date(kt.start);
    day0.setDate(day0.getDate() - 2);
    // 30 half-hour events on each working day: more than a frame draws at once
    const many = [];
    for (let d = 0; d < 5; d++)
      for (let i = 0; i < 30; i++) {
        const start = new Date(day0.getFullYear(), day0.getMonth(), day0.getDate() + d, 7, i * 20);
        many.push({ ...kt, id: `ev-many-${d}-${i}`, title: `Termin ${d}.${i}`, start: start.toISOString(), end: new Date(start.getTime() + 30 * 60_000).toISOString(), room: undefined, location: undefined });
      }
    await page.evaluate((s) => window.__tolvenarTest.state.store.startReal(s), { ...workspaceState(), ...rec, events: [...rec.events, ...many] });
    const drawn = () => page.evaluate(() => ({ whole: !!document.querySelector(".cv-grid[data-drawn]"), many: document.querySelectorAll('[data-testid=cv-block][data-id^="ev-many-"]').length }));
    for (const step of ["shown", "back from the next week"]) {
      await waitFor(async () => (await drawn()).whole, `the grid drawn whole (${step})`);
      const seen = await drawn();
      check(seen.many === many.length, `${step}: ${seen.many} of ${many.length} events drawn`);
      if (step === "shown") {
        await page.getByTestId("cv-next").click();
        await page.waitForFunction(() => !document.querySelector('[data-id^="ev-many-"]'), null, { timeout: STEP });
        await page.getByTestId("cv-today").click();
      }
    }
    // in the window's software graphics a rounded clip around the scrolling lanes costs a
    // drawing program of its own at the first view
    const clip = await page.evaluate(() => {
      for (let el = document.querySelector(".cv-scroll").parentElement; el && el !== document.body; el = el.parentElement) {
        const cs = getComputedStyle(el);
        if (cs.overflow !== "visible" && parseFloat(cs.borderTopLeftRadius) + parseFloat(cs.borderBottomRightRadius) > 0) return el.className;
      }
      return null;
    });
    check(clip === null, `the lanes' scroller is clipped with rounded corners by .${clip}`);
  });
});

await test("working time with an activity at its start names itself in the strip beside it", async () => {
  await withCalendar(async (page) => {
    const rec = calendarRecords();
    const start = rec.work[0].start;
    const early = { ...rec.activities[0], id: "act-0", start, end: new Date(Date.parse(start) + 90 * 60_000).toISOString() };
    await page.evaluate((s) => window.__tolvenarTest.state.store.startReal(s), { ...workspaceState(), ...rec, activities: [early, ...rec.activities] });
    const work = page.locator('[data-testid=cv-block][data-id="work-0"]');
    await work.locator(".cv-block-title").waitFor({ timeout: STEP });
    const seen = await page.evaluate(() => {
      const w = document.querySelector('[data-testid=cv-block][data-id="work-0"]');
      const a = document.querySelector('[data-testid=cv-block][data-id="act-0"]').getBoundingClientRect();
      const title = w.querySelector(".cv-block-title");
      const r = title.getBoundingClientRect();
      const box = w.getBoundingClientRect();
      return { time: !!w.querySelector(".cv-block-time"), beside: r.right <= a.left + 0.5, inside: r.top >= box.top && r.bottom <= box.bottom && r.left >= box.left, whole: title.scrollHeight <= title.clientHeight + 1 && title.scrollWidth <= title.clientWidth + 1 };
    });
    check(!seen.time && seen.beside && seen.inside && seen.whole, JSON.stringify(seen));
  });
});

await test("overlapping entries keep their titles clear of each other in the lanes the side panel narrows", async () => {
  await withCalendar(async (page) => {
    const rec = calendarRecords();
    const kt = rec.events.find((e) => e.id === "ev-kt");
    // ten minutes into another event, over working time; the fixture's "Abstimmung Statik" starts 30 minutes into "Baustellenbegehung"
    const tb = { ...kt, id: "ev-tb", title: "Teambesprechung", start: new Date(Date.parse(kt.start) + 10 * 60_000).toISOString(), end: new Date(Date.parse(kt.start) + 40 * 60_000).toISOString() };
    await page.evaluate((s) => window.__tolvenarTest.state.store.startReal(s), { ...workspaceState(), ...rec, events: [...rec.events, tb] });
    if ((await page.getByTestId("cv-side-toggle").getAttribute("aria-expanded")) !== "true") await page.getByTestId("cv-side-toggle").click();
    await page.getByTestId("cv-settings").waitFor({ timeout: STEP });
    await page.locator('[data-testid=cv-block][data-id="ev-tb"]').waitFor({ timeout: STEP });
    const lanesOf = () =>
      page.evaluate(() =>
        [...document.querySelectorAll("[data-testid=cv-lane]")].map((lane) => ({
          width: lane.getBoundingClientRect().width,
          blocks: [...lane.querySelectorAll("[data-testid=cv-block]")].map((el) => {
            const box = el.getBoundingClientRect();
            const t = el.querySelector(".cv-block-title").getBoundingClientRect();
            // the part of the title its own box shows
            const title = { left: Math.max(t.left, box.left), right: Math.min(t.right, box.right), top: Math.max(t.top, box.top), bottom: Math.min(t.bottom, box.bottom) };
            return { id: el.dataset.id, work: el.classList.contains("cv-k-work"), box: { left: box.left, right: box.right, top: box.top, bottom: box.bottom }, title };
          }),
        })),
      );
    // the lanes are laid out again once the panel's width is known
    await waitFor(async () => Math.max(...(await lanesOf()).map((l) => l.width)) < 115, "lanes narrowed by the side panel");
    const lanes = await lanesOf();
    const cut = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
    const faults = [];
    for (const { blocks } of lanes)
      for (const x of blocks) {
        if (!x.work && (x.title.right - x.title.left < 30 || x.title.bottom - x.title.top < 12)) faults.push(`${x.id}'s title shows ${JSON.stringify(x.title)}`);
        // entries lie over working time, never over a title, working time's included
        for (const y of blocks) if (y !== x && !y.work && cut(x.title, y.box)) faults.push(`${y.id} over ${x.id}'s title`);
      }
    const ids = lanes.flatMap((l) => l.blocks.map((b) => b.id));
    check(["ev-bg", "ev-st", "ev-kt", "ev-tb"].every((id) => ids.includes(id)) && faults.length === 0, `lanes of ${lanes.map((l) => Math.round(l.width)).join(", ")} px: ${faults.join("; ") || "no fault"}`);
  });
});

await test("titles in the narrowest columns break between words and end with an ellipsis where cut", async () => {
  await withCalendar(async (page) => {
      const rec = calendarRecords();
      const ba = rec.events.find((e) => e.id === "ev-ba");
      const at = (min) => new Date(Date.parse(ba.start) + min * 60_000).toISOString();
      // beside "Bauausschuss" in a lane the side panel narrows: a word wider than its column, and
      // more words than a 45-minute entry has lines for
      const long = [
        { ...ba, id: "ev-th", title: "Town hall refurbishment", start: at(0), end: at(45) },
        { ...ba, id: "ev-bs", title: "Bauausschusssitzung Rathaus Marktplatz Vorbereitung Unterlagen", start: at(120), end: at(165) },
        { ...ba, id: "ev-lg", title: "Abstimmung mit dem Tragwerksplaner über die Bewehrung der Bodenplatte im Bauabschnitt Nord", start: at(-240), end: at(-150) },
      ];
      await page.evaluate((s) => window.__tolvenarTest.state.store.startReal(s), { ...workspaceState(), ...rec, events: [...rec.events, ...long] });
      if ((await page.getByTestId("cv-side-toggle").getAttribute("aria-expanded")) !== "true") await page.getByTestId("cv-side-toggle").click();
      await page.getByTestId("cv-settings").waitFor({ timeout: STEP });
      await page.locator('[data-testid=cv-block][data-id="ev-th"]').waitFor({ timeout: STEP });
      const titlesOf = () =>
        page.evaluate(() =>
          [...document.querySelectorAll(".cv-block[data-testid=cv-block]:not(.covered):not(.short)")].map((el) => {
            const title = el.querySelector(".cv-block-title");
            const box = el.getBoundingClientRect();
            const r = title.getBoundingClientRect();
            // each word's pieces on separate lines
            const broken = [];
            const texts = document.createTreeWalker(title, NodeFilter.SHOW_TEXT);
            for (let text = texts.nextNode(); text; text = texts.nextNode())
              for (const m of text.textContent.matchAll(/\S+/g)) {
                const range = document.createRange();
                range.setStart(text, m.index);
                range.setEnd(text, m.index + m[0].length);
                const tops = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
                if (tops.size > 1) broken.push(m[0]);
              }
            // the title and any line of its own inside it: cut ones end with an ellipsis
            const parts = [title, ...title.querySelectorAll("*")];
            const cutOf = (x) => x.scrollHeight > x.clientHeight + 1 || x.scrollWidth > x.clientWidth + 1;
            const ends = (x) => getComputedStyle(x).textOverflow === "ellipsis" && getComputedStyle(x).overflow === "hidden";
            return {
              id: el.dataset.id,
              width: box.width,
              broken,
              // the block's edge cuts through its title, not the title's own last line
              clipped: r.bottom > box.bottom + 0.5 || r.right > box.right + 0.5,
              cut: parts.some(cutOf),
              ellipsis: parts.filter(cutOf).every(ends),
            };
          }),
        );
      await waitFor(async () => (await titlesOf()).find((x) => x.id === "ev-th").width < 60, "the columns narrowed by the side panel");
      const titles = await titlesOf();
      const faults = titles.flatMap((x) => [
        ...(x.broken.length ? [`${x.id} breaks ${x.broken.join(", ")}`] : []),
        ...(x.clipped ? [`${x.id}'s title runs past its block`] : []),
        ...(x.cut && !x.ellipsis ? [`${x.id} is cut without an ellipsis`] : []),
      ]);
      const cut = titles.filter((x) => x.cut).map((x) => x.id);
      check(["ev-th", "ev-bs", "ev-lg"].every((id) => cut.includes(id)) && faults.length === 0, `cut ${cut.join(", ")}; ${faults.join("; ") || "no fault"}`);
  });
});

await test("a drawn draft snaps to 15 minutes and becomes an event", async () => {
  await withCalendar(async (page) => {
    await dragBetween(page, await slot(page, weekday(3), "13:07"), await slot(page, weekday(3), "14:22"));
    await page.getByTestId("cv-new").waitFor({ timeout: STEP });
    check((await page.getByTestId("cv-new-start").inputValue()) === "13:00", `start ${await page.getByTestId("cv-new-start").inputValue()}`);
    check((await page.getByTestId("cv-new-end").inputValue()) === "14:15", `end ${await page.getByTestId("cv-new-end").inputValue()}`);
    await page.getByTestId("cv-new-title").fill("Bauabnahme");
    await page.getByTestId("cv-new-save").click();
    await toast(page, "Termin angelegt");
    const made = (await events(page)).find((e) => e.title === "Bauabnahme");
    check(made && local(made.start) === `${weekday(3)} 13:00` && local(made.end) === `${weekday(3)} 14:15`, `made ${JSON.stringify(made)}`);
  });
});

await test("a conflict of the drawn slot is shown", async () => {
  await withCalendar(async (page) => {
    const p = await slot(page, weekday(1), "09:40");
    await page.mouse.click(p.x, p.y);
    await page.getByTestId("cv-conflict").filter({ hasText: "Überschneidet sich mit „Baustellenbegehung“" }).waitFor({ timeout: STEP });
  });
});

await test("a moved event tells its overlap and comes back with undo", async () => {
  await withCalendar(async (page) => {
    await dragBlock(page, "ev-bg", 60);
    await toast(page, "Verschoben · überschneidet sich mit „Abstimmung Statik“");
    check(local((await eventById(page, "ev-bg")).start) === `${weekday(1)} 11:00`, "not moved by an hour");
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => window.__tolvenarTest.state.store.getState().events.find((e) => e.id === "ev-bg").start.length > 0, null, { timeout: STEP });
    await settle(async () => local((await eventById(page, "ev-bg")).start) === `${weekday(1)} 10:00`);
    check(local((await eventById(page, "ev-bg")).start) === `${weekday(1)} 10:00`, "undo did not bring it back");
  });
});

await test("another organiser's event is not moved, Alt-drag copies", async () => {
  await withCalendar(async (page) => {
    const before = await eventById(page, "ev-ba");
    await dragBlock(page, "ev-ba", 60);
    await toast(page, "Diesen Termin hat jemand anderes angelegt – Zeit und Teilnehmer ändert nur der Organisator.");
    check((await eventById(page, "ev-ba")).start === before.start, "the invitation moved");
    await dragBlock(page, "ev-kt", 0, { alt: true, days: 1 });
    await toast(page, "Termin kopiert");
    const copies = (await events(page)).filter((e) => e.title === "Kundentermin");
    check(copies.length === 2 && copies.some((e) => local(e.start) === `${weekday(3)} 14:00`), `copies ${JSON.stringify(copies.map((e) => local(e.start)))}`);
  });
});

await test("a series is changed as a whole or one occurrence alone", async () => {
  await withCalendar(async (page) => {
    await page.locator(`[data-testid=cv-block][data-id="ev-jf@${weekday(0)}"]`).click();
    await page.getByTestId("cv-event").waitFor({ timeout: STEP });
    await page.getByTestId("cv-scope-series").check();
    await page.getByTestId("cv-start").fill("8:30");
    await page.getByTestId("cv-start").press("Enter");
    await settle(async () => local((await eventById(page, "ev-jf")).start).slice(11) === "08:30");
    const series = await eventById(page, "ev-jf");
    check(local(series.start).slice(11) === "08:30" && local(series.end).slice(11) === "09:30", `series ${local(series.start)} – ${local(series.end)}`);
    // one occurrence alone: detached, the series keeps its time
    await page.getByTestId("cv-next").click();
    await page.locator(`[data-testid=cv-block][data-id="ev-jf@${weekday(7)}"]`).click();
    // the side shows the series until the clicked occurrence's page takes its place
    const [y, m, d] = weekday(7).split("-");
    await waitFor(async () => (await page.getByTestId("cv-day").inputValue()) === `${d}.${m}.${y}`, "the occurrence's page");
    await page.getByTestId("cv-start").fill("1100");
    await page.getByTestId("cv-start").press("Enter");
    await settle(async () => !!(await eventById(page, "ev-jf")).recurrence.exceptions);
    const all = await events(page);
    const detached = all.find((e) => e.seriesId === "ev-jf");
    check(detached && local(detached.start) === `${weekday(7)} 11:00`, `detached ${JSON.stringify(detached)}`);
    check(JSON.stringify(all.find((e) => e.id === "ev-jf").recurrence.exceptions) === JSON.stringify([weekday(7)]), "no exception for the detached day");
  });
});

await test("an event dragged out of the grid onto a project row moves into that project", async () => {
  await withCalendar(async (page) => {
    const p1 = (await page.evaluate(() => window.__tolvenarTest.state.store.getState().doraduza)).find((p) => p.id === "p1");
    const row = page.locator(`[data-drop-project="p1"]`).first();
    await row.waitFor({ timeout: STEP });
    const box = await page.locator(`[data-testid=cv-block][data-id="ev-kt"]`).first().boundingBox();
    const target = await row.boundingBox();
    const a = { x: box.x + box.width / 2, y: box.y + 10 };
    const b = { x: target.x + target.width / 2, y: target.y + target.height / 2 };
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    for (let i = 1; i <= 16; i++) await page.mouse.move(a.x + ((b.x - a.x) * i) / 16, a.y + ((b.y - a.y) * i) / 16);
    await page.locator("[data-drop-over]").first().waitFor({ timeout: STEP });
    await page.mouse.up();
    await toast(page, `„Kundentermin“ → ${p1.name}`);
    const moved = await eventById(page, "ev-kt");
    check(moved.projectId === "p1", `project ${moved.projectId}`);
    check(local(moved.start) === `${weekday(2)} 14:00`, `the time changed: ${local(moved.start)}`);
  });
});

await test("an event dragged onto the tasks tab becomes a task with its link", async () => {
  await withCalendar(async (page) => {
    const box = await page.locator(`[data-testid=cv-block][data-id="ev-bg"]`).first().boundingBox();
    const tab = await page.locator("[data-tab=tasks]").first().boundingBox();
    const a = { x: box.x + box.width / 2, y: box.y + 10 };
    const b = { x: tab.x + tab.width / 2, y: tab.y + tab.height / 2 };
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    for (let i = 1; i <= 12; i++) await page.mouse.move(a.x + ((b.x - a.x) * i) / 12, a.y + ((b.y - a.y) * i) / 12);
    await page.mouse.up();
    await toast(page, "Aufgabe angelegt");
    const task = (await page.evaluate(() => window.__tolvenarTest.state.store.getState().tasks)).find((t) => t.title === "Baustellenbegehung");
    check(task && task.projectId === "p1" && /^Termin: \S+ev-bg/.test(task.notes), `task ${JSON.stringify(task && [task.projectId, task.notes])}`);
  });
});

await test("an event without location takes its project's address", async () => {
  await withCalendar(async (page) => {
    await page.evaluate(() => window.__tolvenarTest.state.store.mutate("e2e", (d) => void delete d.events.find((e) => e.id === "ev-bg").location, { undoable: false }));
    await page.locator(`[data-testid=cv-block][data-id="ev-bg"]`).first().click({ position: { x: 12, y: 8 } });
    await page.getByTestId("cv-location-from-project").click();
    await settle(async () => !!(await eventById(page, "ev-bg")).location);
    check((await eventById(page, "ev-bg")).location === "Marktplatz 1, 80331 München", `location ${(await eventById(page, "ev-bg")).location}`);
    await page.getByTestId("cv-location-from-project").waitFor({ state: "detached", timeout: STEP });
  });
});

await test("the side panel's settings: layers, people, closing and its width", async () => {
  await withCalendar(async (page) => {
    const panel = page.getByTestId("cv-settings");
    await panel.waitFor({ timeout: STEP });
    check(Math.round((await panel.boundingBox()).width) === 248, `width ${(await panel.boundingBox()).width}`);
    check((await page.locator(`[data-testid=cv-block][data-id="ev-kt"]`).count()) === 1, "no event before");
    await page.getByTestId("cv-layer-events").uncheck();
    await page.locator(`[data-testid=cv-block][data-id="ev-kt"]`).waitFor({ state: "detached", timeout: STEP });
    await page.getByTestId("cv-layer-events").check();
    await page.locator(`[data-testid=cv-block][data-id="ev-kt"]`).first().waitFor({ timeout: STEP });
    // the right edge drags wider, never past 360
    const edge = await page.getByTestId("cv-settings-edge").boundingBox();
    await dragBetween(page, { x: edge.x + edge.width / 2, y: edge.y + 200 }, { x: edge.x + 400, y: edge.y + 200 });
    await settle(async () => Math.round((await panel.boundingBox()).width) === 360);
    check(Math.round((await panel.boundingBox()).width) === 360, `dragged width ${(await panel.boundingBox()).width}`);
    await page.getByTestId("cv-side-toggle").click();
    await panel.waitFor({ state: "detached", timeout: STEP });
    await page.getByTestId("cv-side-toggle").click();
    await panel.waitFor({ timeout: STEP });
    check(Math.round((await panel.boundingBox()).width) === 360, "the width was not kept");
  });
});

await test("in English the side panel speaks English", async () => {
  await withCalendar(async (page) => {
    const text = await page.getByTestId("cv-settings").innerText();
    check(/Layers/i.test(text) && text.includes("Working time") && /People/i.test(text) && !text.includes("Termine"), `panel ${text}`);
  }, "en");
});

await site.close();
finish();
