// The front end's synchronisation in Debian's chromium against the mock Graph server, with the
// desktop's mail window: 100 projects with a plan each, 10,000 mails (half of them older than the
// first read's 30 days) and 2,000 Planner tasks. The first pull against bare fetch and JSON.parse of the same requests, the
// same with the merge, the pull that widens to the whole window, an unchanged pull, and 500 task
// patches through the queue against the same PATCH requests sent bare; the merges go through the
// page's store in its slices, and each phase runs in a trace of the page's thread, which gives
// every task's own work (its processor time) and what the longest one did; the page's own
// observer counts tasks over 50 ms long beside it. Then a mail automation's catch-up over pending
// mails of the pulled state at two sizes (BENCH_CATCHUP), whose time a mail should not grow with
// their number, and the storm (BENCH_STORM=0 leaves it out): a tenant of 40 projects read first
// as it is, then with half of all answers throttled. BENCH_SIZE=gross: 300 projects with a plan
// each, 30,000 mails, 8,000 tasks. One run; the ratios and the machine's load are printed.
import { createServer } from "node:http";
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

const ROOT = join(import.meta.dirname, "..");
const FRONTEND = join(ROOT, "frontend");
const { build } = await import(join(FRONTEND, "node_modules", "esbuild", "lib", "main.js"));
const { chromium } = await import(join(FRONTEND, "node_modules", "playwright-core", "index.mjs"));
const { startGraphMock } = await import(join(FRONTEND, "e2e", "harness.mjs"));
const { ARGS } = await import(join(FRONTEND, "e2e", "runner.mjs"));
const { pageTasks } = await import(join(import.meta.dirname, "page_tasks.mjs"));
const { seedTenant } = await import(join(import.meta.dirname, "sync_tenant.mjs"));

// BENCH_SIZE=gross: the large tenant (300 projects with a plan each, 30,000 mails, 8,000 tasks)
const GROSS = process.env.BENCH_SIZE === "gross";
const MAILS = Number(process.env.BENCH_MAILS ?? (GROSS ? 30_000 : 10_000));
const TASKS = Number(process.env.BENCH_TASKS ?? (GROSS ? 8_000 : 2_000));
const PROJECTS = Number(process.env.BENCH_PROJECTS ?? (GROSS ? 300 : 100));
const PATCHES = Number(process.env.BENCH_PATCHES ?? 500);
// pending mails of the two catch-ups, half of them held by the state, half new to it
const CATCHUP = (process.env.BENCH_CATCHUP ?? "250,1000").split(",").map(Number).filter(Boolean);

const work = mkdtempSync(join(tmpdir(), "tolvenar-bench-sync-"));
await build({
  entryPoints: [join(import.meta.dirname, "frontend_sync", "entry.ts")],
  bundle: true,
  format: "esm",
  outfile: join(work, "bench.js"),
  nodePaths: [join(FRONTEND, "node_modules")],
  // ".ts" first: a module and a component of the same name in other case ("prompts", "Prompts")
  resolveExtensions: [".ts", ".tsx", ".mjs", ".js", ".json"],
  define: { "import.meta.env": JSON.stringify({ BASE_URL: "/", DEV: false, PROD: true, MODE: "production" }) },
  loader: { ".css": "empty" },
  logLevel: "error",
});
// the Graph client reads large answers in its worker, which the page finds beside the bundle
await build({ entryPoints: [join(FRONTEND, "src", "sync", "graph", "json.worker.ts")], bundle: true, format: "esm", outfile: join(work, "json.worker.js"), logLevel: "error" });
// the catch-up reads the automations' manifests in their sandbox's worker, which loads its engine
await build({ entryPoints: [join(FRONTEND, "src", "automations", "sandbox.worker.ts")], bundle: true, format: "esm", outfile: join(work, "sandbox.worker.js"), nodePaths: [join(FRONTEND, "node_modules")], logLevel: "error" });
const WASM = join(FRONTEND, "node_modules", "@jitl", "quickjs-wasmfile-release-sync", "dist", "emscripten-module.wasm");
const page = `<!doctype html><meta charset="utf-8"><script type="module" src="/bench.js"></script>`;
const site = createServer((req, res) => {
  if (req.url === "/bench.js") return res.writeHead(200, { "content-type": "text/javascript" }), res.end(readFileSync(join(work, "bench.js")));
  if (req.url === "/json.worker.ts") return res.writeHead(200, { "content-type": "text/javascript" }), res.end(readFileSync(join(work, "json.worker.js")));
  if (req.url === "/sandbox.worker.ts") return res.writeHead(200, { "content-type": "text/javascript" }), res.end(readFileSync(join(work, "sandbox.worker.js")));
  if (req.url === "/emscripten-module.wasm") return res.writeHead(200, { "content-type": "application/wasm" }), res.end(readFileSync(WASM));
  res.writeHead(200, { "content-type": "text/html" }), res.end(page);
});
await new Promise((r) => site.listen(0, "127.0.0.1", r));
const origin = `http://127.0.0.1:${site.address().port}`;

const mock = await startGraphMock();
const planIds = await seedTenant(mock, { projects: PROJECTS, tasks: TASKS, mails: MAILS });

const BENCH_SIZE_NAME = GROSS ? "gross" : "medium";
const loadAtStart = loadavg().map((x) => x.toFixed(2)).join(" ");
// The storm (BENCH_STORM=0 leaves it out): a tenant of 40 projects with a plan each, 3,000 mails
// and 1,000 tasks, its first pull unthrottled and then with half of all answers 429 or 503.
const STORM = process.env.BENCH_STORM !== "0";
const STORM_PROJECTS = Number(process.env.BENCH_STORM_PROJECTS ?? 40);
const STORM_MAILS = Number(process.env.BENCH_STORM_MAILS ?? 3000);
const STORM_TASKS = Number(process.env.BENCH_STORM_TASKS ?? 1000);
const STORM_SHARE = Number(process.env.BENCH_STORM_SHARE ?? 0.5);
const STORM_RETRY_AFTER = Number(process.env.BENCH_STORM_RETRY_AFTER ?? 1);
async function stormTenant() {
  const m = await startGraphMock();
  await m.control("POST", "seed", {
    reset: true,
    users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }],
    groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: [], team: true }],
    files: Array.from({ length: STORM_PROJECTS }, (_, i) => ({ drive: "user:u-anna", path: `/Projekte/Haus ${i + 1}/.tolvenar/projekt.json`, content: { format: 1, id: `p-${i + 1}`, name: `Haus ${i + 1}` } })),
  });
  const { access_token } = await (await fetch(`${m.url}/token`, { method: "POST", body: JSON.stringify({ user: "anna@firma.test" }) })).json();
  const post = async (path, body) => (await fetch(`${m.url}/v1.0${path}`, { method: "POST", headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json" }, body: JSON.stringify(body) })).json();
  for (let p = 0; p < STORM_PROJECTS; p++) {
    const plan = await post("/planner/plans", { title: `Haus ${p + 1}`, container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } });
    const bucket = await post("/planner/buckets", { planId: plan.id, name: "Offen" });
    const count = Math.floor(STORM_TASKS / STORM_PROJECTS) + (p < STORM_TASKS % STORM_PROJECTS ? 1 : 0);
    if (count) await m.control("POST", "big", { path: "/planner/tasks", count, template: { planId: plan.id, bucketId: bucket.id, title: `Aufgabe ${p + 1}.{i}` } });
  }
  await m.control("POST", "big", { path: "/users/u-anna/mailFolders/inbox/messages", count: STORM_MAILS, template: { subject: "Anfrage {i}", receivedDateTime: new Date(Date.now() - 2 * 86400_000).toISOString(), isRead: true, from: { emailAddress: { name: "Kunde {i}", address: "kunde{i}@extern.test" } }, body: { contentType: "text", content: "Guten Tag, Nummer {i}." } } });
  return m;
}
async function stormPhase(tab) {
  const m = await stormTenant();
  try {
    const pull = () => tab.evaluate((url) => window.bench.firstPull(url, "anna@firma.test", "Projekte"), m.url);
    const calm = await pull();
    await m.control("POST", "hostile", { seed: 7, throttle: STORM_SHARE, retryAfter: STORM_RETRY_AFTER });
    const storm = await pull();
    storm.hostile = await m.control("GET", "hostile");
    await m.control("POST", "hostile", {});
    return [calm, storm];
  } finally {
    m.stop();
  }
}

const profile = mkdtempSync(join(tmpdir(), "tolvenar-bench-chromium-"));
const ctx = await chromium.launchPersistentContext(profile, { executablePath: "/usr/bin/chromium", args: ARGS, headless: true });
try {
  const tab = ctx.pages()[0] ?? (await ctx.newPage());
  tab.on("pageerror", (e) => console.error("page:", String(e)));
  await tab.goto(origin);
  await tab.waitForFunction(() => !!window.bench, null, { timeout: 30_000 });
  // BENCH_PROFILE=<dir>: a CPU profile of each phase, for chrome's or any profile viewer
  const profiles = process.env.BENCH_PROFILE;
  const cdp = profiles ? await ctx.newCDPSession(tab) : null;
  if (cdp) await cdp.send("Profiler.enable"), await cdp.send("Profiler.setSamplingInterval", { interval: 250 });
  // every phase in a trace of the page's thread, which tells each task's own work (its processor
  // time, which a busy machine does not stretch) and what the long ones were doing
  const trace = await pageTasks(ctx, tab);
  // the machine's load (one minute) before and after each phase, since others share it
  const loads = [];
  const phase = async (name, fn, arg) => {
    if (cdp) await cdp.send("Profiler.start");
    const before = loadavg()[0];
    await trace.start();
    const out = await tab.evaluate(fn, arg);
    const long = await trace.stop();
    loads.push(`${name} ${before.toFixed(1)}–${loadavg()[0].toFixed(1)}`);
    if (cdp) writeFileSync(join(profiles, `${name}.cpuprofile`), JSON.stringify((await cdp.send("Profiler.stop")).profile));
    return out && typeof out === "object" ? { ...out, own: long, ownLongest: long.longest } : out;
  };
  await tab.evaluate(async ({ mock, planIds }) => void (window.b = await window.bench.start(mock, "anna@firma.test", planIds)), { mock: mock.url, planIds });
  const first = await phase("first", () => window.b.pull().then((x) => ((window.firstRec = x.recorded), { ...x, recorded: undefined })));
  const bareMs = await phase("bare", () => window.b.replay(window.firstRec));
  const widened = await phase("widening", () => window.b.pull().then((x) => ({ ...x, recorded: undefined })));
  const again = await phase("unchanged", () => window.b.pull().then((x) => ((window.againRec = x.recorded), { ...x, recorded: undefined })));
  const bareAgainMs = await phase("bare-again", () => window.b.replay(window.againRec));
  const push = await phase("push", (n) => window.b.push(n), PATCHES);
  const catchUps = [];
  for (const n of CATCHUP) catchUps.push(await phase(`catchup-${n}`, (k) => window.b.catchUp(k), n));
  // the storm: a tenant of its own read first as it is, then with half of all answers throttled
  const stormed = STORM ? await stormPhase(tab) : null;
  const r = { first, bareMs, widened, unchanged: { ...again, bareMs: bareAgainMs, byKind: await tab.evaluate(() => window.b.byKind(window.againRec)) }, push };
  const f = (x) => x.toFixed(0);
  const ratio = (a, b) => (a / b).toFixed(2);
  // the page's own count (lengths, which a busy machine stretches) and the trace's (own work)
  const ownOf = (x) => (x.ownLongest ? `, the longest ${f(x.ownLongest.cpu)} ms of own work (${f(x.ownLongest.ms)} ms long) in ${x.ownLongest.doing}` : "");
  const tasksOf = (x) =>
    `${x.own.length} tasks over 50 ms of own work (target none)${ownOf(x)}; the page's observer: ${x.longTasks} over 50 ms long, the longest ${f(x.longest)} ms${x.inLong.length ? ` [of ${x.changes} changes: ${x.inLong.join("; ")}]` : ""}`;
  console.log(`load ${loadAtStart} at the start, ${loadavg().map((x) => x.toFixed(2)).join(" ")} at the end (1, 5, 15 min; ${BENCH_SIZE_NAME} tenant)`);
  console.log(`load by phase: ${loads.join(", ")}`);
  console.log(`pull: ${r.first.mails} mails, ${r.first.tasks} tasks of ${PROJECTS} plans in ${r.first.requests} requests`);
  console.log(`pull            ${f(r.first.pullMs)} ms   bare fetch+JSON.parse ${f(r.bareMs)} ms   ratio ${ratio(r.first.pullMs, r.bareMs)} (target <= 1.5)`);
  console.log(`pull + apply    ${f(r.first.pullMs + r.first.applyMs)} ms (apply ${f(r.first.applyMs)} ms, then saved in ${f(r.first.saveMs)} ms)   ratio ${ratio(r.first.pullMs + r.first.applyMs, r.bareMs)} (target <= 3)`);
  console.log(`first pull, merge and save: ${tasksOf(r.first)}`);
  console.log(`widening pull   ${f(r.widened.pullMs)} ms in ${r.widened.requests} requests, ${r.widened.mails} mails in the state after it; ${tasksOf(r.widened)}`);
  console.log(`unchanged pull  ${f(r.unchanged.pullMs)} ms in ${r.unchanged.requests} requests, bare fetch+JSON.parse ${f(r.unchanged.bareMs)} ms (target < 2 s, at most 10 requests per kind); ${r.unchanged.mails} mails; ${tasksOf(r.unchanged)}`);
  console.log(`unchanged pull's requests by kind: ${Object.entries(r.unchanged.byKind).map(([k, n]) => `${k || "/"} ${n}`).join(", ")}`);
  console.log(`push            ${r.push.done} patches in ${r.push.requests} requests, ${f(r.push.pushMs)} ms   the same ${r.push.bare} PATCH requests bare ${f(r.push.bareMs)} ms${r.push.refused ? ` (${r.push.refused} of them refused)` : ""}   ratio ${ratio(r.push.pushMs, r.push.bareMs)} (target <= 1.2; of it merging ${f(r.push.applyMs)} ms, persisting the queue ${f(r.push.persistMs)} ms)${r.push.left ? `, ${r.push.left} left in the queue` : ""}; ${tasksOf(r.push)}`);
  const perMail = (c) => c.ms / c.pending;
  for (const c of catchUps) console.log(`mail catch-up   ${c.pending} pending mails (${c.added} of them new to the state) in ${f(c.ms)} ms, ${perMail(c).toFixed(3)} ms a mail; ${c.longTasks} tasks over 50 ms, the longest ${f(c.longest)} ms`);
  if (stormed) {
    const [calm, storm] = stormed;
    const what = (x) => `${x.mails} mails, ${x.tasks} tasks (${x.details} details), ${x.projects} projects in ${f(x.ms)} ms, ${x.requests} requests${x.limited.length ? `, limited: ${x.limited.join(", ")}` : ""}`;
    console.log(`storm tenant    ${STORM_PROJECTS} projects with a plan each, ${STORM_MAILS} mails, ${STORM_TASKS} tasks; first pull unthrottled: ${what(calm)}`);
    console.log(`storm           ${Math.round(STORM_SHARE * 100)} % of answers throttled (429/503, Retry-After ${STORM_RETRY_AFTER} s): ${what(storm)}; ${storm.hostile.throttled} throttled, ${storm.hostile.early} sent again before their Retry-After; ratio ${ratio(storm.ms, calm.ms)} (target <= 3)`);
  }
  if (catchUps.length > 1) console.log(`mail catch-up's time a mail, ${catchUps.at(-1).pending} against ${catchUps[0].pending} pending: ratio ${ratio(perMail(catchUps.at(-1)), perMail(catchUps[0]))} (linear: about 1)`);
} finally {
  await ctx.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
  site.close();
  mock.stop();
}
