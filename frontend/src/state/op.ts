// Operations on the state: a name, a label for the undo toast, and a pure `perform` on a working
// copy. The button, a drop, the local API and an automation all run the same operation.
import { current, isDraft, produce, type Draft } from "immer";

import { store, uid, type AppState, type StateStore } from "./store";

export interface OpResult {
  ok: boolean;
  // the text shown when the operation changed nothing
  reason?: string;
  [k: string]: unknown;
}

export interface OpContext {
  now: Date;
  me: string;
  uid(prefix: string): string;
  // the store's mode ("demo", "real", "local") when the operation runs through a store
  mode?: string;
}

export interface Op<I, R extends OpResult = OpResult> {
  name: string;
  // the undo label, already in the user's language
  label(input: I, state: AppState): string;
  perform(draft: AppState, input: I, ctx: OpContext): R;
  undoable?: boolean;
  // what the toast says once the undo offered with it has run (else nothing is said)
  reverted?(input: I): string;
}

export const defineOp = <I, R extends OpResult = OpResult>(op: Op<I, R>): Op<I, R> => op;

export const contextFor = (state: AppState, mode?: string): OpContext => ({ now: new Date(), me: state.me, uid, ...(mode ? { mode } : {}) });

export type OpTarget = Pick<StateStore, "mutate" | "getState"> & { getMode?: () => string };

// The operation on a given state, without a store: for tests and for composing operations.
export function performOp<I, R extends OpResult>(state: AppState, op: Op<I, R>, input: I, ctx = contextFor(state)): { state: AppState; result: R } {
  let result!: R;
  const next = produce(state, (d: Draft<AppState>) => {
    result = op.perform(d as AppState, input, ctx);
  });
  return { state: result.ok ? (next as AppState) : state, result };
}

// One labelled change through the store; a result that is not ok leaves the state as it was.
export function runOp<I, R extends OpResult>(op: Op<I, R>, input: I, target: OpTarget = store): R {
  const state = target.getState();
  const ctx = contextFor(state, target.getMode?.());
  let result!: R;
  const recipe = (d: Draft<AppState>): boolean | void => {
    result = op.perform(d as AppState, input, ctx);
    if (!result.ok) return false;
  };
  target.mutate(op.label(input, state), recipe as (d: Draft<AppState>) => void, { undoable: op.undoable !== false });
  return result;
}

// A deep copy of a value, also of one read from the working copy, and of a plain object or list
// that holds parts of it (a spread of a draft keeps its nested drafts, which cannot be cloned).
export const copyOf = <T>(v: T): T => structuredClone(undraft(v)) as T;
function undraft(v: unknown): unknown {
  if (isDraft(v)) return current(v);
  if (Array.isArray(v)) return v.map(undraft);
  if (v && typeof v === "object" && Object.getPrototypeOf(v) === Object.prototype) return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, undraft(x)]));
  return v;
}
