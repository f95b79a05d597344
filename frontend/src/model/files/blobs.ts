// Stored bytes of file nodes in the page's database, by blob key; the sample's Word templates are
// stored under fixed keys and made from the sample's language and line of business.
import { store } from "../../state/store";

const DB = "tolvenar-projects-blobs";
const STORE = "blobs";

function open(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const rq = indexedDB.open(DB, 1);
    rq.onupgradeneeded = () => rq.result.createObjectStore(STORE);
    rq.onsuccess = () => resolve(rq.result);
    rq.onerror = () => reject(rq.error);
  });
}

export async function putBlob(key: string, type: string, data: Uint8Array): Promise<void> {
  const db = await open();
  await new Promise<void>((resolve, reject) => {
    const t = db.transaction(STORE, "readwrite");
    t.objectStore(STORE).put({ type, data }, key);
    t.oncomplete = () => resolve();
    t.onerror = () => reject(t.error);
  });
  db.close();
}

const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

export async function getBlob(key: string): Promise<{ type: string; data: Uint8Array } | null> {
  if (key.startsWith("sample:")) {
    const s = store.getState();
    const { sampleTemplateBytes } = await import("../templates/samples");
    const data = sampleTemplateBytes(key, s.demoLang === "en" ? "en" : "de", s.demoFlavor === "allgemein");
    return data && { type: DOCX, data };
  }
  const db = await open();
  const r = await new Promise<{ type: string; data: Uint8Array } | undefined>((resolve, reject) => {
    const rq = db.transaction(STORE, "readonly").objectStore(STORE).get(key);
    rq.onsuccess = () => resolve(rq.result);
    rq.onerror = () => reject(rq.error);
  });
  db.close();
  return r ?? null;
}
