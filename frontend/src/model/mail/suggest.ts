// Recipient suggestions from contacts, people and the addresses I used, and the recipient memory
// (a device preference: lower-case address to [count, last use, name]).
import type { Address } from "./records";

export type Memory = Record<string, [number, string, string]>;
export const MEMORY_LIMIT = 150;
const DAY = 86400_000;

export interface Candidate {
  name: string;
  email: string;
  hint?: string;
  // 0 for the project's contacts, 1 for its team, absent for the rest
  rank?: number;
  count?: number;
  last?: string;
}

export function scoreOf(c: Pick<Candidate, "count" | "last" | "rank">, now: Date): number {
  let s = Math.log2(1 + (c.count ?? 0));
  if (c.last) {
    const age = now.getTime() - new Date(c.last).getTime();
    if (age <= 7 * DAY) s += 2;
    else if (age <= 30 * DAY) s += 1;
  }
  if (c.rank === 0) s += 2.5;
  else if (c.rank === 1) s += 1.5;
  return s;
}

const wordsOf = (s: string) => s.toLowerCase().split(/[^\p{L}\p{N}]+/u).filter(Boolean);
const starts = (list: string[], w: string) => list.some((x) => x.startsWith(w));
const collator = new Intl.Collator("de");

// The best candidates for the typed text, at most eight.
export function suggestRecipients(typed: string, candidates: Candidate[], memory: Memory, now: Date, limit = 8): Candidate[] {
  const words = wordsOf(typed);
  const merged = new Map<string, Candidate>();
  // one candidate per address: the best rank, the first name, uses added up, the latest use
  const add = (c: Candidate) => {
    const key = c.email.toLowerCase();
    const was = merged.get(key);
    if (!was) return void merged.set(key, { ...c });
    const rank = Math.min(was.rank ?? 9, c.rank ?? 9);
    merged.set(key, {
      ...was,
      name: was.name || c.name,
      hint: was.hint || c.hint,
      count: (was.count ?? 0) + (c.count ?? 0),
      last: !was.last || (c.last && c.last > was.last) ? (c.last ?? was.last) : was.last,
      ...(rank < 9 ? { rank } : {}),
    });
  };
  candidates.forEach(add);
  for (const [email, [count, last, name]] of Object.entries(memory)) add({ name, email, count, last });
  const scored = [];
  for (const c of merged.values()) {
    const [local, domain = ""] = c.email.toLowerCase().split("@");
    const nameWords = [...wordsOf(c.name), ...wordsOf(local)];
    const hay = `${c.name} ${c.email} ${c.hint ?? ""}`.toLowerCase();
    if (!words.every((w) => hay.includes(w))) continue;
    const other = [...nameWords, ...wordsOf(domain), ...wordsOf(c.hint ?? "")];
    const tier = words.every((w) => starts(nameWords, w)) ? 0 : words.every((w) => starts(other, w)) ? 1 : 2;
    scored.push({ c, tier, score: scoreOf(c, now) });
  }
  scored.sort((a, b) => a.tier - b.tier || b.score - a.score || (a.c.rank ?? 9) - (b.c.rank ?? 9) || collator.compare(a.c.name, b.c.name));
  return scored.slice(0, limit).map((x) => x.c);
}

// The memory after a send to these addresses, cut to the 150 best entries.
export function remember(memory: Memory, used: Address[], now: Date): Memory {
  const next: Memory = { ...memory };
  const at = now.toISOString();
  for (const a of used) {
    const key = a.email.trim().toLowerCase();
    if (!key) continue;
    const [count = 0, , name = ""] = next[key] ?? [];
    next[key] = [count + 1, at, a.name || name];
  }
  const keys = Object.keys(next);
  if (keys.length <= MEMORY_LIMIT) return next;
  const best = keys.sort((x, y) => scoreOf({ count: next[y][0], last: next[y][1] }, now) - scoreOf({ count: next[x][0], last: next[x][1] }, now)).slice(0, MEMORY_LIMIT);
  return Object.fromEntries(best.map((k) => [k, next[k]]));
}
