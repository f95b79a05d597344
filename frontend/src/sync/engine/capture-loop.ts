// The capture timer: local changes settle for 250 ms, then the state at the last capture is
// compared with the current one and the derived operations are queued; a push follows 400 ms later.
// Changes from the pull, other windows and resets end a pending comparison at once, so that they
// are never mistaken for local changes.
import type { Draft } from "immer";

import type { Mode } from "../../state/snapshot";
import type { AppState, MutateOptions, Source } from "../../state/store";
import { copiesOf, deriveOperations } from "./capture";
import type { NewOperation } from "./queue";

export const CAPTURE_MS = 250;
export const PUSH_AFTER_MS = 400;

export interface CaptureHooks {
  getState: () => AppState;
  onStateChange: (l: (old: AppState, next: AppState, source: Source) => void) => () => void;
  getMode: () => Mode;
  // drops the remote link of copied records (not undoable, quiet)
  unlink: (lists: Lists) => void;
  // puts back file nodes whose deletion was not confirmed (not undoable, quiet)
  holdBack?: (ids: string[]) => void;
  enqueue: (ops: NewOperation[]) => Promise<void>;
  push: () => void;
}

type Lists = { list: "doraduza" | "buckets" | "tasks"; ids: string[] }[];
type Mutate = (label: string, recipe: (d: Draft<AppState>) => void, o: MutateOptions) => void;

// The store side of `unlink`: one quiet change that undo does not see.
export const unlinkThrough = (mutate: Mutate) => (lists: Lists) =>
  mutate("", (d) => {
    for (const { list, ids } of lists) for (const r of d[list] as { id: string; graph?: unknown }[]) if (ids.includes(r.id)) delete r.graph;
  }, { undoable: false, quiet: true });

// The store side of `holdBack`: the trash marks cleared again, with the log line and a notice.
export const holdBackThrough = (mutate: Mutate, tell: (count: number) => void) => (ids: string[]) => {
  mutate("", (d) => {
    for (const f of d.files as { id: string; trashedAt?: number | null }[]) if (ids.includes(f.id)) f.trashedAt = null;
  }, { undoable: false, quiet: true });
  tell(ids.length);
};

// Bound wrappers: a browser refuses setTimeout called as a method of another object.
const pageTimers = { set: ((f: () => void, ms: number) => setTimeout(f, ms)) as typeof setTimeout, clear: ((t) => clearTimeout(t)) as typeof clearTimeout };

export function startCapture(h: CaptureHooks, timers: { set: typeof setTimeout; clear: typeof clearTimeout } = pageTimers) {
  let last = h.getState();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pushTimer: ReturnType<typeof setTimeout> | null = null;
  let pending = Promise.resolve();

  function compare(upTo: AppState): void {
    if (timer) timers.clear(timer);
    timer = null;
    const before = last;
    last = upTo;
    // only the real mode has a Microsoft 365 to write to
    if (h.getMode() !== "real" || before === upTo) return;
    const lists = (["doraduza", "buckets", "tasks"] as const).map((list) => ({ list, ids: copiesOf(before, upTo, list) })).filter((c) => c.ids.length);
    const held: string[] = [];
    const ops = deriveOperations(before, upTo, held);
    if (lists.length) h.unlink(lists);
    if (held.length) h.holdBack?.(held);
    if (!ops.length) return;
    pending = pending.then(() => h.enqueue(ops)).catch((e) => console.error("[sync] queue", e));
    if (pushTimer) timers.clear(pushTimer);
    pushTimer = timers.set(() => {
      pushTimer = null;
      void pending.then(h.push);
    }, PUSH_AFTER_MS);
  }

  const off = h.onStateChange((old, next, source) => {
    // undo and redo are the user's changes too
    if (source === "mutate" || source === "undo" || source === "redo") {
      if (h.getMode() !== "real") {
        last = next;
        return;
      }
      if (timer) timers.clear(timer);
      timer = timers.set(() => compare(h.getState()), CAPTURE_MS);
      return;
    }
    if (timer) compare(old);
    last = next;
  });

  return {
    // compare now, e.g. before the page goes away
    flush: () => compare(h.getState()),
    settled: () => pending,
    stop: () => {
      off();
      if (timer) timers.clear(timer);
      if (pushTimer) timers.clear(pushTimer);
    },
  };
}
