// Filling a template draft from a project, and filling it again later from the project's current
// values while keeping what the user edited: the text as filled then and the text now are aligned
// (Myers difference, at most 1000 edits); a filled spot is replaced only when it is unchanged and
// no edit touches it.
import { fillPlaceholders, type FillContext } from "../templates/placeholders";
import type { Address, TemplateSource } from "./records";

const PLACEHOLDER = /(\\?)f\{([^{}]{0,200})\}/g;
export const MAX_EDITS = 1000;

export interface Spot {
  path: string;
  start: number;
  end: number;
}

// The template with the given values put in; placeholders without a value stay as written.
export function fillWith(template: string, value: (path: string) => string | null): { text: string; spots: Spot[]; missing: string[] } {
  let text = "";
  let last = 0;
  const spots: Spot[] = [];
  const missing: string[] = [];
  for (const m of template.matchAll(PLACEHOLDER)) {
    text += template.slice(last, m.index);
    last = m.index! + m[0].length;
    if (m[1]) {
      text += m[0].slice(1);
      continue;
    }
    const v = value(m[2]);
    if (v === null || v === "") {
      if (!missing.includes(m[2])) missing.push(m[2]);
      text += m[0];
      continue;
    }
    spots.push({ path: m[2], start: text.length, end: text.length + v.length });
    text += v;
  }
  return { text: text + template.slice(last), spots, missing };
}

// For each position of `a`, the matching position in `b` (or -1); null beyond `max` edits.
export function alignment(a: string, b: string, max = MAX_EDITS): Int32Array | null {
  const n = a.length;
  const m = b.length;
  const off = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  for (let d = 0; d <= max; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[k - 1 + off] < v[k + 1 + off]) ? v[k + 1 + off] : v[k - 1 + off] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[k + off] = x;
      if (x >= n && y >= m) return backtrack(trace, n, m, off);
    }
  }
  return null;
}

function backtrack(trace: Int32Array[], n: number, m: number, off: number): Int32Array {
  const map = new Int32Array(n).fill(-1);
  let x = n;
  let y = m;
  for (let d = trace.length - 1; d >= 0; d--) {
    const v = trace[d];
    const k = x - y;
    const prevK = k === -d || (k !== d && v[k - 1 + off] < v[k + 1 + off]) ? k + 1 : k - 1;
    const px = v[prevK + off];
    const py = px - prevK;
    while (x > px && y > py) {
      x--;
      y--;
      map[x] = y;
    }
    if (d > 0) {
      x = px;
      y = py;
    }
  }
  return map;
}

// One text filled again: spots untouched since the first fill get the new values.
export function refillText(template: string, oldValue: (p: string) => string | null, current: string, newValue: (p: string) => string | null): { text: string; kept: number; missing: string[] } {
  const before = fillWith(template, oldValue);
  const after = fillWith(template, newValue);
  const map = alignment(before.text, current);
  if (!map) return { text: current, kept: before.spots.length, missing: after.missing };
  const replaced: { start: number; end: number; value: string }[] = [];
  let kept = 0;
  for (const s of before.spots) {
    const nv = newValue(s.path);
    if (nv === null || nv === "") continue;
    const at = map[s.start];
    // unchanged: every character kept in one run, and the neighbours kept next to it
    let intact = s.end > s.start && at >= 0;
    for (let i = s.start; intact && i < s.end; i++) intact = map[i] === at + (i - s.start);
    if (intact && s.start > 0) intact = map[s.start - 1] === at - 1;
    if (intact && s.end < before.text.length) intact = map[s.end] === at + (s.end - s.start);
    if (intact && s.end === before.text.length) intact = at + (s.end - s.start) === current.length;
    if (!intact) {
      kept += 1;
      continue;
    }
    if (nv !== before.text.slice(s.start, s.end)) replaced.push({ start: at, end: at + (s.end - s.start), value: nv });
  }
  let text = current;
  for (const r of replaced.sort((a, b) => b.start - a.start)) text = text.slice(0, r.start) + r.value + text.slice(r.end);
  return { text, kept, missing: after.missing };
}

// The values of a project for placeholder paths; null where it has none.
export function projectValues(ctx: FillContext): (path: string) => string | null {
  return (path) => {
    const whole = `f{${path}}`;
    const r = fillPlaceholders(whole, ctx);
    return r.text === whole ? null : r.text;
  };
}

export interface TemplateMail {
  subject: string;
  body: string;
  to: Address[];
}

// A draft from a template: filled now, with what it was filled with kept for a later refill.
export function fromTemplate(tpl: TemplateMail, ctx: FillContext): TemplateMail & { templateSource: TemplateSource; missing: string[] } {
  const value = projectValues(ctx);
  const values: Record<string, string> = {};
  const keep = (p: string) => {
    const v = value(p);
    if (v) values[p] = v;
    return v;
  };
  const subject = fillWith(tpl.subject, keep);
  const body = fillWith(tpl.body, keep);
  return { subject: subject.text, body: body.text, to: tpl.to, templateSource: { ...tpl, filled: { values, to: tpl.to } }, missing: [...new Set([...subject.missing, ...body.missing])] };
}

// A template draft filled again from the project's current values.
export function refillDraft(src: TemplateSource, current: TemplateMail, ctx: FillContext): TemplateMail & { templateSource: TemplateSource; kept: number; missing: string[] } {
  const old = (p: string) => src.filled.values[p] ?? null;
  const fresh = projectValues(ctx);
  const subject = refillText(src.subject, old, current.subject, fresh);
  const body = refillText(src.body, old, current.body, fresh);
  const values: Record<string, string> = {};
  for (const m of `${src.subject}\n${src.body}`.matchAll(PLACEHOLDER)) {
    const v = !m[1] && fresh(m[2]);
    if (v) values[m[2]] = v;
  }
  return {
    subject: subject.text,
    body: body.text,
    to: mergeRecipients(current.to, src.to),
    templateSource: { ...src, filled: { values, to: src.to } },
    kept: subject.kept + body.kept,
    missing: [...new Set([...subject.missing, ...body.missing])],
  };
}

// The template's recipients with the user's own, each address once.
export function mergeRecipients(own: Address[], template: Address[]): Address[] {
  const seen = new Set(own.map((a) => a.email.toLowerCase()));
  return [...own, ...template.filter((a) => !seen.has(a.email.toLowerCase()) && seen.add(a.email.toLowerCase()))];
}
