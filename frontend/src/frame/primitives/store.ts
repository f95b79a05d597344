// The observable primitive every store of the page is built on: a value with get, set and
// subscribe, and a selector hook over React's external-store subscription.
import { useCallback, useMemo, useRef, useSyncExternalStore } from "react";

export interface Store<T> {
  get(): T;
  set(next: T | ((prev: T) => T)): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      const v = typeof next === "function" ? (next as (p: T) => T)(value) : next;
      if (Object.is(v, value)) return;
      value = v;
      for (const l of [...listeners]) {
        try {
          l();
        } catch (e) {
          console.error("[store] Abonnent", e);
        }
      }
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

// A part of the store's value; the component renders again only when that part changes
// (compared with Object.is, or with `equal`).
export function useSelector<T, S>(store: Store<T>, select: (v: T) => S, equal: (a: S, b: S) => boolean = Object.is): S {
  const last = useRef<{ src: T; select: (v: T) => S; out: S } | null>(null);
  const snapshot = useCallback(() => {
    const src = store.get();
    const prev = last.current;
    if (prev && prev.src === src && prev.select === select) return prev.out;
    const out = select(src);
    if (prev && equal(prev.out, out)) {
      last.current = { src, select, out: prev.out };
      return prev.out;
    }
    last.current = { src, select, out };
    return out;
  }, [store, select, equal]);
  return useSyncExternalStore(store.subscribe, snapshot, snapshot);
}

// A value derived from a few parts of the store's value, derived again only when one of those
// parts (each compared with Object.is) or one of `deps` changes.
const sameParts = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((x, i) => Object.is(x, b[i]));
export function useDerived<T, S>(store: Store<T>, parts: (v: T) => unknown[], derive: (v: T) => S, deps: readonly unknown[]): S {
  const inputs = useSelector(store, parts, sameParts);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => derive(store.get()), [store, inputs, ...deps]);
}

export function useStore<T>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
