// Text of a project turned back into placeholders when the project becomes a template: its name,
// its number and property values longer than 3 characters; empty values are no placeholder.
import { canonicalPath } from "./placeholders";

export interface ReverseSource {
  name: string;
  number?: string;
  variables?: { key: string; value: string }[];
}

const escapeRx = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const PLACEHOLDER = /(\\?)f\{([^{}]{0,200})\}/g;

export function toPlaceholders(text: string, p: ReverseSource): string {
  const pairs: [string, string][] = [];
  if (p.name.trim()) pairs.push([p.name.trim(), "project.name"]);
  if (p.number?.trim()) pairs.push([p.number.trim(), "project.number"]);
  for (const v of p.variables ?? []) if ((v.value ?? "").trim().length > 3) pairs.push([v.value.trim(), `variables.${v.key}`]);
  // longer values first, so "Halle Nord" is not taken as "Halle" + " Nord"
  pairs.sort((a, b) => b[0].length - a[0].length);
  // placeholders already in the text keep their place; only the text between them is turned
  let out = "";
  let last = 0;
  const turn = (s: string) => (pairs.length ? s.replace(new RegExp(pairs.map(([v]) => escapeRx(v)).join("|"), "g"), (hit) => `f{${pairs.find(([v]) => v === hit)![1]}}`) : s);
  for (const m of text.matchAll(PLACEHOLDER)) {
    out += turn(text.slice(last, m.index)) + (m[1] ? m[0] : `f{${canonicalPath(m[2]) ?? m[2]}}`);
    last = m.index! + m[0].length;
  }
  return out + turn(text.slice(last));
}
