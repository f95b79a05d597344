// An index of one list of the state, built in idle slices once the list stops changing, so the
// first render that needs it finds it made. Only frozen lists are indexed: their records change
// only by being replaced in a new list. A list of a loaded state that is not read yet is left to
// the start, which reads it in slices: reading it here would take it in at once.
import { idSetAhead, idSetKnown } from "./patch";
import { listRead, recordsSealedAhead, sealRecordsAhead, type AppState, type StateStore } from "./store";

export interface WarmIndex<T, I> {
  // the state's member holding the list
  member: keyof AppState & string;
  // the list's finished index, if any
  has: (all: readonly T[]) => boolean;
  start: () => I;
  // indexes the items [from, to) of the list
  into: (ix: I, all: readonly T[], from: number, to: number) => void;
  done: (all: readonly T[], ix: I) => void;
  slice: number;
}

// Runs `f` once the page is idle (at the latest after 10 s).
export const idle = (f: () => void): number => (typeof requestIdleCallback === "function" ? requestIdleCallback(f, { timeout: 10_000 }) : (setTimeout(f, 200) as unknown as number));
export const cancelIdle = (handle: number): void => (typeof cancelIdleCallback === "function" ? cancelIdleCallback(handle) : clearTimeout(handle));

export function keepIndexWarm<T, I>(st: Pick<StateStore, "getState" | "subscribe">, w: WarmIndex<T, I>): () => void {
  let pending: { all: readonly T[]; ix: I; at: number } | null = null;
  let handle: number | null = null;
  const step = () => {
    handle = null;
    const s = st.getState();
    if (!listRead(s, w.member)) return void (pending = null);
    const all = s[w.member] as readonly T[];
    if (!Object.isFrozen(all) || w.has(all)) return void (pending = null);
    if (pending?.all !== all) pending = { all, ix: w.start(), at: 0 };
    const to = Math.min(all.length, pending.at + w.slice);
    w.into(pending.ix, all, pending.at, to);
    pending.at = to;
    if (to < all.length) handle = idle(step);
    else {
      w.done(all, pending.ix);
      pending = null;
    }
  };
  const changed = () => {
    if (handle === null) handle = idle(step);
  };
  changed();
  const off = st.subscribe(changed);
  return () => {
    off();
    if (handle !== null) cancelIdle(handle);
  };
}

// The largest lists made ready for their first change while the page is idle: their records
// frozen and their id sets made, which that change (the first folder listing merged into the
// files, the first mail synced) would otherwise do at once.
export const keepListsReady = (st: Pick<StateStore, "getState" | "subscribe">): (() => void) => {
  const stops = (["files", "mails"] as const).map((member) =>
    keepIndexWarm<unknown, null>(st, {
      member,
      has: (all) => recordsSealedAhead(all as unknown[]) && idSetKnown(all as unknown[]),
      start: () => null,
      into: (_, all, from, to) => (sealRecordsAhead(all as unknown[], from, to), idSetAhead(all as unknown[], to)),
      done: () => undefined,
      slice: 25_000,
    }),
  );
  return () => stops.forEach((stop) => stop());
};
