// The page's side of the automations' sandbox: each run and each manifest read goes to a worker
// that owns the interpreter (interpreter.ts), host calls come back as messages. The page keeps
// the run's total time and its stop: both end the worker, whatever the code inside is doing.
import type { FromWorker, ToWorker } from "./sandbox.worker";
import { ABORTED, encodeResult, LIMITS, SandboxError, timeoutText, type Host, type Limits, type RunOutcome } from "./interpreter";

export { ABORTED, LIMITS, LOG_LINE_CHARS, NO_DEFAULT, SandboxError, TLA, type Host, type Limits, type RunOutcome } from "./interpreter";

export interface SandboxWorker {
  postMessage(m: ToWorker): void;
  onmessage: ((e: { data: FromWorker }) => void) | null;
  onerror: ((e: { message?: string }) => void) | null;
  terminate(): void;
}

const browserWorker = (): SandboxWorker => new Worker(new URL("./sandbox.worker.ts", import.meta.url), { type: "module", name: "automation" }) as unknown as SandboxWorker;
let makeWorker: (() => SandboxWorker) | null = typeof Worker === "undefined" ? null : browserWorker;
// Where workers come from; null runs the interpreter in place (tests without workers).
export function useWorkers(make: (() => SandboxWorker) | null): void {
  makeWorker = make;
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = null;
  idle?.terminate();
  idle = null;
}

// One worker waits between jobs, its interpreter loaded; a job that ends it takes a new one. One
// left waiting for 10 s is ended: the start reads the manifests and may run nothing after, and a
// waiting interpreter keeps about 30 MB.
export const IDLE_MS = 10_000;
let idle: SandboxWorker | null = null;
let idleTimer: ReturnType<typeof setTimeout> | null = null;
const take = (): SandboxWorker => {
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = null;
  const w = idle ?? makeWorker!();
  idle = null;
  return w;
};
const giveBack = (w: SandboxWorker) => {
  w.onmessage = null;
  w.onerror = null;
  if (idle) return w.terminate();
  idle = w;
  idleTimer = setTimeout(() => {
    idleTimer = null;
    idle = null;
    w.terminate();
  }, IDLE_MS);
};

// Results are JSON values; one the structured clone refuses (a stray function) goes as its JSON.
function post(w: SandboxWorker, m: ToWorker & { type: "reply" }): void {
  try {
    w.postMessage(m);
  } catch {
    w.postMessage({ ...m, value: m.value === undefined ? undefined : JSON.parse(JSON.stringify(m.value)) });
  }
}

// The test mode's shorter total for a run, so that its end by time shows without waiting 300 s.
let testTotalMs: number | null = null;
export const shortenRunsForTests = (ms: number | null): void => void (testTotalMs = ms);
export const runLimits = (): Limits => (testTotalMs === null ? LIMITS : { ...LIMITS, totalMs: Math.min(LIMITS.totalMs, testTotalMs) });

interface Job {
  message: ToWorker;
  host?: Host;
  limits: Limits;
  started: number;
  signal?: AbortSignal;
  logs: string[];
}

// A run whose calls come back at once keeps the page answering them without a pause: after
// a slice of replies the next one waits a moment, so input and rendering get their turn.
const REPLY_SLICE_MS = 20;
const REPLY_PAUSE_MS = 1;

function inWorker(job: Job): Promise<unknown> {
  const w = take();
  let burst = 0;
  let last = 0;
  const paced = (send: () => void) => {
    const now = performance.now();
    if (now - last > REPLY_PAUSE_MS) burst = now;
    last = now;
    if (now - burst <= REPLY_SLICE_MS) return send();
    burst = now + REPLY_PAUSE_MS;
    setTimeout(send, REPLY_PAUSE_MS);
  };
  return new Promise((resolve, reject) => {
    let over = false;
    const end = (ok: boolean, value: unknown, keep: boolean) => {
      if (over) return;
      over = true;
      clearTimeout(timer);
      job.signal?.removeEventListener("abort", onAbort);
      if (keep) giveBack(w);
      else w.terminate();
      if (ok) resolve(value);
      else reject(value);
    };
    const timer = setTimeout(() => end(false, new SandboxError(timeoutText(job.limits)), false), Math.max(0, job.started + job.limits.totalMs - Date.now()));
    const onAbort = () => end(false, new SandboxError(ABORTED), false);
    job.signal?.addEventListener("abort", onAbort);
    if (job.signal?.aborted) return onAbort();
    // an operation's result goes as its members' texts, which the worker takes as they are
    const failed = (id: number, e: unknown) => w.postMessage({ type: "reply", id, ok: false, error: e instanceof Error ? e.message : String(e) });
    const reply = (id: number, p: Promise<unknown>, op: boolean) =>
      p.then(
        (value) =>
          paced(() => {
            if (over) return;
            if (!op || value === undefined) return post(w, { type: "reply", id, ok: true, value });
            // a result that is no JSON fails the call instead of leaving it unanswered
            let encoded;
            try {
              encoded = encodeResult(value);
            } catch (e) {
              return failed(id, e);
            }
            w.postMessage({ type: "reply", id, ok: true, encoded });
          }),
        (e) => paced(() => !over && failed(id, e)),
      );
    w.onmessage = ({ data: m }) => {
      if (over) return;
      if (m.type === "log") job.logs.push(m.line);
      else if (m.type === "notify") job.host?.notify?.(m.text, m.options);
      else if (m.type === "call") {
        const h = job.host!;
        const http = () => {
          const [url, options] = m.args as [string, unknown];
          return h.http ? h.http(url, options) : Promise.reject(new SandboxError("tn.http is not available"));
        };
        void reply(m.id, m.kind === "op" ? Promise.resolve().then(() => h.call(m.name, m.args)) : Promise.resolve().then(http), m.kind === "op");
      } else if (m.ok) end(true, m.value, true);
      else end(false, Object.assign(new SandboxError(m.error), m.calls !== undefined ? { calls: m.calls } : {}), true);
    };
    // a worker that fails to load or crashes: the next job starts a new one
    w.onerror = (e) => end(false, new SandboxError(e.message || "the sandbox failed to start"), false);
    w.postMessage(job.message);
  });
}

// The manifest of a module, read in a context without `tn`: the export as JSON.
export async function readManifest(code: string, limits: Limits = LIMITS): Promise<{ manifest: unknown; hasDefault: boolean }> {
  if (!makeWorker) return (await import("./interpreter")).readManifest(code, limits);
  return (await inWorker({ message: { type: "manifest", code, limits }, limits, started: Date.now(), logs: [] })) as { manifest: unknown; hasDefault: boolean };
}

// Runs the module's default function with event, `tn` and settings; a stop through `signal`
// ends it with "aborted".
export async function runModule(code: string, event: unknown, settings: unknown, host: Host, limits: Limits = LIMITS, signal?: AbortSignal): Promise<RunOutcome> {
  const started = Date.now();
  const logs: string[] = [];
  if (!makeWorker) return inPlace(code, event, settings, host, limits, signal, started, logs);
  try {
    const r = (await inWorker({ message: { type: "run", code, event, settings, ops: host.ops, limits, started }, host, limits, started, signal, logs })) as { result: unknown; resultText?: string; calls: number };
    return { result: r.result, ...(r.resultText !== undefined ? { resultText: r.resultText } : {}), logs, calls: r.calls };
  } catch (e) {
    // a failed run keeps what it logged
    throw Object.assign(e instanceof Error ? e : new SandboxError(String(e)), { logs });
  }
}

async function inPlace(code: string, event: unknown, settings: unknown, host: Host, limits: Limits, signal: AbortSignal | undefined, started: number, logs: string[]): Promise<RunOutcome> {
  const { runModule: run } = await import("./interpreter");
  if (signal?.aborted) throw Object.assign(new SandboxError(ABORTED), { logs });
  const stop = { stopped: false };
  let onAbort = () => undefined as void;
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => {
      stop.stopped = true;
      reject(Object.assign(new SandboxError(ABORTED), { logs }));
    };
    signal?.addEventListener("abort", onAbort);
  });
  aborted.catch(() => undefined);
  try {
    return await Promise.race([run(code, event, settings, { ...host, log: (l) => logs.push(l) }, limits, stop, started), aborted]);
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
}
