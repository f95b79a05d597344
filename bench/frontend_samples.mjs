// The sample company's costs in the built front end's page (its main thread, Debian's chromium,
// the release command layer): the standard sample generated; the "gross" sample against building
// the same counts of plain records with the same keys in the same page; the palette's first
// results per keystroke on the "gross" state against a plain filter over the same titles; the
// IT guide's PDF (frontend_guide.mjs). One run; prints the figures, targets and ratios.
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

for (const line of (await guideFigures(run.page, run.b.ctx, RUNS)).lines) console.log(line);
await run.close();
