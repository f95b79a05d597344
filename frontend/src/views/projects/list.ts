// The project list's pure rules: folding for search, the search itself, sorting, the picker's
// ranking and its order without search.

// Lower case, umlauts and "ae"/"oe"/"ue" to their vowel, "ß" to "ss", other accents dropped,
// runs of "-", "_", ".", "/", "\" removed.
export function fold(s: string): string {
  return s
    .toLowerCase()
    .replace(/ä/g, "a")
    .replace(/ö/g, "o")
    .replace(/ü/g, "u")
    .replace(/ß/g, "ss")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/ae/g, "a")
    .replace(/oe/g, "o")
    .replace(/ue/g, "u")
    .replace(/[-_./\\]+/g, "");
}

export const queryWords = (q: string): string[] => q.split(/\s+/).filter(Boolean).map(fold).filter(Boolean);

interface Searchable {
  name: string;
  number?: string;
  variables?: { value?: string }[];
}
const SEP = "\u0001";

export function matchesSearch(p: Searchable, words: string[]): boolean {
  if (words.length === 0) return true;
  const hay = [p.name, p.number ?? "", ...(p.variables ?? []).map((v) => v.value ?? "")].map(fold).join(SEP);
  return words.every((w) => hay.includes(w));
}

const collator = new Intl.Collator("de", { numeric: true, sensitivity: "base" });
const isDigit = (c: number) => c >= 48 && c <= 57;
// Natural order without case: digit runs by value. Plain ASCII is compared here (sorting 2,000
// rows through the collator costs tens of milliseconds); anything else goes to the collator.
export function natural(a: string, b: string): number {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const ca = a.charCodeAt(i);
    const cb = b.charCodeAt(j);
    if (ca > 127 || cb > 127) return collator.compare(a.slice(i), b.slice(j));
    if (isDigit(ca) && isDigit(cb)) {
      let ie = i;
      let je = j;
      while (ie < a.length && isDigit(a.charCodeAt(ie))) ie++;
      while (je < b.length && isDigit(b.charCodeAt(je))) je++;
      let zi = i;
      let zj = j;
      while (zi < ie - 1 && a.charCodeAt(zi) === 48) zi++;
      while (zj < je - 1 && b.charCodeAt(zj) === 48) zj++;
      if (ie - zi !== je - zj) return ie - zi - (je - zj);
      for (; zi < ie; zi++, zj++) if (a.charCodeAt(zi) !== b.charCodeAt(zj)) return a.charCodeAt(zi) - b.charCodeAt(zj);
      i = ie;
      j = je;
      continue;
    }
    const la = ca >= 65 && ca <= 90 ? ca + 32 : ca;
    const lb = cb >= 65 && cb <= 90 ? cb + 32 : cb;
    if (la !== lb) return collator.compare(a[i], b[j]) || la - lb;
    i++;
    j++;
  }
  return a.length - i - (b.length - j);
}

export type SortKey = "name" | "number" | "status" | "progress" | "open" | "lead" | "team" | "due" | "time" | "activity";
export interface Sort {
  key: SortKey;
  dir: "asc" | "desc";
}
export const DEFAULT_SORT: Sort = { key: "number", dir: "asc" };

// Numbered projects first (natural order of the numbers); those without number after them by name,
// in both directions.
export function compareByNumber(a: { number?: string; name: string }, b: { number?: string; name: string }, dir: 1 | -1): number {
  const na = (a.number ?? "").trim();
  const nb = (b.number ?? "").trim();
  if (na && !nb) return -1;
  if (!na && nb) return 1;
  if (!na && !nb) return natural(a.name, b.name) * dir;
  return (natural(na, nb) || natural(a.name, b.name)) * dir;
}

export function sortRows<T extends { number?: string; name: string }>(rows: T[], sort: Sort, value: (row: T, key: SortKey) => string | number): T[] {
  const dir = sort.dir === "asc" ? 1 : -1;
  const out = [...rows];
  if (sort.key === "number") {
    const keyed = out.map((r) => ({ r, number: (r.number ?? "").trim(), name: r.name }));
    return keyed.sort((a, b) => compareByNumber(a, b, dir)).map((k) => k.r);
  }
  return out.sort((a, b) => {
    const va = value(a, sort.key);
    const vb = value(b, sort.key);
    const c = typeof va === "number" && typeof vb === "number" ? va - vb : natural(String(va), String(vb));
    return c * dir || compareByNumber(a, b, 1);
  });
}

// Clicking the sorted column again flips the direction; another column starts ascending.
export const nextSort = (s: Sort, key: SortKey): Sort => (s.key === key ? { key, dir: s.dir === "asc" ? "desc" : "asc" } : { key, dir: "asc" });

// Picker ranking: 0 when some word starts the name, the number or a word of the name, else 100;
// plus the place in the recent list (50 when not there).
export function rankHits<T extends { id: string; name: string; number?: string }>(projects: T[], query: string, recent: string[]): T[] {
  const words = queryWords(query);
  const hits = projects.filter((p) => {
    const hay = fold(p.number ?? "") + SEP + fold(p.name);
    return words.every((w) => hay.includes(w));
  });
  const score = (p: T) => {
    const starts = [fold(p.name), fold(p.number ?? ""), ...p.name.split(/\s+/).map(fold)];
    const head = words.some((w) => starts.some((s) => s.startsWith(w))) ? 0 : 100;
    const r = recent.indexOf(p.id);
    return head + (r < 0 ? 50 : r);
  };
  const scored = hits.map((p) => [score(p), p] as const);
  return scored.sort((a, b) => a[0] - b[0] || byNameThenNumber(a[1], b[1])).map((x) => x[1]);
}

export const byNameThenNumber = (a: { name: string; number?: string }, b: { name: string; number?: string }) =>
  natural(a.name, b.name) || natural(a.number ?? "", b.number ?? "");

export type PickEntry<T> = { kind: "suggestion"; project: T; why?: string } | { kind: "clear" } | { kind: "recent" | "all"; project: T };

// Without search: the suggestion (unless current), "clear", up to 4 recent projects, then all.
export function pickEntries<T extends { id: string; name: string; number?: string }>(
  projects: T[],
  opts: { current?: string | null; suggestion?: { id: string; why?: string } | null; recent: string[]; clear: boolean },
): PickEntry<T>[] {
  const out: PickEntry<T>[] = [];
  const byId = new Map(projects.map((p) => [p.id, p]));
  const sug = opts.suggestion && opts.suggestion.id !== opts.current ? byId.get(opts.suggestion.id) : undefined;
  if (sug) out.push({ kind: "suggestion", project: sug, why: opts.suggestion!.why });
  if (opts.clear) out.push({ kind: "clear" });
  for (const id of opts.recent.filter((id) => byId.has(id)).slice(0, 4)) out.push({ kind: "recent", project: byId.get(id)! });
  for (const p of [...projects].sort(byNameThenNumber)) out.push({ kind: "all", project: p });
  return out;
}

// Ctrl/Cmd-click toggles, Shift-click extends from the anchor.
export function nextSelection(ids: string[], selected: Set<string>, anchor: string | null, id: string, mode: "toggle" | "extend"): Set<string> {
  const out = new Set(selected);
  if (mode === "toggle") {
    if (out.has(id)) out.delete(id);
    else out.add(id);
    return out;
  }
  const a = anchor ? ids.indexOf(anchor) : -1;
  const b = ids.indexOf(id);
  if (a < 0 || b < 0) return new Set([id]);
  for (let i = Math.min(a, b); i <= Math.max(a, b); i++) out.add(ids[i]);
  return out;
}
