// The census of the views that show text from outside (Microsoft 365, another device, a file):
// every screen the areas register is opened over the views' fixture workspace, and the record
// texts it shows are found by looking for them on the page, so a view added later is counted the
// day it is written. Each such screen is opened again with those texts a megabyte long in short
// lines with markup in them, and five megabytes long in one paragraph: no task of the page's
// thread may take more than 50 ms of processor time, the first text comes within a second, and the
// markup stays text.
// usage: node e2e/outside-text.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { policyHeader, startStatic } from "./harness.mjs";
import { STEP, check, finish, freshContext, machineBound, step, test, threadClock } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";

const [policyExe] = process.argv.slice(2);
const site = await startStatic(join(import.meta.dirname, "..", "dist-desktop"), policyHeader(policyExe));

const MARKUP = `<img src=x onerror="window.__probe='img'"><b>fett</b> &amp; \u202eumgekehrt\u202c <script>window.__probe='script'</script>`;
// CENSUS_LANG=en opens the screens in English; TOLVENAR_SHOTS=<folder> keeps a screenshot of each
// with its first text
const LANG = process.env.CENSUS_LANG ?? "de";
const BODIES = [
  ["1 MB in lines", `(kb) => { let s = ${JSON.stringify(MARKUP + "\n")}; for (let j = 1; s.length < kb * 1024; j++) s += "Zeile " + j + ": Termine und Angebote der Woche\\n"; return s; }`, 1024],
  ["5 MB in one paragraph", `(kb) => { let s = ""; for (let j = 1; s.length < kb * 1024; j++) s += "Wort" + j + " "; return s; }`, 5 * 1024],
];

// In the page: the record texts of the state that the page shows, as [collection, record id, path
// of keys]; a text is shown when its beginning is (a view may show a text's first line, or cut it).
function shownTexts(state) {
  const norm = (s) => s.replace(/\s+/g, " ").trim();
  // what the page reads out, and what its fields hold
  const page = norm([document.body.innerText, ...[...document.querySelectorAll("textarea, input")].map((f) => f.value)].join(" "));
  const found = [];
  const walk = (coll, id, value, path) => {
    if (typeof value === "string") {
      const head = norm(value).slice(0, 24);
      // a text of some length (a body, a note, a message), not a name or a title
      if ((value.includes("\n") || value.length >= 60) && head.length >= 8 && page.includes(head)) found.push([coll, id, path]);
    } else if (Array.isArray(value)) value.forEach((v, i) => walk(coll, id, v, [...path, i]));
    else if (value && typeof value === "object" && path.length < 4) for (const [k, v] of Object.entries(value)) if (k !== "graph") walk(coll, id, v, [...path, k]);
  };
  for (const [coll, list] of Object.entries(state))
    if (Array.isArray(list)) for (const r of list) if (r && typeof r === "object" && typeof r.id === "string") for (const [k, v] of Object.entries(r)) if (k !== "id" && k !== "graph") walk(coll, r.id, v, [k]);
  return found;
}

// In the page: opens a screen as the tour does and gives the milliseconds until it showed (within
// `within` milliseconds, else null).
async function openScreen([name, within]) {
  const t = window.__tolvenarTest;
  const all = (window.__screens ??= await t.screens());
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  t.ui.closeDialog();
  t.ui.setPalette(false);
  window.__screenOpen?.close?.();
  const s = (window.__screenOpen = all[name]);
  await frames();
  const t0 = performance.now();
  s.open();
  const end = t0 + within;
  while (!(document.querySelector(s.wait) && (!s.also || document.querySelector(s.also))) && performance.now() < end) await new Promise((r) => setTimeout(r, 20));
  const ms = performance.now() - t0;
  const found = !!document.querySelector(s.wait);
  await new Promise((r) => setTimeout(r, 200));
  await frames();
  return found ? ms : null;
}

await test("every view that shows a text from outside shows a long one a piece per task, and its markup as text", async () => {
  const ctx = await freshContext({ viewport: { width: 1400, height: 900 } });
  const page = await ctx.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  // the fixture's texts left empty (a task's notes, …) get a text of their own, so the views that
  // show them are found too
  // (and the texts that Microsoft 365 gives records beyond the fixture's: an event's description,
  // a contact's notes, a task's comment)
  const base = workspaceState({ templates: true });
  const outside = (coll, id) => `${id}: Text von außen in ${coll}\nmit einer zweiten Zeile`;
  for (const [coll, list] of Object.entries(base))
    if (Array.isArray(list)) for (const r of list) for (const [k, v] of Object.entries(r ?? {})) if (v === "" && !/id$|ids$/i.test(k)) r[k] = outside(coll, r.id);
  for (const e of base.events) e.description ??= outside("events", e.id);
  for (const c of base.contacts) c.notes ??= outside("contacts", c.id);
  for (const t of base.tasks) t.comments.push({ id: `cm-${t.id}`, by: "u2", at: new Date().toISOString(), text: outside("comments", t.id) });
  try {
    await page.goto(`${site.origin}/?lang=${LANG}&e2e=1#/company/projects`);
    await page.waitForFunction(() => window.__tolvenarTest?.state, null, { timeout: STEP });
    await page.evaluate((s) => window.__tolvenarTest.state.store.startReal((window.__base = s)), base);
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    // which screen shows which texts
    const names = await page.evaluate(async () => Object.keys((window.__screens = await window.__tolvenarTest.screens())));
    const members = [];
    await step("finding the views", async () => {
      for (const name of names.filter((n) => !process.env.CENSUS_ONLY || new RegExp(process.env.CENSUS_ONLY).test(n))) {
        const t0 = Date.now();
        // a screen may change the workspace (the samples, a preset): each starts from the fixture
        await page.evaluate(() => {
          const store = window.__tolvenarTest.state.store;
          if (store.getState() !== window.__started) store.startReal((window.__started = JSON.parse(JSON.stringify(window.__base))));
        });
        const shown = await page.evaluate(openScreen, [name, 3000]);
        if (process.env.CENSUS_DEBUG) console.log(`  ${name}: ${shown === null ? "not shown" : "shown"} in ${Date.now() - t0} ms`);
        if (shown === null) continue;
        // the texts of the state the screen shows, with what it made itself (an automation's run
        // and its output); such a screen is opened again over the state it left
        const [texts, made] = await page.evaluate(`(() => {
          const now = window.__tolvenarTest.state.store.getState();
          return [(${shownTexts})(now), now === window.__started ? null : JSON.parse(JSON.stringify(now))];
        })()`);
        if (texts.length) members.push([name, texts, made]);
      }
    });
    console.log(`  ${members.length} of ${names.length} screens show texts from outside: ${members.map(([n, t]) => `${n} (${t.map((x) => x.join(".")).join(", ")})`).join("; ")}`);
    if (!process.env.CENSUS_ONLY) check(members.length > 5, "the census found almost no view");
    // what a desktop-only screen says in the browser kind is not the census's
    errors.length = 0;
    const clock = await threadClock(page);
    // the census's own garbage (the workspaces it starts) is collected before each opening, so a
    // collection of it is not counted against the view
    const cdp = await page.context().newCDPSession(page);
    const seen = [];
    for (const [label, make, kb] of BODIES) {
      await page.evaluate(([make, kb]) => (window.__body = eval(make)(kb)), [make, kb]);
      for (const [name, texts, made] of members)
        await step(`${name}, ${label}`, async () => {
          await page.evaluate(([texts, made]) => {
            const s = made ?? JSON.parse(JSON.stringify(window.__base));
            for (const [coll, id, path] of texts) {
              let at = s[coll].find((r) => r.id === id);
              for (const k of path.slice(0, -1)) at = at[k];
              at[path[path.length - 1]] = window.__body;
            }
            window.__tolvenarTest.state.store.startReal(s);
          }, [texts, made]);
          await cdp.send("HeapProfiler.collectGarbage");
          await clock.start();
          const ms = await page.evaluate(openScreen, [name, 20_000]);
          const tasks = await clock.stop();
          if (process.env.TOLVENAR_SHOTS && label === BODIES[0][0]) await page.screenshot({ path: join(process.env.TOLVENAR_SHOTS, `outside-${name}-${LANG}.png`) });
          const long = tasks.filter((t) => t.cpu > 50).length;
          seen.push([name, label, ms === null ? null : Math.round(ms), Math.round(Math.max(0, ...tasks.map((t) => t.cpu))), long]);
          check(!(await page.evaluate(() => window.__probe)), `${name}: the markup of a text ran`);
        });
    }
    const bound = machineBound(50);
    const late = seen.filter(([, , ms]) => ms === null || ms > machineBound(1000));
    const held = seen.filter(([, , , cpu]) => cpu > bound);
    console.log(`  [screen, text, first shown ms, longest task ms of processor time, tasks over 50 ms]:\n    ${seen.map((x) => JSON.stringify(x)).join("\n    ")}`);
    check(held.length === 0, `a task held the page (${bound} ms on this machine now): ${JSON.stringify(held)}`);
    check(late.length === 0, `a view came late or not at all: ${JSON.stringify(late)}`);
    check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
  } finally {
    await ctx.close();
  }
});

await site.close();
finish();
