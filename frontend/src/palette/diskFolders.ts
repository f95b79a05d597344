// Project parent folders on a local or network disk read into projects: the company's main
// storage and my own parent folders, now, every two minutes and when the window gains the focus.
import { adoptFoldersOp, chooseMainStorageOp, clampDepth, MAIN_BASE, noteMainReadOp, projectBasesOf, type Adopted, type DirTree } from "../model/projects/adopt";
import { setupOf, type StorageLocation } from "../model/projects/records";
import { runOp, type OpTarget } from "../state/op";
import { store, type AppState } from "../state/store";
import { appLog } from "../frame/log";
import { withActivity, type ActivityHandle } from "../frame/notices/hinweise";
import { platform } from "../frame/platform";

export const READ_EVERY_MS = 120_000;

export interface DirEntry {
  name: string;
  mtimeMs: number;
}
export interface SyncRoot {
  kind: string;
  path: string;
  url?: string | null;
  label?: string;
}
export interface DiskDeps {
  target: OpTarget;
  list(path: string): Promise<DirEntry[]>;
  syncRoots(): Promise<SyncRoot[]>;
  syncNow?(): void;
}

const sepOf = (path: string) => (path.includes("\\") && !path.includes("/") ? "\\" : "/");
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The folder tree to `depth` levels. The folder itself must be readable; a sub-folder that is not
// counts as empty and is marked, so that what lies below it is not taken for gone.
export async function readTree(list: DiskDeps["list"], path: string, depth: number, h?: Pick<ActivityHandle, "progress">): Promise<DirTree[]> {
  const sep = sepOf(path);
  let found = 1;
  let read = 0;
  const level = async (at: string, left: number, top: boolean): Promise<{ children: DirTree[]; failed?: boolean }> => {
    let entries: DirEntry[];
    try {
      entries = await list(at);
    } catch (e) {
      if (top) throw e;
      return { children: [], failed: true };
    } finally {
      h?.progress(++read, found);
    }
    const kept = entries.filter((e) => e.name && !e.name.startsWith("."));
    const children: DirTree[] = [];
    if (left > 1) found += kept.length;
    for (const e of kept) {
      const below = left > 1 ? await level(`${at.replace(/[\\/]+$/, "")}${sep}${e.name}`, left - 1, false) : { children: [] };
      children.push({ name: e.name, mtimeMs: e.mtimeMs, ...below });
    }
    return { children };
  };
  return (await level(path, clampDepth(depth), true)).children;
}

// The synchronised cloud folder a local folder lies in: the longest matching path wins.
export function cloudPlaceOf(path: string, roots: readonly SyncRoot[]): StorageLocation | null {
  const norm = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "").toLocaleLowerCase();
  const want = norm(path);
  let best: SyncRoot | null = null;
  for (const r of roots) {
    const at = r.path && r.url ? norm(r.path) : "";
    if (at && (want === at || want.startsWith(`${at}/`)) && (!best || at.length > norm(best.path).length)) best = r;
  }
  if (!best) return null;
  const rest = path.replace(/\\/g, "/").replace(/\/+$/, "").slice(norm(best.path).length).split("/").filter(Boolean).join("/");
  return { kind: best.kind === "sharepoint" ? "sharepoint" : "onedrive", site: "", library: best.label ?? "", path: rest, url: best.url! };
}

const isDiskStorage = (s: StorageLocation | undefined): s is StorageLocation => s?.kind === "network" && !!s.url;
const diskPath = (s: StorageLocation) => (s.path ? `${s.url.replace(/[\\/]+$/, "")}${sepOf(s.url)}${s.path.split("/").join(sepOf(s.url))}` : s.url);

async function readBase(deps: DiskDeps, o: { key: string; area: string; baseId: string; storage: StorageLocation; depth: number; line: string; failLine: string }): Promise<Adopted> {
  const path = diskPath(o.storage);
  const exclude = (o.storage as { exclude?: string[] }).exclude;
  const job = (h: ActivityHandle) => readTree(deps.list, path, o.depth, h);
  try {
    const tree = await withActivity({ key: o.key, kind: "doraduza", logArea: o.area, retry: () => void readBase(deps, o).catch(() => undefined) }, job);
    const r = runOp(adoptFoldersOp, { baseId: o.baseId, url: path, depth: o.depth, tree, exclude }, deps.target);
    if (r.refused.length) appLog("warn", o.area, `keine gültigen Ordnernamen, nicht übernommen: ${r.refused.join(", ")}`);
    if (r.held) appLog("warn", o.area, `${r.held} Projektordner fehlen auf einmal – nicht archiviert`);
    appLog("info", o.area, `${o.line} (Tiefe ${o.depth}): ${r.folders} Ordner oben, ${r.added} neu als Projekt übernommen`);
    return r;
  } catch (e) {
    appLog("warn", o.area, `${o.failLine}: ${messageOf(e)}`);
    throw e;
  }
}

// One reading of every parent folder on disk; the main storage's failure goes to the caller.
export async function readDiskFolders(deps: DiskDeps): Promise<{ added: number }> {
  const s: AppState = deps.target.getState();
  const setup = setupOf(s);
  const depth = clampDepth(setup.projectDepth);
  let added = 0;
  const main = setup.doraduzaStorage;
  if (isDiskStorage(main)) {
    const cloud = cloudPlaceOf(main.url, await deps.syncRoots().catch(() => []));
    if (cloud) {
      appLog("info", "hauptablage", `lokaler Ordner liegt in einem Sync-Ordner → ${cloud.kind}`);
      runOp(chooseMainStorageOp, { storage: cloud }, deps.target);
      deps.syncNow?.();
      return { added };
    }
    const line = "lokale Hauptablage gelesen";
    try {
      added += (await readBase(deps, { key: "doraduza:main", area: "hauptablage", baseId: MAIN_BASE, storage: main, depth, line, failLine: "lokale Hauptablage nicht lesbar" })).added;
    } catch (e) {
      runOp(noteMainReadOp, { failed: true }, deps.target);
      throw e;
    }
    runOp(noteMainReadOp, { failed: false }, deps.target);
  }
  for (const b of projectBasesOf(s).filter((x) => x.ownerId === s.me && isDiskStorage(x.storage))) {
    const line = "persönlicher Projekt-Überordner gelesen";
    const failLine = "persönlicher Projekt-Überordner nicht lesbar";
    added += await readBase(deps, { key: `doraduza:${b.id}`, area: "projektordner", baseId: b.id, storage: b.storage, depth, line, failLine }).then(
      (r) => r.added,
      () => 0,
    );
  }
  return { added };
}

// Readings now, on a timer and on focus; never two at once.
export function startDiskFolders(deps: DiskDeps, every = READ_EVERY_MS): { stop(): void; readNow(): Promise<void> } {
  let running: Promise<void> | null = null;
  const readNow = () =>
    (running ??= readDiskFolders(deps)
      .then(() => undefined, () => undefined)
      .finally(() => (running = null)));
  void readNow();
  const timer = setInterval(() => void readNow(), every);
  const onFocus = () => void readNow();
  globalThis.addEventListener?.("focus", onFocus);
  return {
    readNow,
    stop() {
      clearInterval(timer);
      globalThis.removeEventListener?.("focus", onFocus);
    },
  };
}

// The main window's readings over the platform's folder listing (not with sample data).
let pageRun: ReturnType<typeof startDiskFolders> | null = null;
export const readPageDiskFoldersNow = () => pageRun?.readNow();
export function startPageDiskFolders(): () => void {
  const files = platform.files;
  if (!files?.listLocalDirs || store.getMode() === "demo") return () => undefined;
  const run = (pageRun = startDiskFolders({
    target: store,
    list: (path) => files.listLocalDirs(path) as Promise<DirEntry[]>,
    syncRoots: async () => ((await files.syncRoots()) as SyncRoot[] | null) ?? [],
    syncNow: () => void import("../sync/engine/sync").then((m) => m.runningSync()?.syncNow()),
  }));
  return () => {
    run.stop();
    if (pageRun === run) pageRun = null;
  };
}
