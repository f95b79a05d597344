// What a drop on the files tab does: OS files are uploaded, rows of the list move or copy into a
// folder (the storage and the keys decide which); the tab in the tab bar takes OS files too.
import type { Drag } from "../../frame/dnd";
import { filesTabRefusal } from "../../frame/dnd/tabs";
import type { Route } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { isInsideAny, type Target } from "../../model/files/ops";
import { moveOrCopy } from "../../model/files/paths";
import type { FileNode, FileRoot } from "../../model/files/records";

export type DropPlan = { kind: "upload"; label: string } | { kind: "place"; label: string; ids: string[]; mode: "move" | "copy" };

// `keyOf` gives a root's storage key: moves stay within one storage, else a drop copies.
export function planDrop(s: AppState, drag: Drag, into: Target | null, keyOf: (rootId: string) => string): DropPlan | null {
  if (!into) return null;
  if (drag.kind === "os") return { kind: "upload", label: t("dnd.uploadToStorage") };
  if (drag.kind !== "file") return null;
  const files = s.files as FileNode[];
  const moving = drag.items.map((i) => files.find((f) => f.id === i.id && !f.trashedAt)).filter((f): f is FileNode => !!f);
  if (!moving.length || isInsideAny(s, into.folderId, moving.map((m) => m.id))) return null;
  const same = moving.every((m) => keyOf(m.rootId) === keyOf(into.rootId));
  const mode = moveOrCopy({ ctrlKey: drag.copy }, false, same);
  if (mode === "move" && moving.every((m) => m.rootId === into.rootId && m.parentId === into.folderId)) return null;
  return { kind: "place", label: t(mode === "move" ? "files.moveHere" : "files.copyHere"), ids: moving.map((m) => m.id), mode };
}

// The tab's target: the project's first root, else the person's own.
export function tabTarget(s: AppState, place: Pick<Route, "scope" | "projectId">): Target | null {
  const roots = s.fileRoots as FileRoot[];
  const root = place.projectId ? roots.find((r) => r.kind === "project" && r.projectId === place.projectId) : roots.find((r) => r.kind === "personal" && (!r.ownerId || r.ownerId === s.me));
  return root ? { rootId: root.id, folderId: null } : null;
}

export function tabDropOffer(s: AppState, drag: Drag, place: Pick<Route, "scope" | "projectId">): { label: string; target?: Target } | null {
  if (drag.kind !== "os") return null;
  const refused = filesTabRefusal(s, place);
  if (refused) return refused;
  const target = tabTarget(s, place);
  return target ? { label: t("dnd.uploadToStorage"), target } : null;
}

// ---- folders dropped from the operating system ----------------------------------------------
// A drop's entries are readable only while its event lasts: taken then, walked afterwards.
export interface EntryLike {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  file?: (ok: (f: File) => void, fail?: (e: unknown) => void) => void;
  createReader?: () => { readEntries: (ok: (list: EntryLike[]) => void, fail?: (e: unknown) => void) => void };
}
export interface TakenDrop {
  entries: EntryLike[] | null;
  files: File[];
}
export function takeDropped(dt: DataTransfer | null | undefined): TakenDrop {
  const files = Array.from(dt?.files ?? []);
  const entries = Array.from(dt?.items ?? [])
    .filter((i) => i.kind === "file")
    .map((i) => (i as DataTransferItem & { webkitGetAsEntry?: () => EntryLike | null }).webkitGetAsEntry?.() ?? null);
  // only a folder needs the walk; plain files come as they are
  const folders = entries.some((e) => e?.isDirectory) && entries.every((e) => !!e);
  return { entries: folders ? (entries as EntryLike[]) : null, files };
}

// The files below the dropped entries with their folder path ("/"-separated, the dropped
// folder's name first); a folder's reader gives its entries in batches until an empty one.
export async function walkEntries(entries: EntryLike[]): Promise<{ file: File; dir: string }[]> {
  const out: { file: File; dir: string }[] = [];
  const visit = async (e: EntryLike, dir: string): Promise<void> => {
    if (e.isFile && e.file) {
      out.push({ file: await new Promise<File>((ok, fail) => e.file!(ok, fail)), dir });
      return;
    }
    if (!e.isDirectory || !e.createReader) return;
    const reader = e.createReader();
    const inner = dir ? `${dir}/${e.name}` : e.name;
    for (;;) {
      const batch = await new Promise<EntryLike[]>((ok, fail) => reader.readEntries(ok, fail));
      if (!batch.length) break;
      for (const c of batch) await visit(c, inner);
    }
  };
  for (const e of entries) await visit(e, "");
  return out;
}

// What the drop brings: its files with their folders, read.
export async function readTaken(taken: TakenDrop): Promise<{ name: string; type: string; data: Uint8Array; dir?: string }[]> {
  const list = taken.entries ? await walkEntries(taken.entries) : taken.files.map((file) => ({ file, dir: "" }));
  const out = [];
  for (const { file, dir } of list) out.push({ name: file.name, type: file.type, data: new Uint8Array(await file.arrayBuffer()), ...(dir ? { dir } : {}) });
  return out;
}
