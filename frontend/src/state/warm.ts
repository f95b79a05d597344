// An index of one list of the state, built in idle slices once the list stops changing, so the
// first render that needs it finds it made. Only frozen lists are indexed: their records change
// only by being replaced in a new list. A list of a loaded state that is not read yet is left to
// the start, which reads it in slices: reading it here would take it in at once.
import { listRead, type AppState, type StateStore } from "./store";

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
