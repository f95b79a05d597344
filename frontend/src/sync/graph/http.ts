// The Graph HTTP client: adds the token and the standard headers, times out stalled answers,
// retries what may succeed later, classifies token failures and logs failed answers once a minute.
import { appLog, type Level } from "../../frame/log";
import { translate } from "../../frame/texts/texte";
import { slicer } from "../../state/snapshot";
import "./texts";

export interface GraphRequest {
  method?: string;
  path: string;
  headers?: Record<string, string>;
  body?: unknown;
  bodyText?: string;
  bodyBase64?: string;
  contentType?: string;
  responseType?: "json" | "text" | "base64";
  onProgress?: (done: number, total: number) => void;
  // an answer longer than this is not read (nor decoded): it comes back `tooLarge`, without body
  maxBytes?: number;
}

export interface GraphResponse {
  status: number;
  headers: Record<string, string>;
  body: any;
  tooLarge?: boolean;
  // the request never left the page (no token): nothing can have reached the service
  notSent?: boolean;
}

export type TokenSource = (forceRefresh: boolean) => Promise<string>;
type Fetch = (url: string, init: RequestInit) => Promise<Response>;

export interface GraphHttpOptions {
  baseUrl: string;
  token: TokenSource;
  fetch?: Fetch;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
  retries?: number;
  timeoutMs?: number;
  bodyTimeoutMs?: number;
  stallMs?: number;
  log?: (level: Level, area: string, text: string) => void;
}

export interface GraphHttp {
  readonly baseUrl: string;
  readonly origin: string;
  // the client's clock and wait, so that request functions wait like it does
  now(): number;
  sleep(ms: number): Promise<void>;
  request(req: GraphRequest): Promise<GraphResponse>;
  uploadChunk(url: string, bytes: Uint8Array, headers?: Record<string, string>): Promise<GraphResponse>;
}

const KEPT_HEADERS = ["etag", "retry-after", "location", "content-type", "request-id"];
const RETRY_GET = new Set([429, 500, 502, 503, 504]);
const RETRY_OTHER = new Set([429, 503]);
const MAX_WAIT_MS = 120_000;
const SLICE = 32768;

export type TokenFailure = "signin" | "network";

// Whether a failed token request means the person must sign in again, or may pass by itself.
export function tokenFailureClass(message: string): TokenFailure {
  const m = String(message);
  const aad = /AADSTS\d+|invalid_client|unauthorized_client|invalid_request/.test(m);
  const passing = /temporarily_unavailable|server_error|AADSTS50196|AADSTS90033/.test(m);
  if (aad && !passing) return "signin";
  const signin = ["interaction_required", "admin_consent_required", "consent_declined", "no_account", "Nicht angemeldet", "Not signed in", "Kein Refresh-Token", "No refresh token"];
  return signin.some((s) => m.includes(s)) ? "signin" : "network";
}

// Retry-After as seconds or an HTTP date, clamped to 0–120 s; null when absent or unreadable.
export function retryAfterMs(value: string | undefined | null, now: number): number | null {
  if (value == null || value.trim() === "") return null;
  const v = value.trim();
  let ms: number;
  if (/^\d+(\.\d+)?$/.test(v)) ms = Number(v) * 1000;
  else {
    if (!/[A-Za-z]/.test(v)) return null;
    const at = Date.parse(v);
    if (Number.isNaN(at)) return null;
    ms = at - now;
  }
  return Math.min(MAX_WAIT_MS, Math.max(0, ms));
}

export function backoffMs(attempt: number): number {
  return Math.min(30_000, 500 * 2 ** attempt);
}

// Immutable ids, text bodies unless the caller asks for another body type, then the caller's own.
export function preferValue(own?: string): string {
  const prefer = ['IdType="ImmutableId"'];
  if (!/outlook\.body-content-type/i.test(own ?? "")) prefer.push('outlook.body-content-type="text"');
  if (own) prefer.push(own);
  return prefer.join(", ");
}

export function shouldRetry(method: string, res: GraphResponse): boolean {
  if (res.status === 0) return method === "GET" && res.body?.error?.code === "network";
  return (method === "GET" ? RETRY_GET : RETRY_OTHER).has(res.status);
}

// The logged area of a path: no host, version or query; ids and other non-names as "…".
export function logArea(path: string): string {
  let p = path.replace(/^[a-z]+:\/\/[^/]+/i, "").split("?")[0];
  p = p.replace(/^\/(v1\.0|beta)(?=\/|$)/, "");
  const segs = p.split("/").filter(Boolean).slice(0, 7);
  return "/" + segs.map((s) => (/^\$?[A-Za-z]{1,40}$/.test(s) ? s : "…")).join("/");
}

const CODE = /^[A-Za-z0-9_.-]{1,60}$/;

// Failed answers, at most one line per method, area and status a minute.
export class FailureLog {
  private seen = new Map<string, { at: number; repeats: number }>();
  constructor(
    private readonly now: () => number,
    private readonly write: (level: Level, area: string, text: string) => void,
  ) {}

  note(method: string, path: string, res: GraphResponse): void {
    const area = logArea(path);
    const key = `${method} ${area} ${res.status}`;
    const t = this.now();
    const prev = this.seen.get(key);
    if (prev && t - prev.at < 60_000) {
      prev.repeats += 1;
      return;
    }
    if (this.seen.size > 500) this.seen.clear();
    this.seen.set(key, { at: t, repeats: 0 });
    const err = res.body && typeof res.body === "object" ? res.body.error : null;
    const parts = [key];
    if (typeof err?.code === "string" && CODE.test(err.code)) parts.push(err.code);
    const inner = err?.innerError?.code ?? err?.innererror?.code;
    if (typeof inner === "string" && CODE.test(inner) && inner !== err?.code) parts.push(inner);
    if (res.headers["request-id"]) parts.push(res.headers["request-id"]);
    if (prev?.repeats) parts.push(`(+${prev.repeats} gleiche)`);
    this.write(res.status === 404 ? "info" : "warn", "graph", parts.join(" "));
  }
}

export const failure = (code: "timeout" | "network" | "signin", message: string): GraphResponse => ({
  status: code === "signin" ? 401 : 0,
  headers: {},
  body: { error: { code, message } },
});

function pickHeaders(h: Headers): Record<string, string> {
  const out: Record<string, string> = {};
  for (const k of KEPT_HEADERS) {
    const v = h.get(k);
    if (v !== null) out[k] = v;
  }
  return out;
}

export function base64Of(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += SLICE) bin += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  return btoa(bin);
}

function bytesOfBase64(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

class Stalled extends Error {}
const utf8 = new TextDecoder();
// Answers of a known length up to this are read whole.
const WHOLE_FROM = 64 * 1024;

// Reads the body, ending with Stalled when no byte comes for `stallMs`.
class TooLarge extends Error {}

async function readBody(res: Response, stallMs: number, onProgress?: (done: number, total: number) => void, maxBytes = Infinity): Promise<Uint8Array> {
  const total = Number(res.headers.get("content-length") ?? 0);
  if (total > maxBytes) {
    res.body?.cancel().catch(() => undefined);
    throw new TooLarge();
  }
  if (!res.body) return new Uint8Array(await res.arrayBuffer());
  // a small answer of known length in one read under one guard: the answer of a write, read in
  // pieces with a guard for each, cost the queue about a tenth of its time beside the request
  if (total > 0 && total <= WHOLE_FROM && !onProgress) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stall = new Promise<"stall">((resolve) => (timer = setTimeout(() => resolve("stall"), stallMs)));
    const whole = await Promise.race([res.arrayBuffer(), stall]).finally(() => clearTimeout(timer));
    if (whole === "stall") {
      res.body.cancel().catch(() => undefined);
      throw new Stalled();
    }
    if (whole.byteLength > maxBytes) throw new TooLarge();
    return new Uint8Array(whole);
  }
  const reader = res.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  // chunks already there come one after the other without a turn of the page between
  const pause = slicer();
  for (;;) {
    await pause();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stall = new Promise<"stall">((resolve) => (timer = setTimeout(() => resolve("stall"), stallMs)));
    const next = await Promise.race([reader.read(), stall]).finally(() => clearTimeout(timer));
    if (next === "stall") {
      reader.cancel().catch(() => undefined);
      throw new Stalled();
    }
    if (next.done) break;
    chunks.push(next.value);
    size += next.value.length;
    if (size > maxBytes) {
      reader.cancel().catch(() => undefined);
      throw new TooLarge();
    }
    onProgress?.(size, total);
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// Answers from this size on are read in a worker: a page of mails with a body of many megabytes
// would hold the page's thread while it is decoded.
export const OFF_PAGE_FROM = 1_000_000;
let jsonWorker: Worker | null | undefined;
// until its first answer the bytes are copied: a worker that cannot start gives them back unread
let jsonWorks = false;
let jsonCalls = 0;
const waiting = new Map<number, (value: unknown) => void>();
// The parsed answer, or undefined when no worker read it (the page reads `bytes` then).
async function parseOffPage(bytes: Uint8Array): Promise<{ value: unknown } | undefined> {
  if (jsonWorker === undefined) {
    try {
      jsonWorker = typeof Worker === "undefined" ? null : new Worker(new URL("./json.worker.ts", import.meta.url), { type: "module", name: "graph-json" });
    } catch {
      jsonWorker = null;
    }
    jsonWorker?.addEventListener("message", (e: MessageEvent<{ id: number; value: unknown }>) => {
      jsonWorks = true;
      waiting.get(e.data.id)?.(e.data.value);
      waiting.delete(e.data.id);
    });
    // a worker that cannot start leaves the reading to the page
    jsonWorker?.addEventListener("error", () => {
      jsonWorker = null;
      for (const [, done] of waiting) done(undefined);
      waiting.clear();
    });
  }
  const w = jsonWorker;
  if (!w) return undefined;
  const id = ++jsonCalls;
  const sent = jsonWorks ? bytes : bytes.slice();
  const value = await new Promise<unknown>((resolve) => {
    waiting.set(id, resolve);
    w.postMessage({ id, bytes: sent }, [sent.buffer]);
  });
  return value === undefined ? undefined : { value };
}

export function createGraphHttp(o: GraphHttpOptions): GraphHttp {
  const baseUrl = o.baseUrl.replace(/\/+$/, "");
  const origin = new URL(baseUrl).origin;
  const doFetch: Fetch = o.fetch ?? ((u, i) => fetch(u, i));
  const sleep = o.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const now = o.now ?? Date.now;
  const retries = o.retries ?? 4;
  const stallMs = o.stallMs ?? 60_000;
  const failures = new FailureLog(now, o.log ?? appLog);

  function urlOf(path: string): string {
    if (path.startsWith("/")) return baseUrl + path;
    let u: URL;
    try {
      u = new URL(path);
    } catch {
      throw new Error(translate("sync.pathMustStartWith", { path: path.slice(0, 80) }));
    }
    if (u.origin !== origin) throw new Error(translate("sync.foreignAddress", { url: u.origin }));
    return u.href;
  }

  function bodyOf(req: GraphRequest, headers: Record<string, string>): BodyInit | undefined {
    if (req.body !== undefined) {
      headers["content-type"] ??= req.contentType ?? "application/json";
      return JSON.stringify(req.body);
    }
    if (req.bodyText !== undefined) {
      headers["content-type"] ??= req.contentType ?? "text/plain";
      return req.bodyText;
    }
    if (req.bodyBase64 !== undefined) {
      headers["content-type"] ??= req.contentType ?? "application/octet-stream";
      return bytesOfBase64(req.bodyBase64) as BodyInit;
    }
    return undefined;
  }

  function decode(bytes: Uint8Array, status: number, type: string, responseType: GraphRequest["responseType"]): unknown {
    if (status === 204 || bytes.length === 0) return null;
    if (responseType === "base64") return base64Of(bytes);
    const text = utf8.decode(bytes);
    if (responseType === "text") return text;
    if (/json/i.test(type)) {
      try {
        return JSON.parse(text);
      } catch {
        return null;
      }
    }
    return text;
  }

  // One exchange with a time-out for the head and a stall guard for the body.
  async function exchange(url: string, init: RequestInit, headMs: number, req: Pick<GraphRequest, "responseType" | "onProgress" | "maxBytes">): Promise<GraphResponse> {
    const ac = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      ac.abort();
    }, headMs);
    let res: Response;
    try {
      res = await doFetch(url, { ...init, signal: ac.signal });
    } catch (e) {
      clearTimeout(timer);
      return timedOut ? failure("timeout", translate("sync.timeout")) : failure("network", e instanceof Error ? e.message : String(e));
    }
    clearTimeout(timer);
    try {
      const bytes = await readBody(res, stallMs, req.responseType === "base64" ? req.onProgress : undefined, req.maxBytes);
      const headers = pickHeaders(res.headers);
      if (bytes.length >= OFF_PAGE_FROM && (req.responseType ?? "json") === "json" && /json/i.test(headers["content-type"] ?? "")) {
        const off = await parseOffPage(bytes);
        if (off) return { status: res.status, headers, body: off.value };
      }
      return { status: res.status, headers, body: decode(bytes, res.status, headers["content-type"] ?? "", req.responseType) };
    } catch (e) {
      ac.abort();
      if (e instanceof TooLarge) return { status: res.status, headers: pickHeaders(res.headers), body: null, tooLarge: true };
      return e instanceof Stalled ? failure("timeout", translate("sync.timeout")) : failure("network", e instanceof Error ? e.message : String(e));
    }
  }

  async function tokenOr(force: boolean): Promise<string | GraphResponse> {
    try {
      return await o.token(force);
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      return { ...failure(tokenFailureClass(message), message), notSent: true };
    }
  }

  async function request(req: GraphRequest): Promise<GraphResponse> {
    const method = (req.method ?? "GET").toUpperCase();
    const url = urlOf(req.path);
    const own: Record<string, string> = {};
    for (const [k, v] of Object.entries(req.headers ?? {})) own[k.toLowerCase()] = v;
    const headMs = req.body !== undefined || req.bodyText !== undefined || req.bodyBase64 !== undefined ? (o.bodyTimeoutMs ?? 120_000) : (o.timeoutMs ?? 60_000);
    let forced = false;
    for (let attempt = 0; ; attempt++) {
      const token = await tokenOr(forced);
      if (typeof token !== "string") {
        failures.note(method, url, token);
        return token;
      }
      const headers: Record<string, string> = { ...own, accept: "application/json", authorization: `Bearer ${token}`, prefer: preferValue(own.prefer) };
      const body = bodyOf(req, headers);
      const res = await exchange(url, { method, headers, body }, headMs, req);
      if (res.status < 200 || res.status > 399) failures.note(method, url, res);
      if (res.status === 401 && !forced) {
        forced = true;
        attempt -= 1;
        continue;
      }
      if (attempt >= retries || !shouldRetry(method, res)) return res;
      await sleep(retryAfterMs(res.headers["retry-after"], now()) ?? backoffMs(attempt));
    }
  }

  async function uploadChunk(url: string, bytes: Uint8Array, headers: Record<string, string> = {}): Promise<GraphResponse> {
    const u = new URL(url);
    if (u.protocol !== "https:" && u.origin !== origin) throw new Error(translate("sync.foreignAddress", { url: u.origin }));
    const h: Record<string, string> = {};
    for (const [k, v] of Object.entries(headers)) if (k.toLowerCase() !== "authorization") h[k.toLowerCase()] = v;
    h["content-type"] = "application/octet-stream";
    for (let attempt = 0; ; attempt++) {
      const res = await exchange(u.href, { method: "PUT", headers: h, body: bytes as BodyInit }, o.bodyTimeoutMs ?? 120_000, {});
      if (res.status < 200 || res.status > 399) failures.note("PUT", "/upload", res);
      const again = (res.status === 0 && res.body?.error?.code === "network") || res.status === 429 || res.status >= 500;
      if (attempt >= 2 || !again) return res;
      await sleep(retryAfterMs(res.headers["retry-after"], now()) ?? backoffMs(attempt));
    }
  }

  return { baseUrl, origin, now, sleep, request, uploadChunk };
}
