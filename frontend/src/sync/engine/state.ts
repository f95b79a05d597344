// The queue's traces in the state: the synchronisation log (at most 200 entries) and the conflict
// mark of the record whose write failed.
import type { AppState, Rec } from "../../state/store";
import { directionOf, recordOf } from "./run";
import type { Operation } from "./queue";

export const SYNC_LOG_LIMIT = 200;

const COLLECTION: Record<string, string> = {
  project: "doraduza",
  plan: "doraduza",
  bucket: "buckets",
  task: "tasks",
  mail: "mails",
  mailFolder: "mailFolders",
  event: "events",
  contact: "contacts",
  channel: "channels",
  chat: "channels",
  message: "chat",
  notebook: "notebooks",
  section: "sections",
  page: "pages",
  file: "files",
};

export const collectionOf = (kind: string): string | null => COLLECTION[kind.split(".")[0]] ?? null;

let n = 0;
export function pushSyncEntry(d: AppState, op: Pick<Operation, "kind" | "ref">, text: string, at: number): void {
  n += 1;
  d.sync.push({ id: `sync-${at.toString(36)}-${n}`, at: new Date(at).toISOString(), direction: directionOf(op.kind), text, ref: op.ref });
  if (d.sync.length > SYNC_LOG_LIMIT) d.sync.splice(0, d.sync.length - SYNC_LOG_LIMIT);
}

// Marks the record (text) or clears its mark (null).
export function markRecord(d: AppState, op: Pick<Operation, "kind" | "ref">, text: string | null, at: number): void {
  const c = collectionOf(op.kind);
  const rec = c ? recordOf((d[c] as Rec[] | undefined) ?? [], op.ref) : undefined;
  if (!rec) return;
  if (text === null) {
    if (rec.graph?.conflict) delete rec.graph.conflict;
    return;
  }
  rec.graph = { ...(rec.graph ?? {}), conflict: { at: new Date(at).toISOString(), text } };
}
