// The front end's synchronisation in Debian's chromium against the mock Graph server, with the
// desktop's mail window: 100 projects with a plan each, 10,000 mails (half of them older than the
// first read's 30 days) and 2,000 Planner tasks. The first pull against bare fetch and JSON.parse of the same requests, the
// same with the merge, the pull that widens to the whole window, an unchanged pull, and 500 task
// patches through the queue against 500 bare PATCH fetches; the merges go through the page's store
// in its slices, and the page's tasks over 50 ms are counted for each pull. Then a mail
// automation's catch-up over pending mails of the pulled state at two sizes (BENCH_CATCHUP), whose
// time a mail should not grow with their number. BENCH_SIZE=gross: 300 projects with a plan each,
// 30,000 mails, 8,000 tasks. One run; the ratios are printed.
import { createServer } from "node:http";
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const ROOT = join(import.meta.dirname, "..");
const FRONTEND = join(ROOT, "frontend");
const { build } = await import(join(FRONTEND, "node_modules", "esbuild", "lib", "main.js"));
const { chromium } = await import(join(FRONTEND, "node_modules", "playwright-core", "index.mjs"));
const { startGraphMock } = await import(join(FRONTEND, "e2e", "harness.mjs"));
const { ARGS } = await import(join(FRONTEND, "e2e", "runner.mjs"));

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
await mock.control("POST", "seed", {
  reset: true,
  users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }],
  groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: [], team: true }],
});
const { access_token } = await (await fetch(`${mock.url}/token`, { method: "POST", body: JSON.stringify({ user: "anna@firma.test" }) })).json();
const asAnna = async (method, path, body) => (await fetch(`${mock.url}/v1.0${path}`, { method, headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json" }, body: JSON.stringify(body) })).json();
const planIds = [];
for (let p = 0; p < PROJECTS; p++) {
  const plan = await asAnna("POST", "/planner/plans", { title: `Haus ${p + 1}`, container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } });
  const bucket = await asAnna("POST", "/planner/buckets", { planId: plan.id, name: "Offen" });
  const count = Math.floor(TASKS / PROJECTS) + (p < TASKS % PROJECTS ? 1 : 0);
  if (count) await mock.control("POST", "big", { path: "/planner/tasks", count, template: { planId: plan.id, bucketId: bucket.id, title: `Aufgabe ${p + 1}.{i}` } });
  planIds.push(plan.id);
}
const mailsAt = (daysAgo, count, tag) =>
  mock.control("POST", "big", { path: "/users/u-anna/mailFolders/inbox/messages", count, template: { subject: `Anfrage ${tag}{i}`, receivedDateTime: new Date(Date.now() - daysAgo * 86400_000 - 3600_000).toISOString(), isRead: true, from: { emailAddress: { name: "Kunde {i}", address: "kunde{i}@extern.test" } }, body: { contentType: "text", content: "Guten Tag, Nummer {i}." } } });
await mailsAt(0, Math.ceil(MAILS / 2), "");
await mailsAt(60, Math.floor(MAILS / 2), "alt ");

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
  const phase = async (name, fn, arg) => {
    if (cdp) await cdp.send("Profiler.start");
    const out = await tab.evaluate(fn, arg);
    if (cdp) writeFileSync(join(profiles, `${name}.cpuprofile`), JSON.stringify((await cdp.send("Profiler.stop")).profile));
    return out;
  };
  await tab.evaluate(async ({ mock, planIds }) => void (window.b = await window.bench.start(mock, "anna@firma.test", planIds)), { mock: mock.url, planIds });
  const first = await phase("first", () => window.b.pull().then((x) => ((window.firstRec = x.recorded), { ...x, recorded: undefined })));
  const bareMs = await tab.evaluate(() => window.b.replay(window.firstRec));
  const widened = await phase("widening", () => window.b.pull().then((x) => ({ ...x, recorded: undefined })));
  const again = await phase("unchanged", () => window.b.pull().then((x) => ((window.againRec = x.recorded), { ...x, recorded: undefined })));
  const bareAgainMs = await tab.evaluate(() => window.b.replay(window.againRec));
  const push = await phase("push", (n) => window.b.push(n), PATCHES);
  const catchUps = [];
  for (const n of CATCHUP) catchUps.push(await phase(`catchup-${n}`, (k) => window.b.catchUp(k), n));
  const r = { first, bareMs, widened, unchanged: { ...again, bareMs: bareAgainMs }, push };
  const f = (x) => x.toFixed(0);
  const ratio = (a, b) => (a / b).toFixed(2);
  const tasksOf = (x) => `${x.longTasks} tasks over 50 ms, the longest ${f(x.longest)} ms (target none)${x.inLong.length ? ` [of ${x.changes} changes: ${x.inLong.join("; ")}]` : ""}`;
  console.log(`pull: ${r.first.mails} mails, ${r.first.tasks} tasks of ${PROJECTS} plans in ${r.first.requests} requests`);
  console.log(`pull            ${f(r.first.pullMs)} ms   bare fetch+JSON.parse ${f(r.bareMs)} ms   ratio ${ratio(r.first.pullMs, r.bareMs)} (target <= 1.5)`);
  console.log(`pull + apply    ${f(r.first.pullMs + r.first.applyMs)} ms (apply ${f(r.first.applyMs)} ms, then saved in ${f(r.first.saveMs)} ms)   ratio ${ratio(r.first.pullMs + r.first.applyMs, r.bareMs)} (target <= 3)`);
  console.log(`first pull, merge and save: ${tasksOf(r.first)}`);
  console.log(`widening pull   ${f(r.widened.pullMs)} ms in ${r.widened.requests} requests, ${r.widened.mails} mails in the state after it; ${tasksOf(r.widened)}`);
  console.log(`unchanged pull  ${f(r.unchanged.pullMs)} ms in ${r.unchanged.requests} requests, bare fetch+JSON.parse ${f(r.unchanged.bareMs)} ms (target < 2 s, at most 10 requests per kind); ${r.unchanged.mails} mails; ${tasksOf(r.unchanged)}`);
  console.log(`unchanged pull's requests by kind: ${Object.entries(r.unchanged.byKind).map(([k, n]) => `${k || "/"} ${n}`).join(", ")}`);
  console.log(`push            ${r.push.done} patches in ${r.push.requests} requests, ${f(r.push.pushMs)} ms   bare PATCH ${f(r.push.bareMs)} ms   ratio ${ratio(r.push.pushMs, r.push.bareMs)} (target <= 1.2; of it merging ${f(r.push.applyMs)} ms, persisting the queue ${f(r.push.persistMs)} ms)${r.push.left ? `, ${r.push.left} left in the queue` : ""}`);
  const perMail = (c) => c.ms / c.pending;
  for (const c of catchUps) console.log(`mail catch-up   ${c.pending} pending mails (${c.added} of them new to the state) in ${f(c.ms)} ms, ${perMail(c).toFixed(3)} ms a mail; ${c.longTasks} tasks over 50 ms, the longest ${f(c.longest)} ms`);
  if (catchUps.length > 1) console.log(`mail catch-up's time a mail, ${catchUps.at(-1).pending} against ${catchUps[0].pending} pending: ratio ${ratio(perMail(catchUps.at(-1)), perMail(catchUps[0]))} (linear: about 1)`);
} finally {
  await ctx.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
  site.close();
  mock.stop();
}
