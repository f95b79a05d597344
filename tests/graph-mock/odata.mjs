// The query options the mock understands: $select, $expand (nested, $levels), $filter (and-joined
// comparisons and startswith), $orderby, $top, $search, and paging tokens.
import { fault, hidden } from "./store.mjs";

export function splitTop(text, sep) {
  const out = [];
  let depth = 0;
  let cur = "";
  for (const ch of text) {
    if (ch === "(") depth += 1;
    if (ch === ")") depth -= 1;
    if (ch === sep && depth === 0) {
      out.push(cur);
      cur = "";
    } else cur += ch;
  }
  if (cur) out.push(cur);
  return out.map((s) => s.trim()).filter(Boolean);
}

// "a,b($expand=c;$levels=max)" → [{name, options: {$expand: "c", $levels: "max"}}]
export function parseExpand(text) {
  if (!text) return [];
  return splitTop(text, ",").map((part) => {
    const open = part.indexOf("(");
    if (open < 0) return { name: part, options: {} };
    const name = part.slice(0, open).trim();
    const inner = part.slice(open + 1, part.lastIndexOf(")"));
    const options = {};
    for (const opt of splitTop(inner, ";")) {
      const eq = opt.indexOf("=");
      options[opt.slice(0, eq).trim()] = opt.slice(eq + 1).trim();
    }
    return { name, options };
  });
}

const fieldOf = (e, path) => path.split("/").reduce((v, k) => (v == null ? undefined : v[k]), e);

function literal(text) {
  const t = text.trim();
  if (t.startsWith("'") && t.endsWith("'")) return t.slice(1, -1).replace(/''/g, "'");
  if (t === "true") return true;
  if (t === "false") return false;
  if (t === "null") return null;
  if (/^-?\d+(\.\d+)?$/.test(t)) return Number(t);
  return t; // bare dates and times
}

const ISO = /^\d{4}-\d{2}-\d{2}T/;
function compare(a, b) {
  if (typeof a === "object" && a && "dateTime" in a) a = a.dateTime;
  if (typeof a === "string" && typeof b === "string" && ISO.test(a) && ISO.test(b)) {
    const z = (s) => (/[zZ]|[+-]\d\d:\d\d$/.test(s) ? s : s + "Z");
    return Date.parse(z(a)) - Date.parse(z(b));
  }
  if (a === b) return 0;
  if (a == null) return -1;
  if (b == null) return 1;
  return a < b ? -1 : 1;
}

export function parseFilter(text) {
  if (!text) return () => true;
  const clauses = text.split(/\s+and\s+/i).map((c) => {
    const sw = /^startswith\(\s*([\w/]+)\s*,\s*('(?:[^']|'')*')\s*\)$/i.exec(c.trim());
    if (sw) {
      const v = String(literal(sw[2])).toLowerCase();
      return (e) => String(fieldOf(e, sw[1]) ?? "").toLowerCase().startsWith(v);
    }
    const m = /^([\w/@.]+)\s+(eq|ne|ge|gt|le|lt)\s+(.+)$/i.exec(c.trim());
    if (!m) throw fault(400, "BadRequest", `Invalid filter clause: ${c}`);
    const [, field, op, raw] = m;
    const v = literal(raw);
    return (e) => {
      const d = compare(fieldOf(e, field), v);
      switch (op.toLowerCase()) {
        case "eq": return d === 0;
        case "ne": return d !== 0;
        case "ge": return d >= 0;
        case "gt": return d > 0;
        case "le": return d <= 0;
        default: return d < 0;
      }
    };
  });
  return (e) => clauses.every((c) => c(e));
}

export function orderBy(list, text) {
  if (!text) return list;
  const [field, dir] = text.trim().split(/\s+/);
  const sign = dir?.toLowerCase() === "desc" ? -1 : 1;
  return [...list].sort((a, b) => sign * compare(fieldOf(a, field), fieldOf(b, field)));
}

export function search(list, text) {
  if (!text) return list;
  const needle = text.replace(/^"|"$/g, "").toLowerCase();
  const hay = (e) => [e.subject, e.bodyPreview, e.body?.content, e.from?.emailAddress?.address, e.from?.emailAddress?.name].join(" ").toLowerCase();
  return list.filter((e) => hay(e).includes(needle));
}

// Copies the visible fields, keeping only $select's (plus id and the eTag).
export function visible(e, select) {
  const keep = select ? new Set(select.split(",").map((s) => s.trim())) : null;
  const out = {};
  for (const [k, v] of Object.entries(e)) {
    if (hidden(k)) continue;
    if (keep && !keep.has(k) && k !== "id" && !k.startsWith("@odata")) continue;
    out[k] = v;
  }
  return out;
}

export const encodeToken = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
export function decodeToken(t) {
  try {
    return JSON.parse(Buffer.from(t, "base64url").toString("utf8"));
  } catch {
    throw fault(400, "BadRequest", "Invalid token");
  }
}

// The query without the paging options, for next and delta links.
export function queryWithout(query, ...names) {
  const q = new URLSearchParams(query);
  for (const n of names) q.delete(n);
  return q;
}
