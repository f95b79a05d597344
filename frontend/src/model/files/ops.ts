// Operations on file nodes, each one labelled, undoable change of the state; the file layer
// carries their effect to the disk. Views, drops, the local API and automations call these.
import type { Draft } from "immer";

import { translate as t } from "../../frame/texts/texte";
import { defineOp, type OpResult } from "../../state/op";
import { personalSetupOf, store, type AppState, type MutateOptions, type Rec, type StateStore } from "../../state/store";
import { append } from "../../frame/lists";
import { keepIndexWarm } from "../../state/warm";
import { editsSince, noteListEdits } from "../../state/patch";
import { putBlob } from "./blobs";
import { segmentName } from "../projects/names";
import { isGlobalAdmin, projectRootId } from "../projects/records";
import { isSegment } from "./paths";
import { mimeOf, numberedFileName, type FileNode, type FileRoot, type Storage } from "./records";
import "./texts";

export type ClashPolicy = "keep-both" | "replace" | "skip";
export interface Target {
  rootId: string;
  folderId: string | null;
}
export interface FolderSpec {
  name: string;
  children?: FolderSpec[];
}

type S = Pick<AppState, "files">;
const list = (s: S | Draft<AppState>) => s.files as FileNode[];
const lower = (s: string) => s.toLocaleLowerCase();

// Each folder's nodes, the favourites and each node's position, indexed once per file list of
// the state (a frozen list, whose records change only by being replaced in a new list): a
// folder's rows and the favourites otherwise scan every node, 200,000 in a large company, at each
// view's first render, and a command on 20,000 selected nodes looked each one up in the list.
interface FileIndex {
  children: Map<string, FileNode[]>;
  favorites: FileNode[];
  at: Positions;
}
// Each node's position: an edit that only replaces and appends keeps every position, so the next
// list's positions are the earlier ones with the appended ids on top, folded in once they are many.
class Positions {
  constructor(
    private readonly base = new Map<string, number>(),
    private readonly extra: Map<string, number> | null = null,
  ) {}
  get(id: string): number | undefined {
    const i = this.extra?.get(id);
    if (i === undefined) return this.base.get(id);
    return i < 0 ? undefined : i;
  }
  set(id: string, i: number): void {
    this.base.set(id, i);
  }
  // the positions moved or added, and the ids gone (-1)
  with(added: Map<string, number>): Positions {
    const extra = new Map(this.extra);
    for (const [id, i] of added) extra.set(id, i);
    if (extra.size <= Math.max(2000, this.base.size / 2)) return new Positions(this.base, extra);
    const flat = new Map(this.base);
    for (const [id, i] of extra) {
      if (i < 0) flat.delete(id);
      else flat.set(id, i);
    }
    return new Positions(flat);
  }
}
const indexes = new WeakMap<FileNode[], FileIndex>();
const folderKey = (rootId: string, folderId: string | null) => `${rootId}\n${folderId ?? ""}`;
const keyOf = (f: FileNode) => folderKey(f.rootId, f.parentId);
const INDEX_SLICE = 20_000;
const emptyIndex = (): FileIndex => ({ children: new Map(), favorites: [], at: new Positions() });

function indexInto(ix: FileIndex, all: FileNode[], from: number, to: number): void {
  for (let i = from; i < to; i++) {
    const f = all[i];
    const k = folderKey(f.rootId, f.parentId);
    const kids = ix.children.get(k);
    if (kids) kids.push(f);
    else ix.children.set(k, [f]);
    if (f.favorite) ix.favorites.push(f);
    ix.at.set(f.id, i);
  }
}

// The list's index, built now when no idle pass has built it yet; null for a list that can still
// change (a draft, a copy being filled).
export function fileIndex(s: S): FileIndex | null {
  const all = list(s);
  if (!Object.isFrozen(all)) return null;
  let ix = indexes.get(all);
  if (!ix) {
    const last = lastIndexed?.deref();
    // a list noted as made from the last one in place (an undo's or a merge's slice) is handed on
    const noted = last && last !== all ? editsSince(last, all) : null;
    if (noted) handIndexOn(last!, all, noted);
    ix = indexes.get(all) ?? ((last && last !== all && indexFrom(last, all)) || undefined);
    if (!ix) {
      ix = emptyIndex();
      indexInto(ix, all, 0, all.length);
    }
    keep(all, ix);
  }
  return ix;
}
// the newest list indexed: the next one is most likely made from it
let lastIndexed: WeakRef<FileNode[]> | null = null;
function keep(all: FileNode[], ix: FileIndex): void {
  indexes.set(all, ix);
  lastIndexed = new WeakRef(all);
}

// The index of `next` from that of `prev`, when `next` is `prev` with nodes replaced at their
// place, taken out, and appended: only the folders a node left or entered are gathered again, and
// only the positions that moved are noted (each slice of the undo of a 20,000-file paste had the
// view index all 40,000 nodes again). Null when the lists differ otherwise (or too much).
function indexFrom(prev: FileNode[], next: FileNode[]): FileIndex | null {
  const b = indexes.get(prev);
  if (!b) return null;
  const touched = new Set<string | null>();
  const moved = new Map<string, number>();
  let favorites = false;
  let i = 0;
  let j = 0;
  const limit = Math.max(2000, prev.length / 2);
  for (; i < prev.length && j < next.length; i++) {
    const was = prev[i];
    const now = next[j];
    if (was !== now && was.id !== now.id) {
      // taken out
      if (moved.size > limit) return null;
      moved.set(was.id, -1);
      touched.add(was.parentId);
      favorites ||= !!was.favorite;
      continue;
    }
    if (was !== now) {
      touched.add(was.parentId).add(now.parentId);
      favorites ||= !!was.favorite || !!now.favorite;
    }
    if (i !== j) moved.set(now.id, j);
    j++;
  }
  for (; i < prev.length; i++) {
    moved.set(prev[i].id, -1);
    touched.add(prev[i].parentId);
    favorites ||= !!prev[i].favorite;
  }
  for (; j < next.length; j++) {
    if (moved.size > limit) return null;
    moved.set(next[j].id, j);
    touched.add(next[j].parentId);
    favorites ||= !!next[j].favorite;
  }
  // the folders touched, gathered again in list order
  const children = new Map(b.children);
  for (const [k, kids] of b.children) if (touched.has(kids[0].parentId)) children.delete(k);
  const fresh = new Map<string, FileNode[]>();
  for (const f of next) {
    if (!touched.has(f.parentId)) continue;
    const k = keyOf(f);
    const kids = fresh.get(k);
    if (kids) kids.push(f);
    else fresh.set(k, [f]);
  }
  for (const [k, kids] of fresh) children.set(k, kids);
  return { children, favorites: favorites ? next.filter((f) => f.favorite) : b.favorites, at: b.at.with(moved) };
}

// A node by its id: through the index of a frozen list, else by a pass over it.
export function nodeById(s: S, id: string): FileNode | undefined {
  const ix = fileIndex(s);
  if (!ix) return list(s).find((f) => f.id === id);
  const i = ix.at.get(id);
  return i === undefined ? undefined : list(s)[i];
}

// The index of a list made from an indexed one by replacing nodes at their positions and appending
// others, from the earlier list's: only the folders a node left or entered are made again (each
// slice of a paste of 20,000 files built the index of every node twice, for the command and for
// the view's render).
export function handIndexOn(base: FileNode[], next: FileNode[], replaced: Iterable<number>, b: FileIndex | undefined = indexes.get(base)): void {
  if (!b || next.length < base.length) return;
  const left = new Set<string>();
  const entered = new Map<string, number[]>();
  const enter = (k: string, i: number) => void (entered.get(k) ?? entered.set(k, []).get(k)!).push(i);
  let favorites = false;
  for (const i of replaced) {
    if (i >= base.length) continue;
    const was = base[i];
    const now = next[i];
    const k = keyOf(now);
    left.add(keyOf(was));
    if (k !== keyOf(was)) enter(k, i);
    favorites ||= !!was.favorite || !!now.favorite;
  }
  const added = new Map<string, number>();
  for (let i = base.length; i < next.length; i++) {
    enter(keyOf(next[i]), i);
    added.set(next[i].id, i);
    favorites ||= !!next[i].favorite;
  }
  const children = new Map(b.children);
  for (const k of new Set([...left, ...entered.keys()])) {
    const at: number[] = [];
    for (const f of b.children.get(k) ?? []) {
      const i = b.at.get(f.id)!;
      if (!left.has(k) || keyOf(next[i]) === k) at.push(i);
    }
    const more = entered.get(k) ?? [];
    for (const i of more) at.push(i);
    // a node moved in from before the folder's last one: back in list order
    if (more.length && more[0] < base.length) at.sort((x, y) => x - y);
    if (at.length) children.set(k, at.map((i) => next[i]));
    else children.delete(k);
  }
  keep(next, { children, favorites: favorites ? next.filter((f) => f.favorite) : b.favorites, at: b.at.with(added) });
}

// Builds the index of the store's file list in idle slices once the list stops changing, so the
// first render of the files view finds it.
export const keepFileIndexWarm = (st: Pick<StateStore, "getState" | "subscribe">): (() => void) =>
  keepIndexWarm<FileNode, FileIndex>(st, {
    member: "files",
    has: (all) => indexes.has(all as FileNode[]),
    start: emptyIndex,
    into: (ix, all, from, to) => indexInto(ix, all as FileNode[], from, to),
    done: (all, ix) => keep(all as FileNode[], ix),
    slice: INDEX_SLICE,
  });

// A change of many nodes, made on a plain copy of the store's list: a draft hands out a proxy for
// every node a command reads, and a command on 20,000 selected nodes that looked each one up held
// the page for minutes. Nodes are replaced at their positions and new ones appended, so the store
// compares and seals just those (a removal compares the whole list).
export class FilesEdit {
  private readonly base: FileNode[];
  private readonly ix: FileIndex;
  private list: FileNode[] | null = null;
  private readonly replaced = new Set<number>();
  private readonly added = new Map<string, number>();
  private readonly addedKids = new Map<string, FileNode[]>();
  private gone: Set<string> | null = null;

  constructor(s: S) {
    this.base = list(s);
    this.ix = fileIndex(s) ?? (() => {
      const ix = emptyIndex();
      indexInto(ix, this.base, 0, this.base.length);
      return ix;
    })();
  }
  private own(): FileNode[] {
    return (this.list ??= [...this.base]);
  }
  private pos(id: string): number | undefined {
    return this.ix.at.get(id) ?? this.added.get(id);
  }
  get(id: string): FileNode | undefined {
    if (this.gone?.has(id)) return undefined;
    const i = this.pos(id);
    return i === undefined ? undefined : (this.list ?? this.base)[i];
  }
  // the nodes in a folder now (trashed ones included), those added by this edit too
  private inFolder(rootId: string, folderId: string | null): FileNode[] {
    const k = folderKey(rootId, folderId);
    const out: FileNode[] = [];
    for (const f of this.ix.children.get(k) ?? []) {
      const now = this.get(f.id);
      if (now && now.rootId === rootId && now.parentId === folderId) out.push(now);
    }
    for (const f of this.addedKids.get(k) ?? []) {
      const now = this.get(f.id);
      if (now && now.rootId === rootId && now.parentId === folderId) out.push(now);
    }
    return out;
  }
  // the folder's nodes not in the trash (those moved in by this edit are not counted)
  kids(rootId: string, folderId: string | null): FileNode[] {
    return this.inFolder(rootId, folderId).filter((f) => !f.trashedAt);
  }
  // the node and every node below it, trashed ones too
  subtree(id: string): string[] {
    const out = [id];
    for (let i = 0; i < out.length; i++) {
      const n = this.get(out[i]);
      if (n) for (const c of this.inFolder(n.rootId, n.id)) out.push(c.id);
    }
    return out;
  }
  set(id: string, change: Partial<FileNode>): void {
    const i = this.pos(id);
    if (i === undefined || this.gone?.has(id)) return;
    const l = this.own();
    l[i] = { ...l[i], ...change };
    if (i < this.base.length) this.replaced.add(i);
  }
  // the node as given, in its place, or added when the list lacks it
  put(n: FileNode): void {
    const i = this.pos(n.id);
    if (i === undefined || this.gone?.has(n.id)) return this.add(n);
    this.own()[i] = n;
    if (i < this.base.length) this.replaced.add(i);
  }
  add(n: FileNode): void {
    const l = this.own();
    this.added.set(n.id, l.length);
    l.push(n);
    const k = folderKey(n.rootId, n.parentId);
    (this.addedKids.get(k) ?? this.addedKids.set(k, []).get(k)!).push(n);
  }
  remove(ids: Iterable<string>): void {
    this.gone ??= new Set();
    for (const id of ids) if (this.pos(id) !== undefined) (this.gone.add(id), this.own());
  }
  // the new list, or null when nothing changed
  result(): FileNode[] | null {
    if (!this.list) return null;
    if (this.gone?.size) return this.list.filter((f) => !this.gone!.has(f.id));
    noteListEdits(this.list, this.base, this.replaced);
    handIndexOn(this.base, this.list, this.replaced, this.ix);
    return this.list;
  }
}

// One labelled change of the store's file nodes through an edit; false when it changed nothing.
export function changeFiles(label: string, build: (e: FilesEdit) => void, on: Pick<StateStore, "mutate" | "getState"> = store, o: MutateOptions = {}): boolean {
  const e = new FilesEdit(on.getState());
  build(e);
  const next = e.result();
  if (!next) return false;
  on.mutate(label, (d) => void (d.files = next), o);
  return true;
}

// A command on more nodes than this runs in slices of this many, one change each, undone as one.
export const SLICE_NODES = 1000;
const pause = () => new Promise((r) => setTimeout(r, 0));
function inSlices(ids: string[], step: (part: string[], group: symbol) => string[], progress?: (done: number, total: number) => void): Promise<string[]> {
  const group = Symbol("slices");
  const out: string[] = [];
  return store.slicing(
    (async () => {
      for (let i = 0; i < ids.length; i += SLICE_NODES) {
        if (i) await pause();
        append(out, step(ids.slice(i, i + SLICE_NODES), group));
        progress?.(Math.min(ids.length, i + SLICE_NODES), ids.length);
      }
      return out;
    })(),
  );
}

// A command of one change on ids, on a selection of any size: past `SLICE_NODES` in slices, one
// label for them all.
type SlicedOptions = { group?: symbol; label?: string };
function inSlicesOf(one: (ids: string[], o?: SlicedOptions) => void, label: (count: number) => string) {
  return async (ids: string[], progress?: (done: number, total: number) => void): Promise<void> => {
    if (ids.length <= SLICE_NODES) return one(ids);
    const all = label(ids.length);
    await inSlices(ids, (part, group) => (one(part, { group, label: all }), part), progress);
  };
}

// `hidden` false leaves out hidden entries too.
export function childrenOf(s: S, rootId: string, folderId: string | null, hidden = true): FileNode[] {
  const out: FileNode[] = [];
  const ix = fileIndex(s);
  // one pass over a list that can still change, the parent compared first (it rules out nearly every node)
  for (const f of ix ? (ix.children.get(folderKey(rootId, folderId)) ?? []) : list(s)) if (f.parentId === folderId && f.rootId === rootId && !f.trashedAt && (hidden || !f.hidden)) out.push(f);
  return out;
}

// The favourites under the given roots that are not in the bin.
export function favoritesIn(s: S, rootIds: ReadonlySet<string>): FileNode[] {
  return (fileIndex(s)?.favorites ?? list(s)).filter((f) => f.favorite && !f.trashedAt && rootIds.has(f.rootId));
}

export function subtreeIds(s: S, id: string): string[] {
  return new FilesEdit(s).subtree(id);
}

// Is `folderId` one of `ids` or below one of them?
export function isInsideAny(s: S, folderId: string | null, ids: string[]): boolean {
  const set = new Set(ids);
  for (let cur = folderId, n = 0; cur && n < 1000; n++) {
    if (set.has(cur)) return true;
    cur = nodeById(s, cur)?.parentId ?? null;
  }
  return false;
}

// A name free among the siblings (compared without case): "x (2).txt", "x (3).txt", …
export function freeName(taken: string[], name: string): string {
  return freeNameIn(new Set(taken.map(lower)), name);
}
// The same against the siblings' names already in lower case, kept by a caller that names many.
export function freeNameIn(taken: { has(name: string): boolean }, name: string): string {
  if (!taken.has(lower(name))) return name;
  for (let n = 2; ; n++) {
    const c = numberedFileName(name, n);
    if (!taken.has(lower(c))) return c;
  }
}

const now = () => Date.now();
function node(p: Partial<FileNode> & Pick<FileNode, "rootId" | "parentId" | "name" | "kind">): FileNode {
  const at = now();
  return { id: store.uid("f"), createdAt: at, modifiedAt: at, modifiedBy: store.getState().me, trashedAt: null, ...(p.kind === "file" ? { mime: mimeOf(p.name) } : {}), ...p } as FileNode;
}

// Folders below a place inside a change that is already running (project creation uses it):
// an existing folder of the same name (without case) is reused. Gives the ids per path.
export function addFolderTree(d: Draft<AppState>, rootId: string, parentId: string | null, tree: FolderSpec[]): Map<string, string> {
  const out = new Map<string, string>();
  const walk = (parent: string | null, specs: FolderSpec[], prefix: string) => {
    for (const spec of specs) {
      const name = spec.name.trim();
      const have = list(d).find((f) => f.rootId === rootId && f.parentId === parent && f.kind === "folder" && !f.trashedAt && lower(f.name) === lower(name));
      const id = have?.id ?? (list(d).push(node({ rootId, parentId: parent, name, kind: "folder" })), list(d)[list(d).length - 1].id);
      const path = prefix ? `${prefix}/${name}` : name;
      out.set(path, id);
      if (spec.children?.length) walk(id, spec.children, path);
    }
  };
  walk(parentId, tree, "");
  return out;
}

export function createFolder(target: Target, name: string): string {
  let id = "";
  store.mutate(t("files.newFolderLabel"), (d) => {
    const n = node({ rootId: target.rootId, parentId: target.folderId, kind: "folder", name: freeName(childrenOf(d, target.rootId, target.folderId).map((f) => f.name), name) });
    id = n.id;
    list(d).push(n);
  });
  return id;
}

export function createTextFile(target: Target, name: string, text: string): string {
  let id = "";
  store.mutate(t("files.newFileLabel"), (d) => {
    const n = node({ rootId: target.rootId, parentId: target.folderId, kind: "file", name: freeName(childrenOf(d, target.rootId, target.folderId).map((f) => f.name), name), content: { type: "text", text }, size: new TextEncoder().encode(text).length });
    id = n.id;
    list(d).push(n);
  });
  return id;
}

// Adds a node whose bytes are stored under `key` to a folder.
export function addStoredNode(target: Target, f: { name: string; key: string; size: number; type?: string }): FileNode {
  let made!: FileNode;
  store.mutate(t("files.change.stored", { count: 1 }), (d) => {
    made = node({ rootId: target.rootId, parentId: target.folderId, kind: "file", name: freeName(childrenOf(d, target.rootId, target.folderId).map((x) => x.name), f.name), size: f.size, mime: f.type || mimeOf(f.name), content: { type: "blob", key: f.key } });
    list(d).push(made);
  });
  return made;
}

export interface Incoming {
  name: string;
  type?: string;
  data: Uint8Array;
  // folder path inside a dropped folder, "/"-separated
  dir?: string;
}

// A name from outside (a dropped file, an attachment) as one name in its folder: the characters
// no file name may hold become blanks; a name that would mean the folder or its parent is renamed.
export const filedName = (name: string): string => segmentName(name) ?? t("files.unnamed");

export interface Keyed {
  name: string;
  type?: string;
  size: number;
  key: string;
  dir?: string;
}

// The bytes of dropped files kept in the page's store, ready to become nodes.
export async function keepIncoming(incoming: Incoming[]): Promise<Keyed[]> {
  const keyed: Keyed[] = [];
  for (const f of incoming) {
    const key = `blob:${store.uid("b")}`;
    await putBlob(key, f.type || mimeOf(f.name), f.data);
    keyed.push({ name: f.name, type: f.type, size: f.data.length, key, ...(f.dir ? { dir: f.dir } : {}) });
  }
  return keyed;
}

// Kept files as nodes of a folder, inside a change that is already running. Gives the new ids.
export function storeKeyed(d: Draft<AppState>, target: Target, keyed: Keyed[], policy: ClashPolicy): string[] {
  const ids: string[] = [];
  for (const f of keyed) {
    let parent = target.folderId;
    const dirs = (f.dir ?? "").split("/").filter(Boolean).map(filedName);
    if (dirs.length) parent = addFolderTree(d, target.rootId, parent, [nested(dirs)]).get(dirs.join("/")) ?? parent;
    const wanted = filedName(f.name);
    const siblings = childrenOf(d, target.rootId, parent);
    const clash = siblings.find((s) => lower(s.name) === lower(wanted));
    if (clash && policy === "skip") continue;
    if (clash && policy === "replace") clash.trashedAt = now();
    const name = clash && policy === "keep-both" ? freeName(siblings.map((s) => s.name), wanted) : wanted;
    const made = node({ rootId: target.rootId, parentId: parent, kind: "file", name, modifiedBy: d.me, size: f.size, mime: f.type || mimeOf(name), content: { type: "blob", key: f.key } });
    list(d).push(made);
    ids.push(made.id);
  }
  return ids;
}

// Files dropped from the operating system, stored in one change. Gives the number stored.
// `on` takes the change where a client keeps its own changes.
export async function importIncoming(target: Target, incoming: Incoming[], policy: ClashPolicy, label?: string, on: Pick<StateStore, "mutate"> = store): Promise<number> {
  const keyed = await keepIncoming(incoming);
  let count = 0;
  on.mutate(label ?? t("files.change.stored", { count: incoming.length }), (d) => void (count = storeKeyed(d, target, keyed, policy).length));
  return count;
}

// Where files filed for a project land: its incoming folder (the company's inbox name, else
// "Eingang" or "Incoming", also numbered like "01_Eingang"), else the top of its first root; a
// task without project files into the person's own storage.
export function incomingTarget(s: Pick<AppState, "files" | "fileRoots" | "me"> & { setup?: unknown }, projectId: string | null): Target | null {
  const roots = s.fileRoots as FileRoot[];
  const root = projectId ? roots.find((r) => r.kind === "project" && r.projectId === projectId) : roots.find((r) => r.kind === "personal" && (!r.ownerId || r.ownerId === s.me));
  if (!root) return null;
  const pattern = String((s.setup as { inboxPattern?: string } | undefined)?.inboxPattern ?? "").trim().toLocaleLowerCase();
  const inbox = childrenOf(s, root.id, null).find((f) => f.kind === "folder" && (pattern ? lower(f.name) === pattern : INBOX.test(f.name)));
  return { rootId: root.id, folderId: inbox?.id ?? null };
}
const INBOX = /^(\d+[_ -])?(eingang|incoming)$/i;
function nested(parts: string[]): FolderSpec {
  return parts.length === 1 ? { name: parts[0] } : { name: parts[0], children: [nested(parts.slice(1))] };
}

// Copies a subtree into the edit; files whose bytes lie on disk point to their source's key.
function copyInto(e: FilesEdit, src: FileNode, rootId: string, parentId: string | null, name: string): string {
  const copy = node({ ...src, id: undefined as any, rootId, parentId, name, favorite: false, graph: undefined, onDisk: undefined });
  copy.id = store.uid("f");
  e.add(copy);
  for (const c of e.kids(src.rootId, src.id)) copyInto(e, c, rootId, copy.id, c.name);
  return copy.id;
}

export type PlaceError = "files.theDestinationFolderIsInside";

// A record's name in lower case, once per record (records are replaced, never changed): each
// slice of a big paste lowered every name of the growing folder again.
const lowered = new WeakMap<FileNode, string>();
function lowerName(f: FileNode): string {
  let k = lowered.get(f);
  if (k === undefined) lowered.set(f, (k = lower(f.name)));
  return k;
}

// The live names of a folder in lower case, each with its node, kept up to date while many are placed.
function namesIn(e: FilesEdit, target: Target): Map<string, string> {
  const taken = new Map<string, string>();
  for (const f of e.kids(target.rootId, target.folderId)) {
    const k = lowerName(f);
    if (!taken.has(k)) taken.set(k, f.id);
  }
  return taken;
}

// Moves or copies nodes into a folder with a clash policy; gives the placed ids.
const placeLabel = (mode: "move" | "copy", count: number) => (mode === "move" ? t("files.moved", { count }) : t("files.copied", { count }));

// The same for a selection of any size: more than `SLICE_NODES` go in slices of the page's time,
// told to `progress`, and one undo takes them all back.
export async function placeNodesInSlices(ids: string[], target: Target, mode: "move" | "copy", policy: ClashPolicy = "keep-both", progress?: (done: number, total: number) => void): Promise<{ placed: string[]; error?: PlaceError }> {
  if (ids.length <= SLICE_NODES) return placeNodes(ids, target, mode, policy);
  if (isInsideAny(store.getState(), target.folderId, ids)) return { placed: [], error: "files.theDestinationFolderIsInside" };
  const label = placeLabel(mode, ids.length);
  return { placed: await inSlices(ids, (part, group) => placeNodes(part, target, mode, policy, { group, label }).placed, progress) };
}

export function placeNodes(ids: string[], target: Target, mode: "move" | "copy", policy: ClashPolicy = "keep-both", o: { group?: symbol; label?: string } = {}): { placed: string[]; error?: PlaceError } {
  const s = store.getState();
  if (isInsideAny(s, target.folderId, ids)) return { placed: [], error: "files.theDestinationFolderIsInside" };
  const placed: string[] = [];
  const label = o.label ?? placeLabel(mode, ids.length);
  changeFiles(label, (e) => {
    const taken = namesIn(e, target);
    const at = now();
    for (const id of ids) {
      const src = e.get(id);
      if (!src) continue;
      if (mode === "move" && src.rootId === target.rootId && src.parentId === target.folderId) continue;
      const key = lower(src.name);
      // a copy into its own folder keeps both, whatever the policy for other names
      if (taken.get(key) === id) {
        const made = copyInto(e, src, target.rootId, target.folderId, freeNameIn(taken, src.name));
        taken.set(lower(e.get(made)!.name), made);
        placed.push(made);
        continue;
      }
      const clash = taken.get(key);
      if (clash !== undefined && policy === "skip") continue;
      if (clash !== undefined && policy === "replace") {
        e.set(clash, { trashedAt: at });
        taken.delete(key);
      }
      const name = clash !== undefined && policy === "keep-both" ? freeNameIn(taken, src.name) : src.name;
      if (mode === "copy") {
        const made = copyInto(e, src, target.rootId, target.folderId, name);
        taken.set(lower(name), made);
        placed.push(made);
        continue;
      }
      if (src.rootId !== target.rootId) for (const m of e.subtree(id)) e.set(m, { rootId: target.rootId });
      e.set(id, { parentId: target.folderId, name, modifiedAt: at });
      taken.set(lower(name), id);
      placed.push(id);
    }
  }, store, { group: o.group });
  return { placed };
}

export async function duplicateNodesInSlices(ids: string[], progress?: (done: number, total: number) => void): Promise<string[]> {
  if (ids.length <= SLICE_NODES) return duplicateNodes(ids);
  const label = t("files.copied", { count: ids.length });
  return inSlices(ids, (part, group) => duplicateNodes(part, { group, label }), progress);
}

export function duplicateNodes(ids: string[], o: { group?: symbol; label?: string } = {}): string[] {
  const placed: string[] = [];
  changeFiles(o.label ?? t("files.copied", { count: ids.length }), (e) => {
    const folders = new Map<string, Map<string, string>>();
    for (const id of ids) {
      const src = e.get(id);
      if (!src) continue;
      const k = folderKey(src.rootId, src.parentId);
      const taken = folders.get(k) ?? folders.set(k, namesIn(e, { rootId: src.rootId, folderId: src.parentId })).get(k)!;
      const name = freeNameIn(taken, src.name);
      const made = copyInto(e, src, src.rootId, src.parentId, name);
      taken.set(lower(name), made);
      placed.push(made);
    }
  }, store, { group: o.group });
  return placed;
}

// Moves nodes to the trash (their subtrees go along).
export function trashNodes(ids: string[], o: { group?: symbol; label?: string } = {}): void {
  const first = nodeById(store.getState(), ids[0]);
  const label = o.label ?? (ids.length === 1 ? t("files.moveToTrash", { name: first?.name ?? "" }) : t("files.moveItemsToTrash", { count: ids.length }));
  const at = now();
  changeFiles(label, (e) => {
    for (const id of new Set(ids)) e.set(id, { trashedAt: at });
  }, store, { group: o.group });
}
export const trashNodesInSlices = inSlicesOf(trashNodes, (count) => t("files.moveItemsToTrash", { count }));

export function restoreNodes(ids: string[], o: { group?: symbol; label?: string } = {}): void {
  changeFiles(o.label ?? t("files.restored", { count: ids.length }), (e) => {
    for (const id of new Set(ids)) if (e.get(id)?.trashedAt) e.set(id, { trashedAt: null });
  }, store, { group: o.group });
}
export const restoreNodesInSlices = inSlicesOf(restoreNodes, (count) => t("files.restored", { count }));

// Removes nodes and their subtrees from the state: gone from the disk's trash too.
export function deleteForever(ids: string[], o: { group?: symbol; label?: string } = {}): void {
  changeFiles(o.label ?? t("files.deletedForever", { count: ids.length }), (e) => e.remove(ids.flatMap((id) => e.subtree(id))), store, { group: o.group });
}
export const deleteForeverInSlices = inSlicesOf(deleteForever, (count) => t("files.deletedForever", { count }));

export const trashedIn = (s: S, rootIds: string[]) => list(s).filter((f) => f.trashedAt && rootIds.includes(f.rootId));

export function emptyTrash(rootIds: string[]): void {
  const ids = trashedIn(store.getState(), rootIds).map((f) => f.id);
  if (ids.length) deleteForever(ids);
}

const INVALID = /[\\/:*?"<>|]/;
// A name no folder of any platform could hold as one entry.
export const badNodeName = (name: string): boolean => !isSegment(name, true) || INVALID.test(name) || name.endsWith(".");
// Why a new name is refused, or null.
export function renameProblem(s: S, id: string, raw: string): { key: string; args?: Record<string, unknown> } | null {
  const n = list(s).find((f) => f.id === id);
  const name = raw.trim();
  if (!n) return { key: "errors.notFound" };
  if (badNodeName(name)) return { key: "files.invalidName" };
  const taken = childrenOf(s, n.rootId, n.parentId).some((f) => f.id !== id && lower(f.name) === lower(name));
  return taken ? { key: "files.alreadyExistsInThisFolder2", args: { trim: name } } : null;
}

export function renameNode(id: string, raw: string): boolean {
  const name = raw.trim();
  const s = store.getState();
  const n = list(s).find((f) => f.id === id);
  if (!n || n.name === name || renameProblem(s, id, name)) return false;
  store.mutate(t("files.renamed", { name }), (d) => {
    const m = list(d).find((f) => f.id === id)!;
    m.name = name;
    if (m.kind === "file") m.mime = mimeOf(name);
    m.modifiedAt = now();
  });
  return true;
}

export function setFavorite(ids: string[], on: boolean): void {
  changeFiles(on ? t("files.pinned") : t("files.unpinned"), (e) => {
    for (const id of new Set(ids)) if (e.get(id) && !!e.get(id)!.favorite !== on) e.set(id, { favorite: on });
  });
}

// The path of a node below its root's folder, by its parents (null when it or a folder above it is
// in the trash or not there), and the nodes at a path, by the folders' children: the shown
// folder's path and each listing's empty folders were looked up in the paths of the whole root,
// a pass over 40,000 nodes each time after a big paste.
export function relPathOf(s: S, rootId: string, id: string): string | null {
  const names: string[] = [];
  let n = nodeById(s, id);
  for (let depth = 0; n && depth <= 256; depth++) {
    if (n.rootId !== rootId || n.trashedAt) return null;
    names.push(n.name);
    if (n.parentId === null) return names.reverse().join("/");
    n = nodeById(s, n.parentId);
  }
  return null;
}
export function nodesAtPath(s: S, rootId: string, rel: string): FileNode[] {
  let at: FileNode[] = [];
  let level: (string | null)[] = [null];
  for (const name of rel.split("/")) {
    at = [];
    for (const p of level) for (const f of childrenOf(s, rootId, p)) if (f.name === name) at.push(f);
    level = at.map((f) => f.id);
  }
  return at;
}

// Whether the content and name index covers a folder of a root on this computer: an excluded
// folder is listed in `searchExclude`; one inside an excluded folder is taken back by `searchInclude`.
export const searchCovers = (root: Pick<FileRoot, "searchInclude" | "searchExclude">, rel: string) => {
  const within = (base: string) => rel === base || rel.startsWith(`${base}/`);
  const ex = (root.searchExclude ?? []).filter(within).reduce((a, b) => (b.length > a.length ? b : a), "");
  const inc = (root.searchInclude ?? []).filter(within).reduce((a, b) => (b.length > a.length ? b : a), "");
  return !ex || inc.length > ex.length;
};
export function setSearchIncluded(rootId: string, rel: string, on: boolean): void {
  store.mutate(t(on ? "files.searchIncluded" : "files.searchExcluded", { name: rel.split("/").pop() ?? rel }), (d) => {
    const r = (d.fileRoots as FileRoot[]).find((x) => x.id === rootId);
    if (!r) return;
    const drop = (l: string[] | undefined) => (l ?? []).filter((x) => x !== rel);
    r.searchExclude = drop(r.searchExclude);
    r.searchInclude = drop(r.searchInclude);
    if (searchCovers(r, rel) !== on) (on ? r.searchInclude : r.searchExclude).push(rel);
  });
}

// ---- further folders linked to a project ---------------------------------------------------

export interface LinkedFolderSpec {
  label: string;
  storage: Storage;
  location?: string;
}
const trimSep = (s: string) => s.replace(/[/\\]+$/, "");
const sameUrl = (a?: string, b?: string) => !!a && !!b && lower(trimSep(a)) === lower(trimSep(b));
// A project's own folder is "root:<id>" even when it was taken from a folder that exists already.
export const isFurtherLinked = (r: FileRoot) => r.kind === "project" && !!r.linked && !!r.projectId && r.id !== projectRootId(r.projectId);

// The storages the workspace knows: the company's storage, the parent folders people added and
// those of the roots it has. A linked folder lies in one of them, never anywhere on a guess.
export function knownStorages(s: AppState | Draft<AppState>): Storage[] {
  const main = (s.setup as { doraduzaStorage?: Storage } | undefined)?.doraduzaStorage;
  const bases = ((s.projectBases as { storage?: Storage }[] | undefined) ?? []).map((b) => b.storage);
  const roots = (s.fileRoots as FileRoot[]).flatMap((r) => [r.storage, r.storageFallback]);
  return [main, ...bases, ...roots].filter((x): x is Storage => !!x?.url);
}

export function mayChangeProjectFolders(s: AppState | Draft<AppState>, projectId: string, personId = s.me): boolean {
  const p = (s.doraduza as Rec[]).find((x) => x.id === projectId);
  if (!p) return false;
  if (p.ownerId === personId || ((p.memberIds as string[] | undefined) ?? []).includes(personId)) return true;
  const person = s.people.find((x) => x.id === personId);
  return !!person && isGlobalAdmin(person);
}

// Why a folder can't be linked to the project as given, or null.
function linkProblem(s: AppState | Draft<AppState>, projectId: string, spec: Partial<LinkedFolderSpec>, except?: string): string | null {
  if (!mayChangeProjectFolders(s, projectId)) return t("files.link.noRight");
  if (spec.label !== undefined && !String(spec.label).trim()) return t("files.link.noName");
  const st = spec.storage;
  if (!st) return null;
  const parts = String(st.path ?? "").split(/[/\\]/).filter((x) => x !== "");
  if (!parts.every((x) => isSegment(x, true))) return t("files.link.badPath");
  if (!knownStorageOf(s, st)) return t("files.link.unknownStorage");
  const key = (x: Storage) => `${lower(trimSep(x.url ?? ""))}|${lower(String(x.path ?? "").split(/[/\\]/).filter(Boolean).join("/"))}`;
  const taken = (s.fileRoots as FileRoot[]).some((r) => r.projectId === projectId && r.id !== except && r.storage && key(r.storage) === key(st));
  return taken ? t("files.link.taken") : null;
}

// A storage given without its kind takes the kind of the known one at that address.
const knownStorageOf = (s: AppState | Draft<AppState>, st: Storage) => knownStorages(s).find((k) => sameUrl(k.url, st.url) && (!st.kind || (k.kind ?? "") === st.kind));
const cleanStorage = (s: AppState | Draft<AppState>, st: Storage): Storage => ({
  kind: st.kind ?? knownStorageOf(s, st)?.kind ?? "network",
  url: trimSep(String(st.url ?? "")),
  path: String(st.path ?? "").split(/[/\\]/).filter(Boolean).join("/"),
  ...(st.site ? { site: st.site } : {}),
  ...(st.library ? { library: st.library } : {}),
  ...(st.driveId ? { driveId: st.driveId } : {}),
});
const locationOf = (st: Storage) => [st.url, st.path].filter(Boolean).join("/");

export const addLinkedFolderOp = defineOp<{ projectId: string } & LinkedFolderSpec, OpResult & { id?: string }>({
  name: "addLinkedFolder",
  label: ({ label }) => t("files.change.linked", { name: label.trim() }),
  perform(d, { projectId, label, storage, location }, ctx) {
    const problem = linkProblem(d, projectId, { label, storage });
    if (problem) return { ok: false, reason: problem };
    const id = `${projectRootId(projectId)}:${ctx.uid("l")}`;
    const st = cleanStorage(d, storage);
    d.fileRoots.push({ id, kind: "project", projectId, label: label.trim(), storage: st, location: location?.trim() || locationOf(st), linked: true });
    return { ok: true, id };
  },
});

export const updateLinkedFolderOp = defineOp<{ rootId: string } & Partial<LinkedFolderSpec>>({
  name: "updateLinkedFolder",
  label: ({ rootId }) => t("files.change.linkChanged", { name: String(store.getState().fileRoots.find((r) => r.id === rootId)?.label ?? rootId) }),
  perform(d, { rootId, label, storage, location }) {
    const r = (d.fileRoots as FileRoot[]).find((x) => x.id === rootId && isFurtherLinked(x));
    if (!r) return { ok: false, reason: t("files.link.notFound") };
    const problem = linkProblem(d, r.projectId!, { label, storage }, rootId);
    if (problem) return { ok: false, reason: problem };
    const before = JSON.stringify(r);
    if (label !== undefined) r.label = label.trim();
    if (storage) {
      r.storage = cleanStorage(d, storage);
      r.location = location?.trim() || locationOf(r.storage);
      // the folder lies elsewhere now: this device's own path no longer names it
      delete r.localPaths;
    } else if (location !== undefined) r.location = location.trim();
    return { ok: JSON.stringify(r) !== before };
  },
});

// The link goes; the folder and its files stay where they are, untouched.
export const unlinkFolderOp = defineOp<{ rootId: string }>({
  name: "unlinkFolder",
  label: ({ rootId }) => t("files.change.unlinked", { name: String(store.getState().fileRoots.find((r) => r.id === rootId)?.label ?? rootId) }),
  perform(d, { rootId }) {
    const i = (d.fileRoots as FileRoot[]).findIndex((x) => x.id === rootId && isFurtherLinked(x));
    if (i < 0) return { ok: false, reason: t("files.link.notFound") };
    if (!mayChangeProjectFolders(d, d.fileRoots[i].projectId)) return { ok: false, reason: t("files.link.noRight") };
    d.fileRoots.splice(i, 1);
    return { ok: true };
  },
});

// ---- files saved into the downloads folder -----------------------------------------------------

export interface DownloadRecord extends Rec {
  id: string;
  name: string;
  path: string;
  savedAt: string;
  doneAt?: string;
}
// Handled ones beyond this many go first; the list stays small.
export const DOWNLOADS_KEPT = 200;
export const downloadsOf = (s: { [k: string]: unknown }) => (s.downloads as DownloadRecord[] | undefined) ?? [];
export const openDownloads = (s: { [k: string]: unknown }) => downloadsOf(s).filter((x) => !x.doneAt);

// How many open downloads the list counts by the person's choice: those saved since the list was
// last seen ("since", the default), all open ones ("all"), or none ("off": no count shown).
export type DownloadsCount = "since" | "all" | "off";
export const DOWNLOADS_COUNTS: readonly DownloadsCount[] = ["since", "all", "off"];
export function downloadsCountOf(s: AppState): DownloadsCount {
  const v = personalSetupOf(s, s.me)?.downloadsCount;
  return v === "all" || v === "off" ? v : "since";
}
export function countedDownloads(s: AppState, seenAt: string | undefined): number | null {
  const mode = downloadsCountOf(s);
  if (mode === "off") return null;
  const open = openDownloads(s);
  return mode === "all" || !seenAt ? open.length : open.filter((x) => x.savedAt > seenAt).length;
}

// Where a download landed, for its notice: the chosen folder may be any, and the name the one the
// shell gave when the first was taken ("Brief (2).pdf").
export function savedPlace(path: string): { name: string; folder: string } {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return { name: parts.at(-1) ?? path, folder: parts.at(-2) ?? path };
}

// A saved file is a fact, not a change to take back.
export function recordDownload(name: string, path: string, target: Pick<StateStore, "mutate"> = store, at = new Date()): void {
  target.mutate(t("files.change.downloadSaved", { name }), (d) => {
    const l = ((d.downloads as DownloadRecord[] | undefined) ??= []);
    l.push({ id: store.uid("dl"), name, path, savedAt: at.toISOString() });
    while (l.length > DOWNLOADS_KEPT) {
      const old = l.findIndex((x) => x.doneAt);
      l.splice(old < 0 ? 0 : old, 1);
    }
  }, { undoable: false, quiet: true });
}

export const markDownloadsDoneOp = defineOp<{ ids: string[] }, OpResult & { done?: string[] }>({
  name: "markDownloadsDone",
  label: ({ ids }) => t("files.change.downloadsDone", { count: ids.length }),
  perform(d, { ids }, ctx) {
    const want = new Set(ids);
    const hit = ((d.downloads as DownloadRecord[] | undefined) ?? []).filter((x) => want.has(x.id) && !x.doneAt);
    for (const x of hit) x.doneAt = ctx.now.toISOString();
    return hit.length ? { ok: true, done: hit.map((x) => x.id) } : { ok: false };
  },
});

// ---- the folder incoming files land in -----------------------------------------------------

// Why a name can't stand as the company's inbox folder, or null; "" or null clears it.
export function intakeFolderProblem(name: string | null): string | null {
  const n = (name ?? "").trim();
  return n === "" || (isSegment(n, true) && n.length <= 255) ? null : t("files.intake.badName");
}
export const setIntakeFolderOp = defineOp<{ name: string | null }>({
  name: "setIntakeFolder",
  label: ({ name }) => ((name ?? "").trim() ? t("files.change.intake", { name: (name ?? "").trim() }) : t("files.change.intakeReset")),
  perform(d, { name }) {
    const problem = intakeFolderProblem(name);
    if (problem) return { ok: false, reason: problem };
    const n = (name ?? "").trim();
    const setup = ((d.setup as Rec | undefined) ?? (d.setup = { id: "setup" })) as Rec;
    if ((setup.inboxPattern ?? "") === n) return { ok: false };
    if (n) setup.inboxPattern = n;
    else delete setup.inboxPattern;
    return { ok: true };
  },
});
