// File changes in roots that live only in Microsoft 365 as write operations: new folders, new and
// changed content, renames and moves, and deletions the person confirmed. Unconfirmed deletions
// are held back: the caller clears their trash marks again.
import type { AppState } from "../../state/store";
import type { NewOperation } from "../../sync/engine/queue";
import { takeConfirmed } from "./confirmed";
import type { FileNode, FileRoot } from "./records";

// a root with no folder on any computer, in OneDrive or SharePoint (made there or about to be)
export function livesOnline(r: FileRoot | undefined): boolean {
  if (!r || Object.keys(r.localPaths ?? {}).length) return false;
  const g = r.graph as { id?: unknown; extra?: { driveId?: unknown } } | undefined;
  return (!!g?.id && !!g.extra?.driveId) || r.storage?.kind === "onedrive" || r.storage?.kind === "sharepoint";
}

const nodes = (s: AppState) => s.files as unknown as FileNode[];
const graphId = (n: FileNode) => (n.graph as { id?: string } | undefined)?.id;
const driveOf = (s: AppState, n: FileNode) => {
  const own = (n.graph as { extra?: { driveId?: string } } | undefined)?.extra?.driveId;
  const root = (s.fileRoots as FileRoot[]).find((r) => r.id === n.rootId);
  return own ?? (root?.graph as { extra?: { driveId?: string } } | undefined)?.extra?.driveId;
};

export function fileOperations(before: AppState, after: AppState): { ops: NewOperation[]; held: string[] } {
  const ops: NewOperation[] = [];
  const held: string[] = [];
  if (before.files === after.files) return { ops, held };
  const roots = new Map((after.fileRoots as FileRoot[]).map((r) => [r.id, r]));
  for (const r of before.fileRoots as FileRoot[]) if (!roots.has(r.id)) roots.set(r.id, r);
  const online = (n: FileNode) => livesOnline(roots.get(n.rootId));
  const old = new Map(nodes(before).map((n) => [n.id, n]));
  const now = new Map(nodes(after).map((n) => [n.id, n]));
  const make = (n: FileNode) => (n.kind === "folder" ? "file.create" : "file.upload");
  const remove = (b: FileNode) => {
    const gid = graphId(b);
    if (!gid) return void ops.push({ cancel: `${make(b)}:${b.id}` });
    // a file the view let go without asking counts as confirmed; a folder's content only by a dialog
    if (takeConfirmed(b.id)) ops.push({ kind: "file.delete", ref: b.id, data: { graphId: gid, driveId: driveOf(before, b) } });
    else held.push(b.id);
  };
  // A file put in the place of one trashed in the same change (the person chose to replace it)
  // goes over that drive item: uploading beside it would arrive under a new name, and the trashed
  // one is no deletion of its own.
  const over = new Map<string, FileNode>();
  const spot = (n: FileNode) => `${n.rootId}/${n.parentId ?? ""}/${n.name.toLowerCase()}`;
  const replaced = new Map<string, FileNode>();
  for (const n of nodes(after)) if (n.kind === "file" && n.trashedAt && graphId(n) && !old.get(n.id)?.trashedAt && old.has(n.id)) replaced.set(spot(old.get(n.id)!), n);
  if (replaced.size)
    for (const n of nodes(after)) {
      const b = old.get(n.id);
      const r = !n.trashedAt && n.kind === "file" && (!b || spot(b) !== spot(n)) ? replaced.get(spot(n)) : undefined;
      if (r && r.id !== n.id) over.set(n.id, r), replaced.delete(spot(n));
    }
  const overOf = new Set([...over.values()].map((r) => r.id));
  // a confirmation of the replaced one is used up here, not left for a later deletion
  for (const id of overOf) takeConfirmed(id);
  for (const n of nodes(after)) {
    if (!online(n) || overOf.has(n.id)) continue;
    const b = old.get(n.id);
    const r = over.get(n.id);
    if (r && !graphId(n)) {
      ops.push({ kind: "file.upload", ref: n.id, data: { over: graphId(r), etag: (r.graph as { etag?: string } | undefined)?.etag ?? null } });
      continue;
    }
    if (!b) {
      if (!graphId(n) && !n.trashedAt) ops.push({ kind: make(n), ref: n.id });
      continue;
    }
    if (n.trashedAt && !b.trashedAt) {
      remove(n);
      continue;
    }
    if (!n.trashedAt && b.trashedAt) {
      ops.push({ cancel: `file.delete:${n.id}` });
      // its deletion may have gone out already: made again there if it is gone
      if (graphId(n)) ops.push({ kind: make(n), ref: n.id, data: { restored: true } });
      continue;
    }
    if (n.trashedAt || !graphId(n)) continue;
    const moved = ["name", "parentId"].filter((f) => n[f] !== b[f]);
    if (moved.length) ops.push({ kind: "file.patch", ref: n.id, fields: Object.fromEntries(moved.map((f) => [f, n[f] ?? null])), base: Object.fromEntries(moved.map((f) => [f, b[f] ?? null])), ...(r ? { data: { replace: graphId(r) } } : {}) });
    if (n.kind === "file" && n.content && JSON.stringify(n.content) !== JSON.stringify(b.content ?? null) && (b.content || n.modifiedAt !== b.modifiedAt)) ops.push({ kind: "file.upload", ref: n.id });
  }
  for (const b of nodes(before)) if (!now.has(b.id) && !b.trashedAt && online(b)) remove(b);
  return { ops, held };
}
