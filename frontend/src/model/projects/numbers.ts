// Project numbers: the scheme with its year and counter placeholders, and the next free number.
import { translate } from "../../frame/texts/texte";
import "./texts";

type Part = { kind: "text"; text: string } | { kind: "year"; digits: 2 | 4 } | { kind: "counter"; width: number };
export type Scheme = { ok: true; parts: Part[] } | { ok: false; reason: string };

export function parseScheme(scheme: string): Scheme {
  const parts: Part[] = [];
  let counters = 0;
  let last = 0;
  for (const m of scheme.matchAll(/\{([^{}]*)\}/g)) {
    if (m.index! > last) parts.push({ kind: "text", text: scheme.slice(last, m.index) });
    last = m.index! + m[0].length;
    const name = m[1];
    const low = name.toLowerCase();
    if (low === "jj" || low === "yy") parts.push({ kind: "year", digits: 2 });
    else if (low === "jjjj" || low === "yyyy") parts.push({ kind: "year", digits: 4 });
    else if (/^n+$/.test(low)) {
      counters++;
      parts.push({ kind: "counter", width: name.length });
    } else return { ok: false, reason: translate("pj.err.unknownPlaceholder", { name }) };
  }
  if (last < scheme.length) parts.push({ kind: "text", text: scheme.slice(last) });
  if (counters > 1) return { ok: false, reason: translate("pj.err.oneCounter") };
  return { ok: true, parts };
}

const escRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// A pattern of the scheme: "-", "_" and "." match any of the three, white space any run of it.
function patternOf(parts: Part[]): { source: string; year: number; counter: number } {
  let group = 0;
  let year = 0;
  let counter = 0;
  const src = parts
    .map((p) => {
      if (p.kind === "year") {
        year = ++group;
        return `(\\d{${p.digits}})`;
      }
      if (p.kind === "counter") {
        counter = ++group;
        return `(\\d{${p.width},})`;
      }
      return [...p.text].map((c) => (/[-_.]/.test(c) ? "[-_.]" : /\s/.test(c) ? "\\s+" : escRe(c))).join("").replace(/(\\s\+)+/g, "\\s+");
    })
    .join("");
  return { source: src, year, counter };
}

const yearText = (year: number, digits: 2 | 4) => (digits === 2 ? String(year % 100).padStart(2, "0") : String(year));

export interface NumberSources {
  numbers: readonly string[];
  // project names and not-ignored candidate folder names, matched at their start
  names: readonly string[];
}

// The next number of a scheme, or null when the scheme is empty or invalid.
export function nextProjectNumber(scheme: string | undefined, from: NumberSources, today = new Date()): string | null {
  if (!scheme?.trim()) return null;
  const parsed = parseScheme(scheme);
  if (!parsed.ok) return null;
  const { parts } = parsed;
  const yearPart = parts.find((p) => p.kind === "year") as { kind: "year"; digits: 2 | 4 } | undefined;
  const counterPart = parts.find((p) => p.kind === "counter") as { kind: "counter"; width: number } | undefined;
  const pat = patternOf(parts);
  const whole = new RegExp(`^${pat.source}$`, "i");
  const start = new RegExp(`^${pat.source}(?=$|\\s|_|–|-)`, "i");
  const thisYear = yearPart ? yearText(today.getFullYear(), yearPart.digits) : "";
  let high = 0;
  const take = (m: RegExpExecArray | null) => {
    if (!m) return;
    if (yearPart && m[pat.year] !== thisYear) return;
    if (pat.counter) high = Math.max(high, Number(m[pat.counter]));
  };
  for (const n of from.numbers) take(whole.exec(n.trim()));
  for (const n of from.names) take(start.exec(n.trim()));
  const next = high + 1;
  return parts
    .map((p) => (p.kind === "text" ? p.text : p.kind === "year" ? thisYear : String(next).padStart(counterPart!.width, "0")))
    .join("");
}

// The scheme the settings offer first, in the placeholders of the user's language.
export const defaultScheme = (lang: "de" | "en"): string => (lang === "en" ? "{YY}-{NNN}" : "{JJ}-{NNN}");
