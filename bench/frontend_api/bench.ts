// Figures of the automations against their peers, run by bench/frontend_api.sh with vite-node:
// 500 tn.tasks_list calls in the sandbox (their results unread, and read) against 500 direct
// runOperation calls, a fresh context's
// p50, and the next runs of 10,000 cron texts against python3-croniter on the same texts.
// The sandbox runs as in the page: its worker (built here for a worker thread) owns the
// interpreter, every call a message there and back.
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Worker } from "node:worker_threads";

import { applyLanguage } from "../../frontend/src/frame/texts/texte";
import { operationByName } from "../../frontend/src/api/catalogue";
import { runOperation } from "../../frontend/src/api/run";
import { createProjectOp } from "../../frontend/src/model/projects/ops";
import { createTaskOp } from "../../frontend/src/model/tasks/ops";
import { runOp } from "../../frontend/src/state/op";
import { createStateStore, emptyState } from "../../frontend/src/state/store";
import type { ApiContext } from "../../frontend/src/api/catalogue";
import { nextRun, parseCron } from "../../frontend/src/automations/cron";
import { runModule, useWorkers, type SandboxWorker } from "../../frontend/src/automations/sandbox";

// the worker bundle beside the front end's packages, which it imports as they are
const frontend = join(import.meta.dirname, "..", "..", "frontend");
const out = join(frontend, "node_modules", ".cache", "tolvenar-bench");
mkdirSync(out, { recursive: true });
// the front end's own build tool, from its packages (this file lies outside them)
const { build } = (await import(join(frontend, "node_modules", "vite", "dist", "node", "index.js"))) as typeof import("vite");
await build({ configFile: false, logLevel: "error", root: frontend, publicDir: false, build: { ssr: join(frontend, "src/automations/sandbox.worker.ts"), outDir: out, emptyOutDir: false, rollupOptions: { output: { format: "es", entryFileNames: "sandbox.worker.mjs" } } } });
const boot = join(out, "boot.mjs");
// messages that come while the module loads wait for it, as a worker's do
writeFileSync(boot, `import { parentPort } from "node:worker_threads";
const early = [];
globalThis.self = { postMessage: (m) => parentPort.postMessage(m), onmessage: null };
parentPort.on("message", (data) => (globalThis.self.onmessage ? globalThis.self.onmessage({ data }) : early.push(data)));
await import("./sandbox.worker.mjs");
for (const data of early) globalThis.self.onmessage({ data });
`);
useWorkers(() => {
  const w = new Worker(boot);
  const a: SandboxWorker = { postMessage: (m) => w.postMessage(m), onmessage: null, onerror: null, terminate: () => void w.terminate() };
  w.on("message", (data) => a.onmessage?.({ data }));
  w.on("error", (e) => a.onerror?.({ message: e.message }));
  w.unref();
  return a;
});

await applyLanguage("en");
// a workspace of 20 projects with 10 tasks each
const store = createStateStore();
store.startReal({ ...emptyState(), me: "u1", signedIn: true, people: [{ id: "u1", name: "Anna Berg", msRoles: ["global-admin"] }] });
for (let p = 0; p < 20; p++) {
  const projectId = runOp(createProjectOp, { name: `Projekt ${p}`, folderLater: true }, store).id!;
  for (let t = 0; t < 10; t++) runOp(createTaskOp, { projectId, title: `Aufgabe ${t}` }, store);
}
const w: { ctx: ApiContext } = {
  ctx: {
    client: { id: "bench", name: "Bench", scopes: ["read", "write"], confirm: "none" },
    state: store.getState,
    mutate: (l, r, o) => store.mutate(l, r as never, o),
    confirm: async () => true,
    changed: () => undefined,
    now: () => new Date(),
  },
};
const op = operationByName("tasks_list")!;
const p50 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

let t0 = performance.now();
for (let i = 0; i < 500; i++) await runOperation(w.ctx, op, {});
const direct = performance.now() - t0;

const code = "export default async function (event, tn) { for (let i = 0; i < 500; i++) await tn.tasks_list({}); }";
const host = { ops: ["tasks_list"], call: (_n: string, a: unknown) => runOperation(w.ctx, op, a as Record<string, unknown>) };
await runModule(code, {}, {}, host);
t0 = performance.now();
await runModule(code, {}, {}, host);
const sandboxed = performance.now() - t0;
// the same calls with each result read, so every one is parsed inside
const reading = "export default async function (event, tn) { let n = 0; for (let i = 0; i < 500; i++) n += (await tn.tasks_list({})).tasks.length; return n; }";
t0 = performance.now();
await runModule(reading, {}, {}, host);
const sandboxedRead = performance.now() - t0;

const fresh: number[] = [];
for (let i = 0; i < 30; i++) {
  const s = performance.now();
  await runModule("export default async function () { return 1; }", {}, {}, { ops: [], call: async () => null });
  fresh.push(performance.now() - s);
}

let seed = 11;
const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed % n);
const F = [["*", "0", "*/15", "5,35", "10-20", "0-30/10"], ["*", "9", "8-17", "*/6", "0,12"], ["*", "1", "13", "1-7", "*/10"], ["*", "1", "jun", "3-5", "*/3"], ["*", "1-5", "0", "fri", "mon,wed"]];
const texts = Array.from({ length: 10_000 }, () => F.map((f) => f[rand(f.length)]).join(" "));
process.env.TZ = "UTC";
const from = new Date(Date.UTC(2026, 4, 17, 10, 23));
t0 = performance.now();
for (const x of texts) nextRun(parseCron(x)!, from);
const mine = performance.now() - t0;
const py = spawnSync(
  "/usr/bin/python3",
  ["-c", "import sys,json,time\nfrom datetime import datetime,timezone\nfrom croniter import croniter\nts=json.load(sys.stdin)\nst=datetime(2026,5,17,10,23,tzinfo=timezone.utc)\nt=time.perf_counter()\nfor x in ts: croniter(x,st).get_next(datetime)\nprint((time.perf_counter()-t)*1000)"],
  { input: JSON.stringify(texts), encoding: "utf8" },
);
const theirs = Number(py.stdout.trim());

console.log(`sandbox tn.tasks_list x500: ${sandboxed.toFixed(1)} ms, direct runOperation x500: ${direct.toFixed(1)} ms, ratio ${(sandboxed / direct).toFixed(2)} (at most 2)`);
console.log(`sandbox tn.tasks_list x500, each result read: ${sandboxedRead.toFixed(1)} ms, ratio ${(sandboxedRead / direct).toFixed(2)}`);
console.log(`fresh context p50: ${p50(fresh).toFixed(1)} ms (under 30)`);
console.log(`cron next runs x10000: ${mine.toFixed(1)} ms, croniter: ${theirs.toFixed(1)} ms, ratio ${(mine / theirs).toFixed(2)} (at most 1)`);
