// Merging disk listings into the file nodes of a root: match by relative path (then without
// case where the disk folds it), update what differs, add what is new, drop what vanished.
import { isSegment } from "./paths";
import { localKey, mimeOf, type FileNode } from "./records";
import { append } from "../../frame/lists";

export interface ScanEntry {
  rel: string;
  kind: "folder" | "file";
  size: number;
  mtimeMs: number;
  birthtimeMs?: number;
  cloud?: "online" | "pinned";
  hidden?: boolean;
}
export interface Listing {
  rel: string;
  // levels below `rel`; null for all
  depth: number | null;
  entries: ScanEntry[];
  // only these paths: nothing else of the part is taken as gone
  partial?: boolean;
}
export interface MergeContext {
  platform: string;
  // nodes seen on disk before (besides those marked `onDisk`, kept over a restart): a vanished one
  // leaves the state, any other was made here
  seen: Set<string>;
  // nodes with an operation in flight, and the relative paths those operations touch
  busy: Set<string>;
  busyRels: Pick<Set<string>, "has">;
  newId: () => string;
  // where each root's nodes sit in the list, shared by the merges of many roots into one list
  index?: RootIndex;
  // the positions of the nodes replaced in place
  replaced?: Set<number>;
  // `files` is shared: its copy to change, asked for before the first change
  copy?: () => FileNode[];
}
export interface MergeResult {
  created: string[];
  removed: string[];
  // nodes made in the workspace that the disk does not have yet
  missing: string[];
  // nodes made in the workspace and not on disk yet that went with a folder gone from disk
  dropped: { id: string; name: string; folder: string }[];
  // the folders among `removed`, by id, with their names
  goneFolders: Map<string, string>;
  changed: number;
  // the node of each path the listing has, and of the folders above them
  ids: Map<string, string>;
}

const segs = (rel: string) => (rel === "" ? [] : rel.split("/"));

// Seen on this computer's disk: marked so, or a file whose bytes lie in its own place there.
export const seenOnDisk = (n: FileNode, seen: Set<string>): boolean =>
  seen.has(n.id) || !!n.onDisk || (n.content?.type === "blob" && n.content.key.startsWith(`local:${n.id}@`));

// The positions of each root's nodes in one list, so merging many roots into a list of hundreds
// of thousands of nodes reads each root's own nodes instead of the whole list per root. Nodes
// added at the end are noted; a removal (which moves the later nodes) has it built again.
export class RootIndex {
  private at: Map<string, number[]> | null = null;
  constructor(private files: FileNode[]) {}
  // the same positions in a copy of the list
  copiedTo(files: FileNode[]): RootIndex {
    this.files = files;
    return this;
  }
  of(rootId: string): number[] {
    if (!this.at) {
      this.at = new Map();
      this.files.forEach((f, i) => {
        const list = this.at!.get(f.rootId);
        if (list) list.push(i);
        else this.at!.set(f.rootId, [i]);
      });
    }
    return this.at.get(rootId) ?? [];
  }
  added(rootId: string, i: number): void {
    if (!this.at) return;
    const list = this.at.get(rootId);
    if (list) list.push(i);
    else this.at.set(rootId, [i]);
  }
  moved(): void {
    this.at = null;
  }
}

// Relative path of each node of the root that is placed (not trashed, parents present).
export function relPaths(files: FileNode[], rootId: string): Map<string, string> {
  const byId = new Map(files.filter((f) => f.rootId === rootId).map((f) => [f.id, f]));
  const out = new Map<string, string>();
  const walk = (n: FileNode, depth: number): string | null => {
    if (out.has(n.id)) return out.get(n.id)!;
    if (n.trashedAt || depth > 256) return null;
    let r: string | null = null;
    if (n.parentId === null) r = n.name;
    else {
      const p = byId.get(n.parentId);
      const up = p ? walk(p, depth + 1) : null;
      if (up !== null) r = `${up}/${n.name}`;
    }
    if (r !== null) out.set(n.id, r);
    return r;
  };
  for (const n of byId.values()) walk(n, 0);
  return out;
}

// The relative paths of the nodes a listing can touch, and their positions, without walking the
// whole root: the folders down to the listed part, then the part to its depth; of a partial listing
// only its paths and the folders above them. Where the disk folds case, siblings equal without case
// are taken too. (Select-all in a folder of 20,000 gives its rows their nodes in slices: a walk of
// every path of the root per slice held the page.)
type Place = { id: string | null; rel: string | null };
function relsOf(files: FileNode[], mine: number[], listing: Listing, fold: boolean): { rels: Map<string, string>; at: Map<string, number> } {
  const kids = new Map<string | null, number[]>();
  for (const i of mine) {
    const f = files[i];
    if (f.trashedAt) continue;
    const list = kids.get(f.parentId);
    if (list) list.push(i);
    else kids.set(f.parentId, [i]);
  }
  const rels = new Map<string, string>();
  const at = new Map<string, number>();
  const note = (i: number, above: string | null): Place => {
    const f = files[i];
    const rel = above === null ? f.name : `${above}/${f.name}`;
    rels.set(f.id, rel);
    at.set(f.id, i);
    return { id: f.id, rel };
  };
  const key = (name: string) => (fold ? name.toLowerCase() : name);
  const named = new Map<string | null, Map<string, number[]>>();
  const inFolder = (parent: string | null, name: string): number[] => {
    let byName = named.get(parent);
    if (!byName) {
      named.set(parent, (byName = new Map()));
      for (const i of kids.get(parent) ?? []) {
        const k = key(files[i].name);
        const same = byName.get(k);
        if (same) same.push(i);
        else byName.set(k, [i]);
      }
    }
    return byName.get(key(name)) ?? [];
  };
  const down = (path: string[]): Place[] => {
    let level: Place[] = [{ id: null, rel: null }];
    for (const seg of path) {
      const next: Place[] = [];
      for (const p of level) for (const i of inFolder(p.id, seg)) next.push(note(i, p.rel));
      level = next;
    }
    return level;
  };
  if (listing.partial) {
    for (const e of listing.entries) down(segs(e.rel));
    return { rels, at };
  }
  let level = down(segs(listing.rel));
  for (let d = 0; level.length && (listing.depth === null || d < listing.depth) && d < 256; d++) {
    const next: Place[] = [];
    for (const p of level) for (const i of kids.get(p.id) ?? []) next.push(note(i, p.rel));
    level = next;
  }
  return { rels, at };
}

// Shallow paths first, in their order; the depth counted once per item, not per comparison.
function byDepth<T>(list: T[], rel: (x: T) => string): T[] {
  const depth = list.map((x) => {
    const r = rel(x);
    let d = 0;
    for (let i = r.indexOf("/"); i >= 0; i = r.indexOf("/", i + 1)) d++;
    return d;
  });
  return list.map((x, i) => i).sort((a, b) => depth[a] - depth[b] || a - b).map((i) => list[i]);
}

// `files` (or its copy, with `ctx.copy`) is changed in place as a list; its nodes are never
// changed, only replaced by copies (they are shared with earlier states).
export function mergeScan(files: FileNode[], rootId: string, listing: Listing, ctx: MergeContext): MergeResult {
  const res: MergeResult = { created: [], removed: [], missing: [], dropped: [], goneFolders: new Map(), changed: 0, ids: new Map() };
  let own = !ctx.copy;
  const writable = () => {
    if (!own) (files = ctx.copy!()), (own = true);
    return files;
  };
  const fold = ctx.platform === "win32" || ctx.platform === "darwin";
  const mine = ctx.index?.of(rootId) ?? files.flatMap((f, i) => (f.rootId === rootId ? [i] : []));
  const { rels, at } = relsOf(files, mine, listing, fold);
  const base = segs(listing.rel);
  const inPart = (rel: string) => {
    const s = segs(rel);
    if (s.length <= base.length || base.some((b, i) => s[i] !== b)) return false;
    return listing.depth === null || s.length - base.length <= listing.depth;
  };
  const part = byDepth([...rels].filter(([, rel]) => inPart(rel)), (x) => x[1]);
  const byRel = new Map<string, string>();
  for (const [id, rel] of rels) byRel.set(rel, id);
  // a path names a folder and a file one after the other (another program replaced one by the
  // other): only a node of the entry's kind is it, the other one is gone
  const kindOf = (id: string) => files[at.get(id)!].kind === "file" ? "file" : "folder";
  const ofKind = (rel: string, kind: ScanEntry["kind"]): string | undefined => {
    const id = byRel.get(rel);
    if (id === undefined || kindOf(id) === kind) return id;
    for (const [other, r] of rels) if (r === rel && kindOf(other) === kind) return other;
    return undefined;
  };

  const entries = byDepth(
    listing.entries.filter((e) => e.rel !== "" && (e.rel.includes("/") ? segs(e.rel).every((s) => isSegment(s, false)) : isSegment(e.rel, false)) && !ctx.busyRels.has(e.rel)),
    (e) => e.rel,
  );
  const matched = new Map<ScanEntry, string>();
  const taken = new Set<string>();
  for (const e of entries) {
    const id = ofKind(e.rel, e.kind);
    if (id && !taken.has(id)) {
      matched.set(e, id);
      taken.add(id);
    }
  }
  if (fold) {
    const listed = new Set(entries.map((e) => e.rel));
    for (const e of entries) {
      if (matched.has(e)) continue;
      const want = e.rel.toLowerCase();
      const hit = part.find(([id, rel]) => !taken.has(id) && !listed.has(rel) && rel.toLowerCase() === want && kindOf(id) === e.kind);
      if (hit) {
        matched.set(e, hit[0]);
        taken.add(hit[0]);
      }
    }
  }

  const apply = (i: number, e: ScanEntry) => {
    const n = files[i];
    const name = segs(e.rel).pop()!;
    const patch: Partial<FileNode> = {};
    if (n.name !== name) patch.name = name;
    if ((n.cloud ?? null) !== (e.cloud ?? null)) patch.cloud = e.cloud ?? null;
    if (!!n.hidden !== !!e.hidden) patch.hidden = !!e.hidden;
    if (!n.onDisk) patch.onDisk = true;
    if (n.kind === "file") {
      if (n.size !== e.size) patch.size = e.size;
      if (n.modifiedAt !== e.mtimeMs) patch.modifiedAt = e.mtimeMs;
      const key = localKey(n.id, e.size, e.mtimeMs);
      if (n.content?.type !== "blob" || n.content.key !== key) patch.content = { type: "blob", key };
    }
    if (Object.keys(patch).length) {
      writable()[i] = { ...n, ...patch };
      ctx.replaced?.add(i);
      res.changed++;
    }
  };
  for (const [e, id] of matched) {
    ctx.seen.add(id);
    if (!ctx.busy.has(id)) apply(at.get(id)!, e);
    byRel.set(e.rel, id);
  }

  const add = (rel: string, e: ScanEntry | null): string => {
    const cut = rel.lastIndexOf("/");
    let parentId: string | null = null;
    if (cut >= 0) parentId = byRel.get(rel.slice(0, cut)) ?? add(rel.slice(0, cut), null);
    const id = ctx.newId();
    const born = e ? e.birthtimeMs || e.mtimeMs : Date.now();
    const n: FileNode = {
      id,
      rootId,
      parentId,
      name: rel.slice(cut + 1),
      kind: e?.kind ?? "folder",
      createdAt: born,
      modifiedAt: e?.mtimeMs ?? born,
      trashedAt: null,
      onDisk: true,
    };
    if (n.kind === "file" && e) {
      n.mime = mimeOf(n.name);
      n.size = e.size;
      n.content = { type: "blob", key: localKey(id, e.size, e.mtimeMs) };
    }
    if (e?.cloud) n.cloud = e.cloud;
    if (e?.hidden) n.hidden = true;
    const i = writable().push(n) - 1;
    at.set(id, i);
    ctx.index?.added(rootId, i);
    byRel.set(rel, id);
    ctx.seen.add(id);
    res.created.push(id);
    return id;
  };
  for (const e of entries) {
    if (matched.has(e)) continue;
    // the node of the other kind at this path is not the entry's, nor a parent of those below
    const id = byRel.get(e.rel);
    if (id !== undefined && !ctx.busy.has(id) && kindOf(id) !== e.kind) byRel.delete(e.rel);
    if (!byRel.has(e.rel)) add(e.rel, e);
  }
  for (const e of entries) res.ids.set(e.rel, byRel.get(e.rel)!);

  if (listing.partial) return res;
  // What the listing lacks: vanished from disk, or not written there yet.
  const gone = new Set<string>();
  // a set beside the list: 20,000 nodes not written yet searched the list once each
  const missing = new Set<string>();
  for (const [id] of part) {
    if (taken.has(id) || ctx.busy.has(id)) continue;
    const parentId = files[at.get(id)!].parentId;
    if (parentId && (gone.has(parentId) || missing.has(parentId))) {
      if (gone.has(parentId)) gone.add(id);
      continue;
    }
    if (seenOnDisk(files[at.get(id)!], ctx.seen)) gone.add(id);
    else {
      res.missing.push(id);
      missing.add(id);
    }
  }
  if (gone.size) {
    // the subtree of a vanished folder goes with it; only this root's nodes can hold it
    const placed = mine;
    for (const i of mine) if (!at.has(files[i].id)) at.set(files[i].id, i);
    for (let grew = true; grew; ) {
      grew = false;
      for (const i of placed) {
        const f = files[i];
        if (f.parentId && gone.has(f.parentId) && !gone.has(f.id)) (gone.add(f.id), (grew = true));
      }
    }
    for (const id of gone) {
      const n = files[at.get(id)!];
      if (n?.kind === "folder") res.goneFolders.set(id, n.name);
      if (!n || n.trashedAt || seenOnDisk(n, ctx.seen)) continue;
      let up = n.parentId ? files[at.get(n.parentId)!] : undefined;
      while (up && !seenOnDisk(up, ctx.seen) && up.parentId) up = files[at.get(up.parentId)!];
      res.dropped.push({ id, name: n.name, folder: up?.name ?? "" });
    }
    // one pass: a splice per removed node moves the rest of the list each time
    const list = writable();
    let kept = 0;
    for (let i = 0; i < list.length; i++) if (!gone.has(list[i].id)) list[kept++] = list[i];
    list.length = kept;
    ctx.index?.moved();
    for (const id of gone) ctx.seen.delete(id);
    append(res.removed, gone);
  }
  return res;
}
