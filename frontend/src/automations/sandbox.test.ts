import { describe, expect, it } from "vitest";
import v8 from "node:v8";
import vm from "node:vm";

import { LIMITS, readManifest, runModule, TLA, type Host } from "./sandbox";
import { ABORTED, runModule as runInterpreter } from "./interpreter";

const host = (over: Partial<Host> = {}): Host => ({ ops: ["tasks_list", "task_create"], call: async (name, args) => ({ name, args }), ...over });
const mod = (body: string, head = "") => `${head}\nexport const manifest = { name: "T", trigger: { manual: "none" } };\nexport default async function (event, tn, settings) {\n${body}\n}`;
const run = (body: string, over: Partial<Host> = {}, limits = LIMITS, head = "") => runModule(mod(body, head), { type: "manual" }, { n: 2 }, host(over), limits);
const error = (p: Promise<unknown>) => p.then(() => "no error", (e: Error) => e.message);

describe("manifest", () => {
  it("reads the export as JSON, the older name too, and whether there is a default", async () => {
    expect(await readManifest(mod("return 1"))).toEqual({ manifest: { name: "T", trigger: { manual: "none" } }, hasDefault: true });
    expect(await readManifest("export const meta = { name: 'M', f: () => 1 };")).toEqual({ manifest: { name: "M" }, hasDefault: false });
    expect(await readManifest("export const manifest = { name: String(typeof tn) };")).toMatchObject({ manifest: { name: "undefined" } });
  });

  it.each([
    ["await 1; export const manifest = {};", TLA],
    ["import x from 'y'; export const manifest = {};", "Imports are not supported in automations"],
    ["export const manifest = {", "SyntaxError"],
  ])("refuses %s", async (code, msg) => expect(await error(readManifest(code))).toContain(msg));
});

describe("runs", () => {
  it("hands event, settings and JSON results across, and logs", async () => {
    const r = await run(`const a = await tn.tasks_list({ x: settings.n }); console.log("got", a); tn.log(event.type); return [a.name, a.args.x];`);
    expect(r).toEqual({ result: ["tasks_list", 2], resultText: '["tasks_list",2]', logs: ['got {"name":"tasks_list","args":{"x":2}}', "manual"], calls: 1 });
  });

  it.each([
    ["members read, keys, spread and text", `return [r.tasks.length, Object.keys(r), { ...r }.n, JSON.stringify(r)];`, [2, ["tasks", "n", "__x"], 1, '{"tasks":[{"id":"a"},{"id":"b"}],"n":1,"__x":null}']],
    ["a member changed before and after it was read", `r.n = 5; r.tasks.push(1); r.tasks = r.tasks.length; return [r.n, r.tasks];`, [5, 3]],
    ["each call its own copy", `r.tasks.pop(); const s = await tn.tasks_list({}); return [r.tasks.length, s.tasks.length];`, [1, 2]],
    ["long texts of any script, as they were", `const q = await tn.call("longs", {}); return [q.long.length, q.long === "äß€😀\\u0000".repeat(400), (await tn.call("longText", {})).slice(-3)];`, [2400, true, "😀\u0000"]],
    ["a list, a text and nothing as they are", `return [await tn.call("list", {}), await tn.call("text", {}), await tn.call("none", {})];`, [[1, 2], "t", null]],
  ])("an operation's result behaves as parsed JSON: %s", async (_name, body, expected) => {
    const results: Record<string, unknown> = { tasks_list: { tasks: [{ id: "a" }, { id: "b" }], n: 1, skip: undefined, __x: null }, list: [1, 2], text: "t", longText: "äß€😀\u0000".repeat(400), longs: { long: "äß€😀\u0000".repeat(400) } };
    const r = await run(`const r = await tn.tasks_list({});\n${body}`, { ops: ["tasks_list"], call: async (name) => results[name] });
    expect(r.result).toEqual(expected);
  });

  it("turns a host failure into an exception the code can catch", async () => {
    const r = await run(`try { await tn.call("task_create", {}); } catch (e) { return "caught " + e.message; }`, { call: async () => Promise.reject(new Error("nope")) });
    expect(r.result).toBe("caught nope");
  });

  it.each([
    ["typeof fetch + typeof window + typeof document + typeof process + typeof require", "undefinedundefinedundefinedundefinedundefined"],
    ["Object.keys(globalThis).filter((k) => k === 'tn' || k === 'console').sort().join()", "console,tn"],
    ["typeof Function('return this')().fetch", "undefined"],
    ["typeof tn.tasks_list.constructor.constructor('return typeof host')()", "string"],
    ["tn.tasks_list.constructor.constructor('return typeof host')()", "undefined"],
    ["typeof Object.getPrototypeOf(tn.log).constructor('return globalThis')().document", "undefined"],
    ["Object.isFrozen(tn)", true],
  ])("keeps the page out of reach: %s", async (expr, want) => {
    expect((await run(`return ${expr};`)).result).toBe(want);
  });

  it("stops an endless loop by its budget, and the next run works", async () => {
    const short = { ...LIMITS, budgetMs: 200 };
    expect(await error(run("for (;;) {}", {}, short))).toMatch(/^Interrupted/);
    expect((await run("return 7;", {}, short)).result).toBe(7);
  });

  it("restarts the budget whenever a call returns", async () => {
    const short = { ...LIMITS, budgetMs: 300 };
    const spin = "const t = Date.now(); while (Date.now() - t < 200) {}";
    const r = await run(`for (let i = 0; i < 4; i++) { ${spin}; await tn.tasks_list({}); } return "done";`, {}, short);
    expect(r.result).toBe("done");
  });

  it("ends a run at its total time", async () => {
    const p = run("await tn.tasks_list({}); return 1;", { call: () => new Promise(() => undefined) }, { ...LIMITS, totalMs: 1000 });
    expect(await error(p)).toBe("Timeout after 1 s");
  });

  // The interpreter looks for a stop every so many calls, so one may land in handing a call's
  // answer back: many runs, so that some of them stop there.
  it.each([
    ["a stop", (stop: { stopped: boolean }) => (stop.stopped = true), { ...LIMITS, totalMs: 5000 }, ABORTED],
    ["the run's total time", () => undefined, { ...LIMITS, totalMs: 300 }, "Timeout after 0 s"],
  ])("%s ends a run of calls that return at once, and leaves no error unhandled", async (_what, halt, limits, want) => {
    const unhandled: unknown[] = [];
    const keep = (e: unknown) => void unhandled.push(e);
    process.on("unhandledRejection", keep);
    try {
      for (let i = 0; i < 30; i++) {
        const stop = { stopped: false };
        let n = 0;
        const notify = () => void (++n === 50 && halt(stop));
        const p = runInterpreter(mod(`for (;;) await tn.notify("x");`), {}, {}, { ops: [], call: async () => null, notify }, limits, stop);
        expect(await error(p)).toBe(want);
      }
      await new Promise((r) => setTimeout(r, 50));
      expect(unhandled.map(String)).toEqual([]);
    } finally {
      process.off("unhandledRejection", keep);
    }
  }, 120_000);

  // buffers reach the limit in a few steps; filling arrays in the interpreter takes long on a busy machine
  it("keeps nothing of its old calls: a loop of calls that return at once holds no memory", async () => {
    // what stays reachable, not garbage a collection has not come to yet
    v8.setFlagsFromString("--expose-gc");
    const gc = vm.runInNewContext("gc") as () => void;
    const heap = () => (gc(), process.memoryUsage().heapUsed);
    const before = heap();
    const r = await run(`let n = 0; for (; n < 100000; n++) await tn.notify("x"); return n;`, { notify: () => undefined });
    expect(r.result).toBe(100000);
    // before, each call's promise stayed listed until the run's end: some 170 MB here
    const grown = (heap() - before) / 1e6;
    expect(grown).toBeLessThan(60);
  }, 60_000);

  it("fails past 64 MiB", async () => {
    expect(await error(run("const a = []; for (;;) a.push(new ArrayBuffer(4 * 1024 * 1024));"))).toMatch(/out of memory|InternalError|RangeError/i);
    expect(await error(run("const s = 'x'.repeat(65 * 1024 * 1024); return s.length;"))).toMatch(/out of memory|InternalError|RangeError/i);
    expect((await run("return 'x'.repeat(1024 * 1024).length;")).result).toBe(1024 * 1024);
  });

  it("refuses the 501st call and keeps 200 log lines", async () => {
    const r = await run(`for (let i = 0; i < 300; i++) tn.log("l" + i); for (let i = 0; i < 500; i++) await tn.tasks_list({}); try { await tn.tasks_list({}); } catch (e) { return e.message; }`);
    expect([r.result, r.calls, r.logs.length, r.logs[199]]).toEqual(["automations.tooManyCalls", 501, 200, "l199"]);
  });

  it("refuses top-level await and a module without default", async () => {
    expect(await error(runModule("await 1; export default async function () {}", {}, {}, host()))).toBe(TLA);
    expect(await error(runModule("export const manifest = {};", {}, {}, host()))).toBe("The automation has no `export default async function`");
  });
});
