// A patch over an eTag that the service no longer holds (409, 412) is not a conflict by itself:
// the service may hold it because an earlier try of this very patch was applied and its answer was
// lost. The item is read again and each field sorted: the other side holds the new value already
// (done), holds the value from before the change (sent again over the new eTag), or holds a third
// value (a conflict, named by the field).
import type { Rec } from "../../state/store";
import type { GraphHttp } from "../graph/http";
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

export interface ComparedPatch {
  // the item's path; `read` the path to read it again (with the expansions the fields need)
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

// The service's answer to the last write (or the item read again) and the fields that clashed;
// `fail` for an answer that is no eTag mismatch, or one that kept moving for four rounds.
export async function patchCompared(graph: GraphHttp, p: ComparedPatch): Promise<{ body: Rec | null; clash: string[] } | { fail: Outcome }> {
  let todo = Object.keys(p.now);
  let tag = p.etag;
  let body: Record<string, unknown> = p.first ?? Object.assign({}, ...todo.map((f) => p.now[f]));
  const clash: string[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    const res = await graph.request({ method: "PATCH", path: p.path, headers: tag ? { "if-match": tag } : {}, body });
    if (ok(res.status)) return { body: res.body ?? null, clash };
    if (res.status !== 409 && res.status !== 412) return { fail: outcomeOf("PATCH", p.path, res) };
    const read = p.read ?? p.path;
    const again = await graph.request({ path: read, headers: p.readHeaders });
    if (again.status === 404) return { fail: outcomeOf("PATCH", p.path, res) };
    if (!ok(again.status)) return { fail: outcomeOf("GET", read, again) };
    const there: Rec = again.body ?? {};
    tag = there["@odata.etag"] ?? again.headers.etag;
    const next: string[] = [];
    for (const f of todo) {
      if (covers(there, p.now[f])) continue;
      if (covers(there, p.before[f])) next.push(f);
      else clash.push(f);
    }
    todo = next;
    if (!todo.length) return { body: there, clash };
    body = Object.assign({}, ...todo.map((f) => p.now[f]));
  }
  return { fail: { result: "retry", error: `PATCH ${p.path.split("?")[0]}: 412` } };
}

// Field names as the page's language calls them (a task's by the tasks' own names); one without a
// name of its own stays as it is.
export function fieldNames(fields: string[], own = "sync.field"): string {
  const named = (key: string) => translate(key) !== key;
  return fields.map((f) => (named(`${own}.${f}`) ? translate(`${own}.${f}`) : f)).join(", ");
}
