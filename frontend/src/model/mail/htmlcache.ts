// The loaded HTML of a mail, once per mail: in memory, then in the page's database (kind "mail",
// keyed by the Graph id), with its sanitised form for each picture setting, so a mail shown again
// is neither fetched nor sanitised again. A form made under older sanitiser rules is made anew.
import { MAIL_RULES, type Sanitized } from "../../frame/sanitize";
import type { MailView } from "../../sync/graph/mailview";

const DB = "tolvenar-cache";
const STORE = "items";

type Shown = Sanitized & { rules: number };
interface Kept {
  view: MailView;
  shown: { local?: Shown; remote?: Shown };
}
const memory = new Map<string, Kept>();

function open(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const rq = indexedDB.open(DB, 1);
    rq.onupgradeneeded = () => rq.result.createObjectStore(STORE);
    rq.onsuccess = () => resolve(rq.result);
    rq.onerror = () => reject(rq.error);
  });
}

async function idb<T>(mode: IDBTransactionMode, fn: (s: IDBObjectStore) => IDBRequest<T>): Promise<T | undefined> {
  if (typeof indexedDB === "undefined") return undefined;
  const db = await open();
  return new Promise((resolve, reject) => {
    const rq = fn(db.transaction(STORE, mode).objectStore(STORE));
    rq.onsuccess = () => resolve(rq.result);
    rq.onerror = () => reject(rq.error);
  });
}

const key = (graphId: string) => `mail:${graphId}`;

function persist(graphId: string, k: Kept): Promise<unknown> {
  // meeting messages change with their answer; they stay in memory only
  if (k.view.meeting) return Promise.resolve();
  return idb("readwrite", (s) => s.put({ kind: "mail", view: k.view, shown: k.shown, at: Date.now() }, key(graphId))).catch(() => undefined);
}

export async function cachedMailView(graphId: string): Promise<MailView | null> {
  const m = memory.get(graphId);
  if (m) return m.view;
  const v = await idb<{ kind: string; view: MailView; shown?: Kept["shown"] }>("readonly", (s) => s.get(key(graphId))).catch(() => undefined);
  if (v?.kind !== "mail") return null;
  memory.set(graphId, { view: v.view, shown: v.shown ?? {} });
  return v.view;
}

export async function keepMailView(graphId: string, view: MailView): Promise<void> {
  const k: Kept = { view, shown: {} };
  memory.set(graphId, k);
  await persist(graphId, k);
}

/** The sanitised form of a kept mail for one picture setting: kept, or made by `make` and kept. */
export function shownMailView(graphId: string, view: MailView, remote: boolean, make: () => Sanitized): Sanitized {
  let k = memory.get(graphId);
  if (k?.view !== view) memory.set(graphId, (k = { view, shown: {} }));
  const slot = remote ? "remote" : "local";
  const had = k.shown[slot];
  if (had?.rules === MAIL_RULES) return had;
  const made = { ...make(), rules: MAIL_RULES };
  k.shown[slot] = made;
  void persist(graphId, k);
  return made;
}

export async function dropMailView(graphId: string): Promise<void> {
  memory.delete(graphId);
  await idb("readwrite", (s) => s.delete(key(graphId))).catch(() => undefined);
}
