// The commands of the files tab that are more than one operation: delete with its questions,
// paste from the workspace clip, uploads with the clash question, how files read as a clip, and
// copying onto a removable drive with its ejecting.
import { clearCut, currentClip, joinLinkLines, linkLines, type Clip, type Described, type LinkLines } from "../../frame/clip";
import { translate as t } from "../../frame/texts/texte";
import { isolated } from "../../frame/bidi";
import { confirmAction, progressToast, toast, type ProgressToast } from "../../frame/ui";
import { store, type AppState } from "../../state/store";
import { fileLayer } from "../../model/files";
import { noteConfirmed } from "../../model/files/confirmed";
import { fileErrorText } from "../../model/files/errors";
import { childrenOf, deleteForeverInSlices, savedPlace, duplicateNodesInSlices, importIncoming, nodeById, placeNodesInSlices, restoreNodesInSlices, trashNodesInSlices, trashedIn, type ClashPolicy, type Incoming, type Target } from "../../model/files/ops";
import type { FileNode, FileRoot } from "../../model/files/records";
import { appLog, errorText } from "../../frame/log";
import { melde } from "../../frame/notices/hinweise";
import { OverBudget, decodeOnce } from "../../previews/budget";
import "../../previews/texts";
import { deleteWay, type DriveInfo } from "./places";
import { pack, toIncoming, zipNameOf, type Member } from "./zip";

const state = () => store.getState();
// the file layer holds the disk's deletions to it, the synchronisation those in Microsoft 365
const confirmDeletion = (ids: string[], permanent = false) => {
  noteConfirmed(ids);
  fileLayer()?.confirmDeletion(ids, permanent);
};
const undoAction = () => {
  const undo = store.undoThis();
  return { label: t("common.undo"), run: undo };
};

// The workspace clip when it holds files.
export const fileClip = () => {
  const c = currentClip();
  return c?.kind === "file" ? c : null;
};

function listedEmpty(n: FileNode): boolean {
  if (n.kind !== "folder") return false;
  if (childrenOf(state(), n.rootId, n.id).length) return false;
  const layer = fileLayer();
  return !layer || !layer.hasLocalFiles(n.rootId) || layer.isLocalListed(n.rootId, n.id);
}

export function deleteItems(items: FileNode[], drives: DriveInfo[], done: () => void): void {
  if (!items.length) return;
  const layer = fileLayer();
  const roots = state().fileRoots as FileRoot[];
  const way = deleteWay(items, { pathOf: (n) => layer?.localPathOf(n) ?? null, drives, rootOf: (id) => roots.find((r) => r.id === id), listedEmpty });
  const ids = items.map((n) => n.id);
  const one = items.length === 1;
  if (way.way === "permanent") {
    confirmAction(one ? t("files.permanentlyDelete", { name: isolated(items[0].name) }) : t("files.permanentlyDeleteItems", { count: items.length }), t("files.deleteForever"), () => {
      confirmDeletion(ids, true);
      void inSlices(deleteForeverInSlices, ids).then(done);
    }, { body: t("drives.noRecycleBin", { name: isolated(way.drive) }), danger: true });
    return;
  }
  const trash = () => {
    const shown = sliceProgress();
    void trashNodesInSlices(ids, shown.tell)
      .finally(shown.end)
      .then(() => {
        toast(one ? t("files.movedToTrash", { name: isolated(items[0].name) }) : t("files.itemsMovedToTrash", { count: items.length }), undoAction());
        done();
      });
  };
  if (way.way === "silent" && !items.some((n) => layer?.needsConfirmation(n.id))) {
    confirmDeletion(items.filter((n) => n.kind === "file").map((n) => n.id));
    trash();
    return;
  }
  confirmAction(one ? t("files.trashAsk", { name: isolated(items[0].name) }) : t("files.trashItemsAsk", { count: items.length }), t("files.delete"), () => {
    confirmDeletion(ids);
    trash();
  }, { danger: true });
}

export function deleteFromTrash(items: FileNode[]): void {
  if (!items.length) return;
  const ids = items.map((n) => n.id);
  confirmAction(items.length === 1 ? t("files.permanentlyDelete", { name: isolated(items[0].name) }) : t("files.permanentlyDeleteItems", { count: items.length }), t("files.deleteForever"), () => {
    confirmDeletion(ids, true);
    void inSlices(deleteForeverInSlices, ids);
  }, { body: t("files.contentsAreRemovedFromStorage"), danger: true });
}

export function askEmptyTrash(rootIds: string[]): void {
  const items = trashedIn(state(), rootIds);
  if (!items.length) return;
  confirmAction(t("files.emptyTrashItems", { count: items.length }), t("files.emptyTrash"), () => {
    const ids = trashedIn(state(), rootIds).map((n) => n.id);
    confirmDeletion(ids, true);
    void inSlices(deleteForeverInSlices, ids);
  }, { body: t("files.contentsAreRemovedFromStorage"), danger: true });
}

export function restore(items: FileNode[]): void {
  if (!items.length) return;
  void inSlices(restoreNodesInSlices, items.map((n) => n.id)).then(() => toast(t("files.restored", { count: items.length }), undoAction()));
}

// A command of the model on many ids, its progress shown as it goes.
function inSlices(run: (ids: string[], progress: (done: number, total: number) => void) => Promise<void>, ids: string[]): Promise<void> {
  const shown = sliceProgress();
  return run(ids, shown.tell).finally(shown.end);
}

const targetName = (s: AppState, target: Target) => {
  if (target.folderId) return (s.files as FileNode[]).find((f) => f.id === target.folderId)?.name ?? "";
  return (s.fileRoots as FileRoot[]).find((r) => r.id === target.rootId)?.label ?? "";
};

// How far a command in slices got, as one progress toast updated as it goes.
function sliceProgress(): { tell: (done: number, total: number) => void; end: () => void } {
  let shown: ProgressToast | null = null;
  const end = () => (shown?.drop(), (shown = null));
  const tell = (done: number, total: number) => {
    if (done >= total) return end();
    const text = t("files.placing", { done, count: total });
    if (shown) shown.update(text);
    else shown = progressToast(text);
  };
  return { tell, end };
}

// Moves or copies with a toast that names the count and the target, with undo and a way there.
// A large selection goes in slices, with its progress.
export async function place(ids: string[], target: Target, mode: "move" | "copy", policy: ClashPolicy, goThere?: () => void): Promise<boolean> {
  const shown = sliceProgress();
  const r = await placeNodesInSlices(ids, target, mode, policy, shown.tell).finally(shown.end);
  if (r.error) {
    toast(t(r.error));
    return false;
  }
  if (!r.placed.length) return false;
  const text = t(mode === "move" ? "files.movedTo" : "files.copiedTo", { count: r.placed.length, target: targetName(state(), target) });
  toast(text, undoAction(), goThere ? { label: t("files.goThere"), run: goThere } : null);
  return true;
}

// Duplicates beside themselves, a large selection in slices.
export async function duplicate(ids: string[]): Promise<void> {
  const shown = sliceProgress();
  await duplicateNodesInSlices(ids, shown.tell).finally(shown.end);
}

export function clashingNames(target: Target, names: string[]): string[] {
  const taken = new Set(childrenOf(state(), target.rootId, target.folderId).map((f) => f.name.toLocaleLowerCase()));
  return names.filter((n) => taken.has(n.toLocaleLowerCase()));
}

// Pastes a clip of files: a cut moves (and the clip stays as a copy), a copy copies.
export function paste(target: Target, ask: (names: string[], go: (p: ClashPolicy) => void) => void, c: Clip | null = fileClip()): boolean {
  if (c?.kind !== "file") return false;
  const s = state();
  const names = c.ids.map((id) => nodeById(s, id)?.name).filter((x): x is string => !!x);
  if (!names.length) return false;
  const go = (policy: ClashPolicy) => {
    void place(c.ids, target, c.mode === "cut" ? "move" : "copy", policy).then((done) => done && c.mode === "cut" && clearCut());
  };
  const clash = clashingNames(target, names);
  if (clash.length) ask(clash, go);
  else go("keep-both");
  return true;
}

// How a clip of files reads in other programs: a line with the name and the item link each.
export function describeFiles(ids: string[]): Described | null {
  const s = state();
  const nodes = ids.map((id) => nodeById(s, id)).filter((f): f is FileNode => !!f);
  if (!nodes.length) return null;
  return { label: nodes.length === 1 ? t("files.clipLabel", { name: nodes[0].name }) : t("dnd.items", { count: nodes.length }), ...joinLinkLines(linesOf(s, nodes)) };
}

// Each node's line for other programs, kept while the node and its root stay as they are: the
// lines of a big selection are made ahead in slices (`prepareLines`), so the key's task only joins
// them (the links of 20,000 copied files took the key's task 50 ms).
const lines = new WeakMap<FileNode, { line: string; mark: string; root: FileRoot | undefined }>();
function linesOf(s: AppState, nodes: FileNode[]): LinkLines {
  const roots = new Map((s.fileRoots as FileRoot[]).map((r) => [r.id, r]));
  const out: LinkLines = { lines: new Array(nodes.length), marks: new Array(nodes.length) };
  const todo: number[] = [];
  nodes.forEach((n, i) => {
    const kept = lines.get(n);
    if (kept && kept.root === roots.get(n.rootId)) (out.lines[i] = kept.line), (out.marks[i] = kept.mark);
    else todo.push(i);
  });
  if (!todo.length) return out;
  const made = linkLines(s, "file", todo.map((i) => ({ kind: "file", id: nodes[i].id, title: nodes[i].name })));
  todo.forEach((i, k) => {
    out.lines[i] = made.lines[k];
    out.marks[i] = made.marks[k];
    lines.set(nodes[i], { line: made.lines[k], mark: made.marks[k], root: roots.get(nodes[i].rootId) });
  });
  return out;
}
const LINES_SLICE = 2000;
export async function prepareLines(ids: string[]): Promise<void> {
  for (let i = 0; i < ids.length; i += LINES_SLICE) {
    // each slice its own task, the first too: not in the task of what made the selection
    await new Promise((r) => setTimeout(r, 0));
    const s = state();
    linesOf(s, ids.slice(i, i + LINES_SLICE).map((id) => nodeById(s, id)).filter((f): f is FileNode => !!f));
  }
}

// The toast of a long upload; its result takes its place, a failure's notice removes it.
const uploading = (count: number): ProgressToast | null => (count > 3 ? progressToast(t("files.uploadingFiles", { count })) : null);

// Files from the operating system into a folder; asks when names are taken.
export async function upload(target: Target, incoming: Incoming[], ask: (names: string[], go: (p: ClashPolicy) => void) => void): Promise<void> {
  if (!incoming.length) return;
  const run = async (policy: ClashPolicy) => {
    const p = uploading(incoming.length);
    try {
      const n = await importIncoming(target, incoming, policy);
      if (n) (p?.done ?? toast)(t("files.change.stored", { count: n }), undoAction());
    } finally {
      p?.drop();
    }
  };
  const clash = clashingNames(target, incoming.filter((f) => !f.dir).map((f) => f.name));
  if (clash.length) ask(clash, (p) => void run(p));
  else await run("keep-both");
}

// A drop on the files tab: names that are taken keep both.
export async function uploadKeepingBoth(target: Target, incoming: Incoming[]): Promise<number> {
  const p = uploading(incoming.length);
  return importIncoming(target, incoming, "keep-both").finally(() => p?.drop());
}

export async function readDropped(list: FileList | File[]): Promise<Incoming[]> {
  const out: Incoming[] = [];
  for (const f of Array.from(list)) {
    // a chosen folder's files carry their path inside it
    const rel = f.webkitRelativePath ?? "";
    const dir = rel.includes("/") ? rel.slice(0, rel.lastIndexOf("/")) : "";
    out.push({ name: f.name, type: f.type, data: new Uint8Array(await f.arrayBuffer()), ...(dir ? { dir } : {}) });
  }
  return out;
}

// --- ZIP --------------------------------------------------------------------------------------
const isFolderIn = (items: FileNode[]) => items.some((n) => n.kind === "folder");
const kidsOf = (n: FileNode) => childrenOf(state(), n.rootId, n.id);
export const readNode = (n: FileNode) => fileLayer()?.downloadLocal(n) ?? Promise.reject(new Error(t("errors.notFound")));

// A failure is a notice of the files area that can try again.
function failed(key: string, what: string, e: unknown, again: () => void): void {
  melde({ key: `dateien:${key}`, bereich: "dateien", was: what, warum: errorText(e), erneut: again });
}

export async function compressToZip(items: FileNode[], target: Target): Promise<void> {
  if (!items.length) return;
  const p = items.length > 3 || isFolderIn(items) ? progressToast(t("files.compressing")) : null;
  const name = zipNameOf(items, targetName(state(), target) || null);
  try {
    const data = await pack(items, kidsOf, readNode);
    if (await importIncoming(target, [{ name, data, type: "application/zip" }], "keep-both", t("files.zipCreated", { name }))) (p?.done ?? toast)(t("files.zipCreated", { name: isolated(name) }), undoAction());
  } catch (e) {
    failed("zip", t("files.zipFailed", { name: isolated(name) }), e, () => void compressToZip(items, target));
  } finally {
    p?.drop();
  }
}

export function downloadedText(path: string): string {
  const { name, folder } = savedPlace(path);
  return t("files.downloaded", { name: isolated(name), folder: isolated(folder) });
}

export async function downloadZip(items: FileNode[], folderName: string | null): Promise<void> {
  const layer = fileLayer();
  if (!items.length || !layer) return;
  const p = items.length > 1 || isFolderIn(items) ? progressToast(t("files.creatingZip")) : null;
  const name = zipNameOf(items, folderName);
  try {
    const path = await layer.saveToDownloads(name, await pack(items, kidsOf, readNode));
    (p?.done ?? toast)(downloadedText(path), { label: t("files.showDownload"), run: () => void layer.openDownloaded(path, true) });
  } catch (e) {
    failed("download", t("files.downloadFailed", { name: isolated(name) }), e, () => void downloadZip(items, folderName));
  } finally {
    p?.drop();
  }
}

// Extracts an archive into a folder; names taken there ask first. The unpacking runs in the decode
// worker with its budgets; a long one shows how far it got.
const EXTRACT_MS = 180_000;
export async function extractZip(archive: FileNode, target: Target, mode: "here" | "folder", ask: (names: string[], go: (p: ClashPolicy) => void) => void): Promise<void> {
  let files: Member[];
  let shown = null as ProgressToast | null;
  const progress = (done: number, total: number) => {
    const text = t("files.extracting", { name: isolated(archive.name), percent: Math.min(99, Math.floor((done / Math.max(1, total)) * 100)) });
    if (shown) shown.update(text);
    else shown = progressToast(text);
  };
  try {
    // read for this alone: the archive moves to the worker instead of being copied there
    const got = await decodeOnce<{ files: Member[]; dropped: string[] }>("unpack", await readNode(archive), {}, EXTRACT_MS, progress, true);
    files = got.files;
    if (got.dropped.length) appLog("warn", "dateien", `ZIP ${archive.name}: ${got.dropped.length} Einträge mit unzulässigem Pfad ausgelassen`);
  } catch (e) {
    if (e instanceof OverBudget) return void toast(`${t("files.canTReadArchive")}: ${e.reason ? t(e.reason.key, e.reason.args) : t("pv.tooLarge")}`);
    failed("extract", t("files.canTReadArchive"), e, () => void extractZip(archive, target, mode, ask));
    return;
  } finally {
    shown?.drop();
  }
  const incoming = toIncoming(files, archive.name, mode);
  const label = t("files.extracted", { count: incoming.length });
  const run = async (policy: ClashPolicy) => {
    const p = uploading(incoming.length);
    try {
      const before = new Set((state().files as FileNode[]).map((f) => f.id));
      const n = await importIncoming(target, incoming, policy, label);
      if (!n) return;
      // undoing what was just extracted is asked for: its new folders go without the guard
      const made = (state().files as FileNode[]).filter((f) => !before.has(f.id)).map((f) => f.id);
      const undo = store.undoThis();
      (p?.done ?? toast)(t("files.extracted", { count: n }), { label: t("common.undo"), run: () => (confirmDeletion(made), undo()) });
    } finally {
      p?.drop();
    }
  };
  const tops = [...new Set(incoming.map((f) => f.dir?.split("/")[0] ?? f.name))];
  const clash = mode === "folder" ? [] : clashingNames(target, tops);
  if (clash.length) ask(clash, (p) => void run(p));
  else await run("keep-both");
}

// ---- removable drives ------------------------------------------------------------------------
export const driveName = (d: DriveInfo) => d.label || d.path;
export const removableDrives = (drives: DriveInfo[]) => drives.filter((d) => d.kind === "removable");

// Ejects a drive; the native side's "busy" means a file on it is still open.
export async function ejectDrive(d: DriveInfo, eject: (path: string) => Promise<unknown>): Promise<boolean> {
  const name = driveName(d);
  try {
    await eject(d.path);
    toast(t("drives.ejected", { name: isolated(name) }));
    return true;
  } catch (e) {
    const why = (e instanceof Error ? e.message : String(e)).trim();
    toast(why === "busy" ? t("drives.busy", { name: isolated(name) }) : t("drives.ejectFailed", { name: isolated(name), why: fileErrorText(e) }));
    return false;
  }
}

// The selection copied onto a drive through the file layer; the toast offers to eject it.
export async function copyOntoDrive(items: FileNode[], d: DriveInfo, eject: ((path: string) => Promise<unknown>) | null): Promise<void> {
  const layer = fileLayer();
  if (!layer || !items.length) return;
  const drive = driveName(d);
  const r = await layer.copyToDrive(items.map((n) => n.id), d.path, drive);
  if (r.failures.length) return void toast(t("files.copyToDriveFailed", { drive, why: r.failures[0] }));
  const text = items.length === 1 ? t("files.copiedToDrive", { name: items[0].name, drive }) : t("files.itemsCopiedToDrive", { count: r.copied, drive });
  toast(text, eject ? { label: t("files.eject"), run: () => void ejectDrive(d, eject) } : undefined);
}
