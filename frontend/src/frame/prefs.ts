// Preferences that follow the person's account (local storage "tolvenar-projects:prefs", with
// change times, dirty marks and version tags for the synchronisation), the theme, and the
// device-local UI memory that never leaves the device.
import { useCallback, useEffect, useRef, useSyncExternalStore } from "react";

import { createStore } from "./primitives/store";

export const PREFS_KEY = "tolvenar-projects:prefs";
const UI_PREFIX = "tolvenar-projects:ui:";

type Json = unknown;
export interface PrefEntry {
  v?: Json;
  at: string;
  del?: 1;
}
interface Stored {
  e: Record<string, Record<string, PrefEntry>>;
  lo: string[];
  dirty: string[];
  tags: Record<string, string>;
}

export type Category = "lang" | "theme" | "mailImages" | "tabs" | "chat" | "views";

export function categoryOf(key: string): Category {
  if (key === "lang" || key === "theme") return key;
  if (key.startsWith("mail.images.")) return "mailImages";
  if (key.startsWith("tabs.")) return "tabs";
  if (key.startsWith("chat.")) return "chat";
  return "views";
}

export const syncNameOf = (c: Category) => (c === "chat" ? "chat" : "ansichten");

export function deviceClass(): "phone" | "desktop" {
  if (typeof window === "undefined" || !window.matchMedia) return "desktop";
  return window.matchMedia("(max-width: 760px)").matches && window.matchMedia("(pointer: coarse)").matches
    ? "phone"
    : "desktop";
}

function groupOf(key: string): string {
  const c = categoryOf(key);
  return c === "views" || c === "tabs" ? deviceClass() : "all";
}

const jsonEqual = (a: Json, b: Json) => JSON.stringify(a) === JSON.stringify(b);

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function readJson<T>(key: string, fallback: T): T {
  try {
    const raw = storage()?.getItem(key);
    if (raw == null) return fallback;
    const v = JSON.parse(raw);
    return v === null || typeof v !== "object" ? fallback : (v as T);
  } catch {
    return fallback;
  }
}

function writeRaw(key: string, value: string | null): void {
  try {
    const s = storage();
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // full or disabled: the value lives on in memory
  }
}

function emptyStored(): Stored {
  return { e: {}, lo: [], dirty: [], tags: {} };
}

function normalise(s: Partial<Stored>): Stored {
  return {
    e: s.e && typeof s.e === "object" ? s.e : {},
    lo: Array.isArray(s.lo) ? s.lo : [],
    dirty: Array.isArray(s.dirty) ? s.dirty : [],
    tags: s.tags && typeof s.tags === "object" ? s.tags : {},
  };
}

export interface PrefStore {
  deviceClass(): "phone" | "desktop";
  get(key: string): Json | undefined;
  set(key: string, value: Json): void;
  remove(key: string): void;
  group(prefix: string): Record<string, Json>;
  subscribe(cb: () => void): () => void;
  localOnly(category: Category): boolean;
  setLocalOnly(category: Category, flag: boolean): void;
  fields(): Stored["e"];
  adopt(entries: [string, string, PrefEntry][], markDirty: boolean): void;
  ready: Promise<void>;
  dirty(): string[];
  stamp(name: string): number;
  clean(name: string, counter: number): void;
  onDirty(cb: (name: string) => void): () => void;
  external(text: string | null): void;
  etag(name: string): string | undefined;
  setEtag(name: string, tag: string): void;
}

// Older keys kept directly in local storage, adopted once when the store has no value for them.
const LEGACY_KEYS = ["lang", "theme", "tolvenar:list-filter", "tolvenar:props-peek"];

export function createPrefStore(now: () => number = Date.now): PrefStore {
  let data = normalise(readJson<Partial<Stored>>(PREFS_KEY, emptyStored()));
  const listeners = new Set<() => void>();
  const dirtyListeners = new Set<(name: string) => void>();
  const stamps = new Map<string, number>();
  const groupCache = new Map<string, Record<string, Json>>();
  let lastAt = 0;

  const nextAt = () => {
    const t = Math.max(now(), lastAt + 1);
    lastAt = t;
    return new Date(t).toISOString();
  };
  const persist = () => writeRaw(PREFS_KEY, JSON.stringify(data));
  const notify = () => {
    for (const l of [...listeners]) l();
  };
  const markDirty = (key: string) => {
    const cat = categoryOf(key);
    if (data.lo.includes(cat)) return;
    const name = syncNameOf(cat);
    if (!data.dirty.includes(name)) data.dirty = [...data.dirty, name];
    stamps.set(name, (stamps.get(name) ?? 0) + 1);
    for (const l of [...dirtyListeners]) l(name);
  };
  const touch = (key: string) => {
    for (const p of [...groupCache.keys()]) if (key.startsWith(p)) groupCache.delete(p);
  };
  const live = (key: string): PrefEntry | undefined => {
    const e = data.e[groupOf(key)]?.[key];
    return e && !e.del ? e : undefined;
  };
  const put = (key: string, entry: PrefEntry) => {
    const g = groupOf(key);
    data.e = { ...data.e, [g]: { ...(data.e[g] ?? {}), [key]: entry } };
    touch(key);
    markDirty(key);
    persist();
    notify();
  };

  const store: PrefStore = {
    deviceClass,
    get: (key) => live(key)?.v,
    set(key, value) {
      const cur = live(key);
      if (cur && jsonEqual(cur.v, value)) return;
      put(key, { v: value, at: nextAt() });
    },
    remove(key) {
      if (!live(key)) return;
      put(key, { at: nextAt(), del: 1 });
    },
    group(prefix) {
      const hit = groupCache.get(prefix);
      if (hit) return hit;
      const out: Record<string, Json> = {};
      for (const g of Object.values(data.e)) {
        for (const [k, e] of Object.entries(g)) {
          if (k.startsWith(prefix) && !e.del && live(k) === e) out[k.slice(prefix.length)] = e.v;
        }
      }
      groupCache.set(prefix, out);
      return out;
    },
    subscribe(cb) {
      listeners.add(cb);
      return () => void listeners.delete(cb);
    },
    localOnly: (c) => data.lo.includes(c),
    setLocalOnly(c, flag) {
      const has = data.lo.includes(c);
      if (has === flag) return;
      data.lo = flag ? [...data.lo, c] : data.lo.filter((x) => x !== c);
      persist();
      notify();
    },
    fields: () => data.e,
    adopt(entries, dirty) {
      let changed = false;
      for (const [g, key, entry] of entries) {
        const cur = data.e[g]?.[key];
        if (cur && cur.at >= entry.at) continue;
        data.e = { ...data.e, [g]: { ...(data.e[g] ?? {}), [key]: entry } };
        touch(key);
        if (dirty) markDirty(key);
        changed = true;
      }
      if (changed) {
        persist();
        notify();
      }
    },
    ready: Promise.resolve(),
    dirty: () => [...data.dirty],
    stamp: (name) => stamps.get(name) ?? 0,
    clean(name, counter) {
      if ((stamps.get(name) ?? 0) !== counter) return;
      data.dirty = data.dirty.filter((n) => n !== name);
      persist();
    },
    onDirty(cb) {
      dirtyListeners.add(cb);
      return () => void dirtyListeners.delete(cb);
    },
    // The stored text changed in another page of the same profile. That page wrote its whole copy,
    // perhaps before it heard of a change made here: entries changed here later stay (the newer
    // change time wins) and go back to the storage. Names it made dirty are told as if made here.
    external(text) {
      const theirs = normalise(text ? (safeParse(text) ?? emptyStored()) : emptyStored());
      let mineNewer = false;
      if (text) {
        for (const [g, keys] of Object.entries(data.e))
          for (const [k, entry] of Object.entries(keys)) {
            const t = theirs.e[g]?.[k];
            if (t && t.at >= entry.at) continue;
            theirs.e = { ...theirs.e, [g]: { ...(theirs.e[g] ?? {}), [k]: entry } };
            mineNewer = true;
          }
      }
      const fresh = theirs.dirty.filter((n) => !data.dirty.includes(n));
      if (text) theirs.dirty = [...new Set([...data.dirty, ...theirs.dirty])];
      data = theirs;
      groupCache.clear();
      if (mineNewer) persist();
      for (const name of fresh) {
        stamps.set(name, (stamps.get(name) ?? 0) + 1);
        for (const l of [...dirtyListeners]) l(name);
      }
      notify();
    },
    etag: (name) => data.tags[name],
    setEtag(name, tag) {
      data.tags = { ...data.tags, [name]: tag };
      persist();
    },
  };

  // Migration: keys of the older form, never over a key that already has a value.
  store.ready = (async () => {
    const s = storage();
    if (!s) return;
    const triples: [string, string, PrefEntry][] = [];
    for (const key of LEGACY_KEYS) {
      const raw = s.getItem(key);
      if (raw == null || live(key) || data.e[groupOf(key)]?.[key]) continue;
      triples.push([groupOf(key), key, { v: safeParse(raw) ?? raw, at: new Date(0).toISOString() }]);
    }
    if (triples.length) store.adopt(triples, false);
  })();
  return store;
}

function safeParse(text: string): any {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

let shared: PrefStore | null = null;
export function prefs(): PrefStore {
  if (!shared) {
    shared = createPrefStore();
    if (typeof window !== "undefined") {
      window.addEventListener("storage", (e) => {
        if (e.key === PREFS_KEY) shared?.external(e.newValue);
      });
    }
  }
  return shared;
}

export function usePref<T>(key: string, fallback: T): T {
  const p = prefs();
  const get = useCallback(() => (p.get(key) as T | undefined) ?? fallback, [p, key, fallback]);
  return useSyncExternalStore(p.subscribe, get, get);
}

// Theme: the preference "theme" (absent = dark) as a class of the root element.
export type Theme = "light" | "dark";
export const themeStore = createStore<Theme>("dark");

export function currentTheme(): Theme {
  return prefs().get("theme") === "light" ? "light" : "dark";
}

export function applyTheme(platformName?: string): void {
  const t = currentTheme();
  themeStore.set(t);
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  root.classList.toggle("hc-theme-light", t === "light");
  root.classList.toggle("hc-theme-dark", t === "dark");
  if (platformName === "android") root.dataset.os = "android";
}

export function useTheme(): [Theme, () => void] {
  const t = useSyncExternalStore(themeStore.subscribe, themeStore.get, themeStore.get);
  return [t, () => prefs().set("theme", t === "dark" ? "light" : "dark")];
}

// Device-local memory.
export function readLocal<T>(name: string, fallback: T): T {
  try {
    const raw = storage()?.getItem(UI_PREFIX + name);
    return raw == null ? fallback : (JSON.parse(raw) as T);
  } catch {
    return fallback;
  }
}

export function writeLocal(name: string, value: unknown): void {
  writeRaw(UI_PREFIX + name, JSON.stringify(value));
}

const localStores = new Map<string, ReturnType<typeof createStore<unknown>>>();
function localStore<T>(name: string, fallback: T) {
  let s = localStores.get(name);
  if (!s) {
    s = createStore<unknown>(readLocal(name, fallback));
    localStores.set(name, s);
  }
  return s as ReturnType<typeof createStore<T>>;
}

export function useLocalValue<T>(name: string, fallback: T): [T, (v: T) => void] {
  const s = localStore(name, fallback);
  const v = useSyncExternalStore(s.subscribe, s.get, s.get);
  return [
    v,
    (next: T) => {
      s.set(next);
      writeLocal(name, next);
    },
  ];
}

// A bounded map written lazily: at most 300 names, oldest dropped.
function boundedMemory(name: string, delay: number) {
  let map: Record<string, unknown> | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const load = () => (map ??= readLocal<Record<string, unknown>>(name, {}));
  return {
    get: (k: string) => load()[k],
    set(k: string, v: unknown, drop: boolean) {
      const m = load();
      delete m[k];
      if (!drop) m[k] = v;
      const keys = Object.keys(m);
      for (const old of keys.slice(0, Math.max(0, keys.length - 300))) delete m[old];
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => writeLocal(name, m), delay);
    },
  };
}

const scrolls = boundedMemory("scroll", 400);
const values = boundedMemory("values", 300);

export const rememberValue = (name: string, value: unknown) => values.set(name, value, value === undefined);
export const rememberedValue = <T>(name: string): T | undefined => values.get(name) as T | undefined;

export function useRememberedScroll(listKey: string): (el: HTMLElement | null) => void {
  const cleanup = useRef<(() => void) | null>(null);
  useEffect(() => () => cleanup.current?.(), []);
  return useCallback(
    (el: HTMLElement | null) => {
      cleanup.current?.();
      cleanup.current = null;
      if (!el) return;
      const at = Number(scrolls.get(listKey) ?? 0);
      if (at) el.scrollTop = at;
      const onScroll = () => {
        const top = Math.round(el.scrollTop);
        scrolls.set(listKey, top, top === 0);
      };
      el.addEventListener("scroll", onScroll, { passive: true });
      cleanup.current = () => el.removeEventListener("scroll", onScroll);
    },
    [listKey],
  );
}

// Pane widths: "pane:<name>", clamped.
export const PANES = { sidebar: { def: 280, min: 220, max: 440 }, "props-peek": { def: 360, min: 300, max: 640 } };
export function paneWidth(name: keyof typeof PANES): number {
  const p = PANES[name];
  let raw: string | null = null;
  try {
    raw = storage()?.getItem("pane:" + name) ?? null;
  } catch {
    raw = null;
  }
  const n = Number(raw);
  return raw === null || !Number.isFinite(n) ? p.def : Math.min(p.max, Math.max(p.min, n));
}
export function setPaneWidth(name: keyof typeof PANES, w: number | null): number {
  const p = PANES[name];
  const v = w === null ? p.def : Math.min(p.max, Math.max(p.min, Math.round(w)));
  writeRaw("pane:" + name, String(v));
  return v;
}
