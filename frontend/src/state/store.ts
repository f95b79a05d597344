// The workspace state store: the one place that changes the application state. It records
// changes for undo, tells the views, saves through the platform (journal lines between snapshots),
// rebuilds the state at start and reads the long lists after the first screen.
import { produce, setAutoFreeze, type Draft } from "immer";

import { appLog, errorText } from "../frame/log";
import { frageNeubeginn, frageNeuereVersion, meldeSpeichern, meldeStandWiederhergestellt, speichernBehoben } from "../frame/notices/melden";
import { createStore, useDerived, useSelector, useStore } from "../frame/primitives/store";
import type { Platform } from "../frame/platformTypes";
import { applyPatches, defineLazy, diffStates, diffWithin, editsSince, guardPatches, lazyOf, listGrowth, type Patch } from "./patch";
import { tellKept } from "./kept";
import { sealList } from "./seal";
import {
  applyDigest,
  applyKnown,
  digestChanges,
  isEmptySnapshot,
  isMode,
  isSectioned,
  knownChange,
  readJournal,
  readSnapshot,
  Section,
  SECTION_LISTS,
  slicer,
  snapshotBytes,
  snapshotChunks,
  snapshotPieces,
  type Digest,
  type JournalEntry,
  type Mode,
  type Pause,
  type SnapshotMeta,
  type Loaded,
} from "./snapshot";

export { applyPatches, diffStates, guardPatches, type Patch } from "./patch";

// The states are shared between versions; views never change them in place.
setAutoFreeze(false);

// Without freezing, a change walks every list it did not touch, down to each record, while any
// of its drafts is still open (a cursor's update went through 200,000 files and 30,000 mails, 4 s).
// So the state's lists are sealed (`sealList`) and its large objects frozen before a change,
// which lets the walk pass by those it leaves alone; after a change, `old` given, the records of
// its changed lists are frozen too (one level, not deep): only those replaced or added when the
// list was noted as made from a list whose records were frozen, else all of them, once per list.
const SEAL_KEYS = 200;
const recordsSealed = new WeakSet<unknown[]>();
export function sealState(s: object, old?: object): void {
  for (const k of Object.keys(s)) {
    // a list not read yet (a getter) stays unread
    const d = Object.getOwnPropertyDescriptor(s, k);
    const v = d && "value" in d ? d.value : undefined;
    if (typeof v !== "object" || v === null || Object.isFrozen(v)) continue;
    if (Array.isArray(v)) {
      const was = old && (old as Record<string, unknown>)[k];
      if (old && v !== was) {
        const noted = Array.isArray(was) && recordsSealed.has(was) ? editsSince(was, v) : null;
        if (noted) {
          for (const i of noted) freezeRecord(v[i]);
          for (let i = (was as unknown[]).length; i < v.length; i++) freezeRecord(v[i]);
        } else for (const r of v) freezeRecord(r);
        recordsSealed.add(v);
      }
      sealList(v);
    } else if (Object.keys(v).length > SEAL_KEYS) Object.freeze(v);
  }
}
const freezeRecord = (r: unknown) => {
  if (r && typeof r === "object" && !Object.isFrozen(r)) Object.freeze(r);
};
// Freezes the records [from, to) of a state's list ahead of its first change (in idle slices):
// the whole list done, that change freezes only the records it replaced or added. 200,000 files
// frozen at the first listing merged held the page 20-40 ms.
export function sealRecordsAhead(list: unknown[], from: number, to: number): void {
  for (let i = from; i < Math.min(to, list.length); i++) freezeRecord(list[i]);
  if (to >= list.length) recordsSealed.add(list);
}
export const recordsSealedAhead = (list: unknown[]): boolean => recordsSealed.has(list);

// Whether the state's member is read: a long list of a loaded state is read from its saved lines
// when first asked for, at once (200,000 files took 100 ms and a collection), unless the start
// read it already in idle slices.
export const listRead = (state: object, name: string): boolean => lazyOf(state, name)?.loaded !== false;

export type LoadResult =
  | { kind: "loaded"; chunks: (Uint8Array | string)[]; journal: string[]; from?: "state" | "journal" }
  | { kind: "none" }
  // A load that failed is kept apart from "nothing stored": starting fresh would save an empty
  // or sample state over what is stored.
  | { kind: "failed"; error: string };

// The company's postal address, as the organisation record of the service gives it.
export interface CompanyAddress {
  street: string;
  postalCode: string;
  city: string;
  state: string;
  country: string;
}
export interface Company {
  id: string;
  name: string;
  domain: string;
  sharedMailboxId: string;
  teamName: string;
  address?: CompanyAddress;
  [k: string]: unknown;
}
export type Rec = { id: string; [k: string]: any };
export interface AppState {
  version: 3;
  me: string;
  signedIn: boolean;
  company: Company;
  people: Rec[];
  doraduza: Rec[];
  buckets: Rec[];
  tasks: Rec[];
  fileRoots: Rec[];
  files: Rec[];
  mailboxes: Rec[];
  mailFolders: Rec[];
  mails: Rec[];
  channels: Rec[];
  chat: Rec[];
  events: Rec[];
  work: Rec[];
  activities: Rec[];
  contacts: Rec[];
  notebooks: Rec[];
  sections: Rec[];
  pages: Rec[];
  templates: Rec[];
  sync: Rec[];
  conversations: Record<string, string>;
  timerMemory: unknown;
  [member: string]: unknown;
}

const LISTS = ["people", "doraduza", "buckets", "tasks", "fileRoots", "files", "mailboxes", "mailFolders", "mails", "channels", "chat", "events", "work", "activities", "contacts", "notebooks", "sections", "pages", "templates", "sync"] as const;

export function emptyState(): AppState {
  const s: Record<string, unknown> = {
    version: 3,
    me: "",
    signedIn: false,
    company: { id: "co", name: "", domain: "", sharedMailboxId: "", teamName: "" },
  };
  for (const l of LISTS) s[l] = [];
  s.conversations = {};
  s.timerMemory = null;
  return s as AppState;
}

export type Source = "mutate" | "external" | "remote" | "reset" | "undo" | "redo";
export interface UndoEntry {
  label: string;
  patches: Patch[];
  group?: symbol;
}
export interface MutateOptions {
  undoable?: boolean;
  quiet?: boolean;
  // one command made in several changes (a paste of 20,000 files in slices): the changes of one
  // group that follow each other are undone and redone as one step
  group?: symbol;
}
type Recipe = (draft: Draft<AppState>) => void;
// A change from outside names the records it changed on its own (a working time stretched to
// hold what Outlook moved): those go out like the person's changes, the rest is taken as known.
export type Decide = (list: string, id: string) => void;
export type OutsideRecipe = (draft: Draft<AppState>, decide: Decide) => void | boolean;

// The lists of `next` with the decided records as `old` had them (back in, or out again).
export function outsideOnly(old: AppState, next: AppState, decided: Map<string, Set<string>>): Record<string, unknown[]> {
  const lists: Record<string, unknown[]> = {};
  for (const [list, ids] of decided) {
    const before = (old[list] ?? []) as { id?: string }[];
    const was = new Map<string, [number, unknown]>();
    before.forEach((r, i) => r && ids.has(String(r.id)) && was.set(String(r.id), [i, r]));
    const out: unknown[] = [];
    for (const r of (next[list] ?? []) as { id?: string }[]) {
      if (!ids.has(String(r?.id))) out.push(r);
      else if (was.has(String(r.id))) out.push(was.get(String(r.id))![1]);
    }
    const kept = new Set(out);
    for (const [i, r] of was.values()) if (!kept.has(r)) out.splice(Math.min(i, out.length), 0, r);
    lists[list] = out;
  }
  return lists;
}

// A project window's tie to the leading window: changes go there instead of to disk, and undo
// and redo act there.
export interface ForwardedChange {
  kind: "mutate" | "external";
  label: string;
  patches: Patch[];
  undoable: boolean;
}
export interface ReplicaLink {
  forward(change: ForwardedChange): void;
  undo(): void;
  redo(): void;
  history(): { canUndo: boolean; canRedo: boolean; undoLabel: string | null };
}

export type Persistence = Pick<Platform, "kind" | "saveState" | "journal">;
export type DigestRule = (state: AppState, put: (key: string, value: unknown) => void, pause: Pause) => Promise<void> | void;

export const UNDO_LIMIT = 100;
// patches of a grouped undo step applied in one task
export const STEP_SLICE = 2000;
export const HOLD_MS = 20_000;
export const COMPACT_ENTRIES = 400;
export const COMPACT_CHARS = 2_000_000;
export const WEB_JOURNAL_FROM = 20_000;
export const JOURNAL_PATCHES_MAX = 1000;
export const DIGEST_VERSION = 1;
const HYDRATION_ORDER = ["work", "activities", "mails", "files", "events", "chat", "contacts", "pages"];

export function shallowEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && Object.is((a as any)[k], (b as any)[k]));
}

// The personal settings are one entry per person, keyed by the person's id.
export const personalSetupOf = (s: AppState, personId: string): Rec | undefined =>
  (s.personalSetup && typeof s.personalSetup === "object" && !Array.isArray(s.personalSetup) ? (s.personalSetup as Record<string, Rec>)[personId] : undefined);

let uidCounter = 0;
// A record id: the prefix, "-", then base-36 time, counter and random characters.
export function uid(prefix = "id"): string {
  uidCounter = (uidCounter + 1) % 1296;
  const rnd = Math.floor(Math.random() * 36 ** 4)
    .toString(36)
    .padStart(4, "0");
  return `${prefix}-${Date.now().toString(36)}${uidCounter.toString(36).padStart(2, "0")}${rnd}`;
}

type Idle = (fn: (deadline: { timeRemaining(): number; didTimeout: boolean }) => void, opts: { timeout: number }) => void;
// WebKitGTK has no idle callbacks: the next task of the event loop with an 8 ms budget stands
// in (a message hop: timers would be clamped to several milliseconds between slices).
const idle: Idle = (fn, opts) => {
  const ric = (globalThis as any).requestIdleCallback as Idle | undefined;
  if (ric) return ric(fn, opts);
  const run = () => {
    const t0 = performance.now();
    fn({ timeRemaining: () => Math.max(0, 8 - (performance.now() - t0)), didTimeout: false });
  };
  if (typeof MessageChannel === "undefined") return void setTimeout(run, 1);
  const ch = new MessageChannel();
  ch.port1.onmessage = () => {
    ch.port1.close();
    run();
  };
  ch.port2.postMessage(0);
};

export interface StoreOptions {
  saveDelay?: number;
  // the sample states: "demo" signed in, "signedOut"
  samples?: (kind: "demo" | "signedOut") => AppState | null;
}

export function createStateStore(opts: StoreOptions = {}) {
  const cell = createStore<AppState>(emptyState());
  let current: AppState = cell.get();
  let mode: Mode = "demo";
  let known: string[] = [];
  let digest: Digest = { v: DIGEST_VERSION };
  let undoList: UndoEntry[] = [];
  let redoList: UndoEntry[] = [];
  const changeListeners = new Set<(old: AppState, next: AppState, source: Source) => void>();
  let replica: ReplicaLink | null = null;
  const historyCell = createStore(0);

  // persistence
  let persistence: Persistence | null = null;
  let canWrite = false;
  let loadFailed = false;
  let seq = 0;
  let saved: { state: AppState; mode: Mode; known: string[]; digest: Digest } | null = null;
  let wantSnapshot = false;
  // what the last write went to: the whole-state save or the journal's snapshot
  let base: "state" | "journal" | null = null;
  // A state came without journal lines: the native side may have answered from a backup and kept
  // back the journal of the damaged state, whose numbers are unknown here. The first write then
  // replaces the state without a number, which drops that journal.
  let journalUnseen = false;
  let appended = { entries: 0, chars: 0 };
  let saveTimer: ReturnType<typeof setTimeout> | null = null;
  let pendingLight = true;
  let waitingForHolds = false;
  let chain: Promise<void> = Promise.resolve();
  let failing = false;
  let compactTimer: ReturnType<typeof setTimeout> | null = null;
  const holds = new Map<symbol, { name: string; timer: ReturnType<typeof setTimeout> }>();
  const digestRules: DigestRule[] = [];

  // hydration
  let sections: Section[] = [];
  let hydrationStarted = false;
  let hydrationTimer: ReturnType<typeof setTimeout> | null = null;
  let hydrated!: () => void;
  const hydration = new Promise<void>((r) => (hydrated = r));
  let isHydrated = false;

  let sampleSource = opts.samples;
  const samples = (kind: "demo" | "signedOut") => sampleSource?.(kind) ?? emptyState();
  const saveDelay = () => opts.saveDelay ?? (persistence?.kind === "web" ? 120 : 400);

  // ---- notification -------------------------------------------------------------------------
  let frameTimer: ReturnType<typeof setTimeout> | null = null;
  let frameId: number | null = null;
  function publishNow(): void {
    if (frameTimer) clearTimeout(frameTimer);
    if (frameId !== null && typeof cancelAnimationFrame !== "undefined") cancelAnimationFrame(frameId);
    frameTimer = null;
    frameId = null;
    cell.set(current);
    historyCell.set((n) => n + 1);
  }
  function publishLater(): void {
    if (frameTimer) return;
    frameTimer = setTimeout(publishNow, 100);
    if (typeof requestAnimationFrame !== "undefined") frameId = requestAnimationFrame(publishNow);
  }

  function commit(next: AppState, source: Source, quiet = false, persist = true): void {
    const old = current;
    sealState(next, old);
    current = next;
    for (const l of [...changeListeners]) {
      try {
        l(old, next, source);
      } catch (e) {
        console.error("[zustand] Änderungs-Abonnent", e);
      }
    }
    if (quiet || source === "external" || source === "remote") publishLater();
    else publishNow();
    if (persist) schedule(false);
  }

  function pushUndo(entry: UndoEntry): void {
    undoList.push(entry);
    if (undoList.length > UNDO_LIMIT) undoList.splice(0, undoList.length - UNDO_LIMIT);
    redoList = [];
  }

  // The recipe's working copy. Section lists not read yet stay unread unless the recipe reaches
  // for them: they are left out of the copy and put back as they were. A recipe that reaches for
  // one starts again with it read (immer drafts only what its base holds).
  const RESTART = Symbol("restart");
  function produceFrom(base: AppState, recipe: (draft: Draft<AppState>) => void | boolean): AppState | null {
    sealState(base);
    for (;;) {
      let abandoned = false;
      const lazy = Object.keys(base).filter((k) => lazyOf(base, k)?.loaded === false);
      if (lazy.length === 0) {
        const next = produce(base, (d) => {
          if (recipe(d) === false) abandoned = true;
        }) as AppState;
        return abandoned ? null : next;
      }
      const trimmed: Record<string, unknown> = {};
      for (const k of Object.keys(base)) if (!lazy.includes(k)) trimmed[k] = base[k];
      const untouched = new Set(lazy);
      let reached: string | null = null;
      const reach = (k: string | symbol) => {
        if (typeof k !== "string" || !untouched.has(k)) return;
        reached = k;
        throw RESTART;
      };
      let next: Record<string, unknown> = trimmed;
      try {
        next = produce(trimmed, (draft: any) => {
          const view = new Proxy(
            {},
            {
              get: (_t, k) => (reach(k), draft[k]),
              set: (_t, k, v) => {
                if (typeof k === "string") untouched.delete(k);
                draft[k] = v;
                return true;
              },
              deleteProperty: (_t, k) => {
                if (typeof k === "string") untouched.delete(k);
                delete draft[k];
                return true;
              },
              has: (_t, k) => (typeof k === "string" && untouched.has(k)) || k in draft,
              ownKeys: () => [...Reflect.ownKeys(draft), ...untouched],
              getOwnPropertyDescriptor: (_t, k) => {
                reach(k);
                const d = Reflect.getOwnPropertyDescriptor(draft, k);
                return d && { ...d, configurable: true };
              },
            },
          );
          if (recipe(view as Draft<AppState>) === false) abandoned = true;
        });
      } catch (e) {
        if (e !== RESTART) throw e;
      }
      if (reached !== null) {
        void base[reached];
        continue;
      }
      if (abandoned) return null;
      if (next === trimmed) return base;
      for (const k of untouched) defineLazy(next, k, lazyOf(base, k)!);
      return next as AppState;
    }
  }

  // ---- changes ------------------------------------------------------------------------------
  function change(label: string, next: AppState, o: MutateOptions, kind: "mutate" | "external" = "mutate"): Patch[] | null {
    if (next === current) return null;
    const undoable = kind === "mutate" && o.undoable !== false;
    // A change from outside keeps no undo step: it is compared forward only, which reads the id
    // sets the change before left for the old lists; the way back would first build the sets of
    // the new ones (a pass over 200,000 files for every disk listing merged in).
    if (kind === "external" && !replica) {
      const forward = diffStates(current, next);
      if (forward.length === 0) return null;
      commit(next, kind, o.quiet);
      return forward;
    }
    const back = diffStates(next, current);
    if (back.length === 0) return null;
    if (replica) {
      const patches = diffStates(current, next);
      commit(next, kind, o.quiet, false);
      replica.forward({ kind, label, patches, undoable });
      return back;
    }
    // the way back knows what this change set, so taking it back leaves what came later
    const guarded = undoable ? guardPatches(back, next) : back;
    const last = undoList[undoList.length - 1];
    if (undoable && o.group && last?.group === o.group) {
      // the way back of the later slice goes first
      last.patches = [...guarded, ...last.patches];
      redoList = [];
    } else if (undoable) pushUndo({ label, patches: guarded, ...(o.group ? { group: o.group } : {}) });
    commit(next, kind, o.quiet);
    return guarded;
  }

  function mutate(label: string, recipe: Recipe, o: MutateOptions = {}): void {
    change(label, produceFrom(current, recipe) ?? current, o);
  }

  function mutateTracked(label: string, recipe: Recipe, o: MutateOptions = {}): Patch[] {
    return change(label, produceFrom(current, recipe) ?? current, o) ?? [];
  }

  function mutateSplit(label: string, first: Recipe, second: (draft: Draft<AppState>, patches: Patch[]) => void): void {
    const s1 = produceFrom(current, first) ?? current;
    const forward = diffStates(current, s1);
    if (forward.length === 0) return;
    const back = diffStates(s1, current);
    const s2 = produceFrom(s1, (d) => second(d, forward)) ?? s1;
    if (replica) {
      commit(s2, "mutate", false, false);
      replica.forward({ kind: "mutate", label, patches: forward, undoable: true });
      const rest = diffStates(s1, s2);
      if (rest.length) replica.forward({ kind: "mutate", label, patches: rest, undoable: false });
      return;
    }
    pushUndo({ label, patches: guardPatches(back, s2) });
    commit(s2, "mutate");
  }

  // What came from outside is taken as known; what the recipe decided on its own follows as a
  // change of its own that undo does not see, so the capture sends it.
  function applyExternal(recipe: OutsideRecipe): void {
    const decided = new Map<string, Set<string>>();
    const decide: Decide = (list, id) => void (decided.get(list) ?? decided.set(list, new Set()).get(list)!).add(id);
    const next = produceFrom(current, (d) => recipe(d, decide));
    if (!next) return;
    if (decided.size) {
      const lists = outsideOnly(current, next, decided);
      const base = produceFrom(next, (d) => void Object.assign(d, lists));
      if (base) change("", base, { quiet: true }, "external");
      change("", next, { quiet: true, undoable: false });
      return;
    }
    change("", next, { quiet: true }, "external");
  }

  // A grouped step (a command made in slices) is taken back and done again in slices too, each
  // change its own task: one task for 20,000 pasted files held the page 60-110 ms. The way back
  // fills as the slices go; undo and redo asked meanwhile wait for the step to end.
  let stepping: Promise<void> | null = null;
  // A value changed since the step was made stays as it is now, and the page says so.
  function applyEntry(entry: UndoEntry, source: "undo" | "redo", back: UndoEntry): void {
    const { patches } = entry;
    const kept: Patch[] = [];
    if (!entry.group || patches.length <= STEP_SLICE) {
      const next = applyPatches(current, patches, undefined, kept);
      back.patches = guardPatches(diffStates(next, current), next);
      commit(next, source);
      tellKept(current, kept);
      return;
    }
    let at = 0;
    const slice = (): Promise<void> | void => {
      const next = applyPatches(current, patches.slice(at, (at += STEP_SLICE)), undefined, kept);
      // the later slice's way back goes first
      back.patches = [...guardPatches(diffStates(next, current), next), ...back.patches];
      commit(next, source);
      if (at < patches.length) return new Promise<void>((r) => setTimeout(r, 0)).then(slice);
      tellKept(current, kept);
    };
    const done = Promise.resolve(slice()).finally(() => {
      if (stepping === done) stepping = null;
    });
    stepping = done;
  }

  function step(from: UndoEntry[], to: UndoEntry[], source: "undo" | "redo"): string | null {
    if (stepping) {
      const label = from[from.length - 1]?.label ?? null;
      const after = stepping.then(() => void step(from, to, source));
      stepping = after.finally(() => {
        if (stepping === after) stepping = null;
      });
      return label;
    }
    const entry = from.pop();
    if (!entry) return null;
    const back: UndoEntry = { label: entry.label, patches: [], ...(entry.group ? { group: entry.group } : {}) };
    to.push(back);
    applyEntry(entry, source, back);
    // nothing of it was still its own: there is nothing to take back again
    if (back.patches.length === 0 && !stepping) to.splice(to.lastIndexOf(back), 1);
    return entry.label;
  }

  function undo(): string | null {
    if (replica) {
      const label = replica.history().undoLabel;
      replica.undo();
      return label;
    }
    return step(undoList, redoList, "undo");
  }
  function redo(): string | null {
    if (replica) {
      replica.redo();
      return null;
    }
    return step(redoList, undoList, "redo");
  }

  // Reverts exactly the newest change at the time of the call, whatever came after it.
  function undoThis(): () => void {
    const entry = undoList[undoList.length - 1];
    const run = (): void => {
      if (stepping) return void stepping.then(run);
      const i = entry ? undoList.lastIndexOf(entry) : -1;
      if (i < 0) return;
      undoList.splice(i, 1);
      const back: UndoEntry = { label: entry.label, patches: [], ...(entry.group ? { group: entry.group } : {}) };
      undoList.push(back);
      applyEntry(entry, "undo", back);
      if (back.patches.length === 0 && !stepping) undoList.splice(undoList.lastIndexOf(back), 1);
    };
    return run;
  }

  // Commands made in slices (`slicing`) and undo or redo applied in slices: what follows the
  // state's changes (the disk) may wait for their end instead of following each slice.
  const sliced = new Set<Promise<unknown>>();
  function slicing<T>(p: Promise<T>): Promise<T> {
    sliced.add(p);
    const gone = () => void sliced.delete(p);
    p.then(gone, gone);
    return p;
  }
  // resolves once no command, undo or redo is being made in slices
  const stepsDone = async (): Promise<void> => {
    while (stepping || sliced.size) await (stepping ?? Promise.allSettled([...sliced]));
  };

  function revertSteps(label: string, steps: Patch[][]): void {
    let next = current;
    const kept: Patch[] = [];
    for (let i = steps.length - 1; i >= 0; i--) next = applyPatches(next, steps[i], undefined, kept);
    change(label, next, {});
    tellKept(current, kept);
  }

  // ---- window sharing -----------------------------------------------------------------------
  function setReplica(link: ReplicaLink | null): void {
    replica = link;
    if (link) {
      undoList = [];
      redoList = [];
      if (saveTimer) clearTimeout(saveTimer);
      saveTimer = null;
    }
    historyCell.set((n) => n + 1);
  }

  function applyFromWindow(c: ForwardedChange): void {
    const next = applyPatches(current, c.patches);
    if (c.kind === "external") change("", next, { quiet: true }, "external");
    else change(c.label, next, { undoable: c.undoable });
  }

  function adoptLeaderState(state: AppState): void {
    if (state === current) return;
    commit(state, "remote", true, false);
  }

  // ---- holds --------------------------------------------------------------------------------
  function hold(name: string): () => void {
    const key = Symbol(name);
    const release = () => {
      const h = holds.get(key);
      if (!h) return;
      clearTimeout(h.timer);
      holds.delete(key);
      if (holds.size === 0) {
        if (waitingForHolds) {
          waitingForHolds = false;
          scheduleSave();
        }
        if (compactDue()) scheduleCompaction();
      }
    };
    holds.set(key, { name, timer: setTimeout(release, HOLD_MS) });
    return release;
  }

  // ---- summary ------------------------------------------------------------------------------
  async function computeDigest(state: AppState, pause: Pause): Promise<Digest> {
    const out: Digest = { v: DIGEST_VERSION };
    try {
      for (const rule of digestRules) await rule(state, (k, v) => (out[k] = v), pause);
      return out;
    } catch (e) {
      appLog("warn", "speicher", `Auszug nicht berechnet: ${errorText(e)}`);
      return { v: DIGEST_VERSION };
    }
  }

  // ---- saving -------------------------------------------------------------------------------
  // the browser's local storage refused the whole state (its quota): its database takes it
  let stateRefused = false;
  function journalMode(): boolean {
    if (!persistence?.journal) return false;
    if (persistence.kind !== "web" || stateRefused) return true;
    let n = 0;
    for (const k of Object.keys(current)) {
      const v = current[k];
      if (Array.isArray(v)) n += v.length;
    }
    return n > WEB_JOURNAL_FROM;
  }

  function schedule(light: boolean): void {
    if (!canWrite || replica) return;
    pendingLight = pendingLight && light;
    scheduleSave();
  }

  function scheduleSave(): void {
    if (saveTimer) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void save(pendingLight);
    }, saveDelay());
  }

  function save(light: boolean, force = false): Promise<void> {
    if (!canWrite || replica) return chain;
    if (holds.size > 0 && !force) {
      waitingForHolds = true;
      return chain;
    }
    pendingLight = true;
    chain = chain.then(() => write(light)).catch(() => undefined);
    return chain;
  }

  function failed(e: unknown): void {
    wantSnapshot = true;
    failing = true;
    appLog("error", "speicher", `Zustand nicht gespeichert: ${errorText(e)}`);
    meldeSpeichern(e, true, () => {
      wantSnapshot = true;
      void save(false);
    });
  }
  function succeeded(): void {
    if (failing) {
      failing = false;
      speichernBehoben();
    }
  }

  async function write(light: boolean): Promise<void> {
    const p = persistence!;
    const pause = slicer();
    if (!journalMode()) {
      const state = current;
      const m = mode;
      const k = known;
      const d = await computeDigest(state, pause);
      const chunks = await wholeText(state, { mode: m, known: k, seq: 0, digest: d }, pause);
      try {
        await p.saveState(chunks);
      } catch (e) {
        if (p.kind === "web" && p.journal) stateRefused = true;
        return failed(e);
      }
      saved = { state, mode: m, known: k, digest: d };
      base = "state";
      wantSnapshot = false;
      return succeeded();
    }
    if (!saved || wantSnapshot || base !== "journal" || journalUnseen) return snapshot();
    const state = current;
    const m = mode;
    const k = known;
    const entry: Partial<JournalEntry> = {};
    // a change of thousands of records (a first pull) is written as a snapshot, which is made
    // and encoded in slices; one journal line of it would hold the page while it is written, and
    // so would the comparison that counts its patches
    if (saved.state !== state && listGrowth(saved.state, state) > JOURNAL_PATCHES_MAX) return snapshot();
    const patches = saved.state === state ? [] : diffWithin(saved.state, state, JOURNAL_PATCHES_MAX);
    if (!patches) return snapshot();
    if (patches.length) entry.patches = patches;
    if (m !== saved.mode) entry.mode = m;
    Object.assign(entry, knownChange(saved.known, k) ?? {});
    let d = saved.digest;
    if (patches.length && !light) {
      d = await computeDigest(state, pause);
      const dc = digestChanges(saved.digest, d);
      if (dc) entry.digest = dc;
    }
    if (Object.keys(entry).length === 0) {
      saved = { ...saved, state };
      return;
    }
    seq += 1;
    const line = JSON.stringify({ seq, ...entry });
    try {
      await p.journal.append([line]);
    } catch (e) {
      return failed(e);
    }
    saved = { state, mode: m, known: k, digest: d };
    appended.entries += 1;
    appended.chars += line.length + 1;
    succeeded();
    if (compactDue()) scheduleCompaction();
  }

  async function snapshot(): Promise<void> {
    const state = current;
    const m = mode;
    const k = known;
    const pause = slicer();
    const d = await computeDigest(state, pause);
    const at = seq;
    const meta = { mode: m, known: k, seq: at, digest: d };
    const unseen = journalUnseen;
    const j = persistence!.journal;
    try {
      if (!unseen && j.snapshotInPieces) await j.snapshotInPieces((write) => snapshotPieces(state, meta, pause, write), at);
      else if (unseen) await persistence!.saveState(await wholeText(state, meta, pause));
      else await persistence!.journal.snapshot(await wholeText(state, meta, pause), at);
    } catch (e) {
      return failed(e);
    }
    if (unseen) journalUnseen = false;
    saved = { state, mode: m, known: k, digest: d };
    base = "journal";
    digest = d;
    wantSnapshot = false;
    appended = { entries: 0, chars: 0 };
    succeeded();
  }

  // The whole state's text; on the desktop as bytes encoded as it is made, about as long as the
  // last one.
  let lastBytes = 0;
  async function wholeText(state: AppState, meta: SnapshotMeta, pause: Pause): Promise<string[] | Uint8Array> {
    if (persistence?.kind !== "desktop") return snapshotChunks(state, meta, pause);
    const bytes = await snapshotBytes(state, meta, pause, lastBytes);
    lastBytes = bytes.length;
    return bytes;
  }

  const compactDue = () => appended.entries > COMPACT_ENTRIES || appended.chars > COMPACT_CHARS;

  // A snapshot 2 s later at the next idle moment (at most 10 s later), unless a hold is active.
  function scheduleCompaction(): void {
    if (compactTimer || !canWrite || replica) return;
    compactTimer = setTimeout(() => {
      idle(
        () => {
          compactTimer = null;
          if (holds.size > 0) return;
          wantSnapshot = true;
          void save(false);
        },
        { timeout: 8000 },
      );
    }, 2000);
  }

  function persistNow(): Promise<void> {
    if (saveTimer) clearTimeout(saveTimer);
    saveTimer = null;
    return save(true);
  }

  async function flush(): Promise<void> {
    if (saveTimer || waitingForHolds) {
      if (saveTimer) clearTimeout(saveTimer);
      saveTimer = null;
      waitingForHolds = false;
      await save(pendingLight, true);
    }
    await chain;
  }

  // ---- loading ------------------------------------------------------------------------------
  // A first start outside the browser meets the sample before sign-in: the welcome page comes first.
  const firstSample = (p: Persistence | null): AppState => {
    const s = samples("demo");
    return p && p.kind !== "web" && s.signedIn ? { ...s, signedIn: false } : s;
  };
  // `read`: the snapshot of this load as the start read it already; `newer`: the format of a
  // newer version's saved state that this load stands in for, which is kept and not written to.
  function startWith(load: LoadResult, p: Persistence | null, pre: { read?: Loaded; newer?: number } = {}): void {
    persistence = p;
    let state: AppState;
    sections = [];
    if (load.kind === "failed") {
      loadFailed = true;
      canWrite = false;
      state = samples("demo");
      appLog("error", "speicher", `Zustand nicht geladen: ${load.error}`);
      meldeSpeichern(new Error(load.error), true, () => window.location.reload());
    } else if (load.kind === "none") {
      canWrite = !!p;
      state = firstSample(p);
    } else {
      canWrite = !!p;
      lastBytes = load.chunks.reduce((n, c) => n + c.length, 0);
      const present = !isEmptySnapshot(load.chunks);
      const snap = present ? (pre.read ?? readSnapshot(load.chunks)) : null;
      if (present && !snap) appLog("warn", "speicher", "Gespeicherter Zustand nicht lesbar");
      const { replaced, maxSeq } = readJournal(load.journal, 0);
      if (pre.newer !== undefined && !snap) {
        seq = maxSeq;
        return readOnlyNewer(p, pre.newer, null, firstSample(p));
      }
      // Nothing of the work to show: the native side kept a damaged state aside without a backup
      // of the work, or this page cannot read what it got. The first sample is shown, and nothing
      // is written until the person chooses to start anew.
      if (!snap && (present || replaced)) {
        // above every line still in the journal, which the first snapshot then drops
        seq = maxSeq;
        return askFirst(p, replaced ?? { datei: null, journal: null, kopie: null }, present);
      }
      let baseSeq = 0;
      if (snap) {
        state = snap.envelope.state as AppState;
        mode = isMode(snap.envelope.mode) ? snap.envelope.mode : "demo";
        known = Array.isArray(snap.envelope.known) ? snap.envelope.known : [];
        if (snap.envelope.digest?.v === DIGEST_VERSION) digest = snap.envelope.digest;
        baseSeq = Number.isSafeInteger(snap.envelope.seq) ? snap.envelope.seq! : 0;
        sections = snap.sections;
      } else state = samples("demo");
      const replay = readJournal(load.journal, baseSeq);
      const byName = new Map(sections.map((s) => [s.name, s]));
      const hold = (_root: object, member: string, patch: Patch) => {
        const s = byName.get(member);
        if (!s || s.loaded) return false;
        s.held.push(patch);
        return true;
      };
      for (const e of replay.entries) {
        if (e.patches?.length) state = applyPatches(state, e.patches, hold);
        if (isMode(e.mode)) mode = e.mode;
        if (e.digest) digest = applyDigest(digest, e.digest);
        known = applyKnown(known, e);
      }
      seq = replay.maxSeq;
      if (snap) {
        saved = { state, mode, known, digest };
        base = load.from ?? "journal";
        journalUnseen = p?.kind === "desktop" && load.journal.length === 0;
      }
      appended = { entries: replay.entries.length, chars: replay.chars };
      if (replay.setAside !== undefined) appLog("warn", "speicher", `Journal beschädigt, beiseitegelegt als ${replay.setAside}`);
      const copy = replay.replaced?.kopie;
      if (snap && pre.newer !== undefined) {
        current = state;
        return readOnlyNewer(p, pre.newer, copy ?? null, state);
      }
      if (snap && copy) {
        const r = replay.replaced!;
        appLog("warn", "speicher", `Zustand aus der Sicherung ${copy} geladen, ${replay.entries.length} Journalzeilen darauf; beiseitegelegt: ${[r.datei, r.journal].filter(Boolean).join(", ") || "nichts"}`);
        meldeStandWiederhergestellt({ ...r, kopie: copy });
      }
      if (replay.damaged && snap) {
        appLog("warn", "speicher", `Journal ab einer unlesbaren Zeile verworfen, neu ab ${seq}`);
        wantSnapshot = true;
      }
      const longInline = snap?.singleLine && SECTION_LISTS.some((n) => isSectioned(n, (snap.envelope.state as any)[n]));
      if (compactDue() || longInline) scheduleCompaction();
    }
    current = state;
    if (sections.length === 0) markHydrated();
    publishNow();
    // a damaged journal is set right before anything is appended to it
    if (wantSnapshot && canWrite && saved) void save(false);
  }

  // A newer version's saved state stays as it is: `state` (its newest backup this page reads, or
  // the sample) is shown and nothing is written until the person works on from it, which sets the
  // newer state aside first.
  function readOnlyNewer(p: Persistence | null, format: number, kopie: string | null, state: AppState): void {
    canWrite = false;
    current = state;
    if (sections.length === 0) markHydrated();
    publishNow();
    appLog("warn", "speicher", `Gespeicherter Zustand von einer neueren Version (Format ${format}); nur lesen, bis weitergearbeitet wird`);
    const refuse = p?.journal.refuse;
    if (!refuse) return;
    frageNeuereVersion(format, kopie, () =>
      writeAfter(() => refuse(`neueres Format ${format}, weitergearbeitet`, false), "Neuerer Zustand nicht beiseitegelegt", "Weitergearbeitet, der neuere Zustand bleibt beiseitegelegt"),
    );
  }

  // Writing starts once `first` (keeping the old files) succeeded; a failure writes nothing.
  async function writeAfter(first: () => Promise<unknown>, failed: string, done: string): Promise<void> {
    try {
      await first();
    } catch (e) {
      appLog("error", "speicher", `${failed}: ${errorText(e)}`);
      meldeSpeichern(e, true);
      return;
    }
    appLog("info", "speicher", done);
    speichernBehoben();
    canWrite = true;
    wantSnapshot = true;
    void save(false);
  }

  // The start that asks before it writes over anything; `keep` keeps the files as a backup first.
  function askFirst(p: Persistence | null, r: { datei: string | null; journal: string | null; kopie: string | null }, keep: boolean): void {
    canWrite = false;
    current = firstSample(p);
    markHydrated();
    publishNow();
    appLog("warn", "speicher", `Kein lesbarer Zustand und keine Sicherung der Arbeit; es wird gefragt, bevor etwas geschrieben wird`);
    if (!p) return;
    const keepAside = keep ? p.journal.keepAside : undefined;
    frageNeubeginn(r, !!keepAside, () =>
      writeAfter(async () => keepAside?.("unlesbar"), "Beschädigter Zustand nicht gesichert", "Neu begonnen, der beschädigte Zustand bleibt beiseitegelegt"),
    );
  }

  // ---- hydration ----------------------------------------------------------------------------
  function markHydrated(): void {
    if (isHydrated) return;
    isHydrated = true;
    hydrated();
  }

  function startHydration(): void {
    if (hydrationStarted) return;
    hydrationStarted = true;
    if (hydrationTimer) clearTimeout(hydrationTimer);
    const order = [...sections].sort((a, b) => HYDRATION_ORDER.indexOf(a.name) - HYDRATION_ORDER.indexOf(b.name));
    const slice = (deadline: { timeRemaining(): number }) => {
      const t0 = performance.now();
      let loadedOne = false;
      while (order.length) {
        const s = order[0];
        if (s.step()) {
          order.shift();
          loadedOne = true;
          if (s.name === "mails") void computeDigest(current, slicer()).then((d) => (digest = d));
        }
        if (performance.now() - t0 >= 8 || deadline.timeRemaining() <= 0) break;
      }
      if (loadedOne) refreshLoaded();
      if (order.length) idle(slice, { timeout: 150 });
      else markHydrated();
    };
    idle(slice, { timeout: 150 });
  }

  // The state object again, with the read sections as plain members, so views see them.
  function refreshLoaded(): void {
    const copy: Record<string, unknown> = {};
    for (const k of Object.keys(current)) {
      const h = lazyOf(current, k);
      if (h && !h.loaded) defineLazy(copy, k, h);
      else copy[k] = current[k];
    }
    current = copy as AppState;
    publishLater();
  }

  let hydrationAsked = false;
  function whenHydrated(): Promise<void> {
    if (!hydrationAsked && !isHydrated) {
      hydrationAsked = true;
      hydrationTimer = setTimeout(startHydration, 1500);
    }
    return hydration;
  }

  function warmWhenIdle(): void {
    idle(() => startHydration(), { timeout: 5000 });
  }

  const peekSection = (state: AppState, name: string): unknown[] | undefined => (listRead(state, name) ? (state[name] as unknown[] | undefined) : undefined);

  // ---- modes --------------------------------------------------------------------------------
  function reset(state: AppState, m: Mode): void {
    undoList = [];
    redoList = [];
    known = [];
    mode = m;
    sections = [];
    markHydrated();
    commit(state, "reset", false, false);
    if (canWrite && !replica) {
      wantSnapshot = true;
      void save(false);
    }
  }

  return {
    getState: () => current,
    getMode: () => mode,
    getKnown: () => known,
    setKnown(ids: string[]) {
      known = ids;
      schedule(true);
    },
    getDigest: () => digest,
    // the sample states, once their module is loaded
    setSamples: (source: StoreOptions["samples"]) => void (sampleSource = source),
    addDigestRule: (rule: DigestRule) => void digestRules.push(rule),
    subscribe: (l: () => void) => cell.subscribe(l),
    onStateChange(l: (old: AppState, next: AppState, source: Source) => void) {
      changeListeners.add(l);
      return () => void changeListeners.delete(l);
    },
    useAppState: () => useStore(cell),
    useSelect: <T>(select: (s: AppState) => T) => useSelector(cell, select, shallowEqual),
    useStateOf: <K extends keyof AppState>(k: K) => useSelector(cell, (s) => s[k]),
    // A selection over a few lists, worked out again only when one of them or a dep changes: a
    // walk over 200,000 files is not to run at every change of the state.
    // A list not read yet is not read for the comparison: the selection is worked out again once
    // it is.
    useSelectOf: <T>(keys: readonly (keyof AppState)[], select: (s: AppState) => T, deps: readonly unknown[]): T =>
      useDerived(cell, (s) => keys.map((k) => (listRead(s, k as string) ? s[k] : lazyOf(s, k as string))), select, deps),
    useHistory: () => useStore(historyCell),
    // the leading window's undo state changed (a project window's replica)
    historyChanged: () => historyCell.set((n) => n + 1),
    mutate,
    mutateSplit,
    mutateTracked,
    applyExternal,
    undo,
    redo,
    undoLabel: () => (replica ? replica.history().undoLabel : (undoList[undoList.length - 1]?.label ?? null)),
    canUndo: () => (replica ? replica.history().canUndo : undoList.length > 0),
    canRedo: () => (replica ? replica.history().canRedo : redoList.length > 0),
    undoThis,
    stepsDone,
    slicing,
    revertSteps,
    persistNow,
    flush,
    peekSection,
    startHydration,
    whenHydrated,
    warmWhenIdle,
    startWith,
    startReal: (state: AppState) => reset(state, "real"),
    // the workspace without Microsoft 365, from a state built on this computer
    startLocal: (state: AppState) => reset(state, "local"),
    startDemo: () => reset(samples("demo"), "demo"),
    resetSignedOut: () => reset(samples("signedOut"), "demo"),
    resetDemo: () => reset(samples("demo"), "demo"),
    setReplica,
    // a project window's store, whose changes are the leading window's to act on
    isReplica: () => replica !== null,
    applyFromWindow,
    adoptLeaderState,
    hold,
    diffStates,
    applyPatches,
    uid,
    // for the test mode and the frame: whether this page may write at all
    canSave: () => canWrite && !loadFailed && !replica,
    seq: () => seq,
  };
}

export type StateStore = ReturnType<typeof createStateStore>;

// The signed-in person's record.
export const mePerson = (s: AppState): Rec | null => s.people.find((p) => p.id === s.me) ?? null;

// The page's store.
export const store: StateStore = createStateStore();
export const stateStore = { get: store.getState, subscribe: store.subscribe, set: () => undefined };
export const {
  getState,
  getMode,
  getKnown,
  setKnown,
  subscribe,
  onStateChange,
  useAppState,
  useSelect,
  useStateOf,
  useSelectOf,
  mutate,
  mutateSplit,
  mutateTracked,
  applyExternal,
  undo,
  redo,
  undoLabel,
  canUndo,
  canRedo,
  undoThis,
  revertSteps,
  persistNow,
  flush,
  peekSection,
  startHydration,
  whenHydrated,
  warmWhenIdle,
  startReal,
  startLocal,
  startDemo,
  resetSignedOut,
  resetDemo,
  setReplica,
  applyFromWindow,
  adoptLeaderState,
  hold,
} = store;

// The page's unload writes what is pending.
if (typeof window !== "undefined") window.addEventListener("pagehide", () => void store.flush());
