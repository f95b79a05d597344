// Planning disk operations from two states of the file nodes, and the guard that holds back
// deletions nobody confirmed.
import type { AppState } from "../../state/store";
import { isInside, isSegment, joinPath, Moves } from "./paths";
import { GUARD_LIMIT, isOwnLocalKey, localKeyOwner, type FileNode, type PlannedOp } from "./records";

export interface PlanContext {
  // registered root id → its folder on this computer
  roots: Map<string, string>;
  // registered and extra roots, local roots of this device, sync folders: never deleted
  protect: string[];
  trashMap: Record<string, string[]>;
  // the user's own change (or the application's): nodes gone from the state are deleted too
  own: boolean;
  created: Set<string>;
  sep: string;
  platform: string;
}

export interface Plan {
  ops: PlannedOp[];
  // ids whose content becomes their local key once their operation succeeded
  keys: string[];
  // names that are no single path segment: their nodes were not planned
  refused: string[];
  // nodes newly put into a folder the state no longer has: not planned (a new one would never be
  // written, a moved one would be taken off the disk)
  strays: FileNode[];
}

interface Place {
  node: FileNode;
  path: string;
  depth: number;
}

// Nodes placed on disk: not trashed, in a registered root, every parent leading there. `bad`
// collects the nodes placed but for a name that is no single segment.
// Work between two looks at the clock while a plan is made in slices.
const STRIDE = 500;
// The nodes by id, made between looks at the clock too (40,000 at once were a long task with the
// collection they left).
function* byIdOf(files: FileNode[]): Generator<void, Map<string, FileNode>> {
  const out = new Map<string, FileNode>();
  for (let i = 0; i < files.length; i++) {
    if (i % STRIDE === STRIDE - 1) yield;
    out.set(files[i].id, files[i]);
  }
  return out;
}
function* placesOf(files: FileNode[], ctx: PlanContext): Generator<void, { live: Map<string, Place>; bad: Set<string>; orphans: FileNode[] }> {
  const byId = yield* byIdOf(files);
  const win = ctx.sep === "\\";
  const live = new Map<string, Place>();
  const bad = new Set<string>();
  const memo = new Map<string, { names: string[]; ok: boolean } | null>();
  // in a root, not trashed, but its folder is not in the list
  const orphans: FileNode[] = [];
  const walk = (n: FileNode, seen: Set<string>): { names: string[]; ok: boolean } | null => {
    if (memo.has(n.id)) return memo.get(n.id)!;
    let r: { names: string[]; ok: boolean } | null = null;
    if (!n.trashedAt && ctx.roots.has(n.rootId) && !seen.has(n.id)) {
      seen.add(n.id);
      const ok = isSegment(n.name, win);
      if (n.parentId === null) r = { names: [n.name], ok };
      else {
        const p = byId.get(n.parentId);
        if (!p) orphans.push(n);
        const up = p && p.rootId === n.rootId ? walk(p, seen) : null;
        if (up) r = { names: [...up.names, n.name], ok: up.ok && ok };
      }
    }
    memo.set(n.id, r);
    return r;
  };
  let n = 0;
  for (const f of files) {
    if (++n % STRIDE === 0) yield;
    const r = walk(f, new Set());
    if (!r) continue;
    if (!r.ok) bad.add(f.id);
    else live.set(f.id, { node: f, path: joinPath(ctx.roots.get(f.rootId)!, r.names, ctx.sep), depth: r.names.length });
  }
  return { live, bad, orphans };
}

const sameContent = (a: unknown, b: unknown) => a === b || JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

export function planOps(before: Pick<AppState, "files">, after: Pick<AppState, "files">, ctx: PlanContext): Plan {
  const g = planSteps(before, after, ctx);
  for (;;) {
    const r = g.next();
    if (r.done) return r.value;
  }
}

// The same plan made in slices of the page's time (`sliceMs` each, with a pause between them):
// the two states' lists are frozen, so the slices read what one pass would.
export async function planOpsInSlices(before: Pick<AppState, "files">, after: Pick<AppState, "files">, ctx: PlanContext, sliceMs = 8): Promise<Plan> {
  const g = planSteps(before, after, ctx);
  for (;;) {
    const began = performance.now();
    for (;;) {
      const r = g.next();
      if (r.done) return r.value;
      if (performance.now() - began >= sliceMs) break;
    }
    await new Promise((r) => setTimeout(r, 0));
  }
}

function* planSteps(before: Pick<AppState, "files">, after: Pick<AppState, "files">, ctx: PlanContext): Generator<void, Plan> {
  const b = yield* placesOf(before.files as FileNode[], ctx);
  const a = yield* placesOf(after.files as FileNode[], ctx);
  let work = 0;
  const beforeById = yield* byIdOf(before.files as FileNode[]);
  const afterIds = yield* byIdOf(after.files as FileNode[]);
  const ops: PlannedOp[] = [];
  const late: PlannedOp[] = [];
  const keys: string[] = [];
  const refused: string[] = [];
  const win = ctx.sep === "\\";
  // the caller takes them out of the change and plans it again
  const strays = a.orphans.filter((n) => {
    const o = beforeById.get(n.id);
    return !o || o.parentId !== n.parentId || o.rootId !== n.rootId;
  });
  if (strays.length) return { ops, keys, refused, strays };

  for (const id of a.bad) {
    const n = (after.files as FileNode[]).find((f) => f.id === id)!;
    const old = beforeById.get(id);
    if (!isSegment(n.name, win) && (!old || old.name !== n.name)) refused.push(n.name);
  }

  // moves already planned, applied to paths of the old state in order
  const moved = new Moves(ctx.platform);
  const now = (path: string) => moved.now(path);

  // 2. removed nodes, only the topmost
  const removed = new Set([...b.live.keys()].filter((id) => !a.live.has(id) && !a.bad.has(id)));
  const beforeAncestors = (id: string): string[] => {
    const out: string[] = [];
    const seen = new Set<string>();
    let n = beforeById.get(id);
    while (n && n.parentId !== null && !seen.has(n.id)) {
      seen.add(n.id);
      out.push(n.parentId);
      n = beforeById.get(n.parentId);
    }
    return out;
  };
  const keepsLive = new Set<string>();
  if (removed.size) for (const id of b.live.keys()) {
    if (++work % STRIDE === 0) yield;
    if (a.live.has(id)) for (const up of beforeAncestors(id)) if (removed.has(up)) keepsLive.add(up);
  }
  // the removed nodes below each removed one, in the order of `removed`: a pass per topmost node
  // over all removed ones made the undo of a 20,000-file paste quadratic
  const order = new Map<string, number>();
  const removedKids = new Map<string, string[]>();
  for (const id of removed) {
    order.set(id, order.size);
    const up = b.live.get(id)!.node.parentId;
    if (up !== null) (removedKids.get(up) ?? removedKids.set(up, []).get(up)!).push(id);
  }
  const below = (id: string): string[] => {
    const out: string[] = [];
    const seen = new Set([id]);
    for (let i = -1; i < out.length; i++) for (const k of removedKids.get(i < 0 ? id : out[i]) ?? []) if (!seen.has(k)) (seen.add(k), out.push(k));
    return out.sort((x, y) => order.get(x)! - order.get(y)!);
  };
  for (const id of removed) {
    if (++work % STRIDE === 0) yield;
    const place = b.live.get(id)!;
    if (place.node.parentId !== null && removed.has(place.node.parentId)) continue;
    if (!afterIds.has(id) && !ctx.own && !ctx.created.has(id)) continue;
    if (ctx.protect.some((p) => isInside(p, place.path, ctx.platform))) continue;
    const members = below(id);
    const op: PlannedOp = { op: "trash", id, path: place.path, members };
    (keepsLive.has(id) ? late : ops).push(op);
  }

  // 3. live nodes after the change, shallow first
  const restored = new Set<string>();
  // in order of depth: a bucket per depth (a sort of 40,000 places was one long task)
  const byDepth: Place[][] = [];
  for (const p of a.live.values()) (byDepth[p.depth] ??= []).push(p);
  const shallowFirst = byDepth.flatMap((l) => l ?? []);
  for (const { node, path } of shallowFirst) {
    if (++work % STRIDE === 0) yield;
    const old = b.live.get(node.id);
    if (old) {
      const o = old.node;
      if (o.rootId !== node.rootId || o.parentId !== node.parentId || o.name !== node.name) {
        const from = now(old.path);
        if (from !== path) {
          ops.push({ op: "move", id: node.id, from, to: path });
          moved.push(from, path);
        }
      }
      continue;
    }
    if (restored.has(node.id)) continue;
    const members = ctx.trashMap[node.id];
    if (members) {
      ops.push({ op: "restore", id: node.id, to: path });
      for (const m of members) restored.add(m);
      continue;
    }
    if (node.kind !== "file") {
      ops.push({ op: "mkdir", id: node.id, path });
      continue;
    }
    if (isOwnLocalKey(node)) continue;
    const c = node.content;
    const owner = c?.type === "blob" ? localKeyOwner(c.key) : null;
    if (owner) {
      const src = b.live.get(owner) ?? a.live.get(owner);
      if (src) {
        ops.push({ op: "copy", id: node.id, from: b.live.has(owner) ? now(src.path) : src.path, to: path });
        keys.push(node.id);
        continue;
      }
    }
    if (node.sourceMailId && !c) continue;
    ops.push({ op: "create", id: node.id, path });
    keys.push(node.id);
  }

  // 4. changed contents
  for (const { node, path } of a.live.values()) {
    if (++work % STRIDE === 0) yield;
    const old = b.live.get(node.id);
    if (!old || node.kind !== "file" || sameContent(old.node.content, node.content) || isOwnLocalKey(node)) continue;
    ops.push({ op: "write", id: node.id, path });
    keys.push(node.id);
  }

  // 5. trashed nodes this change took from the state. One the state lacked before as well is no
  // one's purge: an undo's nodes wait in the trash for their redo, however the undo was split
  // into plans (purged then, a redo of 2,001 pasted files brought back one).
  for (const id of Object.keys(ctx.trashMap)) if (beforeById.has(id) && !afterIds.has(id) && !restored.has(id)) ops.push({ op: "purge", id });

  return { ops: [...ops, ...late], keys, refused, strays: [] };
}

export interface GuardContext {
  // deletions the user confirmed in a dialog (permanent when confirmed as such)
  confirmed: Map<string, { permanent: boolean }>;
  // folders this page created or listed as empty
  emptyFolders: Set<string>;
  before: Pick<AppState, "files">;
  trashMap: Record<string, string[]>;
  // nodes whose removal needs no confirmation: made by this page, removed by an undo
  exempt?: Set<string>;
}

export interface Guarded {
  ops: PlannedOp[];
  held: PlannedOp[];
  entries: number;
}

// Unconfirmed deletions: more than 20 entries together hold all of them, else only folders.
export function guardDeletions(ops: PlannedOp[], g: GuardContext): Guarded {
  const byId = new Map((g.before.files as FileNode[]).map((f) => [f.id, f]));
  const out: PlannedOp[] = [];
  const open: { op: PlannedOp; entries: number; folder: boolean }[] = [];
  for (const op of ops) {
    if (op.op !== "trash" && op.op !== "purge") {
      out.push(op);
      continue;
    }
    const c = g.confirmed.get(op.id);
    if (c) {
      out.push({ ...op, confirmed: true, ...(c.permanent && op.op === "trash" ? { permanent: true } : {}) });
      continue;
    }
    const members = op.op === "trash" ? op.members : (g.trashMap[op.id] ?? []);
    // the page vouches for these to the command layer, which holds larger batches too
    if (g.exempt?.has(op.id) && members.every((m) => g.exempt!.has(m))) {
      out.push({ ...op, confirmed: true });
      continue;
    }
    const node = byId.get(op.id);
    const folder = (node ? node.kind !== "file" : members.length > 0) && !g.emptyFolders.has(op.id);
    open.push({ op, entries: 1 + members.length, folder });
    out.push(op);
  }
  const total = open.reduce((s, o) => s + o.entries, 0);
  const held = open.filter((o) => total > GUARD_LIMIT || o.folder);
  const heldOps = new Set(held.map((h) => h.op));
  return { ops: out.filter((o) => !heldOps.has(o)), held: held.map((h) => h.op), entries: held.reduce((s, h) => s + h.entries, 0) };
}
