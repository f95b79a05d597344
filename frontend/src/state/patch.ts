// The change model of the workspace state: patches ("set", "del", "rem", "ins", "ord") whose
// paths are member names and {id} steps, computed between two states and applied copy-on-write.
// An {id} step may carry `i`, the element's position when the patch was made: the lookup's hint.
export type Step = string | { id: string; i?: number };
export type Path = Step[];
export type Patch =
  | { op: "set"; path: Path; value: unknown }
  | { op: "del"; path: Path }
  | { op: "rem"; path: Path; id: string }
  | { op: "ins"; path: Path; value: { id: string }; after: string | null; index: number }
  | { op: "ord"; path: Path; ids: string[] };

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

// Lazily loaded members (section lists) are accessors whose getter carries its holder; two
// states sharing the holder share the member without reading it.
export const LAZY = Symbol("lazy");
export interface LazyHolder {
  readonly loaded: boolean;
  load(): unknown;
}
// Only objects given a lazy member here have one: asking every record of a compared list for
// its members' descriptors made two objects per member, some 200 MB in the large sample's start.
const withLazy = new WeakSet<object>();
export function lazyOf(o: object, k: string): LazyHolder | null {
  if (!withLazy.has(o)) return null;
  const d = Object.getOwnPropertyDescriptor(o, k);
  return d?.get ? ((d.get as any)[LAZY] ?? null) : null;
}
export function defineLazy(o: object, k: string, holder: LazyHolder): void {
  const get = () => holder.load();
  (get as any)[LAZY] = holder;
  Object.defineProperty(o, k, { get, enumerable: true, configurable: true });
  withLazy.add(o);
}

export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!deepEqual(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ao = a as Obj;
  const bo = b as Obj;
  for (const k in ao) {
    if (ao[k] === undefined) continue;
    if (!deepEqual(ao[k], bo[k])) return false;
  }
  for (const k in bo) if (bo[k] !== undefined && ao[k] === undefined) return false;
  return true;
}

// Id sets of lists, kept per list object. A version made by the fast path gets its earlier
// version's set with the ids it added and removed on top, so neither version's set is copied or
// rebuilt (200,000 file ids took 30 ms at each merged disk listing); the layers are folded into
// one set once they hold as many ids as the set itself (at least 2,000).
class IdSet {
  constructor(
    readonly base: Set<string>,
    readonly added: Set<string> | null = null,
    readonly removed: Set<string> | null = null,
  ) {}
  has(id: string): boolean {
    return !!this.added?.has(id) || (this.base.has(id) && !this.removed?.has(id));
  }
  // this set with `plus` added and `minus` taken away
  next(plus: Iterable<string>, minus: Iterable<string>): IdSet {
    const added = new Set(this.added);
    const removed = new Set(this.removed);
    for (const id of minus) if (!added.delete(id)) removed.add(id);
    for (const id of plus) if (!removed.delete(id) || !this.base.has(id)) added.add(id);
    if (added.size + removed.size <= Math.max(REBUILD_AFTER, this.base.size)) return new IdSet(this.base, added.size ? added : null, removed.size ? removed : null);
    const flat = new Set<string>();
    for (const id of this.base) if (!removed.has(id)) flat.add(id);
    for (const id of added) flat.add(id);
    return new IdSet(flat);
  }
}
const idSets = new WeakMap<unknown[], IdSet | null>();
const REBUILD_AFTER = 2000;
const FAST_FROM = 32;

// Id sets begun ahead of a list's first change, in idle slices (`idSetAhead`), and how far each
// got: the set of 200,000 files made at the first listing merged held the page 30-60 ms.
const begunIdSets = new WeakMap<unknown[], { ids: Set<string>; at: number }>();

// Goes on with the id set of a list that is not changed in place up to its item `to`; the list
// read to its end, the set is made, or known as none (an item without a string id, an id twice).
export function idSetAhead(list: unknown[], to: number): void {
  if (idSets.has(list)) return;
  let b = begunIdSets.get(list);
  if (!b) begunIdSets.set(list, (b = { ids: new Set(), at: 0 }));
  const { ids } = b;
  for (const end = Math.min(to, list.length); b.at < end; b.at++) {
    const e = list[b.at];
    if (!isObj(e) || typeof e.id !== "string" || ids.has(e.id)) {
      begunIdSets.delete(list);
      idSets.set(list, null);
      return;
    }
    ids.add(e.id);
  }
  if (b.at < list.length) return;
  begunIdSets.delete(list);
  idSets.set(list, new IdSet(ids));
}
export const idSetKnown = (list: unknown[]): boolean => idSets.has(list);

function idSetOf(list: unknown[]): IdSet | null {
  if (!idSets.has(list)) idSetAhead(list, list.length);
  return idSets.get(list) ?? null;
}

const idStep = (id: string, i: number): Step => ({ id, i });

// Lists made from an earlier version by replacing elements in place and appending at the end
// (a disk listing merged into 200,000 files): the positions replaced since each of a few earlier
// versions, held weakly, so comparing or sealing against one of them reads just those and the
// appended ones. A union grown past an eighth of its list is dropped: a plain pass costs as much.
interface EditLink {
  from: WeakRef<unknown[]>;
  length: number;
  at: Set<number>;
}
const edits = new WeakMap<unknown[], EditLink[]>();
const EDIT_LINKS = 8;

export function noteListEdits(list: unknown[], from: unknown[], at: Iterable<number>): void {
  if (list === from || list.length < from.length) return;
  const own = new Set<number>();
  for (const i of at) if (i < from.length) own.add(i);
  const links: EditLink[] = [{ from: new WeakRef(from), length: from.length, at: own }];
  for (const l of edits.get(from) ?? []) {
    if (links.length >= EDIT_LINKS) break;
    if (!l.from.deref() || l.at.size + own.size > Math.max(1000, l.length / 8)) continue;
    const union = new Set(l.at);
    for (const i of own) if (i < l.length) union.add(i);
    links.push({ from: l.from, length: l.length, at: union });
  }
  edits.set(list, links);
}

// The positions below `a`'s length where `b` may differ from `a`, when `b` was noted as made from it.
export function editsSince(a: unknown[], b: unknown[]): Set<number> | null {
  for (const l of edits.get(b) ?? []) if (l.from.deref() === a) return l.at;
  return null;
}

export function diffStates(a: unknown, b: unknown, path: Path = []): Patch[] {
  const out: Patch[] = [];
  diffInto(a, b, path, out);
  return out;
}

// The patches between two states, or null once they would be more than `limit`: the walk stops
// there instead of building a patch for each of 100,000 new records only to count them.
const OVER = Symbol("over");
export function diffWithin(a: unknown, b: unknown, limit: number): Patch[] | null {
  const out: Patch[] = [];
  out.push = (...ps: Patch[]) => {
    if (out.length + ps.length > limit) throw OVER;
    return Array.prototype.push.apply(out, ps);
  };
  try {
    diffInto(a, b, [], out);
  } catch (e) {
    if (e === OVER) return null;
    throw e;
  }
  return Array.from(out);
}

// How many records the lists of `b` gained or lost against `a` (unread lists left out): a cheap
// bound under the number of patches between them.
export function listGrowth(a: object, b: object): number {
  let n = 0;
  for (const k of Object.keys(b)) {
    if (lazyOf(b, k) || lazyOf(a, k)) continue;
    const vb = (b as Obj)[k];
    if (!Array.isArray(vb)) continue;
    const va = (a as Obj)[k];
    n += Math.abs(vb.length - (Array.isArray(va) ? va.length : 0));
  }
  return n;
}

function diffInto(a: unknown, b: unknown, path: Path, out: Patch[]): void {
  if (a === b) return;
  if (isObj(a) && isObj(b)) return diffObjects(a, b, path, out);
  if (Array.isArray(a) && Array.isArray(b) && diffLists(a, b, path, out)) return;
  if (!deepEqual(a, b)) out.push({ op: "set", path, value: b });
}

function diffObjects(a: Obj, b: Obj, path: Path, out: Patch[]): void {
  for (const k in a) {
    const la = lazyOf(a, k);
    if (la && la === lazyOf(b, k)) continue;
    if (a[k] !== undefined && (!(k in b) || b[k] === undefined)) out.push({ op: "del", path: [...path, k] });
  }
  for (const k in b) {
    const lb = lazyOf(b, k);
    if (lb && lb === lazyOf(a, k)) continue;
    const bv = b[k];
    if (bv === undefined) continue;
    const av = a[k];
    if (av === undefined) out.push({ op: "set", path: [...path, k], value: bv });
    else if (av !== bv) diffInto(av, bv, [...path, k], out);
  }
}

// Lists of objects with unique string ids; false when either is not one.
function diffLists(a: unknown[], b: unknown[], path: Path, out: Patch[]): boolean {
  if (!idSets.has(a) && idSets.get(b) && backPath(a, b, path, out)) return true;
  const sa = idSetOf(a);
  if (!sa) return false;
  if (Math.max(a.length, b.length) >= FAST_FROM && fastPath(a, b, sa, path, out)) return true;
  const sb = idSetOf(b);
  if (!sb) return false;
  const posA = new Map<string, number>();
  a.forEach((e, i) => posA.set((e as Obj).id as string, i));
  for (const e of a) {
    const id = (e as Obj).id as string;
    if (!sb.has(id)) out.push({ op: "rem", path, id });
  }
  const commonB: string[] = [];
  for (const e of b) {
    const id = (e as Obj).id as string;
    if (sa.has(id)) commonB.push(id);
  }
  let inOrder = true;
  let last = -1;
  for (const id of commonB) {
    const p = posA.get(id)!;
    if (p < last) {
      inOrder = false;
      break;
    }
    last = p;
  }
  if (!inOrder) out.push({ op: "ord", path, ids: commonB });
  b.forEach((e, i) => {
    const id = (e as Obj).id as string;
    if (!sa.has(id)) {
      const after = i === 0 ? null : (((b[i - 1] as Obj).id as string) ?? null);
      out.push({ op: "ins", path, value: e as { id: string }, after, index: i });
    }
  });
  b.forEach((e, i) => {
    const id = (e as Obj).id as string;
    const p = posA.get(id);
    if (p !== undefined && a[p] !== e) diffInto(a[p], e, [...path, idStep(id, i)], out);
  });
  return true;
}

// Same ids in place over the shorter length: only removals at A's end, insertions at B's end
// and changed elements in place.
function fastPath(a: unknown[], b: unknown[], sa: IdSet, path: Path, out: Patch[]): boolean {
  const n = Math.min(a.length, b.length);
  const fresh = new Set<string>();
  for (let i = n; i < b.length; i++) {
    const y = b[i];
    if (!isObj(y) || typeof y.id !== "string" || sa.has(y.id) || fresh.has(y.id)) return false;
    fresh.add(y.id);
  }
  // One walk compares the ids in place and diffs the changed records, so a bounded comparison
  // stops at its bound instead of first reading all 200,000; when an id differs, what it wrote
  // is taken back.
  const mark = out.length;
  const at = (i: number): boolean => {
    const x = a[i];
    const y = b[i];
    if (x === y) return true;
    if (!isObj(y) || y.id !== (x as Obj).id) return false;
    diffInto(x, y, [...path, idStep(y.id as string, i)], out);
    return true;
  };
  const noted = editsSince(a, b);
  let same = true;
  if (noted) {
    for (const i of [...noted].sort((x, y) => x - y)) if (!(same = at(i))) break;
  } else for (let i = 0; i < n && same; i++) same = at(i);
  if (!same) {
    out.length = mark;
    return false;
  }
  // a version compared again (the way back of an undo step) keeps the set it has
  if (!idSets.get(b)) {
    const gone: string[] = [];
    for (let i = n; i < a.length; i++) gone.push((a[i] as Obj).id as string);
    idSets.set(b, b.length === a.length ? sa : sa.next(fresh, gone));
  }
  for (let i = n; i < a.length; i++) out.push({ op: "rem", path, id: (a[i] as Obj).id as string });
  for (let i = n; i < b.length; i++) {
    const after = i === 0 ? null : ((b[i - 1] as Obj).id as string);
    out.push({ op: "ins", path, value: b[i] as { id: string }, after, index: i });
  }
  return true;
}

// The way back of a change: `a` noted as made from `b` by replacing in place and appending, so
// only those places are compared and `a`'s id set is `b`'s with the appended ids (the way back of
// each slice of a 20,000-file command built the set of all 40,000 ids and compared every place).
function backPath(a: unknown[], b: unknown[], path: Path, out: Patch[]): boolean {
  const noted = editsSince(b, a);
  const sb = idSets.get(b);
  if (!noted || !sb) return false;
  const fresh = new Set<string>();
  for (let i = b.length; i < a.length; i++) {
    const x = a[i];
    if (!isObj(x) || typeof x.id !== "string" || sb.has(x.id) || fresh.has(x.id)) return false;
    fresh.add(x.id);
  }
  const mark = out.length;
  for (const i of [...noted].sort((x, y) => x - y)) {
    const x = a[i];
    const y = b[i];
    if (x === y) continue;
    if (!isObj(x) || !isObj(y) || x.id !== y.id) {
      out.length = mark;
      return false;
    }
    diffInto(x, y, [...path, idStep(y.id as string, i)], out);
  }
  idSets.set(a, fresh.size ? sb.next(fresh, []) : sb);
  for (let i = b.length; i < a.length; i++) out.push({ op: "rem", path, id: (a[i] as Obj).id as string });
  return true;
}

// The element with this id: at the hinted position and up to 8 places either side, then a scan.
export function findIndex(list: unknown[], id: string, hint = -1): number {
  if (hint >= 0) {
    const from = Math.max(0, hint - 8);
    const to = Math.min(list.length - 1, hint + 8);
    for (let i = from; i <= to; i++) if ((list[i] as Obj | null)?.id === id) return i;
  }
  for (let i = 0; i < list.length; i++) if ((list[i] as Obj | null)?.id === id) return i;
  return -1;
}

// Copies made during one application may be changed in place by its later patches. Each list
// copied keeps where it came from and the places whose element was replaced, or null once it was
// changed otherwise: a copy changed only in place is noted as made from its list (`noteListEdits`).
type Owned = WeakSet<object> & { lists?: Map<unknown[], { from: unknown[]; at: Set<number> } | null> };

function copyOf<T extends object>(v: T, owned: Owned): T {
  if (owned.has(v)) return v;
  let c: any;
  // spread, not slice: slicing a frozen list copies it element by element, tens of ms for a large one
  if (Array.isArray(v)) {
    c = [...v];
    (owned.lists ??= new Map()).set(c, { from: v, at: new Set() });
  } else {
    c = {};
    for (const k of Object.keys(v)) {
      const h = lazyOf(v, k);
      if (h && !h.loaded) defineLazy(c, k, h);
      else c[k] = (v as any)[k];
    }
  }
  owned.add(c);
  return c;
}

// Resolves one step in a copied container; the child is copied too. Null when not found.
function childKey(container: any, step: Step): string | number | null {
  if (typeof step === "string") return isObj(container) ? step : null;
  if (!Array.isArray(container)) return null;
  const i = findIndex(container, step.id, step.i ?? -1);
  return i < 0 ? null : i;
}

export type LazyHook = (root: Obj, member: string, patch: Patch) => boolean;

// `onLazy` may take a patch aimed at a member that is not loaded yet (held with it). With
// `kept`, a guarded patch (`guardPatches`) applies only where its place still holds the value its
// change left there; the others are skipped and listed in `kept`.
export function applyPatches<T>(state: T, patches: readonly Patch[], onLazy?: LazyHook, kept?: Patch[]): T {
  const owned: Owned = new WeakSet();
  const runs: Runs = new Map();
  const find = kept ? finder(runs) : null;
  let root: any = state;
  for (const p of patches) {
    if (find && (p as Guarded).guard && !stillOwn(root, p as Guarded, find, kept!)) continue;
    root = applyOne(root, p, owned, onLazy, runs);
  }
  for (const list of [...runs.keys()]) settle(runs, list, true);
  for (const [list, e] of owned.lists ?? []) if (e && (e.at.size || list.length > e.from.length)) noteListEdits(list, e.from, e.at);
  return root as T;
}

// ---- guarded undo -------------------------------------------------------------------------------
// A patch of the way back carries the value its change left at the patch's place (`guard`: []
// when the change left nothing there). Taking a change back then sets a value back only where
// it is still the one the change set: what anyone changed later stays.
export type Guarded = Patch & { guard?: [] | [unknown] };
const MISSING = Symbol("missing");
type Find = (list: unknown[], id: string, hint: number) => number;

// Lookups by id during one pass: the hinted place and the place after the last one found (the
// patches of a long list come in its order), then an index of the list, made again when stale.
function finder(runs?: Runs): Find {
  const index = new WeakMap<unknown[], Map<string, number>>();
  const last = new WeakMap<unknown[], number>();
  const near = (list: unknown[], id: string, at: number): number => {
    for (let i = Math.max(0, at - 8); i <= Math.min(list.length - 1, at + 8); i++) if ((list[i] as Obj | null)?.id === id) return i;
    return -1;
  };
  return (list, id, hint) => {
    if (runs?.get(list)?.gone.has(id)) return -1;
    let i = hint >= 0 ? near(list, id, hint) : -1;
    if (i < 0) i = near(list, id, (last.get(list) ?? list.length - 2) + 1);
    if (i < 0) {
      let m = index.get(list);
      const at = m?.get(id);
      if (at !== undefined && (list[at] as Obj | null)?.id === id) i = at;
      else {
        m = new Map();
        list.forEach((e, k) => isObj(e) && typeof e.id === "string" && m!.set(e.id, k));
        index.set(list, m);
        i = m.get(id) ?? -1;
      }
    }
    if (i >= 0) last.set(list, i);
    return i;
  };
}

function walk(root: unknown, path: Path, steps: number, find: Find): unknown {
  let node = root;
  for (let s = 0; s < steps; s++) {
    const step = path[s];
    if (typeof step === "string") {
      if (!isObj(node) || node[step] === undefined) return MISSING;
      node = node[step];
    } else {
      if (!Array.isArray(node)) return MISSING;
      const i = find(node, step.id, step.i ?? -1);
      if (i < 0) return MISSING;
      node = node[i];
    }
  }
  return node;
}

// What is at a patch's place: the member or element it sets or deletes, the element it removes
// or inserts, the order of the ids it orders; MISSING when the place itself is gone.
function placeValue(root: unknown, p: Patch, find: Find): unknown {
  if (p.op === "set" || p.op === "del") {
    if (p.path.length === 0) return root;
    const parent = walk(root, p.path, p.path.length - 1, find);
    if (parent === MISSING) return MISSING;
    const last = p.path[p.path.length - 1];
    if (typeof last === "string") return isObj(parent) ? parent[last] : MISSING;
    if (!Array.isArray(parent)) return MISSING;
    const i = find(parent, last.id, last.i ?? -1);
    return i < 0 ? MISSING : parent[i];
  }
  const list = walk(root, p.path, p.path.length, find);
  if (!Array.isArray(list)) return MISSING;
  if (p.op === "ord") {
    const wanted = new Set(p.ids);
    return list.flatMap((e) => (isObj(e) && wanted.has(e.id as string) ? [e.id] : []));
  }
  const i = find(list, p.op === "rem" ? p.id : p.value.id, p.op === "ins" ? p.index : -1);
  return i < 0 ? undefined : list[i];
}

// The patches of a way back, each with the value the change left at its place in `after`, the
// state the change made.
export function guardPatches(patches: readonly Patch[], after: unknown): Patch[] {
  const find = finder();
  return patches.map((p) => {
    // an insertion is skipped by itself where its id is back already; a file the change made is
    // the disk's once it lands there (its free name, its stamps): taking the change back takes it
    if (p.op === "ins" || (p.op === "rem" && p.path.length === 1 && p.path[0] === "files")) return p;
    const v = placeValue(after, p, find);
    const g: Guarded = { ...p, guard: v === undefined || v === MISSING ? [] : [v] };
    return g;
  });
}

// What a file's record learns of the disk once its change reached it (that it is there, its
// size, time and content's stamp): the copy landing, no one's later change.
const STAMPS = new Set(["onDisk", "size", "modifiedAt", "content", "cloud", "hidden"]);
// Whether `now` still holds every value of `was`: members added since (what the layers that
// complete a record add, the service's id) and the disk's stamps change nothing of it.
function holds(now: unknown, was: unknown, top = true): boolean {
  if (now === was) return true;
  if (!isObj(now) || !isObj(was)) return deepEqual(now, was);
  for (const k in was) if (was[k] !== undefined && !(top && STAMPS.has(k)) && !holds(now[k], was[k], false)) return false;
  return true;
}

// Whether a guarded patch takes effect: its place still holds the guarded value. A place that is
// gone (its record deleted since) takes nothing and keeps nothing.
function stillOwn(root: unknown, p: Guarded, find: Find, kept: Patch[]): boolean {
  const now = placeValue(root, p, find);
  if (now === MISSING || ((p.op === "rem" || p.op === "del") && now === undefined)) return false;
  // set back already, by someone else
  if (p.op === "set" && deepEqual(now, p.value)) return false;
  const want = p.guard!;
  if (want.length === 0 ? now === undefined : holds(now, want[0])) return true;
  kept.push(p);
  return false;
}

// A run of removals or insertions into one list (the undo or redo of a 20,000-file paste): the
// ids the list holds are kept for the run instead of a scan of the list per patch, and removals
// are taken out in one pass when the run ends.
interface ListRun {
  // made at the run's first insertion: a run of removals only (an undo slice of a paste) needs
  // no set of the 40,000 ids of the list
  ids: Set<string> | null;
  gone: Set<string>;
}
type Runs = Map<unknown[], ListRun>;
const RUN_FROM = 16;
function runOf(runs: Runs, list: unknown[]): ListRun {
  let r = runs.get(list);
  if (!r) runs.set(list, (r = { ids: null, gone: new Set() }));
  return r;
}
function idsOf(list: unknown[]): Set<string> {
  const ids = new Set<string>();
  for (const e of list) if (isObj(e) && typeof e.id === "string") ids.add(e.id);
  return ids;
}
// Takes out the removals a run gathered, before anything else reads the list; `end` ends the
// run too (a patch that changes the list otherwise leaves its ids unknown).
function settle(runs: Runs, list: unknown[], end = false): void {
  const r = runs.get(list);
  if (!r) return;
  if (end) runs.delete(list);
  if (!r.gone.size) return;
  let w = 0;
  for (let i = 0; i < list.length; i++) {
    const e = list[i] as Obj | null;
    if (!(e && r.gone.has(e.id as string))) list[w++] = e;
  }
  list.length = w;
  r.gone.clear();
}

function applyOne(root: any, p: Patch, owned: Owned, onLazy?: LazyHook, runs: Runs = new Map()): any {
  const path = p.path;
  if (path.length === 0) {
    if (p.op === "set") return p.value;
    if (!Array.isArray(root)) return root;
  }
  if (typeof root !== "object" || root === null) return root;
  const lazy = isObj(root) && typeof path[0] === "string" ? lazyOf(root, path[0]) : null;
  if (lazy && !lazy.loaded) {
    if (onLazy && onLazy(root, path[0] as string, p)) return root;
    lazy.load();
  }
  const top = copyOf(root, owned);
  let node: any = top;
  const steps = p.op === "set" || p.op === "del" ? path.length - 1 : path.length;
  for (let s = 0; s < steps; s++) {
    if (Array.isArray(node)) settle(runs, node);
    const k = childKey(node, path[s]);
    if (k === null) return root;
    const child = node[k];
    if (typeof child !== "object" || child === null) return root;
    if (Array.isArray(node)) owned.lists?.get(node)?.at.add(k as number);
    node = node[k] = copyOf(child, owned);
  }
  // a list changed other than by replacing its elements or appending (an insertion tells below)
  if (Array.isArray(node) && p.op !== "ins" && (p.op !== "set" || typeof path[path.length - 1] === "string") && owned.lists?.has(node)) owned.lists.set(node, null);
  const run = Array.isArray(node) && (p.op === "rem" || p.op === "ins") && (runs.has(node) || node.length >= RUN_FROM) ? runOf(runs, node) : null;
  if (Array.isArray(node) && !run) settle(runs, node, true);
  switch (p.op) {
    case "set":
    case "del": {
      const last = path[path.length - 1];
      const k = childKey(node, last);
      if (k === null) return root;
      if (p.op === "set") {
        node[k] = p.value;
        if (Array.isArray(node)) owned.lists?.get(node)?.at.add(k as number);
      } else if (Array.isArray(node)) node.splice(k as number, 1);
      else delete node[k];
      return top;
    }
    case "rem": {
      if (!Array.isArray(node)) return root;
      if (run) {
        // one not in the list is not found when the removals are taken out
        if (!run.ids || run.ids.delete(p.id)) run.gone.add(p.id);
        return top;
      }
      const i = findIndex(node, p.id);
      if (i >= 0) node.splice(i, 1);
      return top;
    }
    case "ins": {
      if (!Array.isArray(node)) return top;
      if (run) {
        // an insertion places by its neighbours: the removals gathered go first
        settle(runs, node);
        const ids = (run.ids ??= idsOf(node));
        if (ids.has(p.value.id)) return top;
        ids.add(p.value.id);
      } else if (findIndex(node, p.value.id, p.index) >= 0) return top;
      let at: number;
      if (p.after === null) at = 0;
      else {
        const i = findIndex(node, p.after, p.index - 1);
        at = i >= 0 ? i + 1 : Math.min(Math.max(p.index, 0), node.length);
      }
      if (at < node.length && owned.lists?.has(node)) owned.lists.set(node, null);
      node.splice(at, 0, p.value);
      return top;
    }
    case "ord": {
      if (!Array.isArray(node)) return root;
      const wanted = new Set(p.ids);
      const slots: number[] = [];
      const byId = new Map<string, unknown>();
      node.forEach((e: any, i: number) => {
        if (e && wanted.has(e.id) && !byId.has(e.id)) {
          slots.push(i);
          byId.set(e.id, e);
        }
      });
      let s = 0;
      for (const id of p.ids) if (byId.has(id)) node[slots[s++]] = byId.get(id);
      return top;
    }
  }
}
