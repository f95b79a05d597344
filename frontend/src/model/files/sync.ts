// The file layer: keeps the disk and the state's file nodes in step. It registers the roots,
// turns each change of the nodes into planned disk operations (one plan at a time, held back
// when deletions were not confirmed), and merges listings and change events back.
import type { CommandRequest } from "../../frame/bridge";
import { appLog } from "../../frame/log";
import { meldeDateivorgaenge, meldeOrdnerFehlt, ordnerBehoben } from "../../frame/notices/melden";
import { melde } from "../../frame/notices/hinweise";
import { everyWhileShown } from "../../frame/primitives/shown";
import { createStore } from "../../frame/primitives/store";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import type { AppState, Source, StateStore } from "../../state/store";
import { noteListEdits } from "../../state/patch";
import { getBlob } from "./blobs";
import { fileErrorText } from "./errors";
import { mergeScan, relPaths, RootIndex, seenOnDisk, type Listing, type MergeResult, type ScanEntry } from "./merge";
import { isInside, isSegment, joinPath, nodeNames, rootLocalPath } from "./paths";
import { childrenOf, FilesEdit, handIndexOn, nodeById, nodesAtPath, recordDownload, relPathOf } from "./ops";
import { guardDeletions, planOpsInSlices, type PlanContext } from "./plan";
import { BIG_FOLDER, localKey, MAX_NUMBERED, numberedFileName, type Device, type FileNode, type FileRoot, type Here, type PlannedOp, type SyncFolder, type Transfer } from "./records";
import "./texts";
import { append } from "../../frame/lists";

// The native file commands this layer calls (the platform adapter's `files` member).
export interface FilesApi {
  setRoots(roots: unknown): Promise<unknown>;
  scan(root: string, rel: string, maxDepth: number | null): Promise<unknown>;
  apply(ops: unknown): Promise<unknown>;
  write(path: string, bytes: Uint8Array, opts?: { createNew?: boolean }): Promise<unknown>;
  read(path: string, opts?: { download?: boolean }): Promise<Uint8Array>;
  // the same read as a request a worker can make (null: only `read` can)
  readRequest?(path: string, opts?: { download?: boolean }): CommandRequest | null;
  trashIndex(): Promise<unknown>;
  syncRoots(): Promise<unknown>;
  mkdirp(path: string, base: string | null): Promise<unknown>;
  open(path: string): Promise<unknown>;
  reveal(path: string): Promise<unknown>;
  presence?(path: string): Promise<unknown>;
  onChange(cb: (payload: unknown) => void): Promise<() => void>;
  index?: { stat(rootId: string, rel: string): Promise<unknown>; list(rootId: string, rel: string, o?: Record<string, unknown>): Promise<unknown>; onChange?(cb: (rootId: unknown) => void): Promise<() => void> };
  // given: the caller gives the bytes up (they may be moved to a worker that sends them)
  saveDownload?(name: string, bytes: Uint8Array, given?: boolean): Promise<unknown>;
  openDownload?(path: string, reveal: boolean): Promise<unknown>;
  pickFolder?(title: string | null, defaultPath: string | null): Promise<unknown>;
  copyProgress?(): Promise<unknown>;
}

export type FreshListing = { rootId: string; rel: string; entries: ScanEntry[] } | null;
// What the layer learnt of the folder a view shows: its count, and whether it is paged from the
// index (`big`); `seq` grows with every notice, also when the count stayed and its entries changed.
export type ShownFolder = { rootId: string; rel: string; total: number; big: boolean; seq: number } | null;

export interface LayerDeps {
  store: StateStore;
  files: FilesApi;
  info: { deviceId: string; platform: string; sep?: string; separator?: string; hostName?: string };
  // idle scheduling of the comparison (tests run it at once)
  later?: (fn: () => void) => void;
}

interface Registered {
  id: string;
  path: string;
  browse?: boolean;
  searchInclude?: string[];
  searchExclude?: string[];
}

const PLATFORM_NAMES: Record<string, Device["platform"]> = { win32: "windows", darwin: "mac", linux: "linux", ios: "ios", android: "android" };
const HOUR = 3_600_000;
const MERGE_BATCH = 25;
const MERGE_SLICE_MS = 12;

const enc = (s: string) => new TextEncoder().encode(s);
const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((x, i) => x === b[i]);
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// the answers of a plan put into the state in one change
const PATCH_SLICE = 2000;
// operations sent to the disk in one call, in order: the 20,000 copies of a paste in one call
// were one task of 500 ms to send and to take the answers of
const APPLY_BATCH = 2000;

export function createFileLayer(deps: LayerDeps) {
  const { store, files } = deps;
  const sep = deps.info.sep ?? deps.info.separator ?? (deps.info.platform === "win32" ? "\\" : "/");
  const here: Here = { deviceId: deps.info.deviceId, sep, platform: deps.info.platform, syncs: [] };
  const later = deps.later ?? ((fn: () => void) => setTimeout(fn, 0));

  const roots = new Map<string, string>();
  let lastSent = "";
  const extra = new Map<symbol, { id: string; path: string }>();
  let trashMap: Record<string, string[]> = {};
  const seen = new Set<string>();
  const listed = new Map<string, Set<string>>();
  const big = new Map<string, Map<string, number>>();
  const created = new Set<string>();
  const emptyFolders = new Set<string>();
  const confirmed = new Map<string, { permanent: boolean }>();
  // deletions the person confirmed once: a redo takes them again to the trash without a question
  // (held back, the redo of a confirmed trash of a folder brought nothing back to the trash)
  const confirmedOnce = new Set<string>();
  const needsConfirm = new Set<string>();
  const busy = new Set<string>();
  const busyPaths = new Set<string>();
  // A root's paths in flight, asked by each listed entry's path: gathering them per root (40,000
  // while a 20,000-file paste runs) took a merge's task 50 ms whenever those in flight changed.
  function busyRelsOf(rootId: string): Pick<Set<string>, "has"> {
    const rp = roots.get(rootId);
    if (!rp) return new Set();
    return { has: (rel) => busyPaths.size > 0 && busyPaths.has(joinPath(rp, rel.split("/"), sep)) };
  }
  const missingReported = new Set<string>();
  const baseReported = new Set<string>();
  let chain: Promise<void> = Promise.resolve();
  let base: AppState | null = null;
  let comparePending = false;
  // an undo among the changes not compared yet: what this page made may go without a question
  let undoPending = false;
  let redoPending = false;
  let started = false;
  // Until the start has read the trash and registered the roots, plans wait here in their order.
  let ready = false;
  const early: (() => Promise<void>)[] = [];
  const unsubscribers: (() => void)[] = [];
  const transfers = createStore<Transfer[]>([]);
  // The first listing of the folder a view shows, until it is merged: the view paints its rows
  // from it at once, and the merge waits for that frame.
  const fresh = createStore<FreshListing>(null);
  let showing: string | null = null;
  const shownFolder = createStore<ShownFolder>(null);
  let shownSeq = 0;
  let transferCount = 0;

  const nodes = () => store.getState().files as FileNode[];
  const fileRoots = () => store.getState().fileRoots as FileRoot[];
  const enqueue = (job: () => Promise<void>) => {
    const p = chain.then(job).catch((e) => appLog("error", "ablage", `Dateivorgang: ${messageOf(e)}`));
    chain = p;
    return p;
  };

  // ---- places ----------------------------------------------------------------------------
  const refuseLine = (line: string) => appLog("warn", "ablage", line);
  const rootPath = (root: FileRoot) => rootLocalPath(root, here, refuseLine);

  function localPathOf(node: FileNode): string | null {
    const path = roots.get(node.rootId) ?? (() => {
      const r = fileRoots().find((x) => x.id === node.rootId);
      return r ? rootPath(r) : null;
    })();
    if (!path) return null;
    // looked up through the list's index: a map of every node per call made a delete of 2,001
    // files a pass over all nodes for each of them
    const s = store.getState();
    const names = nodeNames({ get: (id: string) => nodeById(s, id) }, node, sep === "\\");
    return names ? joinPath(path, names, sep) : null;
  }
  const hasLocalFiles = (rootId: string) => roots.has(rootId);
  const rootPathOf = (rootId: string): string | null => {
    const r = roots.get(rootId);
    if (r) return r;
    const root = fileRoots().find((x) => x.id === rootId);
    return root ? rootPath(root) : null;
  };
  const relOf = (rootId: string, folderId: string | null): string | null => {
    if (folderId === null) return "";
    return relPathOf(store.getState(), rootId, folderId);
  };

  // ---- device ------------------------------------------------------------------------------
  async function ensureDevice(): Promise<void> {
    let syncs: SyncFolder[] = [];
    try {
      const list = ((await files.syncRoots()) as { path: string; url?: string | null }[]) ?? [];
      syncs = list.filter((s) => s.url).map((s) => ({ url: s.url!, localPath: s.path }));
    } catch (e) {
      appLog("warn", "ablage", `Sync-Ordner nicht lesbar: ${messageOf(e)}`);
    }
    here.syncs = syncs;
    const s = store.getState();
    const devices = ((s.devices as Device[] | undefined) ?? []) as Device[];
    const mine = devices.find((d) => d.id === here.deviceId);
    const now = Date.now();
    const want = { userId: s.me, name: deps.info.hostName || "Computer", platform: PLATFORM_NAMES[here.platform] ?? "linux", syncs };
    const same = mine && mine.userId === want.userId && mine.name === want.name && mine.platform === want.platform && JSON.stringify(mine.syncs) === JSON.stringify(syncs);
    if (same && now - mine.lastSeen <= HOUR) return;
    // this computer's record is ours to tell: the user's other computers read it from the document
    store.applyExternal((d, decide) => {
      decide("devices", here.deviceId);
      const list = ((d.devices as Device[] | undefined) ?? (d.devices = [] as Device[])) as Device[];
      const at = list.findIndex((x) => x.id === here.deviceId);
      const rec: Device = { id: here.deviceId, ...want, lastSeen: !mine || now - mine.lastSeen > HOUR ? now : mine.lastSeen } as Device;
      if (at < 0) list.push(rec);
      else list[at] = rec;
    });
  }

  // ---- roots -------------------------------------------------------------------------------
  function wantedRoots(s: AppState): Registered[] {
    const archived = new Set((s.doraduza ?? []).filter((p) => p.archived).map((p) => p.id));
    const out: Registered[] = [];
    for (const r of s.fileRoots as FileRoot[]) {
      if (r.projectId && archived.has(r.projectId)) continue;
      if (r.kind === "personal" && r.ownerId && r.ownerId !== s.me) continue;
      const path = rootPath(r);
      if (!path) continue;
      out.push(r.browse ? { id: r.id, path, browse: true } : { id: r.id, path, searchInclude: r.searchInclude ?? [], searchExclude: r.searchExclude ?? [] });
    }
    for (const x of extra.values()) out.push({ id: x.id, path: x.path, browse: true });
    return out.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  }

  // A project root without a folder yet: made below the longest company root that holds it.
  async function makeProjectFolder(r: Registered, s: AppState): Promise<boolean> {
    const root = (s.fileRoots as FileRoot[]).find((x) => x.id === r.id);
    if (!root || root.kind !== "project" || root.linked) return false;
    let baseDir: string | null = null;
    for (const c of s.fileRoots as FileRoot[]) {
      if (c.kind !== "company") continue;
      const p = rootPath(c);
      if (p && p !== r.path && isInside(r.path, p, here.platform) && (!baseDir || p.length > baseDir.length)) baseDir = p;
    }
    try {
      await files.mkdirp(r.path, baseDir);
      return true;
    } catch (e) {
      if (/base-missing/.test(messageOf(e)) && baseDir) {
        appLog("warn", "ablage", "Hauptablage fehlt auf der Platte, Projektordner nicht angelegt");
        if (!baseReported.has(baseDir)) {
          baseReported.add(baseDir);
          toast(t("platform.mainFolderMissing", { path: baseDir }));
        }
        return false;
      }
      appLog("warn", "ablage", `Projektordner nicht angelegt: ${messageOf(e)}`);
      return false;
    }
  }

  // A project's own folder on this computer's disk takes the project's new name: only its last
  // name changed. Elsewhere (a library, a share) the folder is renamed there, not here.
  function renamedWithProject(s: AppState, rootId: string, from: string, to: string): boolean {
    const root = (s.fileRoots as FileRoot[]).find((x) => x.id === rootId);
    if (!root || root.kind !== "project" || root.linked || (root.storage && root.storage.kind !== "network")) return false;
    const parent = (p: string) => p.replace(/[/\\]+$/, "").replace(/[/\\][^/\\]*$/, "");
    return parent(from) === parent(to);
  }
  // Moved before the new place is watched, so its listing finds the same entries.
  async function moveRootFolder(from: string, to: string): Promise<boolean> {
    let r: { ok: boolean; error?: string } | undefined;
    try {
      r = ((await files.apply([{ op: "move", from, to }])) as { ok: boolean; error?: string }[])[0];
    } catch (e) {
      r = { ok: false, error: messageOf(e) };
    }
    if (r?.ok) return true;
    appLog("warn", "ablage", `Projektordner nicht umbenannt: ${r?.error ?? "keine Antwort"}`);
    meldeDateivorgaenge([new Error(fileErrorText(new Error(r?.error ?? "")))]);
    return false;
  }

  async function registerRoots(): Promise<void> {
    const s = store.getState();
    const want = wantedRoots(s);
    const text = JSON.stringify(want);
    if (text === lastSent) return;
    const before = new Map(roots);
    const fresh = want.filter((r) => before.get(r.id) !== r.path);
    lastSent = text;
    let done!: () => void;
    const moved = new Promise<void>((r) => (done = r));
    const renaming = want.filter((r) => {
      const old = before.get(r.id);
      return old && old !== r.path && renamedWithProject(s, r.id, old, r.path);
    });
    for (const r of renaming) moving.set(r.id, moved);
    try {
      // not moved: the folder stays watched where it is, so its entries are not taken for gone
      for (const r of renaming) if (!(await moveRootFolder(before.get(r.id)!, r.path))) r.path = before.get(r.id)!;
      await files.setRoots(want);
      roots.clear();
      for (const r of want) roots.set(r.id, r.path);
    } finally {
      for (const r of renaming) if (moving.get(r.id) === moved) moving.delete(r.id);
      done();
    }
    for (const id of before.keys()) if (!roots.has(id)) listed.delete(id);
    // project folders made below their company folder, then watched again
    let made = false;
    for (const r of fresh) if (await makeProjectFolder(r, s)) made = true;
    if (made) await files.setRoots(want);
    // new roots listed from disk, ten at a time
    const listing = fresh.filter((r) => !unlisted.has(r.id));
    for (let i = 0; i < listing.length; i += 10) await Promise.all(listing.slice(i, i + 10).map((r) => listFolder(r.id, "", 1)));
  }

  // Roots whose folder is being renamed on disk: until their new path is registered, a listing
  // under the old one finds nothing, so listings wait for it.
  const moving = new Map<string, Promise<void>>();

  // `list` false: a place the workspace only writes to (a drive being copied onto) gets no nodes.
  const unlisted = new Set<string>();
  function registerWatchedRoot(id: string, path: string, list = true): () => void {
    const key = Symbol(id);
    extra.set(key, { id, path });
    if (!list) unlisted.add(id);
    void enqueue(registerRoots);
    return () => {
      extra.delete(key);
      if (![...extra.values()].some((x) => x.id === id)) unlisted.delete(id);
      void enqueue(registerRoots);
    };
  }

  // ---- listings ------------------------------------------------------------------------------
  // Once the frame with the listed rows is painted: the merge then runs between frames instead of
  // holding that one (at most 80 ms: a hidden page paints none).
  const afterPaint = () =>
    new Promise<void>((resolve) => {
      if (typeof requestAnimationFrame !== "function") return resolve();
      const t = setTimeout(resolve, 80);
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => (clearTimeout(t), resolve()), 0)));
    });
  let mergeQueue: { rootId: string; listing: Listing }[] = [];
  let kept: { list: FileNode[]; index: RootIndex } | null = null;
  let merging: Promise<void> | null = null;
  function mergeListings(): Promise<void> {
    if (merging) return merging;
    const run = async () => {
      while (mergeQueue.length) {
        const missing: string[] = [];
        const dropped: MergeResult["dropped"] = [];
        // merged on a plain copy of the list, made at the first change (a batch that changes
        // nothing copies no 200,000 nodes): drafting thousands of new nodes costs more
        const from = nodes();
        let list = from;
        // the positions of the last batch hold while nothing else changed the list since
        const index = kept?.list === from ? kept.index : new RootIndex(from);
        // spread, not slice: slicing a frozen list copies it element by element, some 30 ms
        const copy = () => {
          if (list === from) list = [...from];
          index.copiedTo(list);
          return list;
        };
        kept = null;
        let changed = false;
        let removed = false;
        const replaced = new Set<number>();
        // as many queued listings as fit into one slice of the page's time go into one change
        const began = performance.now();
        for (let n = 0; mergeQueue.length && n < MERGE_BATCH && (n === 0 || performance.now() - began < MERGE_SLICE_MS); n++) {
          const { rootId, listing } = mergeQueue.shift()!;
          const busyRels = busyRelsOf(rootId);
          const r = mergeScan(list, rootId, listing, { platform: here.platform, seen, busy, busyRels, newId: () => store.uid("f"), index, replaced, copy });
          append(missing, r.missing);
          append(dropped, r.dropped);
          if (goneFolders.size > 10_000) goneFolders.clear();
          for (const [id, name] of r.goneFolders) goneFolders.set(id, name);
          if (r.changed || r.created.length || r.removed.length) changed = true;
          if (r.removed.length) removed = true;
        }
        // nodes replaced in place and added at the end: the store compares and seals just those
        if (changed) {
          if (!removed) noteListEdits(list, from, replaced);
          store.applyExternal((d) => void (d.files = list));
        }
        kept = { list: nodes(), index };
        // made here while the listing ran: written to disk, kept in the state
        if (missing.length) planMissing(missing);
        // made here into a folder another program removed: gone with it, and the person told once
        const told = dropped.find((x) => !goneTold.has(x.id));
        for (const x of dropped) goneTold.add(x.id);
        if (told) toast(t("platform.folderGone", { folder: told.folder, name: told.name }));
        if (mergeQueue.length) await new Promise((r) => setTimeout(r, 16));
      }
    };
    // the batch may finish before the promise is kept: cleared after both
    const p = Promise.resolve().then(run).finally(() => {
      if (merging === p) merging = null;
    });
    merging = p;
    return p;
  }

  // `path`: the root's folder `scanning` reads. `gone`: the folder is not on disk.
  async function listFolder(rootId: string, rel: string, depth: number | null, scanning?: Promise<unknown>, path = roots.get(rootId)): Promise<{ total: number; big: boolean; gone?: boolean }> {
    if (!path) return { total: 0, big: false };
    let entries: ScanEntry[] | null;
    let failure: unknown = null;
    try {
      entries = (await (scanning ?? files.scan(path, rel, depth))) as ScanEntry[] | null;
    } catch (e) {
      entries = null;
      failure = e;
    }
    // the root moved while it was read: what the old place gave is stale, its folder read again
    const move = moving.get(rootId);
    if (move) await move;
    if (roots.get(rootId) !== path) return listFolder(rootId, rel, depth);
    if (failure) appLog("warn", "ablage", `Ordner nicht lesbar: ${messageOf(failure)}`);
    if (entries === null) {
      if (rel === "") reportMissingRoot(rootId);
      if (rel !== "") await vanished(rootId, rel);
      return { total: 0, big: false, gone: true };
    }
    if (rel === "") clearMissingRoot(rootId);
    const cut = rel ? rel.length + 1 : 0;
    let direct = 0;
    for (const e of entries) if (e.rel.indexOf("/", cut) < 0) direct++;
    if (depth === 1 && direct > BIG_FOLDER) {
      markBig(rootId, rel, direct);
      return { total: direct, big: true };
    }
    big.get(rootId)?.delete(rel);
    const folders = listed.get(rootId) ?? listed.set(rootId, new Set()).get(rootId)!;
    const first = !folders.has(rel);
    folders.add(rel);
    if (depth !== 1) {
      await mergeDeep(rootId, rel, depth, entries);
      return { total: direct, big: false };
    }
    const shown = first && showing === `${rootId}\n${rel}`;
    if (shown) fresh.set({ rootId, rel, entries });
    mergeQueue.push({ rootId, listing: { rel, depth, entries } });
    if (shown) await afterPaint();
    await mergeListings();
    if (shown && fresh.get()?.entries === entries) fresh.set(null);
    if (entries.length === 0 && rel !== "") noteEmpty(rootId, rel);
    return { total: direct, big: false };
  }
  // A deeper listing is merged whole when it is small, else as one listing of each folder it read:
  // each is small, and the merge gives the page its turn between them. A folder of more than
  // BIG_FOLDER entries is left to the index with all below it. Each folder merged counts as listed.
  async function mergeDeep(rootId: string, rel: string, depth: number | null, entries: ScanEntry[]): Promise<void> {
    const levels = (r: string) => (r === "" ? 0 : r.split("/").length);
    const read = (r: string) => depth === null || levels(r) - levels(rel) < depth;
    const byFolder = new Map<string, ScanEntry[]>([[rel, []]]);
    for (const e of entries) {
      const cut = e.rel.lastIndexOf("/");
      const parent = cut < 0 ? "" : e.rel.slice(0, cut);
      (byFolder.get(parent) ?? byFolder.set(parent, []).get(parent)!).push(e);
      if (e.kind === "folder" && read(e.rel) && !byFolder.has(e.rel)) byFolder.set(e.rel, []);
    }
    const bigOnes = [...byFolder].filter(([, list]) => list.length > BIG_FOLDER).map(([r]) => r);
    const under = (r: string) => bigOnes.some((b) => r === b || r.startsWith(`${b}/`));
    for (const b of bigOnes) markBig(rootId, b, byFolder.get(b)!.length);
    const folders = listed.get(rootId)!;
    const order = [...byFolder.keys()].filter((r) => read(r) && !under(r)).sort((a, b) => levels(a) - levels(b));
    for (const r of order) {
      folders.add(r);
      big.get(rootId)?.delete(r);
    }
    // a small one as it is: one merge reads the root's nodes once
    if (!bigOnes.length && entries.length <= BIG_FOLDER) mergeQueue.push({ rootId, listing: { rel, depth, entries } });
    else for (const r of order) mergeQueue.push({ rootId, listing: { rel: r, depth: 1, entries: byFolder.get(r)! } });
    await mergeListings();
    for (const r of order) if (r !== "" && !byFolder.get(r)!.length) noteEmpty(rootId, r);
  }
  // A folder the state shows is not on disk. Seen there before, another program removed it: its
  // parent is listed (up to one that is there), which drops it with all it held. Never seen there,
  // it was made in the workspace and is on its way to the disk.
  // Nodes made here and not written yet that went with a folder gone from disk: told of once.
  const goneTold = new Set<string>();
  // Folders a listing dropped from the state (another program removed them), with their names:
  // a view may still stand in one for a moment, and what is put there is sent back naming it.
  const goneFolders = new Map<string, string>();
  async function vanished(rootId: string, rel: string): Promise<void> {
    listed.get(rootId)?.delete(rel);
    big.get(rootId)?.delete(rel);
    const node = nodesAtPath(store.getState(), rootId, rel)[0];
    if (!node || !seenOnDisk(node, seen)) return;
    const cut = rel.lastIndexOf("/");
    await listFolder(rootId, cut < 0 ? "" : rel.slice(0, cut), 1);
  }
  function noteEmpty(rootId: string, rel: string) {
    for (const n of nodesAtPath(store.getState(), rootId, rel)) emptyFolders.add(n.id);
  }
  function markBig(rootId: string, rel: string, total: number) {
    (big.get(rootId) ?? big.set(rootId, new Map()).get(rootId)!).set(rel, total);
    tellShown(rootId, rel, total, true);
  }
  function tellShown(rootId: string, rel: string, total: number, isBig: boolean) {
    if (showing === `${rootId}\n${rel}`) shownFolder.set({ rootId, rel, total, big: isBig, seq: ++shownSeq });
  }
  // A big folder changed on disk: counted again in the index (which the change reached first), and
  // the view that shows it told; one count per folder at a time, a change meanwhile counts again.
  // `named`: a change of this folder (its entries may differ at the same count); else only some
  // change in its root, told when the count moved.
  const recounting = new Map<string, { again: boolean; named: boolean }>();
  // what the index counted at the last recount (a listing's own count may have been ahead of it)
  const indexed = new Map<string, number>();
  function recountBig(rootId: string, rel: string, named = true): void {
    const k = `${rootId}\n${rel}`;
    const running = recounting.get(k);
    if (running) {
      running.again = true;
      running.named ||= named;
      return;
    }
    const st = { again: true, named };
    recounting.set(k, st);
    void (async () => {
      try {
        while (st.again) {
          const said = st.named;
          st.again = st.named = false;
          const n = await indexCount(rootId, rel);
          if (n === null || bigTotal(rootId, rel) === null) continue;
          const before = indexed.get(k);
          indexed.set(k, n);
          if (n > BIG_FOLDER) {
            if (said || n !== before) markBig(rootId, rel, n);
            continue;
          }
          // shrunk below the limit: merged as any folder from now on
          big.get(rootId)?.delete(rel);
          await enqueueList(rootId, rel);
          tellShown(rootId, rel, n, false);
        }
      } finally {
        recounting.delete(k);
      }
    })();
  }
  const shownBig = (rootId: string): string | null => {
    if (!showing?.startsWith(`${rootId}\n`)) return null;
    const rel = showing.slice(rootId.length + 1);
    return bigTotal(rootId, rel) !== null ? rel : null;
  };
  const bigTotal = (rootId: string, rel: string) => big.get(rootId)?.get(rel) ?? null;

  function reportMissingRoot(rootId: string) {
    if (missingReported.has(rootId)) return;
    missingReported.add(rootId);
    appLog("warn", "ablage", "Ablage-Ordner fehlt");
    const r = fileRoots().find((x) => x.id === rootId);
    if (r && r.kind !== "company") meldeOrdnerFehlt({ id: rootId, name: r.label ?? rootId, personal: r.kind === "personal" }, () => void rescanFolder(rootId, null));
  }
  function clearMissingRoot(rootId: string) {
    if (!missingReported.delete(rootId)) return;
    ordnerBehoben(rootId);
  }

  // Makes sure a shown folder is listed from disk; a folder the index counts above the limit is
  // paged from the index instead of merged.
  // one listing per folder at a time: the view starts it on the click, its effect asks again
  const ensuring = new Map<string, Promise<{ total: number; big: boolean }>>();
  function ensureListed(rootId: string, folderId: string | null): Promise<{ total: number; big: boolean }> {
    const k = `${rootId}\n${folderId ?? ""}`;
    const had = ensuring.get(k);
    if (had) return had;
    const p = ensureOnce(rootId, folderId).finally(() => ensuring.delete(k));
    ensuring.set(k, p);
    return p;
  }
  async function ensureOnce(rootId: string, folderId: string | null): Promise<{ total: number; big: boolean }> {
    await registered;
    const move = moving.get(rootId);
    if (move) await move;
    const rel = relOf(rootId, folderId);
    const path = roots.get(rootId);
    if (rel === null || !path) return { total: 0, big: false };
    // the count and the listing run together: one after the other was most of a folder's first paint.
    // A folder listed before is listed again too: what the disk says counts, not what was merged.
    const scanning = bigTotal(rootId, rel) !== null ? null : files.scan(path, rel, 1);
    scanning?.catch(() => undefined);
    showing = `${rootId}\n${rel}`;
    // the count only spares a big folder's merge; a listing that comes first counts for itself
    const counting = indexCount(rootId, rel);
    const counted = scanning ? await Promise.race([counting, scanning.then(() => null, () => null)]) : await counting;
    if (counted !== null && counted > BIG_FOLDER) {
      markBig(rootId, rel, counted);
      return { total: counted, big: true };
    }
    const r = await listFolder(rootId, rel, 1, scanning ?? undefined, path);
    return { total: r.total, big: r.big };
  }
  async function indexCount(rootId: string, rel: string): Promise<number | null> {
    if (!files.index) return null;
    try {
      const e = (await files.index.stat(rootId, rel)) as { count?: number } | null;
      return typeof e?.count === "number" ? e.count : null;
    } catch {
      return null;
    }
  }
  async function rescanFolder(rootId: string, folderId: string | null): Promise<void> {
    const rel = relOf(rootId, folderId);
    if (rel === null) return;
    await listFolder(rootId, rel, 1);
  }
  const isLocalListed = (rootId: string, folderId: string | null) => {
    const rel = relOf(rootId, folderId);
    return rel !== null && !!listed.get(rootId)?.has(rel);
  };
  const knownLive = (id: string) => seen.has(id);

  function onFilesChanged(payload: unknown): void {
    const list = (Array.isArray(payload) ? payload : [payload]) as { rootId: string; rel: string | null }[];
    for (const c of list) {
      if (!c || !roots.has(c.rootId) || unlisted.has(c.rootId)) continue;
      const folders = listed.get(c.rootId);
      if (c.rel === null || c.rel === undefined) {
        enqueueWhole(c.rootId);
        for (const rel of big.get(c.rootId)?.keys() ?? []) recountBig(c.rootId, rel);
        continue;
      }
      if (bigTotal(c.rootId, c.rel) !== null) {
        recountBig(c.rootId, c.rel);
        continue;
      }
      void enqueueList(c.rootId, c.rel);
    }
  }
  const knownFolder = (rootId: string, rel: string) => rel === "" || !!listed.get(rootId)?.has(rel) || nodesAtPath(store.getState(), rootId, rel).some((n) => n.kind === "folder");
  // Whether the folder is known is asked when the listing's turn comes: a folder just made by
  // another program becomes known by its parent's listing queued before. One still unknown was
  // filled before its parent was listed (or before the watch reached it): the nearest known folder
  // above is listed, then the new folder with all it holds, so nothing written into it is missed.
  // A change somewhere in a root (too many folders to name): the listed folders are listed again.
  // While the state holds folders of the root never listed, the root is listed whole instead:
  // what another program wrote into one of them is named by no listed folder. One such job
  // waits at a time; a change meanwhile is covered by it.
  const wholeQueued = new Set<string>();
  function enqueueWhole(rootId: string): void {
    if (wholeQueued.has(rootId)) return;
    wholeQueued.add(rootId);
    void enqueue(async () => {
      wholeQueued.delete(rootId);
      if (!roots.has(rootId)) return;
      if (unlistedFolders(rootId)) return void (await listFolder(rootId, "", null));
      for (const rel of [...(listed.get(rootId) ?? [""])]) await listChanged(rootId, rel);
    });
  }
  function unlistedFolders(rootId: string): boolean {
    const folders = listed.get(rootId);
    const bigOnes = [...(big.get(rootId)?.keys() ?? [])];
    const inBig = (rel: string) => bigOnes.some((b) => rel === b || rel.startsWith(`${b}/`));
    const rels = relPaths(nodes().filter((n) => n.rootId === rootId && n.kind === "folder"), rootId);
    for (const rel of rels.values()) if (!folders?.has(rel) && !inBig(rel)) return true;
    return false;
  }
  // A known folder listed for a change. The folders new to the state are listed whole: what was
  // written into one before its watch was made (or in a change of the whole root) sends no
  // change of its own.
  async function listChanged(rootId: string, rel: string): Promise<void> {
    if (bigTotal(rootId, rel) !== null) return;
    const before = folderNamesIn(rootId, rel);
    const r = await listFolder(rootId, rel, 1);
    if (r.gone || r.big || !before) return;
    const after = folderNamesIn(rootId, rel);
    for (const name of after ?? []) if (!before.has(name)) await listFolder(rootId, rel ? `${rel}/${name}` : name, null);
  }
  function folderNamesIn(rootId: string, rel: string): Set<string> | null {
    const s = store.getState();
    const at = rel === "" ? null : (nodesAtPath(s, rootId, rel).find((n) => n.kind === "folder")?.id ?? undefined);
    if (at === undefined) return null;
    return new Set(childrenOf(s, rootId, at).filter((n) => n.kind === "folder").map((n) => n.name));
  }
  const enqueueList = (rootId: string, rel: string) =>
    enqueue(async () => {
      if (bigTotal(rootId, rel) !== null) return;
      if (knownFolder(rootId, rel)) return void (await listChanged(rootId, rel));
      const segs = rel.split("/");
      let at = segs.length - 1;
      while (at > 0 && !knownFolder(rootId, segs.slice(0, at).join("/"))) at--;
      const above = segs.slice(0, at).join("/");
      if (bigTotal(rootId, above) !== null) return;
      const r = await listFolder(rootId, above, 1);
      const child = segs.slice(0, at + 1).join("/");
      if (!r.gone && !r.big && knownFolder(rootId, child)) await listFolder(rootId, child, null);
    });

  // Nodes for paths that exist on disk without nodes (parents made as needed).
  function materialize(rootId: string, entries: ScanEntry[]): Map<string, string> {
    const from = nodes();
    const list = [...from];
    const replaced = new Set<number>();
    const r = mergeScan(list, rootId, { rel: "", depth: null, entries, partial: true }, { platform: here.platform, seen, busy, busyRels: new Set(), newId: () => store.uid("f"), replaced });
    // replaced in place and appended: the store compares, and the index is made, for just those
    // (a select-all of 20,000 rows gives them their nodes in slices, each slice a change)
    noteListEdits(list, from, replaced);
    handIndexOn(from, list, replaced);
    store.applyExternal((d) => void (d.files = list));
    const out = new Map<string, string>();
    for (const e of entries) {
      const id = r.ids.get(e.rel);
      if (id) out.set(e.rel, id);
    }
    return out;
  }

  // ---- planning --------------------------------------------------------------------------------
  function planContext(own: boolean): PlanContext {
    const protect = [...roots.values(), ...[...extra.values()].map((x) => x.path), ...here.syncs.map((s) => s.localPath)];
    for (const r of fileRoots()) {
      const own = r.localPaths?.[here.deviceId];
      if (own) protect.push(own);
    }
    return { roots, protect, trashMap, own, created, sep, platform: here.platform };
  }

  function onStateChange(old: AppState, next: AppState, source: Source): void {
    if (ready && (old.fileRoots !== next.fileRoots || old.doraduza !== next.doraduza || old.me !== next.me)) void enqueue(registerRoots);
    if (!base) base = old;
    const planned = source === "mutate" || source === "undo" || source === "redo";
    if (!planned) {
      // what the user changed before still goes to disk; what came from elsewhere does not
      if (comparePending) compare(old);
      base = next;
      return;
    }
    if (old.files === next.files) {
      if (!comparePending) base = next;
      return;
    }
    if (source === "undo") undoPending = true;
    if (source === "redo") redoPending = true;
    if (comparePending) return;
    comparePending = true;
    // a command or an undo made in slices is planned once, at its end
    later(() => {
      if (comparePending) void store.stepsDone().then(() => comparePending && compare(store.getState()));
    });
  }

  function compare(upTo: AppState): void {
    comparePending = false;
    const undone = undoPending;
    const redone = redoPending;
    undoPending = redoPending = false;
    const from = base ?? upTo;
    base = upTo;
    if (from.files === upTo.files) return;
    // planned when its turn comes: roots registered by earlier jobs count
    const job = () => planAndRun(from, upTo, true, undone, redone);
    if (ready) void enqueue(job);
    else early.push(job);
  }

  async function planAndRun(from: Pick<AppState, "files">, to: Pick<AppState, "files">, own: boolean, undone = false, redone = false): Promise<void> {
    let plan = await planOpsInSlices(from, to, planContext(own));
    if (plan.strays.length) {
      to = { files: sendBack(from, to.files as FileNode[], plan.strays) };
      plan = await planOpsInSlices(from, to, planContext(own));
    }
    if (plan.refused.length) {
      melde({ key: "dateien:name", bereich: "dateien", was: t("platform.badName", { name: plan.refused.join("“, „") }), schwere: "warnung" });
      appLog("warn", "ablage", `Name ist kein Pfadabschnitt: ${plan.refused.length} Knoten nicht geplant`);
    }
    if (!plan.ops.length) return;
    for (const op of plan.ops) if (op.op === "mkdir" || op.op === "create" || op.op === "copy") created.add(op.id);
    const asked = redone ? new Map([...[...confirmedOnce].map((id) => [id, { permanent: false }] as const), ...confirmed]) : confirmed;
    const g = guardDeletions(plan.ops, { confirmed: asked, emptyFolders, before: from, trashMap, ...(undone ? { exempt: created } : {}) });
    for (const op of g.ops) if (op.op === "trash" || op.op === "purge") confirmed.delete(op.id);
    if (g.held.length) holdBack(g.held, g.entries, from);
    if (g.ops.length) await runPlan(g.ops, new Set(plan.keys));
  }

  // Nodes made, moved or copied into a folder no longer in the state (the plan leaves them out): a
  // new one goes with what it holds, a moved one goes back where it was, in the change and in the
  // state as it is now, and the person is told once. Gives the change without them.
  function sendBack(from: Pick<AppState, "files">, to: FileNode[], strays: FileNode[]): FileNode[] {
    const without = (files: FileNode[]): FileNode[] => {
      const at = new Map(files.map((f) => [f.id, f]));
      const kids = new Map<string, string[]>();
      for (const f of files) if (f.parentId !== null) (kids.get(f.parentId) ?? kids.set(f.parentId, []).get(f.parentId)!).push(f.id);
      const cut = new Set<string>();
      const back = new Map<string, FileNode>();
      for (const s of strays) {
        // what is still without its folder (a later change may have placed it)
        const f = at.get(s.id);
        if (!f || f.parentId === null || at.has(f.parentId)) continue;
        const was = nodeById(from, f.id);
        if (was) back.set(f.id, { ...f, rootId: was.rootId, parentId: was.parentId, name: was.name });
        else for (let open = [f.id]; open.length; ) {
          const id = open.pop()!;
          if (!cut.has(id)) (cut.add(id), open.push(...(kids.get(id) ?? [])));
        }
      }
      return files.filter((f) => !cut.has(f.id)).map((f) => back.get(f.id) ?? f);
    };
    const now = without(nodes());
    store.applyExternal((d) => void (d.files = now));
    const first = strays.find((f) => !goneTold.has(f.id));
    for (const f of strays) goneTold.add(f.id);
    if (first) {
      const folder = goneFolders.get(first.parentId!) ?? fileRoots().find((r) => r.id === first.rootId)?.label ?? "";
      toast(t("platform.folderGone", { folder, name: first.name }));
    }
    return without(to);
  }

  function holdBack(held: PlannedOp[], entries: number, from: Pick<AppState, "files">): void {
    const back = new Map<string, FileNode>();
    for (const op of held) {
      const ids = op.op === "trash" ? [op.id, ...op.members] : [op.id, ...(trashMap[op.id] ?? [])];
      for (const id of ids) {
        const n = nodeById(from, id);
        if (n) back.set(id, n);
      }
    }
    // in slices, in place: a search of the list per node held back the redo of a 20,000-file trash
    // for minutes
    putNodes([...back.values()]);
    base = store.getState();
    appLog("info", "ablage", `Löschen ohne Rückfrage zurückgehalten: ${held.length} Vorgänge, ${entries} Einträge`);
    toast(t("platform.deleteHeld", { count: entries }));
  }

  // Nodes the disk lacks although the state has them: planned as if they were new.
  function planMissing(ids: string[]): void {
    void enqueue(async () => {
      // what this page planned already is on its way
      const drop = new Set(ids.filter((id) => !created.has(id)));
      if (!drop.size) return;
      const now = store.getState();
      const all = now.files as FileNode[];
      for (let grew = true; grew; ) {
        grew = false;
        for (const n of all) if (n.parentId && drop.has(n.parentId) && !drop.has(n.id)) (drop.add(n.id), (grew = true));
      }
      await planAndRun({ files: all.filter((n) => !drop.has(n.id)) }, now, false);
    });
  }

  // ---- running -------------------------------------------------------------------------------
  const wire = (op: PlannedOp): Record<string, unknown> => {
    switch (op.op) {
      case "mkdir":
        return { op: "mkdir", path: op.path };
      case "move":
      case "copy":
        return { op: op.op, from: op.from, to: op.to };
      case "trash":
        return { op: "trash", id: op.id, path: op.path, members: op.members, ...(op.confirmed ? { confirmed: true } : {}), ...(op.permanent ? { permanent: true } : {}) };
      case "restore":
        return { op: "restore", id: op.id, to: op.to };
      case "purge":
        return { op: "purge", id: op.id, ...(op.confirmed ? { confirmed: true } : {}) };
      default:
        return {};
    }
  };
  const pathsOf = (op: PlannedOp): string[] => ("path" in op ? [op.path] : "from" in op ? [op.from, op.to] : "to" in op ? [op.to] : []);
  const rootOfPath = (p: string) => [...roots].find(([, rp]) => isInside(p, rp, here.platform))?.[0];

  // Where an operation puts its node: the root and the folder (relative) it lands in.
  function landing(op: PlannedOp): { rootId: string; rel: string; name: string } | null {
    if (op.op === "trash" || op.op === "purge") return null;
    const node = nodes().find((n) => n.id === op.id);
    const rel = node ? relOf(node.rootId, node.parentId) : null;
    return node && rel !== null ? { rootId: node.rootId, rel, name: node.name } : null;
  }

  // The native side makes a destination's missing folders, as a new folder does; so a folder the
  // state still shows but another program removed is looked for on disk before anything lands in
  // it, and not made again. What lands below a folder this plan makes shares that folder's answer;
  // a restore puts its item back where it was, folders included.
  async function goneLandings(ops: PlannedOp[]): Promise<Set<PlannedOp>> {
    const gone = new Set<PlannedOp>();
    if (!files.presence) return gone;
    const state = store.getState();
    const madeHere = new Map<string, PlannedOp>();
    for (const op of ops) if (op.op === "mkdir" || op.op === "copy" || op.op === "move") madeHere.set(op.id, op);
    const looked = new Map<string, Promise<boolean>>();
    const goneOnDisk = (rootId: string, folderId: string): Promise<boolean> => {
      const key = `${rootId}\n${folderId}`;
      let p = looked.get(key);
      if (!p) {
        const rel = relOf(rootId, folderId);
        const root = roots.get(rootId);
        p = rel === null || !rel || !root ? Promise.resolve(false) : files.presence!(joinPath(root, rel.split("/"), sep)).then(() => false, () => true);
        looked.set(key, p);
      }
      return p;
    };
    for (const op of ops) {
      if (op.op === "trash" || op.op === "purge" || op.op === "restore") continue;
      const node = nodeById(state, op.id);
      const parent = node?.parentId;
      if (!node || !parent) continue;
      const above = madeHere.get(parent);
      if (above ? gone.has(above) : await goneOnDisk(node.rootId, parent)) gone.add(op);
    }
    return gone;
  }

  async function runPlan(ops: PlannedOp[], keys: Set<string>): Promise<void> {
    const failures: unknown[] = [];
    const failedOps: PlannedOp[] = [];
    const affected = new Set<string>();
    for (const op of ops) {
      busy.add(op.id);
      for (const p of pathsOf(op)) busyPaths.add(p);
    }
    try {
      const gone = await goneLandings(ops);
      if (gone.size) {
        for (const op of gone) {
          failures.push(new Error(t("errors.notFound")));
          failedOps.push(op);
          for (const p of pathsOf(op)) affected.add(rootOfPath(p) ?? "");
        }
        ops = ops.filter((op) => !gone.has(op));
      }
      for (let i = 0; i < ops.length; ) {
        const op = ops[i];
        if (op.op === "create" || op.op === "write") {
          try {
            await writeNode(op);
          } catch (e) {
            failures.push(e);
            failedOps.push(op);
            for (const p of pathsOf(op)) affected.add(rootOfPath(p) ?? "");
          }
          i++;
          continue;
        }
        let j = i;
        while (j < ops.length && j - i < APPLY_BATCH && ops[j].op !== "create" && ops[j].op !== "write") j++;
        const batch = ops.slice(i, j);
        i = j;
        let results: { ok: boolean; error?: string; stamp?: { size: number; mtimeMs: number }; purged?: boolean }[];
        try {
          results = (await files.apply(batch.map(wire))) as typeof results;
        } catch (e) {
          results = batch.map(() => ({ ok: false, error: messageOf(e) }));
        }
        batch.forEach((op, k) => {
          const r = results[k] ?? { ok: false, error: "no answer" };
          if (r.ok) done(op, r, keys);
          else {
            failures.push(new Error(r.error ?? ""));
            failedOps.push(op);
            for (const p of pathsOf(op)) affected.add(rootOfPath(p) ?? "");
            if (op.op === "trash") trashFailed(op);
          }
        });
      }
    } finally {
      for (const op of ops) {
        busy.delete(op.id);
        for (const p of pathsOf(op)) busyPaths.delete(p);
      }
      flushMarks();
    }
    if (failures.length) {
      // A folder that vanished from disk is not made again (looked for before the plan ran): the
      // failure names it, and listing it drops it from the state with what was put into it.
      // the failures the person is not told of otherwise: a folder gone has its own word
      const texts: string[] = [];
      const asked = new Map<string, Promise<{ gone?: boolean }>>();
      let told = false;
      const lands = failedOps.map(landing);
      for (let k = 0; k < failures.length; k++) {
        const at = lands[k];
        let r: { gone?: boolean } = {};
        if (at) {
          const key = `${at.rootId}\n${at.rel}`;
          if (!asked.has(key)) asked.set(key, listFolder(at.rootId, at.rel, 1));
          r = await asked.get(key)!;
        }
        const folder = at?.rel.split("/").pop() || fileRoots().find((x) => x.id === at?.rootId)?.label || "";
        if (!r.gone || !at) {
          texts.push(fileErrorText(failures[k]));
          continue;
        }
        if (!goneTold.has(failedOps[k].id) && !told) toast(t("platform.folderGone", { folder, name: at.name }));
        goneTold.add(failedOps[k].id);
        told = true;
      }
      if (texts.length) meldeDateivorgaenge(texts.map((x) => new Error(x)));
      for (const id of affected) if (id && roots.has(id)) for (const rel of listed.get(id) ?? [""]) await listFolder(id, rel, 1);
    }
  }

  function done(op: PlannedOp, r: { stamp?: { size: number; mtimeMs: number }; purged?: boolean }, keys: Set<string>): void {
    switch (op.op) {
      case "mkdir": {
        sawOnDisk([op.id]);
        emptyFolders.add(op.id);
        // made empty here, so known whole: a change of its root need not list the root for it.
        // The path made counts, not the node's name now (renamed meanwhile, the disk still has
        // the old one until the move runs)
        const rootId = nodeById(store.getState(), op.id)?.rootId;
        const rp = rootId ? roots.get(rootId) : undefined;
        if (rootId && rp && op.path !== rp && isInside(op.path, rp, here.platform)) (listed.get(rootId) ?? listed.set(rootId, new Set()).get(rootId)!).add(op.path.slice(rp.length + 1).split(sep).join("/"));
        break;
      }
      case "move":
        sawOnDisk([op.id]);
        break;
      case "copy":
        sawOnDisk([op.id]);
        if (r.stamp && keys.has(op.id)) stage(op.id, keyed(op.id, r.stamp));
        break;
      case "trash":
        if (r.purged) for (const id of [op.id, ...op.members]) staged.gone.add(id);
        else trashMap[op.id] = op.members;
        break;
      case "restore":
        sawOnDisk([op.id, ...(trashMap[op.id] ?? [])]);
        delete trashMap[op.id];
        break;
      case "purge":
        delete trashMap[op.id];
        break;
    }
  }

  // Marked in the state too, so that a removal outside while the app is closed reads as one.
  const toMark = new Set<string>();
  function sawOnDisk(ids: string[]): void {
    for (const id of ids) (seen.add(id), toMark.add(id));
  }
  // What a plan's answers change in the nodes, gathered and put into the state in one change when
  // the plan ends: a change per answer, each a pass over every node, held the page for 15 s after
  // a paste of 2,001 files.
  const staged = { changes: new Map<string, Partial<FileNode>>(), gone: new Set<string>() };
  const stage = (id: string, c: Partial<FileNode>) => staged.changes.set(id, { ...staged.changes.get(id), ...c });
  // Many changes go in slices, in order, each its own change: the answers of a paste of 20,000
  // files put into the state at once held the page for 290 ms. While slices are left, later
  // changes wait behind them.
  const patchQueue: { changes: [string, Partial<FileNode>][]; gone: Set<string>; put?: FileNode[] }[] = [];
  let patching = false;
  function patchNodes(changes: Map<string, Partial<FileNode>>, gone: Set<string> = new Set()): void {
    const all = [...changes];
    for (let i = 0; i === 0 || i < all.length; i += PATCH_SLICE) patchQueue.push({ changes: all.slice(i, i + PATCH_SLICE), gone: i === 0 ? gone : new Set() });
    if (!patching) patchNext();
  }
  // nodes as they were, back in their places (or added), in the same queue
  function putNodes(nodes: FileNode[]): void {
    for (let i = 0; i < nodes.length; i += PATCH_SLICE) patchQueue.push({ changes: [], gone: new Set(), put: nodes.slice(i, i + PATCH_SLICE) });
    if (!patching) patchNext();
  }
  function patchNext(): void {
    const part = patchQueue.shift();
    if (!part) return void (patching = false);
    const e = new FilesEdit(store.getState());
    for (const [id, c] of part.changes) if (e.get(id)) e.set(id, c);
    for (const n of part.put ?? []) e.put(n);
    e.remove(part.gone);
    const next = e.result();
    if (next) store.applyExternal((d) => void (d.files = next));
    patching = patchQueue.length > 0;
    if (patching) setTimeout(patchNext, 0);
  }
  function flushMarks(): void {
    if (toMark.size) {
      const s = store.getState();
      for (const id of toMark) if (nodeById(s, id) && !nodeById(s, id)!.onDisk) stage(id, { onDisk: true });
      toMark.clear();
    }
    if (!staged.changes.size && !staged.gone.size) return;
    const { changes, gone } = staged;
    staged.changes = new Map();
    staged.gone = new Set();
    patchNodes(changes, gone);
  }

  function trashFailed(op: Extract<PlannedOp, { op: "trash" }>): void {
    needsConfirm.add(op.id);
    stage(op.id, { trashedAt: null });
  }

  const keyed = (id: string, stamp: { size: number; mtimeMs: number }): Partial<FileNode> => {
    seen.add(id);
    return { content: { type: "blob", key: localKey(id, stamp.size, stamp.mtimeMs) }, size: stamp.size, modifiedAt: stamp.mtimeMs };
  };
  function setLocalKey(id: string, stamp: { size: number; mtimeMs: number }): void {
    patchNodes(new Map([[id, keyed(id, stamp)]]));
  }

  // the disk path of a node whose bytes are the disk's, else null
  function diskPathOf(node: FileNode): string | null {
    const c = node.content;
    if (c?.type !== "blob" || !c.key.startsWith("local:")) return null;
    const ownerId = c.key.slice(6, c.key.lastIndexOf("@"));
    const owner = nodes().find((n) => n.id === ownerId);
    const p = owner ? localPathOf(owner) : null;
    if (!p) throw new Error(t("errors.notFound"));
    return p;
  }

  async function bytesOf(node: FileNode): Promise<Uint8Array> {
    const c = node.content;
    if (!c) return new Uint8Array();
    if (c.type === "text") return enc(c.text);
    const p = diskPathOf(node);
    if (p) return files.read(p, { download: true });
    const b = await getBlob(c.key);
    if (!b) throw new Error(t("errors.notFound"));
    return b.data instanceof Uint8Array ? b.data : new Uint8Array(b.data as ArrayBuffer);
  }

  async function writeNode(op: Extract<PlannedOp, { op: "create" | "write" }>): Promise<void> {
    const node = nodes().find((n) => n.id === op.id);
    if (!node) return;
    const bytes = await bytesOf(node);
    if (op.op === "write") {
      const stamp = (await files.write(op.path, bytes)) as { size: number; mtimeMs: number };
      setLocalKey(op.id, stamp);
      return;
    }
    const dir = op.path.slice(0, op.path.length - node.name.length);
    for (let n = 1; n <= MAX_NUMBERED; n++) {
      const name = n === 1 ? node.name : numberedFileName(node.name, n);
      const path = dir + name;
      try {
        const stamp = (await files.write(path, bytes, { createNew: true })) as { size: number; mtimeMs: number };
        if (n > 1) renamed(node, name);
        setLocalKey(op.id, stamp);
        return;
      } catch (e) {
        if (!/exists/i.test(messageOf(e))) throw e;
        if (n === 1) {
          const there = await files.read(path).catch(() => null);
          if (there && sameBytes(there, bytes)) {
            setLocalKey(op.id, { size: bytes.length, mtimeMs: node.modifiedAt ?? Date.now() });
            return;
          }
        }
      }
    }
    throw new Error(t("platform.noFreeName", { name: node.name }));
  }

  function renamed(node: FileNode, other: string): void {
    store.applyExternal((d) => {
      const n = (d.files as FileNode[]).find((f) => f.id === node.id);
      if (n) n.name = other;
    });
    toast(t("platform.savedUnderOtherName", { name: node.name, other }));
  }

  // ---- onto a drive outside the roots ----------------------------------------------------------
  // Copies nodes onto a drive (a stick, a card): the drive is watched as an extra root while the
  // copy runs; what lies on disk is copied by the native side (its bytes are the transfer's
  // progress), the rest is written from its bytes. A name taken on the drive keeps both.
  async function copyToDrive(ids: string[], drivePath: string, driveName: string): Promise<{ copied: number; failures: string[] }> {
    const release = registerWatchedRoot(`drive:${drivePath}`, drivePath, false);
    try {
      await settled();
      const all = nodes();
      const chosen = ids.map((id) => all.find((n) => n.id === id && !n.trashedAt)).filter((n): n is FileNode => !!n);
      // a drive that went away must not come back as an empty folder at its old place
      const there = (await files.scan(drivePath, "", 1).catch(() => null)) as ScanEntry[] | null;
      if (!there) return { copied: 0, failures: [`${driveName}: ${t("errors.notFound")}`] };
      const taken = new Set(there.map((e) => e.rel.toLocaleLowerCase()));
      const target = (name: string) => {
        let n = 1;
        let c = name;
        while (taken.has(c.toLocaleLowerCase())) c = numberedFileName(name, ++n);
        taken.add(c.toLocaleLowerCase());
        return joinPath(drivePath, [c], sep);
      };
      const sizeOf = (n: FileNode): number => (n.kind === "file" ? (n.size ?? 0) : all.filter((c) => c.parentId === n.id && !c.trashedAt).reduce((a, c) => a + sizeOf(c), 0));
      const total = chosen.reduce((a, n) => a + sizeOf(n), 0);
      const tr = startTransfer(chosen.length === 1 ? chosen[0].name : t("transfers.toDrive", { count: chosen.length, drive: driveName }), "copy", total);
      const failures: string[] = [];
      let copied = 0;
      const ops: { from: string; to: string }[] = [];
      for (const n of chosen) {
        // a name from outside that is not one name would lead off the drive's top
        if (!isSegment(n.name, sep === "\\")) {
          failures.push(`${n.name}: ${t("files.invalidName")}`);
          continue;
        }
        const from = localPathOf(n);
        if (from) ops.push({ from, to: target(n.name) });
        else if (n.kind === "file") {
          try {
            await files.write(target(n.name), await bytesOf(n), { createNew: true });
            copied++;
          } catch (e) {
            failures.push(fileErrorText(e));
          }
        } else failures.push(`${n.name}: ${t("errors.notFound")}`);
      }
      if (ops.length) {
        const start = Number((await files.copyProgress?.().catch(() => 0)) ?? 0);
        const poll = setInterval(() => void files.copyProgress?.().then((v) => updateTransfer(tr.id, { loaded: Math.min(total, Number(v) - start) }), () => undefined), 200);
        try {
          const results = ((await files.apply(ops.map((o) => ({ op: "copy", ...o })))) ?? []) as { ok: boolean; error?: string }[];
          ops.forEach((_, k) => (results[k]?.ok ? copied++ : failures.push(fileErrorText(new Error(results[k]?.error ?? "")))));
        } catch (e) {
          failures.push(fileErrorText(e));
        } finally {
          clearInterval(poll);
        }
      }
      updateTransfer(tr.id, failures.length ? { state: "error", error: failures.join(" · ") } : { state: "done", loaded: total });
      return { copied, failures };
    } finally {
      release();
    }
  }

  // ---- transfers -------------------------------------------------------------------------------
  let notifyTimer: ReturnType<typeof setTimeout> | null = null;
  let pending: Transfer[] | null = null;
  function setTransfers(list: Transfer[]): void {
    const running = list.filter((x) => x.state === "running");
    const finished = list.filter((x) => x.state !== "running").slice(-30);
    pending = [...running, ...finished].sort((a, b) => a.startedAt - b.startedAt);
    if (notifyTimer) return;
    notifyTimer = setTimeout(() => {
      notifyTimer = null;
      if (pending) transfers.set(pending);
      pending = null;
    }, 120);
  }
  const currentTransfers = () => pending ?? transfers.get();
  function startTransfer(name: string, kind: Transfer["kind"], total = 0, nodeId?: string): Transfer {
    const tr: Transfer = { id: `tr${Date.now().toString(36)}${++transferCount}`, name, kind, state: "running", loaded: 0, total, nodeId, startedAt: Date.now() };
    setTransfers([...currentTransfers(), tr]);
    return tr;
  }
  function updateTransfer(id: string, patch: Partial<Transfer>): void {
    if (patch.error) patch.error = patch.error.slice(0, 300);
    setTransfers(currentTransfers().map((x) => (x.id === id ? { ...x, ...patch, ...(patch.state && patch.state !== "running" ? { endedAt: Date.now() } : {}) } : x)));
  }

  // ---- opening and downloads ------------------------------------------------------------------
  const settled = () => chain.then(() => mergeListings());
  async function openLocal(node: FileNode): Promise<void> {
    await settled();
    const p = localPathOf(node);
    if (!p) throw new Error(t("errors.notFound"));
    await files.open(p);
    if (node.cloud === "online") void trackCloudOpen(node);
  }
  async function revealLocal(node: FileNode): Promise<void> {
    await settled();
    const p = localPathOf(node);
    if (!p) throw new Error(t("errors.notFound"));
    await files.reveal(p);
  }
  async function downloadLocal(node: FileNode, transfer?: Transfer): Promise<Uint8Array> {
    const p = localPathOf(node);
    if (!p) return bytesOf(node);
    const tr = transfer ?? (node.cloud === "online" ? startTransfer(node.name, "cloud", node.size ?? 0, node.id) : null);
    try {
      const b = await files.read(p, { download: true });
      if (tr) updateTransfer(tr.id, { state: "done", loaded: b.length, total: b.length });
      return b;
    } catch (e) {
      if (tr) updateTransfer(tr.id, { state: "error", error: fileErrorText(e) });
      throw e;
    }
  }
  async function saveToDownloads(name: string, bytes: Uint8Array): Promise<string> {
    const tr = startTransfer(name, "download", bytes.length);
    try {
      const path = String(await files.saveDownload!(name, bytes));
      updateTransfer(tr.id, { state: "done", loaded: bytes.length, path });
      recordDownload(name, path, store);
      return path;
    } catch (e) {
      updateTransfer(tr.id, { state: "error", error: fileErrorText(e) });
      throw e;
    }
  }
  const saveDownload = async (node: FileNode) => saveToDownloads(node.name, await downloadLocal(node));
  const openDownloaded = (path: string, reveal = false) => files.openDownload!(path, reveal);
  const pickFolder = (title: string | null, defaultPath: string | null) => files.pickFolder?.(title, defaultPath) ?? Promise.resolve(null);

  // A cloud-only file that another program opens: followed until it is on disk.
  function trackCloudOpen(node: FileNode): Promise<void> {
    const p = localPathOf(node);
    if (!p || !files.presence) return Promise.resolve();
    const tr = startTransfer(node.name, "cloud", node.size ?? 0, node.id);
    const until = Date.now() + 20 * 60_000;
    return new Promise((resolve) => {
      const poll = async () => {
        try {
          const r = (await files.presence!(p)) as { size: number; onDisk: number; remote: boolean };
          updateTransfer(tr.id, { loaded: r.onDisk, total: r.size });
          if (!r.remote) return updateTransfer(tr.id, { state: "done" }), resolve();
        } catch (e) {
          return updateTransfer(tr.id, { state: "error", error: fileErrorText(e) }), resolve();
        }
        if (Date.now() > until) return updateTransfer(tr.id, { state: "error", error: t("transfers.noAnswerFromOnedrive") }), resolve();
        setTimeout(() => void poll(), 500);
      };
      void poll();
    });
  }

  // The shown folder of a browse root is listed again while the page is visible.
  let shown: (() => void) | null = null;
  function watchShown(rootId: string, folderId: string | null): void {
    stopWatchingShown();
    const root = fileRoots().find((r) => r.id === rootId);
    if (!root?.browse) return;
    const every = root.storage?.kind === "network" ? 10_000 : 3_000;
    shown = everyWhileShown(() => void rescanFolder(rootId, folderId), every);
  }
  function stopWatchingShown(): void {
    shown?.();
    shown = null;
  }

  // ---- start ---------------------------------------------------------------------------------
  // The state is followed from the layer's making, so that what the person changes before the
  // start is done (a row deleted while the page comes up) goes to disk once the start is through.
  // The layer's own changes (listings merged, marks) come as "external" ones, which move `base`
  // past them; one that changed nothing leaves it where a comparison still pending needs it.
  base = store.getState();
  unsubscribers.push(store.onStateChange(onStateChange));
  let markRegistered!: () => void;
  const registered = new Promise<void>((r) => (markRegistered = r));
  async function start(): Promise<void> {
    if (started) return;
    started = true;
    let failed: unknown = null;
    try {
      const idx = (await files.trashIndex()) as Record<string, { members?: string[] }> | null;
      trashMap = {};
      for (const [id, e] of Object.entries(idx ?? {})) trashMap[id] = e.members ?? [];
    } catch (e) {
      appLog("warn", "ablage", `Papierkorb-Verzeichnis nicht lesbar: ${messageOf(e)}`);
      failed = e;
    }
    await ensureDevice();
    unsubscribers.push(await files.onChange(onFilesChanged));
    // the index reached a change (also a whole place read again): a shown big folder is counted anew
    if (files.index?.onChange)
      unsubscribers.push(
        await files.index.onChange((rootId) => {
          const rel = typeof rootId === "string" ? shownBig(rootId) : null;
          if (rel !== null) recountBig(rootId as string, rel, false);
        }),
      );
    ready = true;
    const registering = enqueue(registerRoots);
    for (const job of early.splice(0)) void enqueue(job);
    await registering;
    markRegistered();
    // the layer runs on; the start reports what failed
    if (failed) throw failed;
  }

  return {
    start,
    settled,
    localPathOf,
    hasLocalFiles,
    rootPathOf,
    nodeById: (id: string) => nodes().find((n) => n.id === id) ?? null,
    openLocal,
    revealLocal,
    pickFolder,
    ensureListed,
    rescanFolder,
    isLocalListed,
    knownLive,
    materialize,
    downloadLocal,
    saveDownload,
    saveToDownloads,
    openDownloaded,
    registerWatchedRoot,
    trackCloudOpen,
    watchShown,
    stopWatchingShown,
    bigTotal,
    ensureDevice,
    transfers,
    freshListing: fresh,
    shownFolder,
    startTransfer,
    updateTransfer,
    readBytes: bytesOf,
    // a node's bytes as a request a worker can make, where they come from disk; else the bytes
    async readSource(node: FileNode): Promise<{ request: CommandRequest } | { bytes: Uint8Array }> {
      const p = diskPathOf(node);
      const request = p ? files.readRequest?.(p, { download: true }) : null;
      return request ? { request } : { bytes: await bytesOf(node) };
    },
    copyToDrive,
    // a deletion the user confirmed in a dialog
    confirmDeletion(ids: string[], permanent = false) {
      for (const id of ids) {
        confirmed.set(id, { permanent });
        confirmedOnce.add(id);
        needsConfirm.delete(id);
      }
    },
    needsConfirmation: (id: string) => needsConfirm.has(id),
    listedEmpty: (id: string) => emptyFolders.has(id),
    trashMap: () => trashMap,
    onFilesChanged,
    stop() {
      stopWatchingShown();
      for (const u of unsubscribers.splice(0)) u();
    },
  };
}

export type FileLayer = ReturnType<typeof createFileLayer>;
