// Decoders run in a worker of their own with a time budget: a file that takes longer ends its
// worker and shows "too large" instead of freezing the page.
import { isOwn, TooLarge } from "./source";

export class NoPreview extends Error {}
// The file is read fine but holds nothing to show: the plain properties, without a failure.
export class NothingToShow extends Error {}

export const TIME_BUDGET = 10_000;

export interface Reason {
  key: string;
  args: Record<string, unknown>;
}

export class OverBudget extends TooLarge {
  constructor(public reason: Reason | null) {
    super(reason?.key ?? "");
  }
}

const newWorker = () => new Worker(new URL("./decode.worker.ts", import.meta.url), { type: "module" });

// One worker started ahead, so its code loads while the file is still being read.
let spare: Worker | null = null;

// Tasks whose library takes long to load: their worker loads it ahead and is kept after its
// answer for the next file of its kind, until it stood unused for a minute.
const KEPT = new Set(["rtf", "mailbody"]);
export const KEEP_MS = 60_000;
const kept = new Map<string, { worker: Worker; idle: ReturnType<typeof setTimeout> }>();

function keep(task: string, worker: Worker): void {
  const idle = setTimeout(() => {
    if (kept.get(task)?.worker === worker) kept.delete(task);
    worker.terminate();
  }, KEEP_MS);
  kept.set(task, { worker, idle });
}

/** Starts a worker ahead; for a task of `KEPT` it loads that task's library too. */
export function warmDecoder(task?: string): void {
  if (task && KEPT.has(task)) {
    if (kept.has(task)) return;
    const worker = spare ?? newWorker();
    spare = null;
    worker.postMessage({ task: "warm", bytes: new Uint8Array(0), args: { task } });
    return keep(task, worker);
  }
  spare ??= newWorker();
}

// A task ends its worker at once when `signal` aborts (the view moved on): what it would still
// decode would only take memory.
export function decode<T>(
  task: string,
  bytes: Uint8Array,
  args: Record<string, unknown> = {},
  budgetMs = TIME_BUDGET,
  progress?: (done: number, total: number) => void,
  signal?: AbortSignal,
): Promise<T> {
  return start(task, bytes, args, budgetMs, progress, false, undefined, signal);
}

// For bytes the caller no longer needs: a file read for this preview alone (or read fresh by the
// caller, `fresh`) moves to the worker, as a copy of megabytes holds the page for hundreds of
// milliseconds.
export function decodeOnce<T>(
  task: string,
  bytes: Uint8Array,
  args: Record<string, unknown> = {},
  budgetMs = TIME_BUDGET,
  progress?: (done: number, total: number) => void,
  fresh = false,
  signal?: AbortSignal,
): Promise<T> {
  return start(task, bytes, args, budgetMs, progress, fresh || isOwn(bytes), undefined, signal);
}

// A task whose worker hands a part of its answer ahead (`onPart`) before the rest; the bytes move.
export function decodeInParts<T, P>(task: string, bytes: Uint8Array, onPart: (part: P) => void, budgetMs = TIME_BUDGET, signal?: AbortSignal): Promise<T> {
  return start(task, bytes, {}, budgetMs, undefined, isOwn(bytes), onPart as (part: unknown) => void, signal);
}

function start<T>(
  task: string,
  bytes: Uint8Array,
  args: Record<string, unknown>,
  budgetMs: number,
  progress: ((done: number, total: number) => void) | undefined,
  move: boolean,
  onPart?: (part: unknown) => void,
  signal?: AbortSignal,
): Promise<T> {
  if (signal?.aborted) return Promise.reject(new NoPreview("left"));
  const ready = kept.get(task);
  if (ready) {
    kept.delete(task);
    clearTimeout(ready.idle);
  }
  const worker = ready?.worker ?? spare ?? newWorker();
  if (!ready) spare = null;
  return new Promise<T>((resolve, reject) => {
    const left = () => end(() => reject(new NoPreview("left")));
    const end = (f: () => void, answered = false) => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", left);
      worker.onmessage = worker.onerror = null;
      if (answered && KEPT.has(task) && !kept.has(task)) keep(task, worker);
      else worker.terminate();
      f();
    };
    const timer = setTimeout(() => end(() => reject(new OverBudget(null))), budgetMs);
    worker.onmessage = (e) => {
      const d = e.data;
      if (d.progress) return progress?.(d.progress.done, d.progress.total);
      if (d.part) return onPart?.(d.part);
      end(() => (d.ok ? resolve(d.value as T) : reject(d.budget ? new OverBudget(d.budget) : new NoPreview(d.error))), d.ok === true);
    };
    worker.onerror = (e) => end(() => reject(new NoPreview(e.message || "worker failed")));
    signal?.addEventListener("abort", left);
    worker.postMessage({ task, bytes, args }, { transfer: move ? [bytes.buffer as ArrayBuffer] : [] });
  });
}

/** A worker kept for one file: the task's answer (`ready`), then questions about the same file
 * (`ask`, answered from what the worker holds), each within the budget; `close` ends it, as the
 * file was left. Parts the worker hands ahead go to `onPart`. */
export interface Session<T> {
  ready: Promise<T>;
  ask<A>(args: Record<string, unknown>, transfer?: Transferable[]): Promise<A>;
  close(): void;
}

/** Where a session's worker reads the file by ranges; the bytes answered move to the worker. */
export type RangeReader = (at: number, length: number) => Promise<Uint8Array>;

export function openSession<T, P = unknown>(
  task: string,
  bytes: Uint8Array,
  args: Record<string, unknown>,
  onPart?: (part: P) => void,
  budgetMs = TIME_BUDGET,
  read?: RangeReader,
): Session<T> {
  const worker = spare ?? newWorker();
  spare = null;
  let closed = false;
  let seq = 0;
  const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void; timer: ReturnType<typeof setTimeout> }>();
  const close = () => {
    closed = true;
    worker.onmessage = worker.onerror = null;
    worker.terminate();
    for (const w of waiting.values()) clearTimeout(w.timer);
  };
  const fail = (e: unknown) => {
    const all = [...waiting.values()];
    close();
    waiting.clear();
    for (const w of all) w.reject(e);
  };
  worker.onmessage = (e) => {
    const d = e.data;
    if (d.part) return onPart?.(d.part as P);
    if (d.read) {
      const { at, length, n } = d.read as { at: number; length: number; n: number };
      const answer = read ? read(at, length) : Promise.reject(new Error("nothing to read"));
      return void answer.then(
        (b) => !closed && worker.postMessage({ got: n, bytes: b }, { transfer: [b.buffer as ArrayBuffer] }),
        (err) => !closed && worker.postMessage({ got: n, error: err instanceof Error ? err.message : String(err) }),
      );
    }
    const w = waiting.get(d.id);
    if (!w) return;
    waiting.delete(d.id);
    clearTimeout(w.timer);
    if (d.ok) w.resolve(d.value);
    else w.reject(d.budget ? new OverBudget(d.budget) : new NoPreview(d.error));
  };
  worker.onerror = (e) => fail(new NoPreview(e.message || "worker failed"));
  const send = <A>(task: string, bytes: Uint8Array, args: Record<string, unknown>, transfer: Transferable[]) =>
    new Promise<A>((resolve, reject) => {
      if (closed) return reject(new NoPreview("closed"));
      const id = seq++;
      const timer = setTimeout(() => fail(new OverBudget(null)), budgetMs);
      waiting.set(id, { resolve: resolve as (v: unknown) => void, reject, timer });
      worker.postMessage({ task, bytes, args, id }, { transfer });
    });
  return {
    ready: send<T>(task, bytes, args, isOwn(bytes) ? [bytes.buffer as ArrayBuffer] : []),
    ask: (a, transfer = []) => send("ask", new Uint8Array(0), a, transfer),
    close,
  };
}
