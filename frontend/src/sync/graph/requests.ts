// Small Graph request functions over the client: single reads, paged lists, delta reads and
// JSON batches. They throw GraphError for failed answers; the error holds no token.
import type { GraphHttp, GraphResponse } from "./http";
import { preferValue, retryAfterMs } from "./http";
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

export async function graphGet<T = any>(graph: GraphHttp, path: string, headers?: Record<string, string>): Promise<T> {
  const res = await graph.request({ path, headers });
  if (!ok(res.status)) throw new GraphError(res, { method: "GET", path });
  return res.body as T;
}

export async function graphGetOrNull<T = any>(graph: GraphHttp, path: string, headers?: Record<string, string>): Promise<T | null> {
  const res = await graph.request({ path, headers });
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
  return pageOf(await graphGet(graph, path, headers), path);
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
    const page: any = pageOf(await graphGet(graph, next, headers), next);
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
    const more: any = pageOf(await graphGet(graph, next, headers), next);
    append(items, more.value);
    next = more?.["@odata.nextLink"];
  }
  return items;
}

export interface DeltaResult<T = any> {
  items: T[];
  removed: T[];
  deltaLink: string;
  full: boolean;
}

const RESYNC = /syncState|resyncRequired|delta/i;

function needsFullRead(res: GraphResponse): boolean {
  if (res.status === 410) return true;
  if (res.status !== 400) return false;
  return RESYNC.test(typeof res.body === "string" ? res.body : JSON.stringify(res.body ?? ""));
}

// A delta read from the saved link (or the initial path); a stale link starts over in full.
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
  for (;;) {
    const res = await graph.request({ path: next, headers });
    if (!ok(res.status)) {
      if (!full && needsFullRead(res)) {
        full = true;
        items.length = 0;
        removed.length = 0;
        next = initial;
        continue;
      }
      throw new GraphError(res, { method: "GET", path: next });
    }
    const page = pageOf(res.body, next);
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

// GETs in batches of 20; bodies in input order, null where the answer failed. 429 and 5xx parts
// are repeated singly after one wait per batch.
export async function graphBatch<T = any>(
  graph: GraphHttp,
  paths: string[],
  headers?: Record<string, string>,
  problems?: BatchProblem[],
  statuses?: number[],
  progress?: (done: number, total: number) => void,
): Promise<(T | null)[]> {
  const out: (T | null)[] = new Array(paths.length).fill(null);
  for (let start = 0; start < paths.length; start += BATCH) {
    const part = paths.slice(start, start + BATCH);
    // the outer request's headers do not reach the parts: each carries the same prefer values
    const own = Object.fromEntries(Object.entries(headers ?? {}).map(([k, v]) => [k.toLowerCase(), v]));
    const sub = { ...own, prefer: preferValue(own.prefer) };
    const requests = part.map((url, i) => ({ id: String(start + i), method: "GET", url, headers: sub }));
    const res = await graph.request({ method: "POST", path: "/$batch", body: { requests } });
    if (!ok(res.status)) throw new GraphError(res, { method: "POST", path: "/$batch" });
    const again: number[] = [];
    let wait = 0;
    for (const r of (res.body?.responses ?? []) as any[]) {
      const index = Number(r.id);
      if (!(index >= start && index < start + part.length)) continue;
      const status = Number(r.status);
      if (statuses) statuses[index] = status;
      if (ok(status)) out[index] = batchBody(r);
      else if (status === 429 || status >= 500) {
        again.push(index);
        const h = Object.fromEntries(Object.entries(r.headers ?? {}).map(([k, v]) => [k.toLowerCase(), String(v)]));
        wait = Math.max(wait, retryAfterMs(h["retry-after"], graph.now()) ?? (status === 429 ? 2000 : 0));
      } else if (status !== 404) problems?.push({ index, status });
    }
    if (again.length) {
      await graph.sleep(Math.min(wait, 120_000));
      for (const index of again) {
        const single = await graph.request({ path: paths[index], headers });
        if (statuses) statuses[index] = single.status;
        if (ok(single.status)) out[index] = single.body as T;
        else if (single.status !== 404) problems?.push({ index, status: single.status });
      }
    }
    progress?.(Math.min(paths.length, start + part.length), paths.length);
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
