// The draft journal in the page's local storage: every composer change lands here at once, so a
// crash between typing and the state's save loses nothing; entries go once the state is saved.
// On the desktop each write also goes to the native key-value store, since the web view's local
// storage may not reach the disk before the process dies.
import { mirrored, type MirroredStorage } from "../../frame/mirror";
import { platform } from "../../frame/platform";
import type { AppState } from "../../state/store";
import { mailsOf, type Mail } from "./records";

export const JOURNAL_KEY = "tn.mail.draftJournal";

export interface JournalEntry {
  key: string;
  at: string;
  me: string;
  mode: string;
  // "main" or "bereich:<window>"
  owner: string;
  draft: Mail;
}
export type Journal = Record<string, JournalEntry>;
type KvStorage = Pick<Storage, "getItem" | "setItem">;

let journalStorage: MirroredStorage | null = null;
// The storage of this page's draft journal.
export const draftJournalStorage = (): MirroredStorage => (journalStorage ??= mirrored(localStorage, platform.durable));

function parseJournal(text: string | null): Journal {
  try {
    const v = JSON.parse(text ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    // a damaged journal holds nothing we could restore
    return {};
  }
}

export const readDraftJournal = (storage: KvStorage): Journal => parseJournal(storage.getItem(JOURNAL_KEY));

// The journal the disk kept, taken in where it is newer: the page's own storage may have lost
// the last changes with the process, or all of them.
export function mergeDraftJournal(storage: KvStorage, diskText: string | null): void {
  if (diskText === null) return;
  const j = readDraftJournal(storage);
  let changed = false;
  for (const [key, e] of Object.entries(parseJournal(diskText))) {
    if (!e?.draft?.id || typeof e.at !== "string" || (j[key] && j[key].at >= e.at)) continue;
    j[key] = e;
    changed = true;
  }
  if (changed) write(storage, j);
}

// A full storage (its quota is a few megabytes) must not take the composer down: the caller
// then keeps the draft in the state at once.
function write(storage: KvStorage, j: Journal): boolean {
  try {
    storage.setItem(JOURNAL_KEY, JSON.stringify(j));
    return true;
  } catch {
    return false;
  }
}

// Attachment bytes stay out of the journal: they are in the state from the moment they are added.
const withoutBytes = (m: Mail): Mail => ({ ...m, attachments: (m.attachments ?? []).map(({ content: _bytes, ...a }) => a) });

export function journalPut(storage: KvStorage, entry: JournalEntry): boolean {
  const j = readDraftJournal(storage);
  j[entry.key] = { ...entry, draft: withoutBytes(entry.draft) };
  return write(storage, j);
}

// A journal draft with the attachment bytes the state holds for it.
export function withStateBytes(state: AppState, draft: Mail): Mail {
  const kept = new Map((mailsOf(state).find((m) => m.id === draft.id)?.attachments ?? []).map((a) => [a.id, a.content]));
  return { ...draft, attachments: (draft.attachments ?? []).map((a) => (a.content || !kept.get(a.id) ? a : { ...a, content: kept.get(a.id) })) };
}

// Drops an entry unless a newer change of the same draft came in meanwhile.
export function journalDrop(storage: KvStorage, key: string, upTo?: string): void {
  const j = readDraftJournal(storage);
  if (!j[key] || (upTo && j[key].at > upTo)) return;
  delete j[key];
  write(storage, j);
}

const ids = (m: Mail) => (m.attachments ?? []).map((a) => a.id).join(",");
const rcpt = (m: Mail) => JSON.stringify([m.to ?? [], m.cc ?? [], m.bcc ?? []].map((l) => l.map((a) => a.email.toLowerCase())));
const sameDraft = (a: Mail, b: Mail) => a.mailboxId === b.mailboxId && a.subject === b.subject && a.body === b.body && rcpt(a) === rcpt(b) && ids(a) === ids(b);

export type Verdict = "restore" | "notDraft" | "newer" | "identical" | "otherUser";

// What the start does with one entry: restore it, or why not.
export function verdictOf(state: AppState, e: JournalEntry, mode: string): Verdict {
  if (e.me !== state.me || e.mode !== mode) return "otherUser";
  const m = mailsOf(state).find((x) => x.id === e.draft.id);
  if (!m) return "restore";
  if (!m.isDraft) return "notDraft";
  if ((m.savedAt ?? m.date) > e.at) return "newer";
  if (sameDraft(m, e.draft)) return "identical";
  return "restore";
}

// The entries to restore; entries that are settled (sent, newer or identical in the state) can go.
export function restorable(state: AppState, j: Journal, mode: string): { restore: JournalEntry[]; settled: string[] } {
  const restore: JournalEntry[] = [];
  const settled: string[] = [];
  for (const e of Object.values(j)) {
    if (!e?.draft?.id) continue;
    const v = verdictOf(state, e, mode);
    if (v === "restore") restore.push(e);
    else if (v !== "otherUser") settled.push(e.key);
  }
  return { restore, settled };
}
