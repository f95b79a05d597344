// Small Graph request functions over the client: single reads, paged lists, delta reads and
// JSON batches. They throw GraphError for failed answers; the error holds no token.
import type { GraphHttp, GraphRequest, GraphResponse } from "./http";
import { backoffMs, preferValue, retryAfterMs } from "./http";
import { append } from "../../frame/lists";

export interface FailedRequest {
  method: string;
  path: string;
}

export class GraphError extends Error {
  readonly status: number;
  readonly code: string;
  // method and path only: headers (and with them the authorization) never travel with an error
  readonly request: FailedRequest;
  constructor(res: GraphResponse, request: FailedRequest) {
    const err = res.body && typeof res.body === "object" ? res.body.error : null;
    const code = typeof err?.code === "string" ? err.code : String(res.status);
    const message = typeof err?.message === "string" && err.message ? err.message : `Graph ${res.status}`;
    super(message);
    this.name = "GraphError";
    this.status = res.status;
    this.code = code;
    this.request = { method: request.method, path: request.path.split("?")[0] };
  }
}

export const isGraphError = (e: unknown): e is GraphError => e instanceof GraphError;
const ok = (s: number) => s >= 200 && s <= 299;

// A read that the service still throttles (429, 503) after the client's own retries is asked for
// again this many more times, each after the service's wait: in a storm of throttled answers a
// step of the pull, or the page of a listing whose earlier pages are read, is not given up.
export const READ_ROUNDS = 3;
const throttled = (s: number) => s === 429 || s === 503;

// A GET with the rounds above.
export async function graphRead(graph: GraphHttp, req: GraphRequest): Promise<GraphResponse> {
  for (let round = 0; ; round++) {
    const res = await graph.request(req);
    if (!throttled(res.status) || round >= READ_ROUNDS) return res;
    await graph.sleep(retryAfterMs(res.headers["retry-after"], graph.now()) ?? backoffMs(round + 2));
  }
}
const pageRequest = (graph: GraphHttp, path: string, headers?: Record<string, string>) => graphRead(graph, { path, headers });

// A page read by path: its body, or GraphError.
async function pageGet(graph: GraphHttp, path: string, headers?: Record<string, string>): Promise<any> {
  const res = await pageRequest(graph, path, headers);
  if (!ok(res.status)) throw new GraphError(res, { method: "GET", path });
  return pageOf(res.body, path);
}

export async function graphGet<T = any>(graph: GraphHttp, path: string, headers?: Record<string, string>): Promise<T> {
  const res = await graphRead(graph, { path, headers });
  if (!ok(res.status)) throw new GraphError(res, { method: "GET", path });
  return res.body as T;
}

export async function graphGetOrNull<T = any>(graph: GraphHttp, path: string, headers?: Record<string, string>): Promise<T | null> {
  const res = await graphRead(graph, { path, headers });
  if (res.status === 404) return null;
  if (!ok(res.status)) throw new GraphError(res, { method: "GET", path });
  return res.body as T;
}

// A page of a listing: an object with its `value` list. A 200 whose body is cut off or no JSON
// fails the read, so that a listing never counts as whole with pages missing.
function pageOf(body: unknown, path: string): any {
  if (body && typeof body === "object" && Array.isArray((body as any).value)) return body;
  const res: GraphResponse = { status: 200, headers: {}, body: { error: { code: "badPage", message: "Graph page unreadable" } } };
  throw new GraphError(res, { method: "GET", path });
}

// One page of a listing read by its caller's own loop, checked as the listings check theirs.
export async function graphPage<T = any>(graph: GraphHttp, path: string, headers?: Record<string, string>): Promise<{ value: T[]; "@odata.nextLink"?: string }> {
  return pageGet(graph, path, headers);
}

// Follows "@odata.nextLink" until no link is left or at least `max` items are in.
export async function graphList<T = any>(graph: GraphHttp, path: string, headers?: Record<string, string>, max = 5000): Promise<T[]> {
  return (await graphListAll<T>(graph, path, headers, max)).items;
}

// The same, telling whether the listing reached its end.
export async function graphListAll<T = any>(graph: GraphHttp, path: string, headers?: Record<string, string>, max = Infinity): Promise<{ items: T[]; complete: boolean }> {
  const items: T[] = [];
  let next: string | undefined = path;
  while (next) {
    const page: any = await pageGet(graph, next, headers);
    append(items, (page.value as T[]));
    next = page?.["@odata.nextLink"];
    if (next && items.length >= max) return { items, complete: false };
  }
  return { items, complete: true };
}

// The items of a page already read (say, inside a batch) and of every page after it.
export async function followPages<T = any>(graph: GraphHttp, page: any, headers?: Record<string, string>): Promise<T[]> {
  const first = pageOf(page, "(batch)");
  const items: T[] = [...first.value];
  let next: string | undefined = first["@odata.nextLink"];
  while (next) {
    const more: any = await pageGet(graph, next, headers);
    append(items, more.value);
    next = more?.["@odata.nextLink"];
  }
  return items;
}

export interface DeltaResult<T = any> {
  items: T[];
  removed: T[];
  // where the next read goes on: the round's delta link, or the page that broke off
  deltaLink: string;
  full: boolean;
  // the round broke off after some pages: what they held, the rest from `deltaLink` next time
  broken?: boolean;
}

const RESYNC = /syncState|resyncRequired|delta/i;

function needsFullRead(res: GraphResponse): boolean {
  if (res.status === 410) return true;
  if (res.status !== 400) return false;
  return RESYNC.test(typeof res.body === "string" ? res.body : JSON.stringify(res.body ?? ""));
}

// A page that may come another time: no connection, throttled, the service's own failure, or a
// body cut off.
const passing = (s: number) => s === 0 || s === 200 || s === 429 || s >= 500;

// A delta read from the saved link (or the initial path); a stale link starts over in full. A
// page that still fails after its retries ends the read with the pages before it (never in full),
// so that the next read goes on from that page instead of the first.
export async function graphDelta<T = any>(
  graph: GraphHttp,
  initial: string,
  saved: string | null | undefined,
  headers?: Record<string, string>,
  progress?: (items: number) => void,
): Promise<DeltaResult<T>> {
  let full = !saved;
  let next: string = saved || initial;
  const items: T[] = [];
  const removed: T[] = [];
  let pages = 0;
  for (;;) {
    const res = await pageRequest(graph, next, headers);
    let page: any = null;
    if (ok(res.status)) {
      try {
        page = pageOf(res.body, next);
      } catch (e) {
        if (!pages) throw e;
      }
    } else if (!full && needsFullRead(res)) {
      full = true;
      items.length = 0;
      removed.length = 0;
      pages = 0;
      next = initial;
      continue;
    } else if (!pages || !passing(res.status)) throw new GraphError(res, { method: "GET", path: next });
    if (!page) return { items, removed, deltaLink: next, full: false, broken: true };
    pages += 1;
    for (const it of page.value as any[]) (it && it["@removed"] ? removed : items).push(it);
    progress?.(items.length + removed.length);
    const link = page["@odata.nextLink"];
    if (link) {
      next = link;
      continue;
    }
    return { items, removed, deltaLink: page["@odata.deltaLink"] ?? initial, full };
  }
}

export interface BatchProblem {
  index: number;
  status: number;
}

const BATCH = 20;
// How often one part is sent in all when the service throttles it (429, or any answer with
// Retry-After), and when it fails on the service's side without a wait (5xx).
export const PART_TRIES = 12;
const FAILED_PART_TRIES = 4;

// GETs in batches of 20; bodies in input order, null where the answer failed. Parts answered 429
// or 5xx go again together in a later batch: every such part of one answer waits the answer's
// largest Retry-After (2 s for a 429 without one), once, while the parts not yet sent go on.
export async function graphBatch<T = any>(
  graph: GraphHttp,
  paths: string[],
  headers?: Record<string, string>,
  problems?: BatchProblem[],
  statuses?: number[],
  progress?: (done: number, total: number) => void,
): Promise<(T | null)[]> {
  const out: (T | null)[] = new Array(paths.length).fill(null);
  // the outer request's headers do not reach the parts: each carries the same prefer values
  const own = Object.fromEntries(Object.entries(headers ?? {}).map(([k, v]) => [k.toLowerCase(), v]));
  const sub = { ...own, prefer: preferValue(own.prefer) };
  // parts thrown back, in the order they may go again
  let back: { index: number; tries: number; at: number }[] = [];
  let fresh = 0;
  let settled = 0;
  // a clock that a wait moves on, also where the client's clock stands still
  let waited = -Infinity;
  while (fresh < paths.length || back.length) {
    const now = Math.max(graph.now(), waited);
    const part = back.filter((b) => b.at <= now).slice(0, BATCH);
    if (!part.length && fresh >= paths.length) {
      const until = Math.min(...back.map((b) => b.at));
      await graph.sleep(until - now);
      waited = until;
      continue;
    }
    back = back.filter((b) => !part.includes(b));
    while (part.length < BATCH && fresh < paths.length) part.push({ index: fresh++, tries: 0, at: 0 });
    const byIndex = new Map(part.map((p) => [p.index, p]));
    const requests = part.map((p) => ({ id: String(p.index), method: "GET", url: paths[p.index], headers: sub }));
    // a batch of reads is a read: throttled as a whole, it is asked again after the wait too
    const res = await graphRead(graph, { method: "POST", path: "/$batch", body: { requests } });
    if (!ok(res.status)) throw new GraphError(res, { method: "POST", path: "/$batch" });
    const again: typeof part = [];
    let wait = 0;
    for (const r of (res.body?.responses ?? []) as any[]) {
      const index = Number(r.id);
      const p = byIndex.get(index);
      if (!p) continue;
      byIndex.delete(index);
      const status = Number(r.status);
      if (statuses) statuses[index] = status;
      const h = status === 429 || status >= 500 ? Object.fromEntries(Object.entries(r.headers ?? {}).map(([k, v]) => [k.toLowerCase(), String(v)])) : {};
      const after = retryAfterMs(h["retry-after"], graph.now());
      if ((status === 429 || status >= 500) && p.tries + 1 < (status === 429 || after !== null ? PART_TRIES : FAILED_PART_TRIES)) {
        again.push(p);
        wait = Math.max(wait, after ?? (status === 429 ? 2000 : backoffMs(p.tries)));
        continue;
      }
      settled += 1;
      if (ok(status)) out[index] = batchBody(r);
      else if (status !== 404) problems?.push({ index, status });
    }
    // parts the answer left out stay unread
    settled += byIndex.size;
    const at = Math.max(graph.now(), waited) + Math.min(wait, 120_000);
    for (const p of again) back.push({ index: p.index, tries: p.tries + 1, at });
    progress?.(settled, paths.length);
  }
  return out;
}

// A part's body: JSON inline, or JSON content sent as base64; unreadable JSON is null.
function batchBody(r: any): any {
  const type = String(Object.entries(r.headers ?? {}).find(([k]) => k.toLowerCase() === "content-type")?.[1] ?? "");
  const b = r.body;
  if (typeof b === "string" && /json/i.test(type)) {
    try {
      return JSON.parse(b);
    } catch {
      try {
        return JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(b), (c) => c.charCodeAt(0))));
      } catch {
        return null;
      }
    }
  }
  return b ?? null;
}
