// The sample company's costs in the built front end's page (its main thread, Debian's chromium,
// the release command layer): the standard sample generated; the "gross" sample against building
// the same counts of plain records with the same keys in the same page; the palette's first
// results per keystroke on the "gross" state against a plain filter over the same titles; the
// IT guide's PDF (frontend_guide.mjs); the whole clicks on the "gross" sample (a tab's button to
// its rows painted, a palette keystroke to its results painted, the long tasks in between). One
// run; prints the figures, targets and ratios.
// usage: node bench/frontend_samples.mjs <tolvenar-invoke> <tolvenar_policy>
import { desktopPage, guideFigures, median } from "./frontend_guide.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const RUNS = Number(process.env.RUNS ?? 7);
const GROSS_RUNS = Number(process.env.GROSS_RUNS ?? 3);
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const run = await desktopPage(invokeExe, policyExe);
await run.page.waitForFunction(() => window.__tolvenarTest?.samples, null, { timeout: 20000 });

// Each generator against the plain records of its own result's shape: every list of records in
// the state rebuilt as as many objects with the same keys and string values.
const gen = await run.page.evaluate(async ({ runs, grossRuns }) => {
  const [seed, gross] = await window.__tolvenarTest.samples();
  const now = new Date();
  const shapes = (s) =>
    Object.values(s)
      .filter((v) => Array.isArray(v) && v.length && typeof v[0] === "object" && v[0] !== null)
      .map((list) => ({ n: list.length, keys: Object.keys(list[0]) }));
  const plain = (sh) => {
    const out = [];
    for (const { n, keys } of sh) {
      const list = new Array(n);
      for (let i = 0; i < n; i++) {
        const o = {};
        for (const k of keys) o[k] = `${k} ${i}`;
        list[i] = o;
      }
      out.push(list);
    }
    return out;
  };
  const time = (fn, n) => {
    fn(); // warm
    const ts = [];
    let kept = null;
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      kept = fn();
      ts.push(performance.now() - t0);
    }
    return { ts, kept };
  };
  const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const figures = (make, n) => {
    const ours = time(make, n);
    const sh = shapes(ours.kept);
    const peer = time(() => plain(sh), n);
    return { ours: med(ours.ts), peer: med(peer.ts), records: sh.reduce((a, x) => a + x.n, 0), lists: sh.length };
  };
  return { standard: figures(() => seed.seedForApp("standard", "de", now), runs), gross: figures(() => gross.seedGross(now), grossRuns) };
}, { runs: RUNS, grossRuns: GROSS_RUNS });
const s = gen.standard;
const g = gen.gross;
console.log(`standard sample generated: median ${s.ours.toFixed(1)} ms over ${RUNS} runs (target < 100 ms); ${s.records} plain records in ${s.lists} lists ${s.peer.toFixed(2)} ms, ratio ${(s.ours / s.peer).toFixed(1)}x`);
console.log(`"gross" sample generated: median ${g.ours.toFixed(0)} ms over ${GROSS_RUNS} runs (target < 3000 ms); ${g.records} plain records in ${g.lists} lists ${g.peer.toFixed(1)} ms, ratio ${(g.ours / g.peer).toFixed(2)}x (target <= 5x)`);

// The palette on a page that starts from the "gross" sample (the browser kind's variant). The
// first keystroke as soon as the workspace shows, then the keystrokes once the state stopped
// changing (its lists loaded) and the palette's own warm-up has run.
const grossPage = async () => {
  const page = await run.b.ctx.newPage();
  await page.goto(`${run.site.origin}/?lang=de&e2e=1&seed=gross#/company/projects`);
  await page.getByTestId("workspace").waitFor({ timeout: 60000 });
  await page.waitForFunction(() => window.__tolvenarTest?.palette, null, { timeout: 20000 });
  return page;
};
const early = await grossPage();
const atStart = await early.evaluate(async () => {
  const results = await window.__tolvenarTest.palette();
  const st = window.__tolvenarTest.state.store.getState();
  const t0 = performance.now();
  results.paletteEntries(st, "ne", { tabOn: results.tabOnIn(st), modLabel: "Strg+", openShortcuts: () => undefined });
  return { ms: performance.now() - t0, files: st.files.length };
});
await early.close();
const page = await grossPage();
const settled = await page.evaluate(async () => {
  const store = window.__tolvenarTest.state.store;
  const t0 = performance.now();
  // quiet for 3 s: longer than the 1.5 s before the lists start loading
  await new Promise((resolve) => {
    const done = () => (off(), resolve());
    let timer = setTimeout(done, 3000);
    const off = store.subscribe(() => (clearTimeout(timer), (timer = setTimeout(done, 3000))));
  });
  return performance.now() - t0;
});
// the palette's warm-up starts 1.5 s after the last change and folds the lists in idle slices of
// 200 items: about 20 s for the 200,000 files on a loaded machine
const WARM_MS = Number(process.env.WARM_MS ?? 25000);
await page.waitForTimeout(WARM_MS);
const QUERIES = ["neubau am hang", "absteckung 142", "anna bauer", "zzqx", "grenze kanal", "26-314"];
const pal = await page.evaluate(async ({ queries, runs }) => {
  const results = await window.__tolvenarTest.palette();
  const st = window.__tolvenarTest.state.store.getState();
  const c = { tabOn: results.tabOnIn(st), modLabel: "Strg+", openShortcuts: () => undefined };
  const texts = [...st.doraduza.map((p) => `${p.name}\0${p.number}`), ...st.tasks.map((t) => String(t.title)), ...st.mails.map((m) => String(m.subject)), ...st.contacts.map((x) => String(x.name)), ...st.events.map((e) => String(e.title))].map((x) => x.toLowerCase());
  const plainRun = (q) => {
    const ws = q.toLowerCase().split(/\s+/).filter(Boolean);
    const hits = [];
    for (let i = 0; i < texts.length && hits.length < 64; i++) if (ws.every((w) => texts[i].includes(w))) hits.push(i);
    return hits;
  };
  const ourRun = (q) => results.paletteEntries(st, q, c);
  const keystrokes = (fn) => {
    const out = [];
    for (const q of queries)
      for (let i = 1; i <= q.length; i++) {
        const t0 = performance.now();
        fn(q.slice(0, i));
        out.push(performance.now() - t0);
      }
    return out;
  };
  const ours = [];
  const plain = [];
  for (let i = 0; i < runs; i++) ours.push(...keystrokes(ourRun)), plain.push(...keystrokes(plainRun));
  return { ours, plain, records: texts.length, first: ours.slice(0, ours.length / runs) };
}, { queries: QUERIES, runs: RUNS });
const [o50, o99, p50, p99] = [pct(pal.ours, 0.5), pct(pal.ours, 0.99), pct(pal.plain, 0.5), pct(pal.plain, 0.99)];
console.log(
  `palette on "gross", per keystroke (${pal.ours.length}): p50 ${o50.toFixed(2)} ms, p99 ${o99.toFixed(2)} ms (targets < 16 / < 50 ms), slowest of the first pass ${Math.max(...pal.first).toFixed(1)} ms; ` +
    `plain filter over ${pal.records} titles p50 ${p50.toFixed(2)} ms, p99 ${p99.toFixed(2)} ms; ratio p50 ${(o50 / p50).toFixed(2)}x, p99 ${(o99 / p99).toFixed(2)}x`,
);
console.log(`palette on "gross", first keystroke ("ne") as the workspace shows (${atStart.files} files loaded): ${atStart.ms.toFixed(0)} ms; the state settled ${(settled / 1000).toFixed(1)} s after the workspace showed, keystrokes measured ${WARM_MS / 1000} s later`);
await page.close();

// Whole clicks on the "gross" sample, as a person waits for them: a tab's button pressed to its
// rows painted (the next frame after they are in the page), against painting as many plain rows
// of the same texts in the same page; the palette's keystroke to its results painted; the long
// tasks (over 50 ms) of the page's thread once the start settled. The web process of a page
// that stalls is what the window takes for dead.
const TABS = [
  ["files", ".file-row"],
  ["mail", "[data-testid=mail-row], [data-testid=mail-card]"],
  ["tasks", "[data-testid=task-card], [data-testid=task-row]"],
  ["calendar", "[data-testid=calendar-view]"],
  ["contacts", "[data-testid=contact-row]"],
  ["chat", "[data-testid=chat-view]"],
  ["notes", "[data-testid=notes-view]"],
  ["people", "[data-testid=person-row]"],
  ["templates", "[data-testid=template-row]"],
  ["insights", "[data-testid=insights]"],
  ["projects", "[data-testid=project-row]"],
];
const CLICK_MS = Number(process.env.CLICK_MS ?? 60000);
const clicks = await run.b.ctx.newPage();
await clicks.addInitScript(() => {
  window.__long = [];
  // what the page was doing, for each long task: the last of these begun before it
  window.__phases = [{ name: "start", at: 0 }];
  new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => ({ at: e.startTime, ms: e.duration })))).observe({ type: "longtask", buffered: true });
});
await clicks.goto(`${run.site.origin}/?lang=de&e2e=1&seed=gross#/company/projects`);
await clicks.getByTestId("workspace").waitFor({ timeout: 60000 });
await clicks.locator("[data-testid=project-row]").first().waitFor({ timeout: 60000 });
// without input until no long task came for 5 s (at most 180 s): the background work of the start
const quiet = await clicks.evaluate(async () => {
  const t0 = performance.now();
  while (performance.now() - t0 < 180000) {
    await new Promise((r) => setTimeout(r, 500));
    const last = window.__long.at(-1);
    if (!last || performance.now() - (last.at + last.ms) > 5000) break;
  }
  const after = window.__long.filter((e) => e.at >= t0);
  return { from: t0, at: performance.now(), count: after.length, longest: Math.max(0, ...after.map((e) => e.ms)), settled: (window.__long.at(-1)?.at ?? t0) - t0, each: after.map((e) => `${e.ms.toFixed(0)} ms at ${((e.at - t0) / 1000).toFixed(1)} s`) };
});
const settledAt = quiet.at;
console.log(`"gross" without input after its rows showed: long tasks ${quiet.count}, longest ${quiet.longest.toFixed(0)} ms, the last one ${(quiet.settled / 1000).toFixed(1)} s in (target none over 50 ms)${quiet.count ? `: ${quiet.each.join(", ")}` : ""}`);
const tabFigures = [];
for (const [tab, sel] of TABS) {
  const f = await clicks.evaluate(
    async ({ tab, sel, limit }) => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const t0 = performance.now();
      window.__phases.push({ name: tab, at: t0 });
      document.querySelector(`[data-testid="tab-${tab}"]`).click();
      while (!document.querySelector(sel) && performance.now() - t0 < limit) await frame();
      await frame();
      const ours = performance.now() - t0;
      const rows = [...document.querySelectorAll(sel)].map((el) => el.textContent ?? "");
      // the peer: the same texts as plain rows in a box of the view's size
      const box = document.createElement("div");
      box.style.cssText = "position:fixed;inset:0;overflow:auto;background:#fff;z-index:99";
      const p0 = performance.now();
      for (const text of rows.length ? rows : [""]) {
        const r = document.createElement("div");
        r.textContent = text;
        box.append(r);
      }
      document.body.append(box);
      await frame();
      const peer = performance.now() - p0;
      box.remove();
      return { ours, peer, rows: rows.length, done: !!rows.length };
    },
    { tab, sel, limit: CLICK_MS },
  );
  tabFigures.push({ tab, ...f });
  await clicks.waitForTimeout(1500);
}
for (const f of tabFigures)
  console.log(`click on "${f.tab}" to painted rows on "gross": ${f.done ? `${f.ours.toFixed(0)} ms (target < 300 ms)` : `no rows after ${CLICK_MS} ms`}; ${f.rows} plain rows painted ${f.peer.toFixed(1)} ms, ratio ${(f.ours / Math.max(f.peer, 0.1)).toFixed(1)}x`);

// the palette: each keystroke typed into the field to the results of that text painted
await clicks.keyboard.press("Control+k");
await clicks.getByTestId("palette-input").waitFor({ timeout: 20000 });
const keys = await clicks.evaluate(async ({ queries, limit }) => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const input = document.querySelector("[data-testid=palette-input]");
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const out = [];
  window.__phases.push({ name: "typing", at: performance.now() });
  for (const q of queries)
    for (let i = 1; i <= q.length; i++) {
      const text = q.slice(0, i);
      const t0 = performance.now();
      setValue.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      while (document.querySelector("#palette-list")?.dataset.query !== text && performance.now() - t0 < limit) await frame();
      await frame();
      out.push(performance.now() - t0);
    }
  return out;
}, { queries: QUERIES, limit: 5000 });
// the peer: a plain filter over the same titles, its first 20 hits painted as plain rows
const keyPeer = await clicks.evaluate(async (queries) => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const st = window.__tolvenarTest.state.store.getState();
  const texts = [...st.doraduza.map((p) => `${p.name} ${p.number}`), ...st.tasks.map((t) => String(t.title)), ...st.mails.map((m) => String(m.subject)), ...st.contacts.map((x) => String(x.name)), ...st.events.map((e) => String(e.title))];
  const low = texts.map((x) => x.toLowerCase());
  const box = document.createElement("div");
  box.style.cssText = "position:fixed;top:0;left:0;width:600px;height:400px;overflow:auto;background:#fff;z-index:99";
  document.body.append(box);
  const out = [];
  for (const q of queries)
    for (let i = 1; i <= q.length; i++) {
      const t0 = performance.now();
      const ws = q.slice(0, i).toLowerCase().split(/\s+/).filter(Boolean);
      const hits = [];
      for (let j = 0; j < low.length && hits.length < 64; j++) if (ws.every((w) => low[j].includes(w))) hits.push(texts[j]);
      box.replaceChildren(...hits.slice(0, 20).map((h) => Object.assign(document.createElement("div"), { textContent: h })));
      await frame();
      out.push(performance.now() - t0);
    }
  box.remove();
  return out;
}, QUERIES);
await clicks.keyboard.press("Escape");
const long = await clicks.evaluate((from) => window.__long.filter((e) => e.at >= from).map((e) => ({ ...e, phase: window.__phases.findLast((p) => p.at <= e.at).name })), settledAt);
const [k50, k99, q50, q99] = [pct(keys, 0.5), pct(keys, 0.99), pct(keyPeer, 0.5), pct(keyPeer, 0.99)];
console.log(`palette key to painted results on "gross" (${keys.length} keys): p50 ${k50.toFixed(1)} ms, p99 ${k99.toFixed(1)} ms (target p99 < 50 ms); plain filter and rows p50 ${q50.toFixed(1)} ms, p99 ${q99.toFixed(1)} ms; ratio p99 ${(k99 / Math.max(q99, 0.1)).toFixed(1)}x`);
console.log(`long tasks while clicking and typing: ${long.length}, longest ${long.length ? Math.max(...long.map((e) => e.ms)).toFixed(0) : 0} ms, total ${long.reduce((a, e) => a + e.ms, 0).toFixed(0)} ms (target none over 50 ms)${long.length ? `: ${long.map((e) => `${e.ms.toFixed(0)} ms at ${e.phase}`).join(", ")}` : ""}`);
await clicks.close();

for (const line of (await guideFigures(run.page, run.b.ctx, RUNS)).lines) console.log(line);
await run.close();
// what the run leaves open (its servers' connections) would keep the process waiting
process.exit(0);
