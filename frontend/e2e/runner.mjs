// The small runner of the browser test scripts: named cases, checks, waits, Chromium's flags, and
// the one browser a script shares between its cases. ONLY=<text> runs just the cases whose name
// holds it.
import { loadavg } from "node:os";
import { chromium } from "playwright-core";

// how much slower the machine is than a quiet one: every deadline scales by it
import { SLOWDOWN, measured } from "./slowdown.mjs";

export const ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];

export { SLOWDOWN };

// A time bound of the page's own work, as it holds on a quiet machine, against the same run's
// figure of the machine: the slowdown at the start or now (the probe again), the larger.
export function machineBound(ms) {
  return Math.round(ms * Math.max(SLOWDOWN, measured()));
}
// one step's deadline: a page, a selector, a text, an answer
export const STEP = Math.round(15000 * SLOWDOWN);
// what Playwright waits for an action or a navigation given no timeout of its own
const ACTION = Math.round(30000 * SLOWDOWN);

// The last console lines of every page a case used, for a failure's report.
const consoleTail = [];
export function watch(ctx) {
  ctx.setDefaultTimeout(ACTION);
  ctx.setDefaultNavigationTimeout(ACTION);
  ctx.on("console", (m) => {
    consoleTail.push(`${m.type()}: ${m.text().slice(0, 300)}`);
    if (consoleTail.length > 12) consoleTail.shift();
  });
  ctx.on("weberror", (e) => consoleTail.push(`pageerror: ${String(e.error()).slice(0, 300)}`));
  return ctx;
}

// One Chromium per script, started at first use; each case takes a fresh context of it (its own
// storage, as a fresh profile), which saves a browser start per case.
let shared = null;
const closers = [];
export function sharedBrowser() {
  shared ??= chromium.launch({ executablePath: "/usr/bin/chromium", args: ARGS, headless: true }).then((b) => (closers.push(() => b.close()), b));
  return shared;
}
export async function freshContext(options = {}) {
  const b = await sharedBrowser();
  return watch(await b.newContext(options));
}

export const failures = [];
export async function test(name, fn) {
  if (process.env.ONLY && !name.includes(process.env.ONLY)) return;
  const t0 = Date.now();
  consoleTail.length = 0;
  try {
    await fn();
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    failures.push(name);
    console.log(`FAIL ${name} after ${Date.now() - t0} ms: ${e?.stack ?? e}`);
    // enough to tell a machine too busy for the deadlines from a fault
    const now = measured();
    console.log(`     step deadline ${STEP} ms (slowdown ${SLOWDOWN.toFixed(1)} at start, ${now.toFixed(1)} now; load ${loadavg().map((x) => x.toFixed(1)).join(" ")})`);
    if (consoleTail.length) console.log(`     the page's last console lines:\n       ${consoleTail.join("\n       ")}`);
  }
}
// Names a step of a case in its failure, with how long it took.
export async function step(what, fn) {
  const t0 = Date.now();
  try {
    return await fn();
  } catch (e) {
    throw new Error(`${what} (after ${Date.now() - t0} ms): ${e?.message ?? e}`, { cause: e });
  }
}
export function check(cond, what) {
  if (!cond) throw new Error(what);
}

// Polls a predicate (plain or async) every 50 ms until it holds or `ms` pass; a deadline given in
// milliseconds is one of a quiet machine and scales with the slowdown.
export async function waitFor(pred, what, ms = 15000) {
  const t0 = Date.now();
  const end = t0 + ms * SLOWDOWN;
  while (!(await pred())) {
    if (Date.now() > end) throw new Error(`timed out after ${Date.now() - t0} ms: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
export const until = (pred, what) => waitFor(pred, what);
// Waits up to a step for `pred` to hold; the check after it says what is wrong when it does not.
export const settle = (pred) => waitFor(pred, "").catch(() => undefined);
// The page's heartbeat: the longest gap between 20 ms ticks since the last `gap()`, which starts it again.
export async function heartbeat(page) {
  await page.evaluate(() => {
    window.__gap = 0;
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      window.__gap = Math.max(window.__gap, now - last);
      last = now;
    }, 20);
  });
  return {
    reset: () => page.evaluate(() => (window.__gap = 0)),
    gap: async () => Math.round(await page.evaluate(() => window.__gap)),
  };
}

// The room a negative check gives a fault to show (nothing written, nothing ran): what it needs on
// a quiet machine, scaled by the slowdown.
export const quietFor = (ms) => new Promise((r) => setTimeout(r, ms * SLOWDOWN));

// Ends the script: exit code 1 at once when a case failed, else the shared browser closes so the
// script can end.
export function finish() {
  if (failures.length) {
    console.log(`${failures.length} failed: ${failures.join("; ")}`);
    process.exit(1);
  }
  console.log("all browser tests passed");
  return Promise.all(closers.splice(0).map((close) => close().catch(() => undefined)));
}
