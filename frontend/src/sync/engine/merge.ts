// Merging a pull into the page's state in slices: the mails of each mailbox and the plans of known
// projects a few milliseconds at a time, each slice its own change of the store with a turn of the
// page between, then the rest of the snapshot step by step the same way. The records with unsent
// changes are read again before every slice, so an edit made while the merge runs stands.
import type { Draft } from "immer";

import { nextTurn } from "../../state/snapshot";
import type { AppState } from "../../state/store";
import { applyPlannerSlice, mailboxAndFolders, removeGoneMails, snapshotPass, upsertMails, type ApplyOptions, type ApplyResult, type MailProgress, type PlanProgress, type RemovalProgress } from "../apply";
import type { Snapshot } from "../graph/pull";

export interface MergeHooks {
  applyExternal: (recipe: (d: Draft<AppState>) => void) => void;
  // the records with unsent changes, once edits made so far are queued
  pending: () => Promise<Set<string>>;
}

// The work of one slice; the page's next frame comes between two.
export const SLICE_MS = 8;

export async function mergeInSlices(hooks: MergeHooks, snap: Snapshot, o: Omit<ApplyOptions, "pending" | "mailsTaken" | "plansTaken"> = {}, sliceMs = SLICE_MS): Promise<ApplyResult | null> {
  const taken = new Set<string>();
  const newInbox = new Set<string>();
  const changes: Record<string, number> = {};
  const count = (c: string) => void (changes[c] = (changes[c] ?? 0) + 1);
  // one piece of work over slices, each its own change of the store with the page's turn between
  const sliced = async (work: (d: AppState, pending: Set<string>, stop: () => boolean) => boolean) => {
    for (let done = false; !done; ) {
      const pending = await hooks.pending();
      const t0 = performance.now();
      hooks.applyExternal((d) => void (done = work(d as AppState, pending, () => performance.now() - t0 >= sliceMs)));
      await nextTurn();
    }
  };
  for (const box of snap.mailboxes) {
    const p: MailProgress = { seen: taken, next: 0 };
    await sliced((d, pending, stop) => {
      const { mb, folders } = mailboxAndFolders(d, box, pending, count);
      return upsertMails(d, mb, box, folders, pending, newInbox, count, p, stop);
    });
    // what Outlook removed, once the mailbox's items are all through
    const r: RemovalProgress = { next: 0, drop: new Set() };
    await sliced((d, pending, stop) => removeGoneMails(d, box, pending, taken, count, r, stop));
  }
  // plans of projects that hold them; the others wait for the projects of this pull
  const now = new Date(snap.at).toISOString();
  const plans: PlanProgress = { next: 0, taken: new Set() };
  await sliced((d, pending, stop) => applyPlannerSlice(d, snap, pending, now, count, plans, stop));
  // the rest of the snapshot step by step, each its own change with the page's turn between
  const pass = snapshotPass(snap, { ...o, mailsTaken: taken, mailsMerged: true, plansTaken: plans.taken });
  let ran = 0;
  for (const step of pass.steps) {
    const pending = await hooks.pending();
    hooks.applyExternal((d) => void (step(d as AppState, pending), ran++));
    await nextTurn();
  }
  // a store that took none of it (stopped meanwhile) merged nothing
  if (ran < pass.steps.length) return null;
  const r = pass.result;
  for (const [c, n] of Object.entries(changes)) r.changes[c] = (r.changes[c] ?? 0) + n;
  r.newInbox = [...new Set([...newInbox, ...r.newInbox])];
  return r;
}
