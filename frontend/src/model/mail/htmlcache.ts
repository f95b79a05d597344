// The loaded HTML of a mail, once per mail: in memory, then in the page's database (kind "mail",
// keyed by the Graph id). The fetched body is kept; the reading pane keeps its sanitised form.
import type { MailView } from "../../sync/graph/mailview";

const DB = "tolvenar-cache";
const STORE = "items";
const memory = new Map<string, MailView>();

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
// a colleague's shared copy has no Graph id of mine: it is kept under the mail's own id
export const sharedViewKey = (mailId: string) => `shared:${mailId}`;

export async function cachedMailView(graphId: string): Promise<MailView | null> {
  const m = memory.get(graphId);
  if (m) return m;
  const v = await idb<{ kind: string; view: MailView }>("readonly", (s) => s.get(key(graphId))).catch(() => undefined);
  if (v?.kind !== "mail") return null;
  memory.set(graphId, v.view);
  return v.view;
}

export async function keepMailView(graphId: string, view: MailView): Promise<void> {
  memory.set(graphId, view);
  // meeting messages change with their answer; they stay in memory only
  if (view.meeting) return;
  await idb("readwrite", (s) => s.put({ kind: "mail", view, at: Date.now() }, key(graphId))).catch(() => undefined);
}

export async function dropMailView(graphId: string): Promise<void> {
  memory.delete(graphId);
  await idb("readwrite", (s) => s.delete(key(graphId))).catch(() => undefined);
}
