// The small runner of the browser test scripts: named cases, checks, waits, Chromium's flags, and
// the one browser a script shares between its cases. ONLY=<text> runs just the cases whose name
// holds it; SKIP=<text> leaves those out.
import { existsSync } from "node:fs";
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

// The last console lines of every page a case used, and the last requests answered with a server
// error (the console names only the status), for a failure's report.
const consoleTail = [];
const failedAnswers = [];
const keepLast = (list, line) => {
  list.push(line);
  if (list.length > 12) list.shift();
};
export function watch(ctx) {
  ctx.setDefaultTimeout(ACTION);
  ctx.setDefaultNavigationTimeout(ACTION);
  ctx.on("console", (m) => keepLast(consoleTail, `${m.type()}: ${m.text().slice(0, 300)}`));
  ctx.on("weberror", (e) => keepLast(consoleTail, `pageerror: ${String(e.error()).slice(0, 300)}`));
  ctx.on("response", (r) => {
    if (r.status() < 500) return;
    const what = `${r.status()} ${r.request().method()} ${decodeURIComponent(r.url())}`;
    r.text().then(
      (body) => keepLast(failedAnswers, `${what}: ${body.slice(0, 300)}`),
      () => keepLast(failedAnswers, `${what} (body gone)`),
    );
  });
  return ctx;
}

// One Chromium per script, started at first use; each case takes a fresh context of it (its own
// storage, as a fresh profile), which saves a browser start per case. Debian's headless build of
// the same Chromium where it is installed: the same page engine without the browser's own hidden
// interface, which cost a quarter of a run's processor time. TOLVENAR_CHROMIUM names
// another build.
let shared = null;
const closers = [];
const HEADLESS_SHELL = "/usr/bin/chromium-headless-shell";
export const CHROMIUM = process.env.TOLVENAR_CHROMIUM || (existsSync(HEADLESS_SHELL) ? HEADLESS_SHELL : "/usr/bin/chromium");
export function sharedBrowser() {
  shared ??= chromium.launch({ executablePath: CHROMIUM, args: ARGS, headless: true }).then((b) => (closers.push(() => b.close()), b));
  return shared;
}
export async function freshContext(options = {}) {
  const b = await sharedBrowser();
  return watch(await b.newContext(options));
}

export const failures = [];
export async function test(name, fn) {
  if (process.env.ONLY && !name.includes(process.env.ONLY)) return;
  if (process.env.SKIP && name.includes(process.env.SKIP)) return;
  const t0 = Date.now();
  consoleTail.length = 0;
  failedAnswers.length = 0;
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
    if (failedAnswers.length) console.log(`     requests answered with a server error:\n       ${failedAnswers.join("\n       ")}`);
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
// The page's main thread as a Chromium trace sees it: every task with its length and the processor
// time it took. A busy machine stretches a task's length while its processor time stays what the
// page's work costs, so bounds on the page's work are held against the latter. `start()` begins a
// trace (ending one still running), `stop()` ends it and gives the tasks, `at` in the page's
// `performance.now()`.
const TRACE_MARK = "tolvenar-thread";
export async function threadClock(page) {
  const cdp = await page.context().newCDPSession(page);
  let events = [];
  let running = false;
  cdp.on("Tracing.dataCollected", (d) => events.push(...d.value));
  const stop = async () => {
    if (!running) return Object.assign([], { since: Infinity });
    running = false;
    const done = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
    await cdp.send("Tracing.end");
    await done;
    const marks = events.filter((e) => e.name === TRACE_MARK);
    const mark = marks[marks.length - 1];
    // `since`: from when the trace saw the page's thread (a trace without its mark saw nothing)
    if (!mark) return Object.assign([], { since: Infinity });
    // the trace's clock in microseconds against the page's in milliseconds
    const offset = mark.ts / 1000 - mark.args.data.startTime;
    const tasks = [];
    let end = -Infinity;
    for (const e of events.filter((x) => x.ph === "X" && x.name === "ThreadControllerImpl::RunTask" && x.pid === mark.pid && x.tid === mark.tid).sort((a, b) => a.ts - b.ts)) {
      if (e.ts < end) continue; // a task run inside another one's nested loop
      end = e.ts + e.dur;
      tasks.push({ at: e.ts / 1000 - offset, ms: e.dur / 1000, cpu: (e.tdur ?? e.dur) / 1000 });
    }
    events = [];
    return Object.assign(tasks, { since: mark.args.data.startTime });
  };
  const start = async () => {
    await stop();
    events = [];
    await cdp.send("Tracing.start", { traceConfig: { includedCategories: ["toplevel", "blink.user_timing"], excludedCategories: ["*"] }, transferMode: "ReportEvents" });
    running = true;
    await page.evaluate((m) => performance.mark(m), TRACE_MARK);
  };
  return { start, stop };
}
// The page's long tasks from now on, as its own observer reports them, each with its processor
// time from a trace: `done()` gives them as [start, length, processor time] (`ownWork`).
export async function watchLongTasks(page) {
  // one observer a page: a second watch of the same page would count each task twice
  await page.evaluate(() => {
    window.__longTasks = [];
    window.__longTaskObserver?.disconnect();
    window.__longTaskObserver = new PerformanceObserver((l) => {
      for (const e of l.getEntries()) window.__longTasks.push([e.startTime, e.duration]);
    });
    window.__longTaskObserver.observe({ type: "longtask", buffered: false });
  });
  const clock = await threadClock(page);
  await clock.start();
  return { done: async () => ownWork(await page.evaluate(() => window.__longTasks), await clock.stop()) };
}
// How much of task `t` lies in [from, to], in milliseconds (negative when none).
const inside = (t, from, to) => Math.min(to, t.at + t.ms) - Math.max(from, t.at);
// The page's long tasks as its own observer reported them ([start, length]) with the processor time
// of the traced task each one was, as [start, length, processor time], rounded; one the trace did not
// see keeps its length.
export function ownWork(observed, tasks) {
  return observed.map(([at, ms]) => {
    let cpu = ms;
    for (const t of tasks) if (inside(t, at, at + ms) > ms / 2) cpu = Math.min(ms, t.cpu);
    return [Math.round(at), Math.round(ms), Math.round(cpu)];
  });
}
// How long the page itself held [from, to]: the processor time its tasks worked in it, and of the
// time between them (the thread waiting, its timer due) no more than `slack`, what a quiet
// machine's timer leaves; a busy machine's lateness to wake the thread, or to run a task once
// begun, is not the page's. What the trace did not see counts whole.
export function held(tasks, from, to, slack) {
  const seen = Math.max(from, tasks.since ?? -Infinity);
  let inTasks = 0;
  for (const t of tasks) inTasks += Math.max(0, inside(t, seen, to));
  return worked(tasks, from, to) + Math.min(slack, Math.max(0, to - seen - inTasks));
}
// The processor time the page's thread worked in [from, to]; what the trace did not see counts whole.
export function worked(tasks, from, to) {
  const seen = Math.max(from, tasks.since ?? -Infinity);
  let sum = Math.max(0, Math.min(to, seen) - from);
  for (const t of tasks) if (t.ms > 0) sum += (Math.max(0, inside(t, seen, to)) * t.cpu) / t.ms;
  return sum;
}

// The page's heartbeat: the longest the page held a 20 ms timer back since the last `reset()` or
// `gap()`, each of which starts the count again: of each gap between two ticks, what the page held
// (`held`).
const BEAT_MS = 20;
export async function heartbeat(page) {
  await page.evaluate((beat) => {
    window.__gaps = [];
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      if (now - last > 30) window.__gaps.push([last, now]);
      if (window.__gaps.length > 500) window.__gaps.sort((a, b) => b[1] - b[0] - (a[1] - a[0])).splice(100);
      last = now;
    }, beat);
  }, BEAT_MS);
  const clock = await threadClock(page);
  const reset = async () => {
    await clock.start();
    await page.evaluate(() => (window.__gaps = []));
  };
  await reset();
  return {
    reset,
    gap: async () => {
      const gaps = await page.evaluate(() => window.__gaps.splice(0));
      const tasks = await clock.stop();
      let worst = 0;
      let wall = 0;
      for (const [from, to] of gaps) {
        const h = held(tasks, from, to, BEAT_MS);
        if (h > worst) [worst, wall] = [h, to - from];
      }
      if (wall - worst > 20) console.log(`  heartbeat: a gap of ${Math.round(wall)} ms, ${Math.round(worst)} ms of it the page's own`);
      await reset();
      return Math.round(worst);
    },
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
