// The page's main thread in a Chromium trace: each task with its length and the processor time it
// took, and for the long ones what they were doing, from the profiler's samples inside them (the
// bundle's functions that held the samples, the garbage collector, the engine's own work).
const MARK = "tolvenar-bench-thread";
const CATEGORIES = ["toplevel", "blink.user_timing", "v8.execute", "disabled-by-default-v8.cpu_profiler"];

export async function pageTasks(ctx, page, { bundle = "bench.js" } = {}) {
  const cdp = await ctx.newCDPSession(page);
  let events = [];
  let running = false;
  cdp.on("Tracing.dataCollected", (d) => events.push(...d.value));
  const start = async () => {
    events = [];
    await cdp.send("Tracing.start", { traceConfig: { includedCategories: CATEGORIES, excludedCategories: ["*"] }, transferMode: "ReportEvents" });
    running = true;
    await page.evaluate((m) => performance.mark(m), MARK);
  };
  // the tasks of the page's thread over `longMs` of processor time, longest first, each
  // {ms, cpu, doing}, and as `longest` the longest task of all
  const stop = async (longMs = 50) => {
    if (!running) return [];
    running = false;
    const done = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
    await cdp.send("Tracing.end");
    await done;
    const mark = events.find((e) => e.name === MARK);
    if (!mark) return [];
    const mine = (e) => e.pid === mark.pid && e.tid === mark.tid;
    const tasks = [];
    let end = -Infinity;
    for (const e of events.filter((x) => x.ph === "X" && x.name === "ThreadControllerImpl::RunTask" && mine(x)).sort((a, b) => a.ts - b.ts)) {
      if (e.ts < end) continue; // run inside another task's nested loop
      end = e.ts + e.dur;
      tasks.push({ ts: e.ts, dur: e.dur, ms: e.dur / 1000, cpu: (e.tdur ?? e.dur) / 1000 });
    }
    // the task that set the mark is the trace's start, not the page's; neither is the one in which
    // the inspector's profiler starts (some 200-500 ms inside V8's interrupt callbacks)
    const inspector = events.filter((x) => x.ph === "X" && x.name === "V8.InvokeApiInterruptCallbacks" && mine(x));
    const own = (t) => !inspector.some((x) => x.ts >= t.ts && x.ts <= t.ts + t.dur && x.dur >= 0.8 * t.dur);
    const page = tasks.filter((t) => !(mark.ts >= t.ts && mark.ts <= t.ts + t.dur) && own(t)).sort((a, b) => b.cpu - a.cpu);
    const long = page.filter((t) => t.cpu > longMs);
    // the long ones, and the longest when none is
    const told = long.length ? long : page.slice(0, 1);
    const samples = profileSamples(events, mark);
    for (const t of told) t.doing = doing(samples.filter((s) => s.ts >= t.ts && s.ts <= t.ts + t.dur), bundle);
    events = [];
    const out = long.map(({ ms, cpu, doing }) => ({ ms, cpu, doing }));
    return Object.assign(out, { longest: told[0] ? { ms: told[0].ms, cpu: told[0].cpu, doing: told[0].doing } : null });
  };
  return { start, stop };
}

// The profiler's samples of the thread: {ts, stack: [call frames, leaf first]}.
function profileSamples(events, mark) {
  const profiles = new Map();
  // the profile starts on the thread; its chunks come from the sampler's thread
  for (const e of events) if (e.name === "Profile" && e.pid === mark.pid && e.tid === mark.tid) profiles.set(e.id, { t: e.args.data.startTime, nodes: new Map(), out: [] });
  for (const e of events) {
    if (e.pid !== mark.pid || e.name !== "ProfileChunk") continue;
    const p = profiles.get(e.id);
    if (!p) continue;
    const cpu = e.args.data.cpuProfile ?? {};
    for (const n of cpu.nodes ?? []) p.nodes.set(n.id, n);
    const deltas = e.args.data.timeDeltas ?? [];
    (cpu.samples ?? []).forEach((id, i) => {
      p.t += deltas[i] ?? 0;
      p.out.push({ ts: p.t, id });
    });
  }
  const out = [];
  for (const p of profiles.values())
    for (const s of p.out) {
      const stack = [];
      for (let n = p.nodes.get(s.id); n; n = n.parent ? p.nodes.get(n.parent) : null) stack.push(n.callFrame);
      out.push({ ts: s.ts, stack });
    }
  return out;
}

// What the samples of one task were doing: the bundle's functions that held most of them (the
// nearest of the bundle's frames above each sample, with the frames that called it), the
// collector's and the engine's share.
function doing(samples, bundle) {
  if (!samples.length) return "no samples";
  const by = new Map();
  for (const s of samples) {
    const leaf = s.stack[0];
    let key;
    if (!leaf || leaf.functionName === "(idle)") continue;
    if (leaf.functionName === "(garbage collector)") key = "garbage collector";
    else {
      const own = s.stack.filter((f) => (f.url ? f.url.endsWith(bundle) : false));
      if (!own.length) key = leaf.functionName || "(engine)";
      else {
        // the function that held it and up to two callers of the bundle
        key = own.slice(0, 3).map((f) => f.functionName || "(anonymous)").reverse().join(" > ");
        if (own[0] !== leaf && leaf.functionName && !leaf.functionName.startsWith("(")) key += ` [${leaf.functionName}]`;
      }
    }
    by.set(key, (by.get(key) ?? 0) + 1);
  }
  const total = [...by.values()].reduce((a, b) => a + b, 0) || 1;
  return [...by.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 4)
    .map(([k, n]) => `${k} ${Math.round((100 * n) / total)}%`)
    .join("; ");
}
