// A patch over an eTag that the service no longer holds (409, 412) is not a conflict by itself:
// the service may hold it because an earlier try of this very patch was applied and its answer was
// lost. The item is read again and each field sorted: the other side holds the new value already
// (done), holds the value from before the change (sent again over the new eTag), or holds a third
// value (a conflict, named by the field).
import type { Rec } from "../../state/store";
import type { GraphHttp, GraphResponse } from "../graph/http";
import { translate } from "../../frame/texts/texte";
import { outcomeOf, type Outcome } from "./run";
import "./texts";

const ok = (s: number) => s >= 200 && s <= 299;
const ROUNDS = 4;
// Graph answers times with seven decimals where they were sent with none or three
const timeText = (s: string) => s.replace(/^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?$/, (_m, a: string, f?: string) => `${a}.${(f ?? "").padEnd(7, "0").slice(0, 7)}`);

// Whether what the service holds carries the value sent: every property sent has the same value
// there (the service adds properties of its own); ids of extended properties in any case.
export function covers(there: unknown, sent: unknown, key = ""): boolean {
  if (sent === null || sent === undefined) return there === null || there === undefined || there === "";
  if (Array.isArray(sent)) {
    if (!Array.isArray(there) || there.length < sent.length) return false;
    // extended properties come back in any order, and only those asked for
    const byId = sent.every((s) => s && typeof s === "object" && typeof (s as Rec).id === "string");
    if (byId) return sent.every((s) => covers(there.find((t: Rec) => String(t?.id).toLowerCase() === String((s as Rec).id).toLowerCase()), s, key));
    return there.length === sent.length && sent.every((s, i) => covers(there[i], s, key));
  }
  if (typeof sent === "object") {
    if (!there || typeof there !== "object") return false;
    return Object.entries(sent as Rec).every(([k, v]) => covers((there as Rec)[k], v, k));
  }
  if (typeof sent === "string" && typeof there === "string") {
    if (key === "id") return sent.toLowerCase() === there.toLowerCase();
    if (key === "contentType" || key === "timeZone") return sent.toLowerCase() === there.toLowerCase();
    return sent === there || timeText(sent) === timeText(there) || sent.replace(/\r\n/g, "\n").trim() === there.replace(/\r\n/g, "\n").trim();
  }
  return sent === there;
}

// Where a field stands in the item read again: the other side holds the value sent already, still
// holds the value from before (sent again over the new eTag), or holds a third one (a clash).
export type Standing = "done" | "again" | "clash";

export interface PatchRounds {
  path: string;
  // the path to read the item again (with the expansions the fields need) and its headers
  read?: string;
  readHeaders?: Record<string, string>;
  // sent with every write
  headers?: Record<string, string>;
  etag?: string;
  fields: string[];
  // read and sort before the first write
  readFirst?: boolean;
  // a read that finds the item gone answers as the write's mismatch did, not as a failed read
  goneAsWrite?: boolean;
  // the body for the fields still to send; `there` is the item as last read
  body: (todo: string[], there: Rec | undefined) => Record<string, unknown>;
  sort: (field: string, there: Rec) => Standing;
}

export interface Rounds {
  // the last write's answer, or the item read again when nothing was left to send
  body: Rec | null;
  wrote: boolean;
  etag?: string;
  clash: string[];
}

// Sends the fields, and on an eTag mismatch reads the item again, sorts them and sends what is left
// over the new eTag; `fail` for an answer that is no mismatch, or an item that kept moving.
export async function patchRounds(graph: GraphHttp, p: PatchRounds): Promise<Rounds | { fail: Outcome }> {
  let todo = [...p.fields];
  let tag = p.etag;
  let there: Rec | undefined;
  const clash: string[] = [];
  const read = p.read ?? p.path;
  const reread = async (mismatch?: GraphResponse): Promise<Outcome | null> => {
    const again = await graph.request({ path: read, headers: p.readHeaders });
    if (again.status === 404 && mismatch && p.goneAsWrite) return outcomeOf("PATCH", p.path, mismatch);
    if (!ok(again.status)) return outcomeOf("GET", read, again);
    there = again.body ?? {};
    tag = there!["@odata.etag"] ?? again.headers.etag;
    const next: string[] = [];
    for (const f of todo) {
      const at = p.sort(f, there!);
      if (at === "again") next.push(f);
      else if (at === "clash") clash.push(f);
    }
    todo = next;
    return null;
  };
  if (p.readFirst) {
    const fail = await reread();
    if (fail) return { fail };
  }
  for (let round = 0; round < ROUNDS && todo.length; round++) {
    const res = await graph.request({ method: "PATCH", path: p.path, headers: { ...(tag ? { "if-match": tag } : {}), ...p.headers }, body: p.body(todo, there) });
    if (ok(res.status)) return { body: res.body ?? null, wrote: true, etag: res.body?.["@odata.etag"] ?? res.headers.etag ?? tag, clash };
    if (res.status !== 409 && res.status !== 412) return { fail: outcomeOf("PATCH", p.path, res) };
    const fail = await reread(res);
    if (fail) return { fail };
  }
  if (todo.length) return { fail: { result: "retry", error: `PATCH ${p.path.split("?")[0]}: 412` } };
  return { body: there ?? null, wrote: false, etag: tag, clash };
}

export interface ComparedPatch {
  path: string;
  read?: string;
  readHeaders?: Record<string, string>;
  etag?: string;
  // per local field its Graph properties now and before the change
  now: Record<string, Record<string, unknown>>;
  before: Record<string, Record<string, unknown>>;
  // the first try sends this (for a write that always sends the whole item), else the fields
  first?: Record<string, unknown>;
}

// The same rounds for fields compared as the Graph properties they are written to.
export async function patchCompared(graph: GraphHttp, p: ComparedPatch): Promise<{ body: Rec | null; clash: string[] } | { fail: Outcome }> {
  const got = await patchRounds(graph, {
    path: p.path,
    read: p.read,
    readHeaders: p.readHeaders,
    etag: p.etag,
    fields: Object.keys(p.now),
    goneAsWrite: true,
    body: (todo, there) => (!there && p.first ? p.first : Object.assign({}, ...todo.map((f) => p.now[f]))),
    sort: (f, there) => (covers(there, p.now[f]) ? "done" : covers(there, p.before[f]) ? "again" : "clash"),
  });
  return "fail" in got ? got : { body: got.body, clash: got.clash };
}

// Field names as the page's language calls them (a task's by the tasks' own names); one without a
// name of its own stays as it is.
export function fieldNames(fields: string[], own = "sync.field"): string {
  const named = (key: string) => translate(key) !== key;
  return fields.map((f) => (named(`${own}.${f}`) ? translate(`${own}.${f}`) : f)).join(", ");
}
