// Parked queues: an account's queue and cursors put aside when another account takes over (or on
// sign-out), so that no change of one account is ever sent with another's token, and brought back
// with the account's kept state.
import type { Kv } from "../graph/mailbox";
import { QUEUE_KEY, STARTED_KEY, storedQueue } from "./queue";

// Each park is its own entry "queue:parked:<account>:<time>" (the account's Microsoft 365 id, else
// its address), listed in the index under "queue:parked"; a park before the index kept one list
// under "parked:<address>", which is still read.
export const PARKED_PREFIX = "queue:parked:";
export const PARKED_INDEX = "queue:parked";
const OLD_PARKED = (email: string) => `parked:${email}`;
export interface ParkedEntry {
  key: string;
  account: string;
  email: string;
  count: number;
  at: string;
}

async function parkedIndex(kv: Kv): Promise<ParkedEntry[]> {
  const list = await kv.get(PARKED_INDEX);
  return Array.isArray(list) ? list.filter((e): e is ParkedEntry => !!e && typeof e.key === "string" && typeof e.email === "string") : [];
}

// The parked queues of an account (by its e-mail), oldest first, with the list of the old form.
export async function parkedFor(kv: Kv, email: string): Promise<{ entries: ParkedEntry[]; count: number }> {
  const mail = email.toLowerCase();
  const entries = (await parkedIndex(kv)).filter((e) => e.email === mail).sort((a, b) => a.at.localeCompare(b.at));
  const old = await kv.get(OLD_PARKED(mail));
  return { entries, count: entries.reduce((n, e) => n + e.count, 0) + (Array.isArray(old) ? old.length : 0) };
}

export async function parkQueue(kv: Kv, email: string | null, wipe = false, account: string | null = null, now = Date.now()): Promise<void> {
  const ops = await storedQueue(kv);
  const mail = email?.toLowerCase() ?? null;
  if (mail && wipe) {
    const index = await parkedIndex(kv);
    for (const e of index) if (e.email === mail) await kv.set(e.key, null);
    await kv.set(PARKED_INDEX, index.filter((e) => e.email !== mail));
    await kv.set(OLD_PARKED(mail), null);
  } else if (mail && ops.length) {
    const at = new Date(now).toISOString();
    const who = account ?? mail;
    let key = `${PARKED_PREFIX}${who}:${at}`;
    const index = await parkedIndex(kv);
    // a second park within the same millisecond gets a key of its own
    for (let n = 2; index.some((e) => e.key === key); n++) key = `${PARKED_PREFIX}${who}:${at}-${n}`;
    // written before it is listed: a crash between the two leaves operations unlisted, never a list without them
    await kv.set(key, ops);
    await kv.set(PARKED_INDEX, [...index, { key, account: who, email: mail, count: ops.length, at }]);
  }
  await kv.set(QUEUE_KEY, null);
  await kv.set(STARTED_KEY, null);
  const keys: string[] = (await kv.get("deltaKeys")) ?? [];
  for (const k of keys) await kv.set(k, null);
  await kv.set("deltaKeys", null);
}

// Two stored queues as one, the first's operations first; an operation in both is kept once.
function joinQueues(first: unknown, then: unknown): unknown[] {
  const out = Array.isArray(first) ? [...first] : [];
  const ids = new Set(out.map((o) => (o as { id?: string })?.id));
  for (const o of Array.isArray(then) ? then : []) if (!ids.has((o as { id?: string })?.id)) out.push(o);
  return out;
}

// A restored state gets its parked queues back, oldest first, before what waits now.
export async function unparkQueue(kv: Kv, email: string): Promise<void> {
  const mail = email.toLowerCase();
  const { entries } = await parkedFor(kv, mail);
  let parked: unknown[] = joinQueues(await kv.get(OLD_PARKED(mail)), []);
  for (const e of entries) parked = joinQueues(parked, await kv.get(e.key));
  if (parked.length) await kv.set(QUEUE_KEY, joinQueues(parked, await kv.get(QUEUE_KEY)));
  for (const e of entries) await kv.set(e.key, null);
  await kv.set(PARKED_INDEX, (await parkedIndex(kv)).filter((e) => e.email !== mail));
  await kv.set(OLD_PARKED(mail), null);
}

