// The automations' interpreter: a fresh QuickJS context per run and per manifest read, held to
// memory, stack, time and call limits. Inside are only `tn` and `console`; values cross as JSON
// (an operation's result member by member, each parsed inside when first read). It runs in the
// sandbox's worker (sandbox.worker.ts); only where there are no workers does it run in place.
import { boundText, ERROR_CHARS, LOG_LINE_CHARS, NAME_CHARS, NOTICE_CHARS, noticeOptions } from "./bound";
import { xmlLibrary } from "./xml";
import { Lifetime, newQuickJSWASMModuleFromVariant, type QuickJSContext, type QuickJSHandle, type QuickJSRuntime, type QuickJSWASMModule } from "quickjs-emscripten-core";

export interface Limits {
  memory: number;
  stack: number;
  // computation between two host calls
  budgetMs: number;
  totalMs: number;
  calls: number;
  logLines: number;
}
export const LIMITS: Limits = { memory: 64 * 1024 * 1024, stack: 1024 * 1024, budgetMs: 10_000, totalMs: 300_000, calls: 500, logLines: 200 };
export { LOG_LINE_CHARS } from "./bound";

export class SandboxError extends Error {}
export const TLA = "Top-level await is not supported in automations";
export const NO_DEFAULT = "The automation has no `export default async function`";
export const ABORTED = "aborted";
export const timeoutText = (limits: Limits) => `Timeout after ${Math.round(limits.totalMs / 1000)} s`;
// Calls that settle at once would chain the interpreter's turns without end: after this long the
// next turn waits for the event loop, so timers and messages get theirs.
export const SLICE_MS = 20;
const NO_IMPORTS = "Imports are not supported in automations";

let module: Promise<QuickJSWASMModule> | null = null;
// A failed load is tried again next time.
function quickjs(): Promise<QuickJSWASMModule> {
  module ??= newQuickJSWASMModuleFromVariant(import("@jitl/quickjs-wasmfile-release-sync")).catch((e) => {
    module = null;
    throw e;
  });
  return module;
}

interface Box {
  runtime: QuickJSRuntime;
  ctx: QuickJSContext;
  deadline: number;
  // every handle made, freed before the context
  owned: Set<{ alive: boolean; dispose(): void }>;
  // why an interrupt came: the run's end, a stop, or the budget
  why: () => string;
  // an interrupt came: the interpreter may have stopped in the middle of its own bookkeeping
  interrupted: boolean;
}

// A stop asked from outside: the interpreter ends at its next interrupt check.
export interface Stop {
  stopped: boolean;
}

// The interpreter's library copies a string into its memory a character at a time; an
// operation's result is tens of kilobytes per call, so long strings go through the platform's
// encoder instead. Left as it is where the library's inside looks different.
interface HeapModule {
  _malloc(n: number): number;
  _free(p: number): void;
  HEAPU8: Uint8Array;
}
const encoder = new TextEncoder();
const LONG_STRING = 512;
function fastStrings(ctx: QuickJSContext): void {
  const mem = (ctx as unknown as { memory?: { module?: Partial<HeapModule>; newHeapCharPointer?: (s: string) => unknown } }).memory;
  const m = mem?.module;
  const slow = mem?.newHeapCharPointer;
  if (!mem || !m || typeof slow !== "function" || typeof m._malloc !== "function" || typeof m._free !== "function" || !(m.HEAPU8 instanceof Uint8Array)) return;
  const heap = m as HeapModule;
  mem.newHeapCharPointer = (text: string) => {
    if (text.length < LONG_STRING) return slow.call(mem, text);
    const bytes = encoder.encode(text);
    const ptr = heap._malloc(bytes.length + 1);
    // read after the allocation, which may have grown the memory
    heap.HEAPU8.set(bytes, ptr);
    heap.HEAPU8[ptr + bytes.length] = 0;
    return new Lifetime({ ptr, strlen: bytes.length }, undefined, (v) => heap._free(v.ptr));
  };
}

async function box(limits: Limits, started: number, stop: Stop = { stopped: false }): Promise<Box> {
  const q = await quickjs();
  const runtime = q.newRuntime();
  runtime.setMemoryLimit(limits.memory);
  runtime.setMaxStackSize(limits.stack);
  runtime.setModuleLoader(() => {
    throw new SandboxError(NO_IMPORTS);
  });
  const why = () => (stop.stopped ? ABORTED : Date.now() >= started + limits.totalMs ? timeoutText(limits) : "Interrupted: the automation computed too long without a call");
  const b: Box = { runtime, ctx: runtime.newContext(), deadline: 0, owned: new Set(), why, interrupted: false };
  fastStrings(b.ctx);
  const restart = () => (b.deadline = Math.min(Date.now() + limits.budgetMs, started + limits.totalMs));
  restart();
  runtime.setInterruptHandler(() => (b.interrupted ||= stop.stopped || Date.now() > b.deadline));
  (b as Box & { restart: () => void }).restart = restart;
  return b;
}

// A failure here leaves the interpreter in doubt: the next run loads a new one. So does an
// interrupt: freeing a runtime interrupted in a call's handing over could loop for ever, so it is
// left to the garbage collector with its whole module.
function dispose(b: Box): void {
  if (b.interrupted) {
    module = null;
    return;
  }
  try {
    for (const h of b.owned) if (h.alive) h.dispose();
    b.ctx.dispose();
    b.runtime.dispose();
  } catch (e) {
    module = null;
    console.warn("[sandbox] cleanup failed, run kept as successful:", e);
  }
}

function errorOf(ctx: QuickJSContext, h: QuickJSHandle, why?: () => string): SandboxError {
  const v = ctx.dump(h);
  h.dispose();
  const o = typeof v === "object" && v ? (v as { name?: unknown; message?: unknown }) : null;
  const message = o && "message" in o ? String(o.message) : String(v);
  if (/interrupted/i.test(message)) return new SandboxError(why?.() ?? "Interrupted: the automation computed too long without a call");
  // the engine's own kinds are named, the automation's plain errors keep their text
  const name = o && typeof o.name === "string" && o.name !== "Error" ? `${boundText(o.name, NAME_CHARS)}: ` : "";
  return new SandboxError(boundText(name + (message || "error"), ERROR_CHARS));
}

function unwrap<T>(ctx: QuickJSContext, r: { error?: QuickJSHandle; value?: T }): T {
  if (r.error) throw errorOf(ctx, r.error);
  return r.value as T;
}

// The module's exports; top-level await and imports are refused.
function evalModule(ctx: QuickJSContext, code: string): QuickJSHandle {
  const ns = unwrap(ctx, ctx.evalCode(code, "automation.js", { type: "module" }));
  const state = ctx.getPromiseState(ns);
  if (state.type === "fulfilled" && state.notAPromise) return ns;
  ns.dispose();
  if (state.type === "rejected") throw errorOf(ctx, state.error);
  if (state.type === "fulfilled") state.value.dispose();
  throw new SandboxError(TLA);
}

// JSON out of the interpreter.
function jsonOut(ctx: QuickJSContext, h: QuickJSHandle): unknown {
  const s = jsonText(ctx, h);
  return s === undefined ? undefined : JSON.parse(s);
}
function jsonText(ctx: QuickJSContext, h: QuickJSHandle): string | undefined {
  const json = ctx.getProp(ctx.global, "JSON");
  const stringify = ctx.getProp(json, "stringify");
  json.dispose();
  const r = ctx.callFunction(stringify, ctx.undefined, h);
  stringify.dispose();
  const text = unwrap(ctx, r);
  const s = ctx.typeof(text) === "string" ? ctx.getString(text) : undefined;
  text.dispose();
  return s;
}
// A run's result leaves as its JSON text cut to a log line, and as the value only when that text
// is whole: a result of megabytes is no copy in the page.
function resultOut(ctx: QuickJSContext, h: QuickJSHandle): { result: unknown; resultText?: string } {
  const s = jsonText(ctx, h);
  if (s === undefined) return { result: undefined };
  return s.length <= LOG_LINE_CHARS ? { result: JSON.parse(s), resultText: s } : { result: undefined, resultText: boundText(s, LOG_LINE_CHARS) };
}
// An operation's result as it crosses into the interpreter: a plain object as its members' JSON
// texts, so the interpreter parses only what the code reads; anything else as one JSON text.
// Made where the result is, so what travels to the sandbox's worker is strings only.
export interface EncodedResult {
  members?: Record<string, string>;
  json?: string;
}
export class Encoded implements EncodedResult {
  constructor(
    readonly members?: Record<string, string>,
    readonly json?: string,
  ) {}
}
export function encodeResult(v: unknown): EncodedResult {
  const plain = typeof v === "object" && v !== null && !Array.isArray(v) && typeof (v as { toJSON?: unknown }).toJSON !== "function" && !Object.hasOwn(v, "__proto__");
  if (!plain) return { json: JSON.stringify(v) };
  const members: Record<string, string> = {};
  for (const [k, x] of Object.entries(v as Record<string, unknown>)) {
    const text = JSON.stringify(x);
    if (text !== undefined) members[k] = text;
  }
  return { members };
}
function membersIn(ctx: QuickJSContext, v: unknown): QuickJSHandle {
  const e = v instanceof Encoded ? v : encodeResult(v);
  if (!e.members) return ctx.newString(e.json ?? "null");
  const o = ctx.newObject();
  for (const [k, text] of Object.entries(e.members)) {
    const h = ctx.newString(text);
    ctx.setProp(o, k, h);
    h.dispose();
  }
  return o;
}

// JSON into the interpreter.
function jsonIn(ctx: QuickJSContext, value: unknown): QuickJSHandle {
  if (value === undefined) return ctx.undefined;
  const json = ctx.getProp(ctx.global, "JSON");
  const parse = ctx.getProp(json, "parse");
  json.dispose();
  const str = ctx.newString(JSON.stringify(value));
  const r = ctx.callFunction(parse, ctx.undefined, str);
  str.dispose();
  parse.dispose();
  return unwrap(ctx, r);
}

// The manifest of a module, read in a context without `tn`: the export as JSON.
export async function readManifest(code: string, limits: Limits = LIMITS): Promise<{ manifest: unknown; hasDefault: boolean }> {
  const b = await box(limits, Date.now());
  try {
    const own = <H extends QuickJSHandle>(h: H): H => (b.owned.add(h), h);
    const ns = own(evalModule(b.ctx, code));
    const m = own(b.ctx.getProp(ns, "manifest"));
    const meta = b.ctx.typeof(m) === "undefined" ? own(b.ctx.getProp(ns, "meta")) : m;
    const def = own(b.ctx.getProp(ns, "default"));
    return { manifest: b.ctx.typeof(meta) === "undefined" ? undefined : jsonOut(b.ctx, meta), hasDefault: b.ctx.typeof(def) === "function" };
  } finally {
    dispose(b);
  }
}

export interface Host {
  // the operation names offered as tn.<name>
  ops: string[];
  call(name: string, args: unknown): Promise<unknown>;
  http?(url: string, options: unknown): Promise<unknown>;
  notify?(text: string, options: unknown): void;
  // each kept log line as it is written, so a run ended from outside keeps what it logged
  log?(line: string): void;
}
export interface RunOutcome {
  result: unknown;
  // the result's JSON text, cut to a log line
  resultText?: string;
  logs: string[];
  calls: number;
}

// Set up inside the context: the `tn` object and `console` around two host functions, and the
// XML helpers as their own source text.
const PRELUDE = `(function (host, log, names) {
  // an object result comes as its members' texts, each parsed where the code first reads it
  const member = (out, k, v) => Object.defineProperty(out, k, { value: v, writable: true, enumerable: true, configurable: true });
  const lazy = (texts) => {
    const out = {};
    for (const k of Object.keys(texts)) {
      const t = texts[k];
      Object.defineProperty(out, k, { enumerable: true, configurable: true, get: () => member(out, k, JSON.parse(t))[k], set: (v) => void member(out, k, v) });
    }
    return out;
  };
  const wrap = (kind, name) => (args) => host(kind, name, JSON.stringify(args === undefined ? {} : args)).then((t) => (t === undefined ? undefined : typeof t === "string" ? JSON.parse(t) : lazy(t)));
  const text = (vs) => vs.map((v) => (typeof v === "string" ? v : JSON.stringify(v))).join(" ");
  const tn = {};
  for (const n of names) tn[n] = wrap("op", n);
  tn.call = (name, args) => wrap("op", String(name))(args);
  tn.log = (...vs) => log(text(vs));
  tn.notify = (t, o) => host("notify", "", JSON.stringify([String(t), o === undefined ? null : o]));
  tn.http = (url, o) => host("http", "", JSON.stringify([String(url), o === undefined ? null : o])).then((t) => {
    const r = JSON.parse(t);
    return { ...r, json: () => JSON.parse(r.text) };
  });
  tn.xml = Object.freeze((${xmlLibrary.toString()})());
  const c = { log: tn.log, info: tn.log, warn: tn.log, error: tn.log };
  Object.freeze(tn);
  return [tn, c];
})`;

export async function runModule(code: string, event: unknown, settings: unknown, host: Host, limits: Limits = LIMITS, stop: Stop = { stopped: false }, started = Date.now()): Promise<RunOutcome> {
  const b = (await box(limits, started, stop)) as Box & { restart: () => void };
  const { ctx, runtime } = b;
  const own = <H extends { alive: boolean; dispose(): void }>(h: H): H => (b.owned.add(h), h);
  const logs: string[] = [];
  let calls = 0;
  let pump = () => undefined as void;
  let fail = (_e: unknown) => undefined as void;
  const log = (line: string) => {
    if (logs.length >= limits.logLines) return;
    const kept = boundText(line, LOG_LINE_CHARS);
    logs.push(kept);
    host.log?.(kept);
  };
  let slice = Date.now();
  try {
    const hostFn = own(
      ctx.newFunction("host", (kindH, nameH, argsH) => {
        const kind = ctx.getString(kindH);
        const name = boundText(ctx.getString(nameH), NAME_CHARS);
        const args = JSON.parse(ctx.getString(argsH));
        const deferred = own(ctx.newPromise());
        const settle = (fn: () => void) => {
          if (!ctx.alive) return;
          if (Date.now() - slice > SLICE_MS) {
            setTimeout(() => {
              slice = Date.now();
              settle(fn);
            }, 0);
            return;
          }
          b.restart();
          // the handing over itself may be interrupted
          try {
            fn();
          } catch (e) {
            return fail(e instanceof Error && /interrupted/i.test(e.message) ? new SandboxError(b.why()) : e);
          }
          pump();
        };
        let work: Promise<unknown>;
        if (kind === "op") {
          calls++;
          work = calls > limits.calls ? Promise.reject(new SandboxError("automations.tooManyCalls")) : host.call(name, args);
        } else if (kind === "http") work = host.http ? host.http(args[0], args[1]) : Promise.reject(new SandboxError("tn.http is not available"));
        else work = Promise.resolve(host.notify?.(boundText(args[0], NOTICE_CHARS, true), noticeOptions(args[1])));
        // each value and the promise's own handles go as soon as they are handed over, and leave
        // the list of what is still to free: a long run keeps nothing of its old calls
        const hand = (h: QuickJSHandle, ok: boolean) => {
          try {
            if (ok) deferred.resolve(h);
            else deferred.reject(h);
          } finally {
            if (h.alive && h !== ctx.undefined) h.dispose();
            deferred.dispose();
            b.owned.delete(deferred);
          }
        };
        work.then(
          (v) => settle(() => hand(v === undefined ? ctx.undefined : kind === "op" ? membersIn(ctx, v) : ctx.newString(JSON.stringify(v)), true)),
          (e) => settle(() => hand(ctx.newError(e instanceof Error ? e.message : String(e)), false)),
        );
        return deferred.handle.dup();
      }),
    );
    const logFn = own(
      ctx.newFunction("log", (h) => {
        log(ctx.getString(h));
        return ctx.undefined;
      }),
    );
    const names = own(jsonIn(ctx, host.ops));
    const prelude = own(unwrap(ctx, ctx.evalCode(PRELUDE, "prelude.js")));
    const pair = own(unwrap(ctx, ctx.callFunction(prelude, ctx.undefined, hostFn, logFn, names)));
    const tn = own(ctx.getProp(pair, 0));
    ctx.setProp(ctx.global, "tn", tn);
    ctx.setProp(ctx.global, "console", own(ctx.getProp(pair, 1)));

    const ns = own(evalModule(ctx, code));
    const def = own(ctx.getProp(ns, "default"));
    if (ctx.typeof(def) !== "function") throw new SandboxError(NO_DEFAULT);
    const ev = own(jsonIn(ctx, event));
    const st = own(jsonIn(ctx, settings ?? {}));
    b.restart();
    const called = ctx.callFunction(def, ctx.undefined, ev, tn, st);
    if (called.error) throw errorOf(ctx, called.error, b.why);
    const promise = own(called.value);

    const done = new Promise<{ result: unknown; resultText?: string }>((resolve, reject) => {
      // Once stopped or past its time, the interpreter may fail anywhere its interrupt came, also
      // as a call's promise was made (which then fails as "not a function"): the run ends for
      // the reason it was interrupted.
      fail = (e) => reject(stop.stopped || Date.now() >= started + limits.totalMs ? new SandboxError(b.why()) : e);
      pump = () => {
        const r = runtime.executePendingJobs();
        if (r.error) return fail(errorOf(ctx, r.error, b.why));
        const s = ctx.getPromiseState(promise);
        if (s.type === "rejected") fail(errorOf(ctx, s.error, b.why));
        else if (s.type === "fulfilled") {
          if (s.notAPromise) return resolve(resultOut(ctx, promise));
          own(s.value);
          resolve(resultOut(ctx, s.value));
        }
      };
      pump();
    });
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new SandboxError(timeoutText(limits))), Math.max(0, started + limits.totalMs - Date.now()));
    });
    try {
      const out = await Promise.race([done, timeout]);
      return { ...out, logs, calls };
    } catch (e) {
      // a failed run keeps what it logged
      throw Object.assign(e instanceof Error ? e : new SandboxError(String(e)), { logs, calls });
    } finally {
      clearTimeout(timer);
      pump = () => undefined;
      fail = () => undefined;
    }
  } finally {
    dispose(b);
  }
}
