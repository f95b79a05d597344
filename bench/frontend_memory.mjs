// The page's memory with the "gross" sample in the built front end (Debian's chromium, the real
// command layer): the JS heap (CDP Runtime.getHeapUsage after a full collection) and the
// renderer process's PSS once the workspace shows and after every tab was visited, against a
// peer in the same run: the page started without a sample, holding the same state as one plain
// copy parsed from JSON. HEAP_SNAPSHOT=<file> also writes a heap snapshot after the tabs
// (bench/heap_holders.mjs lists its biggest holders). STATE=<folder with a state.json> starts the
// page as the desktop kind from that saved state through the command layer, as the window starts
// (a copy of the folder, since the page saves into it), instead of making the sample in the page;
// the workers the page started are listed with their heaps after a full collection.
// usage: node bench/frontend_memory.mjs <tolvenar-invoke> <tolvenar_policy>
//    or: bench/frontend_page <build folder> frontend_memory.mjs
import { cpSync, createWriteStream, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startInvoke, startIpcServer } from "../frontend/e2e/harness.mjs";
import { desktopPage } from "./frontend_guide.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const TABS = ["files", "mail", "tasks", "calendar", "contacts", "chat", "notes", "people", "templates", "insights", "projects"];
const run = await desktopPage(invokeExe, policyExe);

// the renderer processes on the machine
const renderers = () => {
  const kids = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const cmd = readFileSync(`/proc/${d}/cmdline`, "utf8");
      if (cmd.includes("--type=renderer")) kids.set(Number(d), cmd);
    } catch {}
  }
  return kids;
};
const pssOf = (pids) => Math.max(0, ...pids.map(pssOne));
const pssOne = (pid) => {
  try {
    const m = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
};
// the page's renderers: those that appeared with it (a context of its own, since pages of one
// origin in one context share their renderer)
const newRenderer = async (open) => {
  const before = new Set(renderers().keys());
  const ctx = await run.b.ctx.browser().newContext({ viewport: { width: 1400, height: 900 } });
  const page = await open(ctx);
  await page.waitForTimeout(500);
  // a spare renderer may start beside it: the page's is the biggest
  const fresh = [...renderers().keys()].filter((p) => !before.has(p));
  return { page, pids: fresh };
};
const heap = async (page) => {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
  const h = await cdp.send("Runtime.getHeapUsage");
  const dom = await cdp.send("Memory.getDOMCounters");
  await cdp.detach();
  return { used: h.usedSize / 2 ** 20, total: h.totalSize / 2 ** 20, nodes: dom.nodes };
};
// each dedicated worker of the page with its heap after a full collection, through the page's
// DevTools session (workers are its child targets)
const workerHeaps = async (page) => {
  const cdp = await page.context().newCDPSession(page);
  const attached = [];
  const waiting = new Map();
  let id = 0;
  cdp.on("Target.attachedToTarget", (e) => attached.push(e));
  cdp.on("Target.receivedMessageFromTarget", (e) => {
    const m = JSON.parse(e.message);
    waiting.get(m.id)?.(m.result ?? null);
    waiting.delete(m.id);
  });
  const ask = (sessionId, method) =>
    Promise.race([
      new Promise((r) => {
        const i = ++id;
        waiting.set(i, r);
        void cdp.send("Target.sendMessageToTarget", { sessionId, message: JSON.stringify({ id: i, method }) }).catch(() => r(null));
      }),
      new Promise((r) => setTimeout(() => r(null), 10000)),
    ]);
  await cdp.send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: false, flatten: false });
  await new Promise((r) => setTimeout(r, 1000));
  const out = [];
  for (const a of attached) {
    if (a.targetInfo.type !== "worker") continue;
    await ask(a.sessionId, "HeapProfiler.collectGarbage");
    const h = await ask(a.sessionId, "Runtime.getHeapUsage");
    out.push({ name: a.targetInfo.title, url: a.targetInfo.url.replace(/^.*\//, ""), used: h ? h.usedSize / 2 ** 20 : NaN });
  }
  await cdp.detach().catch(() => undefined);
  return out;
};
const mb = (x) => x.toFixed(0);
const step = (what) => process.stderr.write(`${new Date().toISOString().slice(11, 19)} ${what}\n`);
const load = () => execFileSync("uptime").toString().trim().replace(/^.*load/, "load");

// the saved state's command layer: its own data folder, a copy of the given one
const stored = process.env.STATE && (() => {
  const dir = mkdtempSync(join(tmpdir(), "tolvenar-memory-"));
  cpSync(process.env.STATE, join(dir, "data"), { recursive: true });
  const inv = startInvoke(invokeExe, { TOLVENAR_DATA_DIR: join(dir, "data") });
  return { dir, inv, ipc: startIpcServer(inv, { origin: run.site.origin }) };
})();
const workersSeen = [];
const { page, pids } = await newRenderer(async (ctx) => {
  if (stored) {
    const shell = { label: "main", origin: run.site.origin, ipc: (await stored.ipc).url };
    await ctx.addInitScript((s) => void (window.__TOLVENAR_SHELL__ = Object.freeze(s)), shell);
  }
  const p = await ctx.newPage();
  p.on("worker", (w) => workersSeen.push(w.url().replace(/^.*\//, "")));
  await p.goto(`${run.site.origin}/?lang=de&e2e=1${stored ? "" : "&seed=gross"}#/company/projects`);
  await p.getByTestId("workspace").waitFor({ timeout: 120000 });
  await p.locator("[data-testid=project-row]").first().waitFor({ timeout: 120000 });
  return p;
});
step(`workspace shown, renderers ${pids}`);
// quiet: the start's background work (lists loaded, indexes built in idle slices)
await page.waitForTimeout(Number(process.env.SETTLE_MS ?? 20000));
const atStart = { ...(await heap(page)), pss: pssOf(pids) };
let peakPss = atStart.pss;
step("tabs");
for (const tab of TABS) {
  step(tab);
  await page.getByTestId(`tab-${tab}`).click({ timeout: 60000 });
  await page.waitForTimeout(Number(process.env.TAB_MS ?? 4000));
  peakPss = Math.max(peakPss, pssOf(pids));
}
await page.waitForTimeout(5000);
const afterTabs = { ...(await heap(page)), pss: pssOf(pids) };
const workers = await workerHeaps(page);
const stateMb = await page.evaluate(() => JSON.stringify(window.__tolvenarTest.state.store.getState()).length / 2 ** 20);
step("tabs visited");
if (process.env.HEAP_SNAPSHOT) {
  const cdp = await page.context().newCDPSession(page);
  const out = createWriteStream(process.env.HEAP_SNAPSHOT);
  cdp.on("HeapProfiler.addHeapSnapshotChunk", (e) => out.write(e.chunk));
  await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
  await new Promise((r) => out.end(r));
  await cdp.detach();
}
await page.context().close();
if (stored) {
  await (await stored.ipc).close();
  await stored.inv.stop();
  rmSync(stored.dir, { recursive: true, force: true });
}

// the peer: the same page started without a sample (its first screen), holding the "gross" state as one plain
// parsed copy (the sample made in the page, through JSON)
const peer = await newRenderer(async (ctx) => {
  const p = await ctx.newPage();
  await p.goto(`${run.site.origin}/?lang=de&e2e=1`);
  await p.waitForFunction(() => window.__tolvenarTest?.samples, null, { timeout: 20000 });
  await p.evaluate(async () => {
    const [, gross] = await window.__tolvenarTest.samples();
    window.__kept = JSON.parse(JSON.stringify(gross.seedGross(new Date())));
  });
  return p;
});
step(`peer, renderers ${peer.pids}`);
await peer.page.waitForTimeout(2000);
const peerHeap = { ...(await heap(peer.page)), pss: pssOf(peer.pids) };
await peer.page.context().close();

const from = stored ? `started from ${process.env.STATE}` : "made in the page";
console.log(`"gross" page (${from}) at the workspace: JS heap ${mb(atStart.used)} MB used (${mb(atStart.total)} MB reserved), renderer PSS ${mb(atStart.pss)} MB, ${atStart.nodes} DOM nodes`);
console.log(`"gross" page after visiting ${TABS.length} tabs: JS heap ${mb(afterTabs.used)} MB used (${mb(afterTabs.total)} MB reserved), renderer PSS ${mb(afterTabs.pss)} MB (peak ${mb(peakPss)} MB), ${afterTabs.nodes} DOM nodes`);
console.log(`workers started: ${workersSeen.join(", ") || "none"}; alive after the tabs: ${workers.map((w) => `${w.name || w.url} ${mb(w.used)} MB`).join(", ") || "none"}`);
console.log(`peer: its state (${mb(stateMb)} MB of JSON) kept as one parsed copy by the page started without it: JS heap ${mb(peerHeap.used)} MB, renderer PSS ${mb(peerHeap.pss)} MB; ratio heap ${(afterTabs.used / peerHeap.used).toFixed(2)}x, PSS ${(afterTabs.pss / Math.max(peerHeap.pss, 1)).toFixed(2)}x`);
console.log(load());
// the browser may hang on closing after a snapshot: a bound on it
await Promise.race([run.close(), new Promise((r) => setTimeout(r, 10000))]);
process.exit(0);
