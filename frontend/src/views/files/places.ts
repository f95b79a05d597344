// What the files tab shows: the roots a tab offers, places, the items of a place sorted, the
// crumbs of the path bar, sizes and the delete questions. Pure functions over the state.
import { dateFormat } from "../../frame/dates/format";
import type { AppState } from "../../state/store";
import type { FileNode, FileRoot } from "../../model/files/records";
import { childrenOf, favoritesIn } from "../../model/files/ops";

export type Loc =
  | { kind: "folder"; rootId: string; folderId: string | null; via?: string[] }
  | { kind: "zip"; fileId: string; dir: string }
  | { kind: "quick" | "recent" | "trash" | "thispc" | "doraduza" };
export interface ViewSettings {
  view: "details" | "list" | "tiles";
  sort: "name" | "modified" | "type" | "size";
  dir: 1 | -1;
  preview: boolean;
}
export const DEFAULT_SETTINGS: ViewSettings = { view: "details", sort: "name", dir: 1, preview: true };

export function rootsOfTab(s: AppState, scope: "personal" | "company", projectId: string | null): FileRoot[] {
  const all = s.fileRoots as FileRoot[];
  if (projectId) return all.filter((r) => r.projectId === projectId);
  if (scope === "personal") return all.filter((r) => r.kind === "personal" && (!r.ownerId || r.ownerId === s.me));
  return all.filter((r) => r.kind === "company");
}
export const projectRoots = (s: AppState) => (s.fileRoots as FileRoot[]).filter((r) => r.kind === "project");

export function initialLoc(s: AppState, roots: FileRoot[], item: string | null): { loc: Loc; select: string | null } {
  const n = item ? (s.files as FileNode[]).find((f) => f.id === item) : undefined;
  if (n && roots.some((r) => r.id === n.rootId)) {
    if (n.kind === "folder") return { loc: { kind: "folder", rootId: n.rootId, folderId: n.id }, select: null };
    return { loc: { kind: "folder", rootId: n.rootId, folderId: n.parentId }, select: n.id };
  }
  if (roots[0]) return { loc: { kind: "folder", rootId: roots[0].id, folderId: null }, select: null };
  return { loc: { kind: "quick" }, select: null };
}

const extOf = (n: FileNode) => (n.kind === "folder" ? "" : (/\.([^.]+)$/.exec(n.name)?.[1] ?? "").toLowerCase());
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

// A name's sort key: folded, each digit run as its length and its digits, so plain-letter names
// order as the collator's numeric order does; other names and equal keys go to the collator.
// The collator alone was most of a big folder's first paint; the digit runs are found by one
// regular expression (a loop over the characters ran three times as long in the interpreter,
// where a page's first folder runs).
const ASCII = /^[\x20-\x7e]*$/;
// leading zeros dropped, one kept for a run of zeros
const DIGIT_RUN = /0*(\d+)/g;
const padRun = (_: string, d: string) => `${d.length < 10 ? "0" : ""}${d.length}${d}`;
function nameKey(name: string): string | null {
  // plain names have nothing to decompose
  const k = (ASCII.test(name) ? name : name.normalize("NFKD").replace(/\p{M}/gu, "")).toLowerCase();
  if (!ASCII.test(k)) return null;
  return k.replace(DIGIT_RUN, padRun);
}
export function compareNames(a: string, b: string, ka: string | null = nameKey(a), kb: string | null = nameKey(b)): number {
  if (ka !== null && kb !== null && ka !== kb) return ka < kb ? -1 : 1;
  return collator.compare(a, b);
}

// The name order of a folder's first paint without a comparator called per pair (which ran cold
// in the page's interpreter): each key tagged with its kind and its index, sorted natively; a run
// of equal keys goes to the collator, as compareNames does. Null when a name has no plain key.
function byNameKeys(items: FileNode[], keys: (string | null)[], dir: 1 | -1): FileNode[] | null {
  if (items.length > 0xffff) return null;
  const tagged: string[] = new Array(items.length);
  for (let i = 0; i < items.length; i++) {
    const k = keys[i];
    if (k === null) return null;
    tagged[i] = (items[i].kind === "folder" ? "0" : "1") + k + "\u0000" + String.fromCharCode(i);
  }
  tagged.sort();
  const out: FileNode[] = [];
  let group: number[][] = [];
  const flush = () => {
    if (dir < 0) group.reverse();
    for (const run of group) for (const i of run) out.push(items[i]);
    group = [];
  };
  // folders first in either direction: only the runs within a kind are reversed
  let kind = "";
  for (let at = 0; at < tagged.length; ) {
    const head = tagged[at].slice(0, -1);
    if (head[0] !== kind) (flush(), (kind = head[0]));
    const run = [tagged[at].charCodeAt(head.length)];
    for (at++; at < tagged.length && tagged[at].length === head.length + 1 && tagged[at].startsWith(head); at++) run.push(tagged[at].charCodeAt(head.length));
    if (run.length > 1) run.sort((a, b) => collator.compare(items[a].name, items[b].name) * dir || a - b);
    group.push(run);
  }
  flush();
  return out;
}

// Each record's name key once: a folder growing by slices to 20,000 rows was keyed again at every
// render. Records are replaced, never changed, so the key holds as long as its record.
const nodeKeys = new WeakMap<object, string | null>();
function keyOfNode(n: FileNode): string | null {
  let k = nodeKeys.get(n);
  if (k === undefined) nodeKeys.set(n, (k = nameKey(n.name)));
  return k;
}

type Order = Pick<ViewSettings, "sort" | "dir">;
// The order of two rows: folders first, then the chosen key, then the name.
function compareRows(a: FileNode, b: FileNode, ka: string | null, kb: string | null, st: Order): number {
  if (a.kind !== b.kind) return a.kind === "folder" ? -1 : 1;
  let by = 0;
  if (st.sort === "modified") by = (msOf(a.modifiedAt) ?? 0) - (msOf(b.modifiedAt) ?? 0);
  else if (st.sort === "size") by = (a.size ?? 0) - (b.size ?? 0);
  else if (st.sort === "type") by = collator.compare(extOf(a), extOf(b));
  return (by || compareNames(a.name, b.name, ka, kb)) * st.dir;
}

export function sortItems(items: FileNode[], st: Order): FileNode[] {
  const keys = items.map(keyOfNode);
  if (st.sort === "name") {
    const fast = byNameKeys(items, keys, st.dir);
    if (fast) return fast;
  }
  const order = items.map((_, i) => i);
  order.sort((i, j) => compareRows(items[i], items[j], keys[i], keys[j], st));
  return order.map((i) => items[i]);
}

// A sort that keeps its last order: rows that stayed keep their places, and only the rows a
// folder gained are sorted and merged in. A folder growing or shrinking by a slice at a time (a
// paste of 20,000 files, its undo) was sorted whole at each slice's render.
export function keptOrder(): (items: FileNode[], st: Order) => FileNode[] {
  let last: { items: FileNode[]; sorted: FileNode[]; st: Order } | null = null;
  return (items, st) => {
    let out: FileNode[] | null = null;
    if (last && last.st.sort === st.sort && last.st.dir === st.dir && items.length >= 1000) {
      const had = new Set(last.items);
      const gained = items.filter((n) => !had.has(n));
      if (gained.length * 4 <= items.length) {
        const now = new Set(items);
        const kept = last.sorted.filter((n) => now.has(n));
        out = mergeSorted(kept, sortItems(gained, st), st);
      }
    }
    out ??= sortItems(items, st);
    last = { items, sorted: out, st };
    return out;
  };
}
function mergeSorted(a: FileNode[], b: FileNode[], st: Order): FileNode[] {
  if (!b.length) return a;
  const out: FileNode[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) out.push(compareRows(b[j], a[i], keyOfNode(b[j]), keyOfNode(a[i]), st) < 0 ? b[j++] : a[i++]);
  while (i < a.length) out.push(a[i++]);
  while (j < b.length) out.push(b[j++]);
  return out;
}

// The items of a place (not of a big folder: those are paged from the index).
export function itemsAt(s: AppState, loc: Loc, rootIds: string[]): FileNode[] {
  const files = s.files as FileNode[];
  switch (loc.kind) {
    case "folder":
      return childrenOf(s, loc.rootId, loc.folderId, false);
    case "quick":
      return favoritesIn(s, new Set(rootIds));
    case "trash": {
      const trashed = new Set(files.filter((f) => f.trashedAt && rootIds.includes(f.rootId)).map((f) => f.id));
      // only the topmost trashed nodes
      return files.filter((f) => trashed.has(f.id) && !(f.parentId && trashed.has(f.parentId)));
    }
    default:
      return [];
  }
}

export function crumbs(s: AppState, loc: Loc): { id: string | null; name: string }[] {
  if (loc.kind !== "folder") return [];
  const root = (s.fileRoots as FileRoot[]).find((r) => r.id === loc.rootId);
  const files = s.files as FileNode[];
  // a few folders up: a scan each, cheaper than a map of every node
  const byId = (id: string) => {
    for (const f of files) if (f.id === id) return f;
    return undefined;
  };
  const out: { id: string | null; name: string }[] = [];
  for (let cur = loc.folderId, n = 0; cur && n < 256; n++) {
    const f = byId(cur);
    if (!f) break;
    out.unshift({ id: f.id, name: f.name });
    cur = f.parentId;
  }
  out.unshift({ id: null, name: root?.label ?? loc.rootId });
  return out;
}

// A time in milliseconds; records from outside may carry it as an ISO text.
export function msOf(v: number | string | null | undefined): number | undefined {
  const n = typeof v === "string" ? Date.parse(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : undefined;
}

export function formatSize(bytes: number | undefined, locale: string): string {
  if (bytes === undefined || bytes === null) return "";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = bytes;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return `${numberFormat(locale, u === 0 ? 0 : 1).format(v)} ${units[u]}`;
}
// made once per locale: a format per row was a good part of a folder's first paint
const formats = new Map<string, Intl.NumberFormat>();
function numberFormat(locale: string, digits: number): Intl.NumberFormat {
  const k = `n${digits}:${locale}`;
  return (formats.get(k) ?? formats.set(k, new Intl.NumberFormat(locale, { maximumFractionDigits: digits })).get(k)) as Intl.NumberFormat;
}
export const dateTimeFormat = (locale: string): Intl.DateTimeFormat => dateFormat(locale, { dateStyle: "short", timeStyle: "short" });

export interface DriveInfo {
  path: string;
  label: string;
  kind: "fixed" | "removable" | "network" | "optical";
}
// The drive a path lies on: the one with the longest mount path that holds it.
export function driveOf(path: string, drives: DriveInfo[]): DriveInfo | null {
  let best: DriveInfo | null = null;
  for (const d of drives) {
    const p = d.path.replace(/[/\\]+$/, "");
    if ((path === p || path.startsWith(`${p}/`) || path.startsWith(`${p}\\`) || p === "") && (!best || p.length > best.path.length)) best = d;
  }
  return best;
}

// How a deletion is asked: permanently (no recycle bin there), silently, or with a question.
export type DeleteWay = { way: "permanent"; drive: string } | { way: "silent" } | { way: "ask" };
export function deleteWay(items: FileNode[], o: { pathOf: (n: FileNode) => string | null; drives: DriveInfo[]; rootOf: (id: string) => FileRoot | undefined; listedEmpty: (n: FileNode) => boolean }): DeleteWay {
  for (const n of items) {
    const p = o.pathOf(n);
    // a folder given by its path ("network" storage) is judged by where that path lies: the
    // local main storage of a person without Microsoft 365 has the system trash
    if (!p) continue;
    if (p.startsWith("\\\\")) return { way: "permanent", drive: p.split("\\").slice(0, 4).join("\\") };
    const d = driveOf(p, o.drives);
    if (d && d.kind !== "fixed") return { way: "permanent", drive: d.label || d.path };
  }
  if (items.length <= 20 && items.every((n) => n.kind === "file" || o.listedEmpty(n))) return { way: "silent" };
  return { way: "ask" };
}

// Browsing inside an archive: the members directly in `dir` ("" for the top), folders the paths
// only imply included. Paths that climb out or hold empty segments are not shown.
export interface ZipRow {
  path: string;
  name: string;
  kind: "file" | "folder";
  size: number;
}
export function zipListing(entries: { name: string; size: number; dir: boolean }[], dir: string): ZipRow[] {
  const out = new Map<string, ZipRow>();
  const base = dir ? dir.split("/") : [];
  for (const e of entries) {
    const parts = e.name.split(/[/\\]/);
    if (e.dir || parts[parts.length - 1] === "") parts.pop();
    if (!parts.length || parts.some((x) => x === "" || x === "." || x === "..")) continue;
    if (parts.length <= base.length || base.some((b, i) => parts[i] !== b)) continue;
    const name = parts[base.length];
    const path = parts.slice(0, base.length + 1).join("/");
    const folder = e.dir || parts.length > base.length + 1;
    const had = out.get(name);
    if (!had) out.set(name, { path, name, kind: folder ? "folder" : "file", size: folder ? 0 : e.size });
    else if (folder) had.kind = "folder";
  }
  return [...out.values()];
}

// A company root whose place was not chosen but taken from the main storage (its fallback): the
// status bar says so and offers to change it.
export const companyDetected = (r: Pick<FileRoot, "kind" | "storage" | "storageFallback" | "localPaths"> | undefined, deviceId: string): boolean =>
  !!r && r.kind === "company" && !r.storage && !r.localPaths?.[deviceId] && !!r.storageFallback;
