// The composer's autosave: each change goes to the draft journal at once and into the state as a
// draft 300 ms after the last change; the journal entry goes once the state is on disk. The start
// puts back what a crash left only in the journal.
import { translate as t } from "../../frame/texts/texte";
import { runOp, type OpTarget } from "../../state/op";
import { uid as makeId } from "../../state/store";
import { journalDrop, journalPut, readDraftJournal, restorable, withStateBytes } from "./journal";
import { draftRecord, restoreDraftsOp, saveDraftOp, type DraftInput } from "./ops";
import type { Mail } from "./records";

export const DRAFT_SAVE_MS = 300;
type KvStorage = Pick<Storage, "getItem" | "setItem">;

export interface SaverOptions {
  storage: KvStorage;
  target: OpTarget;
  // resolves once the state holding the saved draft is written
  persisted: () => Promise<unknown>;
  owner?: string;
  delayMs?: number;
  now?: () => Date;
}

export interface DraftSaver {
  change(input: DraftInput): string;
  flush(): void;
  pending(): boolean;
  dispose(): void;
}

const open = new Set<DraftSaver>();
// Closing the window writes every open composer's draft.
export const flushAllDrafts = () => open.forEach((s) => s.flush());

export function createDraftSaver(o: SaverOptions): DraftSaver {
  const now = o.now ?? (() => new Date());
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last: { input: DraftInput; at: string } | null = null;
  // the composer hands a change over in its event and again after it renders: once is enough
  let lastSeen = "";

  const save = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    const w = last;
    last = null;
    if (!w) return;
    const r = runOp(saveDraftOp, w.input, o.target);
    if (!r.ok) return journalDrop(o.storage, w.input.id!);
    void o.persisted().then(() => journalDrop(o.storage, w.input.id!, w.at));
  };

  const saver: DraftSaver = {
    change(input) {
      const id = input.id ?? makeId("m");
      const at = now().toISOString();
      const state = o.target.getState();
      const i = { ...input, id };
      const seen = JSON.stringify({ ...i, attachments: (i.attachments ?? []).map((a) => a.id) });
      if (seen === lastSeen) return id;
      lastSeen = seen;
      const draft: Mail = draftRecord(i, { now: now(), uid: () => id }, "");
      const journaled = journalPut(o.storage, { key: id, at, me: state.me, mode: o.target.getMode?.() ?? "demo", owner: o.owner ?? "main", draft });
      last = { input: i, at };
      if (timer) clearTimeout(timer);
      // new attachment bytes, or a journal that took nothing, go into the state now
      const had = new Set((state.mails.find((m) => m.id === id)?.attachments ?? []).map((a: { id: string }) => a.id));
      if (!journaled || (i.attachments ?? []).some((a) => a.content && !had.has(a.id))) save();
      else timer = setTimeout(save, o.delayMs ?? DRAFT_SAVE_MS);
      return id;
    },
    flush: save,
    pending: () => last !== null,
    dispose() {
      save();
      open.delete(saver);
    },
  };
  open.add(saver);
  return saver;
}

// At start: journal entries of this user and mode whose draft is missing or older in the state
// come back; settled entries are dropped. Returns the text to show, or null.
export function restoreJournalDrafts(storage: KvStorage, target: OpTarget): string | null {
  const state = target.getState();
  const mode = target.getMode?.() ?? "demo";
  const { restore, settled } = restorable(state, readDraftJournal(storage), mode);
  for (const key of settled) journalDrop(storage, key);
  if (!restore.length) return null;
  const r = runOp(restoreDraftsOp, { drafts: restore.map((e) => ({ ...withStateBytes(state, e.draft), savedAt: e.at })) }, target);
  if (!r.ok) return null;
  return restore.length === 1 ? t("mail.draftRestored") : t("mail.draftsRestored", { count: restore.length });
}
