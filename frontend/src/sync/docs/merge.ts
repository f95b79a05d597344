// The three-way merge of shared JSON documents (base = the version last read, mine = local, theirs
// = stored) and the overlay of mine over theirs. Unknown keys are merged like known ones, so that
// a field another version writes survives.
import { canonical } from "../engine/queue";

type Json = unknown;
export type Merged = { ok: true; value: Json } | { ok: false };

const eq = (a: Json, b: Json) => canonical(a ?? undefined) === canonical(b ?? undefined);
const isObj = (v: Json): v is Record<string, Json> => !!v && typeof v === "object" && !Array.isArray(v);
const isPrimList = (v: Json): v is (string | number)[] => Array.isArray(v) && v.every((x) => typeof x === "string" || typeof x === "number");
const identity = (x: Json): string | null => {
  if (!isObj(x)) return null;
  for (const k of ["id", "key", "graphId"]) if (x[k] !== undefined && x[k] !== null) return `${k}:${String(x[k])}`;
  return null;
};
const isIdList = (v: Json): v is Record<string, Json>[] => Array.isArray(v) && v.every((x) => identity(x) !== null);
const byIdentity = (list: Json) => new Map((Array.isArray(list) ? list : []).map((x) => [identity(x)!, x]));

export function merge3(base: Json, mine: Json, theirs: Json): Merged {
  // 1
  if (eq(mine, theirs) || eq(theirs, base)) return { ok: true, value: mine };
  if (eq(mine, base)) return { ok: true, value: theirs };
  // 2
  if (isObj(mine) && isObj(theirs) && (base === undefined || base === null || isObj(base))) {
    const b = (base ?? {}) as Record<string, Json>;
    const out: Record<string, Json> = {};
    let clash = false;
    for (const k of new Set([...Object.keys(theirs), ...Object.keys(mine)])) {
      const r = merge3(b[k], mine[k], theirs[k]);
      if (!r.ok) clash = true;
      else if (r.value !== undefined) out[k] = r.value;
    }
    if (!clash) return { ok: true, value: out };
    return byTime(mine, theirs);
  }
  // 3
  if (isPrimList(mine) && isPrimList(theirs) && (base === undefined || base === null || isPrimList(base))) {
    const b = (base ?? []) as (string | number)[];
    const removed = b.filter((x) => !mine.includes(x));
    const out = theirs.filter((x) => !removed.includes(x));
    for (const x of mine) if (!b.includes(x) && !out.includes(x)) out.push(x);
    return { ok: true, value: out };
  }
  // 4
  if (isIdList(mine) && isIdList(theirs) && (base === undefined || base === null || isIdList(base))) {
    const b = byIdentity(base);
    const m = byIdentity(mine);
    const t = byIdentity(theirs);
    const order = [...t.keys(), ...[...m.keys()].filter((k) => !t.has(k))];
    const out: Json[] = [];
    for (const k of order) {
      if (m.has(k) && t.has(k)) {
        const r = merge3(b.get(k), m.get(k), t.get(k));
        if (!r.ok) return { ok: false };
        out.push(r.value);
      } else {
        const only = m.get(k) ?? t.get(k);
        // unchanged on its side while the other side removed it: gone
        if (b.has(k) && eq(b.get(k), only)) continue;
        out.push(only);
      }
    }
    return { ok: true, value: out };
  }
  // 5
  return byTime(mine, theirs);
}

function byTime(mine: Json, theirs: Json): Merged {
  if (isObj(mine) && isObj(theirs) && mine.at !== undefined && theirs.at !== undefined) return { ok: true, value: String(theirs.at) > String(mine.at) ? theirs : mine };
  return { ok: false };
}

// Mine over theirs: keys only in theirs stay (unless base had them and mine dropped them), mine's
// keys replace theirs recursively; identified lists follow mine's order.
export function overlay(mine: Json, theirs: Json, base?: Json): Json {
  if (isObj(mine) && isObj(theirs)) {
    const b = isObj(base) ? base : {};
    const out: Record<string, Json> = {};
    for (const k of Object.keys(theirs)) if (!(k in mine) && !(k in b)) out[k] = theirs[k];
    for (const k of Object.keys(mine)) if (mine[k] !== undefined) out[k] = k in theirs ? overlay(mine[k], theirs[k], b[k]) : mine[k];
    return out;
  }
  if (isIdList(mine) && isIdList(theirs)) {
    const t = byIdentity(theirs);
    const b = byIdentity(base);
    return mine.map((x) => (t.has(identity(x)!) ? overlay(x, t.get(identity(x)!), b.get(identity(x)!)) : x));
  }
  return mine;
}
