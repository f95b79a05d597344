// Builds the bench page in release mode, serves it, runs each case in Debian's chromium and
// prints the medians and the ratios against the plain list.
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, existsSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const fe = join(here, "..", "..", "frontend");
const mod = (p) => import(join(fe, "node_modules", p));
const { build } = await mod("vite/dist/node/index.js");
const react = (await mod("@vitejs/plugin-react/dist/index.js")).default;
const { chromium } = await mod("playwright-core/index.mjs");
const { workspaceState } = await import(join(fe, "e2e", "workspace-fixture.mjs"));

const out = mkdtempSync(join(tmpdir(), "tolvenar-bench-views-"));
await build({
  root: here,
  logLevel: "warn",
  mode: "production",
  plugins: [react()],
  resolve: { alias: { react: join(fe, "node_modules/react"), "react-dom": join(fe, "node_modules/react-dom"), "@tanstack/react-virtual": join(fe, "node_modules/@tanstack/react-virtual") } },
  build: { outDir: out, emptyOutDir: true, target: "es2022" },
  worker: { format: "es" },
});

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer((req, res) => {
  let f = join(out, (req.url ?? "/").split("?")[0]);
  if (!existsSync(f) || statSync(f).isDirectory()) f = join(out, "index.html");
  res.writeHead(200, { "Content-Type": TYPES[extname(f)] ?? "application/octet-stream" });
  res.end(readFileSync(f));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
const RUNS = Number(process.env.RUNS ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// `floor`: the page's baseline, "plain" or the virtual "plainVirtual"
async function compare(label, state, titles, viewCase, floor = "plain") {
  await page.goto(url);
  await page.waitForFunction(() => document.title === "ready");
  await page.evaluate((s) => window.__bench.setup(s), state);
  const view = [];
  const plain = [];
  // warm both once, then alternate
  await page.evaluate(viewCase);
  const base = () => page.evaluate(([t, f]) => window.__bench[f](t), [titles, floor]);
  await base();
  for (let i = 0; i < RUNS; i++) {
    view.push(await page.evaluate(viewCase));
    plain.push(await base());
  }
  const v = median(view);
  const p = median(plain);
  console.log(`${label}: ${v.toFixed(1)} ms, ${floor === "plain" ? "plain list" : "virtual plain list"} ${p.toFixed(1)} ms, ratio ${(v / p).toFixed(2)}x`);
  return page;
}

const tasks = workspaceState({ projects: 20, tasksPer: 0, extraTasks: 5000 });
await compare("task table, 5000 tasks, first paint", tasks, tasks.tasks.map((t) => t.title), "window.__bench.tasksView()", "plainVirtual");
const keys = [];
for (let i = 0; i < RUNS; i++) keys.push(await page.evaluate(() => window.__bench.keystroke()));
console.log(`task table, 5000 tasks, one filter keystroke: ${median(keys).toFixed(1)} ms`);

// the tasks at 8,000: table, board in two groupings, my tasks, a card's click, a filter keystroke
const many = workspaceState({ projects: 40, tasksPer: 0, extraTasks: 8000 });
const titles8k = many.tasks.map((t) => t.title);
await compare("task table, 8000 tasks, first paint", many, titles8k, "window.__bench.tasksView()", "plainVirtual");
const keys8k = [];
for (let i = 0; i < RUNS; i++) keys8k.push(await page.evaluate(() => window.__bench.keystroke()));
console.log(`task table, 8000 tasks, one filter keystroke: ${median(keys8k).toFixed(1)} ms`);
await compare("task board by kind, 8000 tasks, first paint", many, titles8k, "window.__bench.tasksBoard('company', 'kind')", "plainVirtual");
await compare("task board by person, 8000 tasks, first paint", many, titles8k, "window.__bench.tasksBoard('company', 'person')", "plainVirtual");
await compare("my tasks' board, 8000 tasks, first paint", many, titles8k, "window.__bench.tasksBoard('personal', 'kind')", "plainVirtual");
const clicks = [];
for (let i = 0; i < RUNS; i++) clicks.push(await page.evaluate(() => window.__bench.cardClick()));
console.log(`task board, 8000 tasks, a card's click to its page: ${median(clicks).toFixed(1)} ms`);
if (process.env.TASKS_ONLY) process.exit(0);

const projects = workspaceState({ projects: 2000, tasksPer: 2 });
await compare("project list, 2000 projects, first paint", projects, projects.doraduza.map((p) => p.name), "window.__bench.projectsView()");

// the palette's first results per keystroke on a large state, against a plain filter
const N = 50000;
await page.goto(url);
await page.waitForFunction(() => document.title === "ready");
await page.evaluate((n) => window.__bench.paletteSetup(n), N);
const QUERIES = ["rathaus statik", "aufgabe 4711", "zzqx", "prüfung dach"];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const pal = [];
const flt = [];
for (let i = 0; i < RUNS; i++) {
  pal.push(...(await page.evaluate((q) => window.__bench.palette(q), QUERIES)));
  flt.push(...(await page.evaluate((q) => window.__bench.plainFilter(q), QUERIES)));
}
console.log(
  `palette, ${N} tasks, ${N} files, ${N / 2} mails, per keystroke: p50 ${pct(pal, 0.5).toFixed(2)} ms, p99 ${pct(pal, 0.99).toFixed(2)} ms; ` +
    `plain filter p50 ${pct(flt, 0.5).toFixed(2)} ms, p99 ${pct(flt, 0.99).toFixed(2)} ms; ratio p50 ${(pct(pal, 0.5) / pct(flt, 0.5)).toFixed(2)}x, p99 ${(pct(pal, 0.99) / pct(flt, 0.99)).toFixed(2)}x`,
);

await browser.close();
server.close();
