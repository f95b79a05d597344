import { afterEach, describe, expect, it, vi } from "vitest";

import { IDLE_MS, LIMITS, readManifest, runModule, useWorkers, type SandboxWorker } from "./sandbox";
import { serve, type FromWorker, type ToWorker } from "./sandbox.worker";

// The worker's side served in this thread, messages crossing a turn later as between threads.
function standIn(ended: string[]): SandboxWorker {
  let inside: ((e: { data: ToWorker }) => void) | null = null;
  let gone = false;
  const w: SandboxWorker = {
    postMessage: (m) => void setTimeout(() => !gone && inside?.({ data: structuredClone(m) })),
    onmessage: null,
    onerror: null,
    terminate: () => void ((gone = true), ended.push("ended")),
  };
  const port = { postMessage: (m: FromWorker) => void setTimeout(() => !gone && w.onmessage?.({ data: structuredClone(m) })), onmessage: null as typeof inside };
  serve(port);
  inside = port.onmessage;
  return w;
}

afterEach(() => {
  vi.useRealTimers();
  useWorkers(null);
});

const mod = (body: string) => `export const manifest = { name: "T", trigger: { manual: "none" } };\nexport default async function (event, tn) {\n${body}\n}`;

describe("the sandbox's worker", () => {
  // what crosses to the page is cut inside the worker: the page never copies the megabytes
  it.each([
    ["an error", `throw new Error("E".repeat(16 * 2 ** 20));`],
    ["a result", `return "R".repeat(16 * 2 ** 20);`],
    ["a log line", `tn.log("L".repeat(16 * 2 ** 20));`],
    ["a notice", `tn.notify("N".repeat(16 * 2 ** 20), { folder: "F".repeat(2 ** 20) });`],
    ["an operation's name", `await tn.call("X".repeat(16 * 2 ** 20), {});`],
  ])("hands the page %s of 16 MiB cut", async (_name, body) => {
    let longest = 0;
    const texts = (v: unknown): void => {
      if (typeof v === "string") longest = Math.max(longest, v.length);
      else if (v && typeof v === "object") for (const x of Object.values(v)) texts(x);
    };
    useWorkers(() => {
      const w = standIn([]);
      const seen = { ...w, set onmessage(f: SandboxWorker["onmessage"]) { w.onmessage = f && ((e) => (texts(e.data), f(e))); }, get onmessage() { return w.onmessage; } };
      return seen as SandboxWorker;
    });
    await runModule(mod(body), {}, {}, { ops: [], call: async () => 1, notify: () => undefined }).catch(() => undefined);
    expect(longest).toBeGreaterThan(0);
    expect(longest).toBeLessThanOrEqual(2000);
  });

  it("answers host calls as messages and hands back result, logs and calls", async () => {
    useWorkers(() => standIn([]));
    const notices: unknown[] = [];
    const r = await runModule(mod(`const a = await tn.tasks_list({ n: 1 }); tn.log("got", a.n); tn.notify("eins"); tn.notify("zwei"); try { await tn.call("x", {}); } catch (e) { return e.message; }`), {}, {}, {
      ops: ["tasks_list"],
      call: async (name, args) => (name === "x" ? Promise.reject(new Error("nein")) : args),
      notify: (text) => void notices.push(text),
    });
    expect([r.result, r.logs, r.calls, notices]).toEqual(["nein", ["got 1"], 2, ["eins"]]);
  });

  it("fails a call whose result is no JSON instead of leaving it unanswered", async () => {
    useWorkers(() => standIn([]));
    const r = await runModule(mod(`try { await tn.tasks_list({}); } catch (e) { return e.message; }`), {}, {}, { ops: ["tasks_list"], call: async () => ({ n: 1n }) }, { ...LIMITS, totalMs: 5_000 });
    expect(r.result).toMatch(/BigInt/);
  });

  it("ends the worker on a stop and at the total time, keeping what was logged", async () => {
    const ended: string[] = [];
    useWorkers(() => standIn(ended));
    const stop = new AbortController();
    // stopped while its call waits, which comes after its log line
    const call = () => (setTimeout(() => stop.abort(), 20), new Promise(() => undefined));
    const waiting = runModule(mod(`tn.log("vorher"); await tn.tasks_list({});`), {}, {}, { ops: ["tasks_list"], call }, LIMITS, stop.signal);
    await expect(waiting).rejects.toMatchObject({ message: "aborted", logs: ["vorher"] });
    const timed = runModule(mod(`await tn.tasks_list({});`), {}, {}, { ops: ["tasks_list"], call: () => new Promise(() => undefined) }, { ...LIMITS, totalMs: 200 });
    await expect(timed).rejects.toMatchObject({ message: "Timeout after 0 s" });
    expect(ended).toEqual(["ended", "ended"]);
  });

  it("keeps the worker that waits for the next job a while, then ends it; a later job starts another", async () => {
    const ended: string[] = [];
    let made = 0;
    useWorkers(() => (made++, standIn(ended)));
    // the interpreter loaded before the clock stands still
    await readManifest("export const manifest = {};");
    useWorkers(() => (made++, standIn(ended)));
    made = 0;
    ended.length = 0;
    vi.useFakeTimers();
    const job = (n: number) => runModule(mod(`return ${n};`), {}, {}, { ops: [], call: async () => null });
    const done = async (p: Promise<{ result: unknown }>) => (await vi.advanceTimersByTimeAsync(50), (await p).result);
    expect(await done(job(1))).toBe(1);
    await vi.advanceTimersByTimeAsync(IDLE_MS - 1000);
    expect(await done(job(2))).toBe(2);
    expect([made, ended]).toEqual([1, []]);
    await vi.advanceTimersByTimeAsync(IDLE_MS);
    expect(ended).toEqual(["ended"]);
    expect(await done(job(3))).toBe(3);
    expect(made).toBe(2);
  });
});
