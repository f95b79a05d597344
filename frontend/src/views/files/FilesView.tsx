// The files tab: a file manager over the workspace's file nodes with places, three layouts,
// a preview pane, path bar, status bar, menus, keyboard commands, drops, search, transfers
// and the drives of this computer.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { flushSync } from "react-dom";
import { ArrowLeft, ArrowRight, ArrowUp, FilePlus, FolderPlus, LayoutGrid, LayoutList, List, PanelRight, RefreshCw, Search, Upload } from "lucide-react";

import { copyText } from "../../frame/clipboard";
import { clipStore, copyItems, useClipTarget } from "../../frame/clip";
import { startPointerDrag, useDropTarget, type Drag } from "../../frame/dnd";
import { sendToMenu } from "../../frame/dnd/tabs";
import { createStore, useSelector } from "../../frame/primitives/store";
import type { FreshListing } from "../../model/files/sync";
import { platform } from "../../frame/platform";
import { IconButton, modalHoldsFocus } from "../../frame/primitives/primitives";
import { useLocalValue } from "../../frame/prefs";
import { absoluteLink, itemPath, navigate, noteFileOpen, recentFiles } from "../../frame/route";
import { currentLocaleTag, translate as t, useLanguage } from "../../frame/texts/texte";
import { openDialog, toast } from "../../frame/ui";
import { openMenu } from "../../frame/shared";
import type { MenuItem } from "../../frame/primitives/primitives";
import { store, useSelect, useSelectOf } from "../../state/store";
import { fileLayer } from "../../model/files";
import { mayCreateProjects, mayEditTemplates } from "../../model/projects/ops";
import { useAsTemplatesFolderOp } from "../../model/templates/ops";
import { runOp } from "../../state/op";
import { fileErrorText } from "../../model/files/errors";
import { addStoredNode, createFolder, createTextFile, nodeById, relPathOf, renameNode, renameProblem, searchCovers, setFavorite, setSearchIncluded, type ClashPolicy, type Target } from "../../model/files/ops";
import { putBlob } from "../../model/files/blobs";
import { storageKey } from "../../model/files/paths";
import type { FileNode, FileRoot } from "../../model/files/records";
import type { ViewProps } from "../props";
import { askEmptyTrash, clashingNames, compressToZip, copyOntoDrive, deleteFromTrash, deleteItems, describeFiles, downloadedText, downloadZip, duplicate, extractZip, fileClip, paste, place, prepareLines, readDropped, readNode, removableDrives, restore, upload } from "./commands";
import { baseName } from "./zip";
import { m365FolderMenu, m365ItemMenu } from "./m365";
import { DOCX_TYPE, emptyDocx, emptyXlsx, XLSX_TYPE } from "./office";
import { planDrop, readTaken, takeDropped } from "./drops";
import { ContentList, type Row } from "./ContentList";
import { DownloadList } from "./folders";
import { ClashDialog, DriveList, FolderPicker, NavPane, PreviewPane, SearchResults, TransferList } from "./panes";
import { companyDetected, crumbs, DEFAULT_SETTINGS, formatSize, initialLoc, itemsAt, keptOrder, msOf, projectRoots, rootsOfTab, sortItems, zipListing, type DriveInfo, type Loc, type ViewSettings } from "./places";
import { Budget, zipEntries, zipMember, type Entry } from "../../previews/decoders";
import type { PreviewFile } from "../../previews/source";
import { QuickLook } from "../../previews";
import { spotOf, toPreview, type ContentHit } from "./preview";
import "../../model/files/texts";
import "./files.css";
import { Name, isolated } from "../../frame/bidi";

const sameLoc = (a: Loc, b: Loc) => JSON.stringify(a) === JSON.stringify(b);
const NO_FRESH = createStore<FreshListing>(null);
const NO_ROWS: FileNode[] = [];
const HOLD_MS = 100;
// entries of a big folder read from the index at a time
const BIG_PAGE = 500;
// rows of a big folder given their nodes at a time
const MATERIALIZE_SLICE = 2000;
type IndexEntry = { rel: string; name: string; kind: "file" | "folder"; size: number; mtimeMs: number };
// entries of a big folder summed for its size at a time (the most the index gives)
const SUM_PAGE = 5000;

// The bytes of a big folder's files, read through the index's pages: its rows are read only as
// they come into sight, so the loaded ones are not the folder. Read again for each `key`, null
// until read.
function useIndexBytes(rootId: string, rel: string, key: string | null): number | null {
  const [read, setRead] = useState<{ key: string; bytes: number } | null>(null);
  useEffect(() => {
    const index = platform.files?.index;
    if (!index || key === null) return;
    let live = true;
    void (async () => {
      let bytes = 0;
      for (let at = 0; ; at += SUM_PAGE) {
        const page = (await index.list(rootId, rel, { sort: "name", desc: false, offset: at, limit: SUM_PAGE }).catch(() => null)) as { total: number; items: IndexEntry[] } | null;
        if (!live || !page) return;
        for (const e of page.items) if (e.kind === "file") bytes += e.size;
        if (page.items.length < SUM_PAGE || at + page.items.length >= page.total) break;
      }
      setRead({ key, bytes });
    })();
    return () => {
      live = false;
    };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  return read?.key === key ? read.bytes : null;
}

export default function FilesView({ scope, projectId, item }: ViewProps) {
  useLanguage();
  const tabKey = projectId ? `p:${projectId}` : scope;
  const roots = useSelect((s) => rootsOfTab(s, scope, projectId));
  const extraRoots = useSelect((s) => (scope === "company" && !projectId ? projectRoots(s) : []));
  const rootIds = useMemo(() => [...roots, ...extraRoots].map((r) => r.id), [roots, extraRoots]);
  const [settings, setSettings] = useLocalValue<ViewSettings>(`files:settings:${tabKey}`, DEFAULT_SETTINGS);
  const [history, setHistory] = useState(() => {
    const first = initialLoc(store.getState(), roots, item);
    return { list: [first.loc], at: 0, select: first.select };
  });
  const loc = history.list[history.at];
  const [selected, setSelected] = useState<Set<string>>(() => new Set(history.select ? [history.select] : []));
  const [cursor, setCursor] = useState<string | null>(history.select);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [content, setContent] = useState(false);
  const [clash, setClash] = useState<{ names: string[]; go: (p: ClashPolicy) => void } | null>(null);
  // the page of a big folder, for the place and order it was read for
  const [bigRead, setBigRead] = useState<{ key: string; total: number; items: Row[] } | null>(null);
  const [drives, setDrives] = useState<DriveInfo[]>([]);
  const [picking, setPicking] = useState<{ ids: string[]; mode: "move" | "copy" | "extract" } | null>(null);
  const [quick, setQuick] = useState<number | null>(null);
  const [hit, setHit] = useState<ContentHit | null>(null);
  const [spotAt, setSpotAt] = useState(0);
  const [archive, setArchive] = useState<{ fileId: string; bytes: Uint8Array; entries: Entry[] } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const typed = useRef({ text: "", at: 0 });
  const layer = fileLayer();
  useEffect(() => void (modalHoldsFocus() || box.current?.focus({ preventScroll: true })), []);

  const go = useCallback((next: Loc, select: string | null = null) => {
    setHistory((h) => (sameLoc(h.list[h.at], next) ? h : { list: [...h.list.slice(0, h.at + 1), next], at: h.at + 1, select }));
    setSelected(new Set(select ? [select] : []));
    setCursor(select);
    setQuery("");
  }, []);

  // a link to an item while the tab is open goes to its folder and selects it
  const firstItem = useRef(item);
  useEffect(() => {
    if (!item || item === firstItem.current) return;
    firstItem.current = item;
    const next = initialLoc(store.getState(), roots, item);
    go(next.loc, next.select);
  }, [item]); // eslint-disable-line react-hooks/exhaustive-deps

  // a shown local folder is listed from disk; a big one is paged from the index
  const bigKey = JSON.stringify([loc, settings.sort, settings.dir]);
  const bigPage = bigRead?.key === bigKey ? bigRead : null;
  // pages are read in turn as the rows come into view (or all, for a command on every row); a
  // folder the layer reports changed is read again up to where it was read, in one replacement
  const paging = useRef<{ key: string; rel: string; reading: Promise<boolean> | null; loaded: number; total: number; stale: boolean }>({ key: "", rel: "", reading: null, loaded: 0, total: -1, stale: false });
  const readPage = useCallback((): Promise<boolean> => {
    const pg = paging.current;
    if (pg.reading) return pg.reading;
    if (loc.kind !== "folder" || !platform.files?.index || !pg.key) return Promise.resolve(false);
    const stale = pg.stale;
    const from = stale ? 0 : pg.loaded;
    if (!stale && pg.total >= 0 && from >= pg.total) return Promise.resolve(false);
    pg.stale = false;
    const upTo = stale ? Math.max(pg.loaded, BIG_PAGE) : from + BIG_PAGE;
    const key = pg.key;
    const { rootId, folderId } = loc;
    pg.reading = (async () => {
      try {
        const rows: Row[] = [];
        let total = 0;
        for (let at = from; at < upTo; at += BIG_PAGE) {
          const page = (await platform.files!.index.list(rootId, pg.rel, { sort: settings.sort, desc: settings.dir < 0, offset: at, limit: BIG_PAGE })) as { total: number; items: IndexEntry[] } | null;
          if (paging.current.key !== key) return false;
          // the index has not taken the folder in yet (a busy machine): read again in a moment
          if (!page) {
            setTimeout(() => {
              if (paging.current.key !== key) return;
              if (stale) paging.current.stale = true;
              setPagingTick((n) => n + 1);
            }, 500);
            return false;
          }
          total = page.total;
          for (const e of page.items) rows.push({ id: `idx:${e.rel}`, rootId, parentId: folderId, name: e.name, kind: e.kind, size: e.size, modifiedAt: e.mtimeMs, paged: true, rel: e.rel });
          if (page.items.length < BIG_PAGE || at + page.items.length >= total) break;
        }
        pg.loaded = from + rows.length;
        pg.total = total;
        setBigRead((b) => (b?.key === key && from > 0 ? { key, total, items: [...b.items.slice(0, from), ...rows] } : { key, total, items: rows }));
        return rows.length > 0 && pg.loaded < total;
      } finally {
        if (paging.current.key === key) {
          paging.current.reading = null;
          if (paging.current.stale) setPagingTick((n) => n + 1);
        }
      }
    })();
    return pg.reading;
  }, [loc, settings.sort, settings.dir]);
  useEffect(() => {
    if (loc.kind !== "folder" || !layer) return;
    let live = true;
    let seen = 0;
    paging.current = { key: "", rel: "", reading: null, loaded: 0, total: -1, stale: false };
    made.current = new Map();
    const rel = () => (loc.folderId ? relPathOf(store.getState(), loc.rootId, loc.folderId) : "") ?? "";
    // the layer tells when the shown folder is paged from the index (also once it grew past the
    // limit while shown), when it changed, and when it is merged again
    const follow = () => {
      const f = layer.shownFolder.get();
      if (!live || !f || f.seq === seen || !platform.files?.index || f.rootId !== loc.rootId || f.rel !== rel()) return;
      seen = f.seq;
      const pg = paging.current;
      if (!f.big) {
        if (!pg.key) return;
        paging.current = { key: "", rel: "", reading: null, loaded: 0, total: -1, stale: false };
        setBigRead(null);
        return;
      }
      if (pg.key !== bigKey) {
        paging.current = { key: bigKey, rel: f.rel, reading: null, loaded: 0, total: -1, stale: false };
        setBigRead(null);
      } else pg.stale = true;
      setPagingTick((n) => n + 1);
    };
    const off = layer.shownFolder.subscribe(follow);
    void layer.ensureListed(loc.rootId, loc.folderId).then(follow);
    return () => {
      live = false;
      off();
    };
  }, [layer, loc, settings.sort, settings.dir]); // eslint-disable-line react-hooks/exhaustive-deps
  const [pagingTick, setPagingTick] = useState(0);
  useEffect(() => {
    const pg = paging.current;
    if (!pagingTick || pg.key !== bigKey) return;
    if (!bigRead || pg.loaded === 0 || pg.stale) void readPage();
  }, [pagingTick]); // eslint-disable-line react-hooks/exhaustive-deps
  const reach = (index: number) => {
    if (bigPage && index >= bigPage.items.length - BIG_PAGE / 5) void readPage();
  };
  // every page, before a command meant for all rows
  const readAll = async () => {
    while (await readPage());
  };

  // an archive shown as a place: read once, its members listed from its directory
  const zipId = loc.kind === "zip" ? loc.fileId : null;
  useEffect(() => {
    if (!zipId || archive?.fileId === zipId) return;
    const node = (store.getState().files as FileNode[]).find((f) => f.id === zipId);
    let live = true;
    setArchive(null);
    void (async () => {
      try {
        if (!node) throw new Error(t("errors.notFound"));
        const bytes = await readNode(node);
        const entries = zipEntries(bytes);
        if (live) setArchive({ fileId: zipId, bytes, entries });
      } catch (e) {
        if (!live) return;
        toast(e instanceof Budget ? `${t("files.canTReadArchive")}: ${t(e.key, e.args)}` : t("files.canTReadArchive"));
        if (node) go({ kind: "folder", rootId: node.rootId, folderId: node.parentId }, node.id);
      }
    })();
    return () => void (live = false);
  }, [zipId]); // eslint-disable-line react-hooks/exhaustive-deps
  const archiveNode = useSelectOf(["files"], (s) => (zipId ? ((s.files as FileNode[]).find((f) => f.id === zipId) ?? null) : null), [zipId]);

  // a shown folder of a browse root follows the disk while the page is visible
  useEffect(() => {
    if (loc.kind !== "folder" || !layer) return;
    layer.watchShown(loc.rootId, loc.folderId);
    return () => layer.stopWatchingShown();
  }, [layer, loc]);

  useEffect(() => {
    if (!platform.drives) return;
    let live = true;
    const load = () => void platform.drives!.list().then((l: DriveInfo[]) => live && setDrives(l ?? []), () => undefined);
    load();
    const off = platform.drives.onChange?.((l: DriveInfo[]) => live && setDrives(l ?? []));
    return () => {
      live = false;
      void off?.then((u: () => void) => u());
    };
  }, []);

  const placeItems = useSelectOf(["files"], (s) => (loc.kind === "recent" ? NO_ROWS : itemsAt(s, loc, rootIds)), [loc, rootIds]);
  const recentItems = useSelect((s) => {
    if (loc.kind !== "recent") return NO_ROWS;
    const files = s.files as FileNode[];
    return recentFiles().map((r) => files.find((f) => f.id === r.id && !f.trashedAt && rootIds.includes(f.rootId))).filter((f): f is FileNode => !!f);
  });
  const stateItems = loc.kind === "recent" ? recentItems : placeItems;
  const zipRows = useMemo((): Row[] | null => {
    if (loc.kind !== "zip") return null;
    if (!archive || archive.fileId !== loc.fileId || !archiveNode) return [];
    const rows = zipListing(archive.entries, loc.dir).map((m) => ({ id: `zip:${m.path}`, rootId: archiveNode.rootId, parentId: null, name: m.name, kind: m.kind, size: m.size, modifiedAt: archiveNode.modifiedAt, paged: true, member: m.path }));
    return sortItems(rows as FileNode[], settings);
  }, [loc, archive, archiveNode, settings]);
  // a folder's first listing paints before it is merged: its rows stand in (inert) until then
  const fresh = useSelector(layer?.freshListing ?? NO_FRESH, (f) => f);
  const freshRows = useMemo((): Row[] | null => {
    if (!fresh || loc.kind !== "folder" || fresh.rootId !== loc.rootId || stateItems.length) return null;
    if (fresh.rel !== (loc.folderId ? relPathOf(store.getState(), loc.rootId, loc.folderId) : "")) return null;
    const cut = fresh.rel ? fresh.rel.length + 1 : 0;
    const rows: Row[] = [];
    for (const e of fresh.entries) if (!e.hidden && e.rel.indexOf("/", cut) < 0) rows.push({ id: `scan:${e.rel}`, rootId: loc.rootId, parentId: loc.folderId, name: e.rel.slice(cut), kind: e.kind, size: e.size, modifiedAt: e.mtimeMs, paged: true });
    return sortItems(rows as FileNode[], settings);
  }, [fresh, loc, stateItems.length, settings]);
  const path = useSelectOf(["files", "fileRoots"], (s) => crumbs(s, loc.kind === "zip" && archiveNode ? { kind: "folder", rootId: archiveNode.rootId, folderId: archiveNode.parentId } : loc), [loc, archiveNode]);
  // The shown folder left the state (another program removed it from disk): the view stands in
  // the nearest folder above it that is still there, in its place in the history.
  const shownPath = useRef(path);
  useEffect(() => {
    if (loc.kind !== "folder" || !loc.folderId || path.at(-1)?.id === loc.folderId) return void (shownPath.current = path);
    // only a folder this view has shown: one it goes to may not be in the state yet
    if (shownPath.current.at(-1)?.id !== loc.folderId) return;
    const all = store.getState().files as FileNode[];
    const up = [...shownPath.current].reverse().find((c) => c.id !== loc.folderId && (c.id === null || all.some((f) => f.id === c.id && !f.trashedAt)));
    if (!up) return;
    const next: Loc = { kind: "folder", rootId: loc.rootId, folderId: up.id };
    setHistory((h) => ({ ...h, list: h.list.map((l, i) => (i === h.at ? next : l)) }));
  }, [path]); // eslint-disable-line react-hooks/exhaustive-deps
  const folderTarget: Target | null = loc.kind === "folder" ? { rootId: loc.rootId, folderId: loc.folderId } : null;
  // A big folder's rows are read from the index; the selected ones get their nodes (so every
  // command works on them). A row whose node went (deleted, moved away) is no longer shown.
  const made = useRef(new Map<string, string>());
  // The shown folder's nodes by id through the file index, by name in a map made once asked: two
  // maps of its 20,000 nodes, made again at each slice of a command, were much of its garbage.
  const byId = useMemo(() => {
    if (!bigPage || loc.kind !== "folder") return null;
    const s = store.getState();
    const { rootId, folderId } = loc;
    return {
      get: (id: string) => {
        const n = nodeById(s, id);
        return n && n.rootId === rootId && n.parentId === folderId && !n.trashedAt && !n.hidden ? n : undefined;
      },
    };
  }, [bigPage, stateItems, loc]);
  const byName = useMemo(() => {
    if (!bigPage) return null;
    let names: Map<string, FileNode> | null = null;
    return { get: (name: string) => (names ??= new Map(stateItems.map((n) => [n.name, n]))).get(name) };
  }, [bigPage, stateItems]);
  const nodeOf = useCallback((r: Row): FileNode | null => {
    if (!r.paged) return r as FileNode;
    if (r.rel === undefined || !byId || !byName) return null;
    const id = made.current.get(r.rel);
    if (id) return byId.get(id) ?? null;
    // the row keeps the node found by its name: once that node is trashed or moved away the row
    // has none, and none is made for it (each slice of a trash of 20,000 selected rows made nodes
    // again for the rows whose nodes it had just trashed)
    const n = byName.get(r.name) ?? null;
    if (n) made.current.set(r.rel, n.id);
    return n;
  }, [byId, byName]);
  const bigRows = useMemo((): Row[] | null => {
    if (!bigPage || !byId) return null;
    const out: Row[] = [];
    for (const r of bigPage.items) {
      const id = made.current.get(r.rel!);
      const n = id ? byId.get(id) : undefined;
      if (!id) out.push(r);
      else if (n) out.push(n.name === r.name ? r : { ...r, name: n.name });
    }
    return out;
  }, [bigPage, byId]);
  const materialize = (rows: Row[]) => {
    if (!layer || !rows.length) return;
    const ids = layer.materialize(rows[0].rootId, rows.map((i) => ({ rel: i.rel as string, kind: i.kind, size: i.size ?? 0, mtimeMs: msOf(i.modifiedAt) || 0 })));
    for (const [rel, id] of ids) made.current.set(rel, id);
  };
  useEffect(() => {
    if (!bigPage || !selected.size) return;
    // a row whose node is in the trash (while a command on the selection runs) gets no new one
    const s = store.getState();
    const trashed = (i: Row) => {
      const id = i.rel === undefined ? undefined : made.current.get(i.rel);
      return !!id && !!nodeById(s, id)?.trashedAt;
    };
    materialize(bigPage.items.filter((i) => selected.has(i.id) && !nodeOf(i) && !trashed(i)));
  }, [bigPage, selected, nodeOf]); // eslint-disable-line react-hooks/exhaustive-deps
  // a paged row's node, made now when it has none yet
  const realNode = (r: Row): FileNode | null => {
    const n = nodeOf(r);
    if (n || r.rel === undefined) return n;
    materialize([r]);
    const id = made.current.get(r.rel);
    return (store.getState().files as FileNode[]).find((f) => f.id === id) ?? null;
  };
  const order = useRef(keptOrder()).current;
  const items: Row[] = useMemo(() => zipRows ?? bigRows ?? freshRows ?? (loc.kind === "recent" ? stateItems : order(stateItems, settings)), [zipRows, bigRows, freshRows, stateItems, settings, loc.kind]); // eslint-disable-line react-hooks/exhaustive-deps
  // passes over a big folder's rows once per change, not once per render
  const selectedItems = useMemo(() => (selected.size ? items.filter((i) => selected.has(i.id)).map(nodeOf).filter((n): n is FileNode => !!n) : []), [items, selected, nodeOf]);
  const inTrash = loc.kind === "trash";
  // a big selection's lines for a copy, made ahead in slices once it is made (not again with each
  // change of its nodes while a command on it runs)
  useEffect(() => {
    if (selectedItems.length > 2000) void prepareLines(selectedItems.map((n) => n.id));
  }, [selected]); // eslint-disable-line react-hooks/exhaustive-deps

  const askClash = (names: string[], run: (p: ClashPolicy) => void) => setClash({ names, go: run });
  const afterDelete = (gone: FileNode[]) => {
    const ids = new Set(gone.map((g) => g.id));
    const at = items.findIndex((i) => ids.has(i.id));
    const next = items.slice(at).find((i) => !ids.has(i.id)) ?? items.slice(0, at).reverse().find((i) => !ids.has(i.id));
    setSelected(new Set(next ? [next.id] : []));
    setCursor(next?.id ?? null);
  };

  // A local folder not listed yet opens with its first listing: the shown folder stays until the
  // rows are there (at most HOLD_MS), so it never flashes empty and its rows come in one paint.
  const hold = useRef<(() => void) | null>(null);
  useEffect(() => () => hold.current?.(), []);
  const enterFolder = (rootId: string, folderId: string | null) => {
    hold.current?.();
    const next: Loc = { kind: "folder", rootId, folderId };
    if (!layer || !layer.hasLocalFiles(rootId) || layer.isLocalListed(rootId, folderId)) return go(next);
    let live = true;
    const end = (enter: boolean) => {
      if (!live) return;
      live = false;
      hold.current = null;
      off();
      clearTimeout(timer);
      if (enter) go(next);
    };
    // at once with the listing: one render of the new folder, with its rows
    const off = layer.freshListing.subscribe(() => flushSync(() => end(true)));
    const timer = setTimeout(() => end(true), HOLD_MS);
    hold.current = () => end(false);
    // the listing starts with the click, not after the next paint
    void layer.ensureListed(rootId, folderId).then(() => end(true), () => end(true));
  };

  // ---- commands ------------------------------------------------------------------------------
  const open = (n: Row) => {
    if (n.member !== undefined && loc.kind === "zip") {
      if (n.kind === "folder") return go({ kind: "zip", fileId: loc.fileId, dir: n.member });
      const at = memberFiles.findIndex((f) => f.id === n.id);
      return setQuick(Math.max(0, at));
    }
    const node = realNode(n);
    if (!node) return;
    // a file in the trash shows its properties
    if (inTrash) return setSettings({ ...settings, preview: true });
    if (node.kind === "folder") return enterFolder(node.rootId, node.id);
    // an archive is entered, as a folder is
    if (/\.zip$/i.test(node.name) && !node.cloud) return go({ kind: "zip", fileId: node.id, dir: "" });
    noteFileOpen({ id: node.id, name: node.name, rootId: node.rootId, rel: relPathOf(store.getState(), node.rootId, node.id) ?? "", projectId: projectId ?? undefined, scope });
    if (layer?.localPathOf(node)) void layer.openLocal(node).catch(() => setSettings({ ...settings, preview: true }));
    else setSettings({ ...settings, preview: true });
  };
  const del = (permanent: boolean) => {
    if (!selectedItems.length) return;
    if (inTrash || permanent) return deleteFromTrash(selectedItems);
    deleteItems(selectedItems, drives, () => afterDelete(selectedItems));
  };
  const newFolder = () => {
    if (!folderTarget) return;
    const id = createFolder(folderTarget, t("files.newFolderName"));
    setSelected(new Set([id]));
    setCursor(id);
    setRenaming(id);
  };
  const newFile = (csv: boolean) => {
    if (!folderTarget) return;
    const id = createTextFile(folderTarget, t(csv ? "files.newCsvName" : "files.newTextName"), csv ? `${t("files.csvHeader")}\n` : "");
    setSelected(new Set([id]));
    setCursor(id);
    setRenaming(id);
  };
  const newOffice = async (excel: boolean) => {
    if (!folderTarget) return;
    const data = excel ? emptyXlsx(t("files.sheetName")) : emptyDocx();
    const key = `blob:${store.uid("b")}`;
    const type = excel ? XLSX_TYPE : DOCX_TYPE;
    await putBlob(key, type, data);
    const made = addStoredNode(folderTarget, { name: t(excel ? "files.newExcelName" : "files.newWordName"), key, size: data.length, type });
    setSelected(new Set([made.id]));
    setCursor(made.id);
    setRenaming(made.id);
  };
  const commitRename = (id: string, name: string) => {
    const n = (store.getState().files as FileNode[]).find((f) => f.id === id);
    setRenaming(null);
    if (!n || name.trim() === "" || name.trim() === n.name) return;
    const problem = renameProblem(store.getState(), id, name);
    if (problem) {
      toast(t(problem.key, problem.args));
      setRenaming(id);
      return;
    }
    const ext = (s: string) => (/\.([^.]+)$/.exec(s)?.[1] ?? "").toLowerCase();
    if (n.kind === "file" && ext(n.name) !== ext(name.trim())) {
      import("../../frame/ui").then(({ confirmAction }) =>
        confirmAction(t("files.changeExtension"), t("files.rename"), () => renameNode(id, name), { body: t("files.changeExtensionBody", { old: isolated(n.name), new: isolated(name.trim()) }) }),
      );
      return;
    }
    renameNode(id, name);
  };
  const copyPaths = async (items: FileNode[]) => {
    const paths = items.map((n) => layer?.localPathOf(n)).filter(Boolean) as string[];
    if (paths.length && (await copyText(paths.join("\n")))) toast(t("files.pathCopied"));
    else if (!paths.length) toast(t("files.notOnThisComputer"));
  };
  const copyLink = async (items: FileNode[]) => {
    const n = items[0];
    if (!n) return;
    if (await copyText(absoluteLink(itemPath("file", n.id, { projectId, scope })))) toast(t("files.linkCopied"));
  };
  const refresh = () => {
    if (loc.kind === "folder") void layer?.rescanFolder(loc.rootId, loc.folderId);
  };
  const pickUpload = (folder = false) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = true;
    if (folder) input.webkitdirectory = true;
    input.onchange = async () => folderTarget && input.files && upload(folderTarget, await readDropped(input.files), askClash);
    input.click();
  };
  const goUp = () => {
    if (loc.kind === "zip") {
      if (loc.dir) return go({ kind: "zip", fileId: loc.fileId, dir: loc.dir.split("/").slice(0, -1).join("/") }, `zip:${loc.dir}`);
      return closeArchive();
    }
    if (loc.kind !== "folder" || loc.folderId === null) return;
    const parent = (store.getState().files as FileNode[]).find((f) => f.id === loc.folderId)?.parentId ?? null;
    go({ kind: "folder", rootId: loc.rootId, folderId: parent }, loc.folderId);
  };
  const closeArchive = () => archiveNode && go({ kind: "folder", rootId: archiveNode.rootId, folderId: archiveNode.parentId }, archiveNode.id);
  const back = () => setHistory((h) => ({ ...h, at: Math.max(0, h.at - 1) }));
  const forward = () => setHistory((h) => ({ ...h, at: Math.min(h.list.length - 1, h.at + 1) }));

  const itemMenu = (n: Row): MenuItem[] => {
    if (n.member !== undefined) return [{ label: t("files.open"), shortcut: "Enter", run: () => open(n) }, ...archiveMenu().slice(2)];
    const node = realNode(n);
    if (!node) return [];
    // a right click outside the selection acts on that item alone
    const sel = selected.has(n.id) ? selectedItems : [node];
    if (inTrash)
      return [
        { label: t("files.restore"), run: () => restore(sel) },
        { label: t("files.deleteForever"), danger: true, shortcut: "Del", run: () => deleteFromTrash(sel) },
      ];
    const local = !!layer?.localPathOf(node);
    const here: Target = { rootId: node.rootId, folderId: node.parentId };
    const isZip = node.kind === "file" && /\.zip$/i.test(node.name);
    const folderName = path[path.length - 1]?.name ?? null;
    const zipItems: MenuItem[] = [
      ...(isZip
        ? [
            { label: t("files.extractHere"), run: () => void extractZip(node, here, "here", askClash) },
            { label: t("files.extractToFolder", { name: baseName(node.name) }), run: () => void extractZip(node, here, "folder", askClash) },
            { label: t("files.extractTo"), run: () => setPicking({ ids: [node.id], mode: "extract" }) },
          ]
        : []),
      { label: t("files.compressToZip"), run: () => void compressToZip(sel, here) },
      ...(sel.length > 1 || node.kind === "folder" ? [{ label: t("files.downloadZip"), run: () => void downloadZip(sel, folderName) }] : []),
    ];
    const drag = { kind: "file", items: sel.map((x) => ({ kind: "file", id: x.id, title: x.name, folder: x.kind === "folder" })), copy: false };
    return [
      { label: t("files.open"), shortcut: "Enter", run: () => open(node) },
      ...(local ? [{ label: t("files.reveal"), run: () => void layer!.revealLocal(node) }] : []),
      ...(local && node.kind === "folder" && platform.files?.open ? [{ label: t("files.openFolder"), run: () => void platform.files!.open(layer!.localPathOf(node)).catch((e: unknown) => toast(fileErrorText(e))) }] : []),
      ...(typeof node.graph?.webUrl === "string" ? [{ label: t("files.openInBrowser"), run: () => void platform.openUrl(node.graph!.webUrl as string) }] : []),
      ...(node.sourceMailId ? [{ label: t("files.goToMail"), run: () => navigate({ tab: "mail", item: node.sourceMailId! }) }] : []),
      ...(local && node.kind === "file" && platform.files?.openWithDialog ? [{ label: t("files.openWith"), run: () => void platform.files!.openWithDialog(layer!.localPathOf(node)).catch((e: unknown) => toast(fileErrorText(e))) }] : []),
      ...(local && node.kind === "file" && platform.files?.print ? [{ label: t("files.print"), run: () => void platform.files!.print(layer!.localPathOf(node)).catch((e: unknown) => toast(fileErrorText(e))) }] : []),
      ...(local && node.cloud && platform.files?.setOffline ? [{ label: node.cloud === "pinned" ? t("files.freeUp") : t("files.keepOffline"), run: () => void platform.files!.setOffline(layer!.localPathOf(node), node.cloud !== "pinned").then(() => layer!.rescanFolder(node.rootId, node.parentId), (e: unknown) => toast(fileErrorText(e))) }] : []),
      ...(local && node.kind === "file" ? [{ label: t("files.download"), run: () => void layer!.saveDownload(node).then((p) => toast(downloadedText(p), { label: t("files.showDownload"), run: () => void layer!.openDownloaded(p, true) })) }] : []),
      { label: t("files.zipMenu"), items: zipItems },
      sendToMenu(drag, { place: { scope, projectId } }),
      { divider: true },
      { label: t("files.cut"), shortcut: "Ctrl+X", run: () => void copyItems("cut", "file", sel.map((x) => x.id)) },
      { label: t("files.copy"), shortcut: "Ctrl+C", run: () => void copyItems("copy", "file", sel.map((x) => x.id)) },
      ...(node.kind === "folder" && fileClip() ? [{ label: t("files.paste"), shortcut: "Ctrl+V", run: () => paste({ rootId: node.rootId, folderId: node.id }, askClash) }] : []),
      { label: t("files.duplicate"), shortcut: "Ctrl+D", run: () => void duplicate(sel.map((x) => x.id)) },
      { label: t("files.moveTo"), run: () => setPicking({ ids: sel.map((x) => x.id), mode: "move" }) },
      { label: t("files.copyTo"), run: () => setPicking({ ids: sel.map((x) => x.id), mode: "copy" }) },
      ...(platform.drives ? [{ label: t("files.copyToDrive"), items: driveMenu(sel) }] : []),
      { divider: true },
      { label: t("files.rename"), shortcut: "F2", run: () => setRenaming(node.id) },
      { label: t("files.delete"), shortcut: "Del", danger: true, run: () => deleteItems(sel, drives, () => afterDelete(sel)) },
      { divider: true },
      { label: node.favorite ? t("files.unpin") : t("files.pin"), run: () => setFavorite(sel.map((x) => x.id), !node.favorite) },
      ...folderUses(node),
      ...searchToggle(node),
      { label: t("files.copyPath"), run: () => void copyPaths(sel) },
      { label: t("files.copyLink"), run: () => void copyLink(sel) },
      ...m365ItemMenu(node, sel),
      ...(local && platform.files?.systemProperties ? [{ label: t("files.properties"), shortcut: "Alt+Enter", run: () => void platform.files!.systemProperties(layer!.localPathOf(node)) }] : []),
    ];
  };
  const driveMenu = (sel: FileNode[]): MenuItem[] => {
    const list = removableDrives(drives);
    if (!list.length) return [{ label: t("files.noRemovableDrive"), disabled: true, run: () => undefined }];
    return list.map((d) => ({ label: d.label ? `${d.label} (${d.path})` : d.path, run: () => void copyOntoDrive(sel, d, platform.drives!.eject) }));
  };
  // a folder outside the projects can become one; a company folder the Word templates folder
  const folderUses = (node: FileNode): MenuItem[] => {
    const s = store.getState();
    const root = (s.fileRoots as FileRoot[]).find((r) => r.id === node.rootId);
    if (node.kind !== "folder" || !root) return [];
    return [
      ...(root.kind !== "project" && mayCreateProjects(s) ? [{ label: t("files.makeProject"), opens: true, run: () => openDialog({ type: "new-project", nodeId: node.id }) }] : []),
      ...(root.kind === "company" && mayEditTemplates(s)
        ? [{ label: t("files.useAsTemplates"), run: () => {
            const r = runOp(useAsTemplatesFolderOp, { rootId: node.rootId, folderId: node.id });
            toast(r.ok ? t("tp.label.templatesFolder") : (r.reason ?? t("errors.generic")), r.ok ? { label: t("common.undo"), run: store.undoThis() } : undefined);
          } }]
        : []),
    ];
  };
  // a folder of a root on this computer can be left out of the index, or taken back
  const searchToggle = (node: FileNode): MenuItem[] => {
    const root = (store.getState().fileRoots as FileRoot[]).find((r) => r.id === node.rootId);
    const rel = relPathOf(store.getState(), node.rootId, node.id);
    if (node.kind !== "folder" || !root || root.browse || rel === null || !layer?.localPathOf(node)) return [];
    const on = searchCovers(root, rel);
    return [{ label: t(on ? "files.excludeFromSearch" : "files.includeInSearch"), run: () => setSearchIncluded(node.rootId, rel, !on) }];
  };
  const shownFolder = () => (loc.kind === "folder" && loc.folderId ? (store.getState().files as FileNode[]).find((f) => f.id === loc.folderId) ?? null : null);
  const folderPath = () => {
    const f = shownFolder();
    return f ? layer?.localPathOf(f) : loc.kind === "folder" ? layer?.rootPathOf(loc.rootId) : null;
  };
  // inside an archive: view, sort, extract all, extract to, select all, close
  const archiveMenu = (): MenuItem[] => {
    const a = archiveNode;
    if (!a) return [];
    const here: Target = { rootId: a.rootId, folderId: a.parentId };
    return [
      { label: t("files.layout"), items: layoutMenu() },
      { label: t("files.sortBy"), items: sortMenu() },
      { divider: true },
      { label: t("files.extractAll"), run: () => void extractZip(a, here, "folder", askClash) },
      { label: t("files.extractTo"), run: () => setPicking({ ids: [a.id], mode: "extract" }) },
      { label: t("files.selectAll"), shortcut: "Ctrl+A", run: selectAll },
      { divider: true },
      { label: t("files.closeArchive"), run: closeArchive },
    ];
  };
  const backgroundMenu = (): MenuItem[] => {
    if (loc.kind === "zip") return archiveMenu();
    if (inTrash)
      return [
        { label: t("files.restoreAll"), run: () => restore(items as FileNode[]) },
        { label: t("files.emptyTrash"), danger: true, run: () => askEmptyTrash(rootIds) },
        { label: t("files.sortBy"), items: sortMenu() },
      ];
    if (!folderTarget) return [{ label: t("files.sortBy"), items: sortMenu() }];
    return [
      { label: t("files.layout"), items: layoutMenu() },
      { label: t("files.sortBy"), items: sortMenu() },
      { divider: true },
      { label: t("files.paste"), shortcut: "Ctrl+V", disabled: !fileClip(), run: () => paste(folderTarget, askClash) },
      { label: t("files.new"), items: [
        { label: t("files.newFolder"), shortcut: "Ctrl+Shift+N", run: newFolder },
        { label: t("files.newText"), run: () => newFile(false) },
        { label: t("files.newCsv"), run: () => newFile(true) },
        { label: t("files.newWord"), run: () => void newOffice(false) },
        { label: t("files.newExcel"), run: () => void newOffice(true) },
      ] },
      { label: t("files.upload"), run: () => pickUpload() },
      { label: t("files.uploadFolder"), run: () => pickUpload(true) },
      { label: t("files.downloadFolderZip"), disabled: !items.length, run: () => void downloadZip(items.filter((i) => !i.paged) as FileNode[], path[path.length - 1]?.name ?? null) },
      { label: t("files.selectAll"), shortcut: "Ctrl+A", run: selectAll },
      ...(folderPath() ? [{ label: t("files.copyPath"), run: () => void copyText(folderPath()!).then((ok) => ok && toast(t("files.pathCopied"))) }] : []),
      { label: t("files.refresh"), shortcut: "F5", run: refresh },
      ...(loc.kind === "folder" ? m365FolderMenu(loc.rootId, loc.folderId) : []),
    ];
  };
  const sortMenu = (): MenuItem[] => [
    ...(["name", "modified", "type", "size"] as const).map((k) => ({ label: t(`files.by${k[0].toUpperCase()}${k.slice(1)}`), checked: settings.sort === k, run: () => setSettings({ ...settings, sort: k }) })),
    { divider: true },
    { label: t("files.ascending"), checked: settings.dir === 1, run: () => setSettings({ ...settings, dir: 1 }) },
    { label: t("files.descending"), checked: settings.dir === -1, run: () => setSettings({ ...settings, dir: -1 }) },
  ];
  const layoutMenu = (): MenuItem[] => (["details", "list", "tiles"] as const).map((v) => ({ label: t(`files.${v}`), checked: settings.view === v, run: () => setSettings({ ...settings, view: v }) }));

  const selectAll = () => {
    if (!bigPage) return setSelected(new Set(items.map((i) => i.id)));
    const key = bigKey;
    void readAll().then(() => paging.current.key === key && setSelectAllTick((n) => n + 1));
  };
  const [selectAllTick, setSelectAllTick] = useState(0);
  // every row of a big folder gets its node first, in slices, then the selection shows: a
  // command on it then finds all of them (20,000 made at once held the page 200 ms)
  useEffect(() => {
    if (!selectAllTick) return;
    const rows = items;
    const key = bigKey;
    let live = true;
    void (async () => {
      const missing = rows.filter((i) => i.paged && i.rel !== undefined && !nodeOf(i) && !made.current.has(i.rel));
      for (let i = 0; i < missing.length && live; i += MATERIALIZE_SLICE) {
        if (i) await new Promise((r) => setTimeout(r, 0));
        if (live && paging.current.key === key) materialize(missing.slice(i, i + MATERIALIZE_SLICE));
      }
      // and their lines for a copy, so the copy's key only joins them
      if (live) await prepareLines(rows.map((r) => (r.paged && r.rel !== undefined ? made.current.get(r.rel) : r.id)).filter((id): id is string => !!id));
      if (live && paging.current.key === key) setSelected(new Set(rows.map((r) => r.id)));
    })();
    return () => void (live = false);
  }, [selectAllTick]); // eslint-disable-line react-hooks/exhaustive-deps
  // End goes to the folder's last entry, also in a big folder whose later pages are not read yet
  const toEnd = (extend: boolean) => {
    if (!bigPage) return move(items.length, extend);
    const key = bigKey;
    void readAll().then(() => paging.current.key === key && setEndTick({ extend }));
  };
  const [endTick, setEndTick] = useState<{ extend: boolean } | null>(null);
  useEffect(() => {
    if (endTick) move(items.length, endTick.extend);
  }, [endTick]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- keyboard ------------------------------------------------------------------------------
  const move = (delta: number, extend: boolean) => {
    if (!items.length) return;
    const at = Math.max(0, items.findIndex((i) => i.id === cursor));
    const next = items[Math.min(items.length - 1, Math.max(0, at + delta))];
    setCursor(next.id);
    if (extend) {
      const from = items.findIndex((i) => i.id === (anchor ?? cursor));
      const to = items.indexOf(next);
      setSelected(new Set(items.slice(Math.min(from, to), Math.max(from, to) + 1).map((i) => i.id)));
    } else {
      setSelected(new Set([next.id]));
      setAnchor(next.id);
    }
  };
  const perRow = settings.view === "details" ? 1 : settings.view === "list" ? 1 : Math.max(1, Math.floor((box.current?.clientWidth ?? 600) / 132));
  const onKey = (e: KeyboardEvent) => {
    const el = e.target as HTMLElement;
    if (el.closest("input, textarea, [contenteditable=true], .dialog")) return;
    const ctrl = e.ctrlKey || e.metaKey;
    const k = e.key;
    const run = (f: () => void) => {
      e.preventDefault();
      f();
    };
    if (ctrl && k.toLowerCase() === "a") return run(selectAll);
    // Ctrl+C, X, V and D go to the workspace clipboard, which asks this view's clip target
    if (ctrl && e.shiftKey && k.toLowerCase() === "n") return run(newFolder);
    if ((ctrl && k.toLowerCase() === "f") || k === "F3") return run(() => document.getElementById(`files-search-${tabKey}`)?.focus());
    if ((ctrl && k.toLowerCase() === "l") || k === "F4" || (e.altKey && k.toLowerCase() === "d")) return run(() => document.getElementById(`files-path-${tabKey}`)?.focus());
    if ((e.altKey && k === "ArrowLeft") || k === "Backspace") return run(back);
    if (e.altKey && k === "ArrowRight") return run(forward);
    if (e.altKey && k === "ArrowUp") return run(goUp);
    if (e.altKey && k === "Enter") return run(() => selectedItems[0] && itemMenu(selectedItems[0]).find((m) => m.label === t("files.properties"))?.run?.());
    if (e.altKey && k.toLowerCase() === "p") return run(() => setSettings({ ...settings, preview: !settings.preview }));
    if (k === "F2") return run(() => cursor && setRenaming(cursor));
    if (k === "Delete") return run(() => del(e.shiftKey));
    if (k === "Enter") return run(() => items.find((i) => i.id === cursor) && open(items.find((i) => i.id === cursor)!));
    if (k === "Escape") return run(() => (selected.size ? setSelected(new Set()) : setQuery("")));
    if (k === "F5") return run(refresh);
    if (k === "ArrowDown") return run(() => move(perRow, e.shiftKey));
    if (k === "ArrowUp") return run(() => move(-perRow, e.shiftKey));
    if (k === "ArrowRight" && settings.view !== "details") return run(() => move(1, e.shiftKey));
    if (k === "ArrowLeft" && settings.view !== "details") return run(() => move(-1, e.shiftKey));
    if (k === "Home") return run(() => move(-items.length, e.shiftKey));
    if (k === "End") return run(() => toEnd(e.shiftKey));
    if (ctrl && k === " ") return run(() => cursor && setSelected((s) => (s.has(cursor) ? new Set([...s].filter((x) => x !== cursor)) : new Set([...s, cursor]))));
    if (k === " ") return run(openQuick);
    if (k.length === 1 && !ctrl && !e.altKey) {
      const now = Date.now();
      typed.current = { text: now - typed.current.at < 900 ? typed.current.text + k.toLowerCase() : k.toLowerCase(), at: now };
      const hit = items.find((i) => i.name.toLowerCase().startsWith(typed.current.text));
      if (hit) run(() => (setCursor(hit.id), setSelected(new Set([hit.id]))));
    }
  };

  // ---- clipboard and drops, through the workspace's clipboard and drag engine ----------------
  useClipTarget({
    kinds: ["file"],
    from: "files",
    selection: () => (selectedItems.length ? { kind: "file", ids: selectedItems.map((x) => x.id) } : null),
    describe: (_k, ids) => describeFiles(ids),
    paste: (clip) => !!folderTarget && !!clip && paste(folderTarget, askClash, clip),
    duplicate: (_k, ids) => (void duplicate(ids), true),
  });
  const clip = useSelector(clipStore, (c) => c);
  // files on the system clipboard, pasted while the view has the focus
  useEffect(() => {
    const onPaste = (e: ClipboardEvent) => {
      const list = e.clipboardData?.files;
      if (!list?.length || !folderTarget || !box.current?.contains(document.activeElement)) return;
      e.preventDefault();
      void readDropped(list).then((inc) => upload(folderTarget, inc, askClash));
    };
    document.addEventListener("paste", onPaste);
    return () => document.removeEventListener("paste", onPaste);
  });
  const keyOf = (rootId: string) => {
    const root = (store.getState().fileRoots as FileRoot[]).find((r) => r.id === rootId) ?? null;
    return storageKey(root, layer?.rootPathOf(rootId) ?? null);
  };
  // Rows dropped on a folder: names taken there ask first.
  const placeRows = (ids: string[], into: Target, mode: "move" | "copy") => {
    const s = store.getState();
    const moving = ids.map((id) => nodeById(s, id)).filter((f): f is FileNode => !!f);
    const clashes = clashingNames(into, moving.filter((m) => m.parentId !== into.folderId || m.rootId !== into.rootId || mode === "copy").map((m) => m.name));
    const run = (p: ClashPolicy) => void place(ids, into, mode, p).then((done) => done && mode === "move" && setSelected(new Set()));
    if (clashes.length) askClash(clashes, run);
    else run("keep-both");
  };
  const dropRef = useDropTarget<HTMLDivElement>({
    resolve: (under, drag: Drag) => {
      const row = under.closest<HTMLElement>(".file-row[data-id]");
      const folder = row?.dataset.kind === "folder" && !row.dataset.paged ? (store.getState().files as FileNode[]).find((f) => f.id === row.dataset.id) : undefined;
      const into: Target | null = folder ? { rootId: folder.rootId, folderId: folder.id } : row && !folderTarget ? null : folderTarget;
      const plan = planDrop(store.getState(), drag, into, keyOf);
      if (!plan || !into) return null;
      const el = folder ? row! : undefined;
      if (plan.kind === "upload")
        return { key: `files:os:${into.folderId ?? into.rootId}`, label: plan.label, el, effect: "copy", run: (d) => {
            // taken while the drop lasts: a dropped folder's entries are gone after it
            const taken = takeDropped(d.data);
            return readTaken(taken).then((inc) => upload(into, inc, askClash));
          } };
      return { key: `files:${plan.mode}:${into.folderId ?? into.rootId}`, label: plan.label, el, effect: plan.mode, run: () => placeRows(plan.ids, into, plan.mode) };
    },
  });

  const shownFiles = useMemo(() => items.filter((i) => i.kind === "file" && !i.paged) as FileNode[], [items]);
  const openQuick = () => {
    const list = loc.kind === "zip" ? memberFiles : shownFiles;
    const at = list.findIndex((f) => f.id === cursor);
    if (at >= 0 || list.length) setQuick(Math.max(0, at));
  };
  // members of the shown archive folder, their bytes taken out on first use
  const memberFiles = useMemo(() => (loc.kind === "zip" ? items.filter((i) => i.kind === "file" && i.member !== undefined) : []), [items, loc.kind]);
  const memberPreview = useCallback(
    (r: Row): PreviewFile => {
      const entry = archive?.entries.find((e) => e.name.replace(/\\/g, "/") === r.member);
      const bytes = archive?.bytes;
      return { key: `${archive?.fileId}#${r.member}`, name: r.name, size: r.size, load: async () => (entry && bytes ? zipMember(bytes, entry) : new Uint8Array()) };
    },
    [archive],
  );
  const quickFiles = useMemo(() => (quick === null ? [] : loc.kind === "zip" ? memberFiles.map(memberPreview) : shownFiles.map((f) => toPreview(f))), [quick === null, items]); // eslint-disable-line react-hooks/exhaustive-deps
  const quickRows: Row[] = loc.kind === "zip" ? memberFiles : shownFiles;
  const selectedMembers = loc.kind === "zip" ? items.filter((i) => selected.has(i.id)) : [];
  const previewMember = selectedMembers.length === 1 && selectedMembers[0].kind === "file" ? selectedMembers[0] : null;
  const previewNode = selectedItems.length === 1 && selectedItems[0].kind === "file" ? selectedItems[0] : null;
  const bigBytes = useIndexBytes(loc.kind === "folder" ? loc.rootId : "", paging.current.rel, bigPage ? `${bigKey}\n${bigPage.total}\n${pagingTick}` : null);
  const size = useMemo(() => (!selectedItems.length && bigPage ? (bigBytes ?? 0) : (selectedItems.length ? selectedItems : (items as FileNode[])).reduce((n, i) => n + (i.kind === "file" ? (i.size ?? 0) : 0), 0)), [items, selectedItems, bigPage, bigBytes]);
  const count = bigPage?.total ?? items.length;
  const selectedCount = loc.kind === "zip" ? selectedMembers.length : selectedItems.length;
  const locale = currentLocaleTag();
  const shownRoot = loc.kind === "folder" ? roots.find((r) => r.id === loc.rootId) : undefined;
  const detected = companyDetected(shownRoot, platform.info.deviceId);

  return (
    <div className="files-view" data-testid="view-files" ref={box} tabIndex={-1} onKeyDown={onKey}>
      <NavPane tabKey={tabKey} roots={roots} extraRoots={extraRoots} loc={loc} go={go} hasDrives={!!platform.drives} projectId={projectId} />
      <section className="files-main">
        <div className="files-toolbar">
          <IconButton label={t("files.back")} onClick={back} disabled={history.at === 0}>
            <ArrowLeft size={16} />
          </IconButton>
          <IconButton label={t("files.forward")} onClick={forward} disabled={history.at >= history.list.length - 1}>
            <ArrowRight size={16} />
          </IconButton>
          <IconButton label={t("files.up")} onClick={goUp} disabled={loc.kind === "zip" ? !archiveNode : loc.kind !== "folder" || loc.folderId === null}>
            <ArrowUp size={16} />
          </IconButton>
          <nav className="files-path" id={`files-path-${tabKey}`} tabIndex={0} aria-label={t("files.pathBar")}>
            {loc.kind === "zip" && archiveNode
              ? [
                  ...path.map((c) => (
                    <button key={c.id ?? "root"} className="crumb" onClick={() => go({ kind: "folder", rootId: archiveNode.rootId, folderId: c.id })}>
                      <Name name={c.name} />
                    </button>
                  )),
                  ...["", ...(loc.dir ? loc.dir.split("/") : [])].map((seg, i, all) => (
                    <button key={`zip:${i}`} className="crumb" onClick={() => go({ kind: "zip", fileId: loc.fileId, dir: all.slice(1, i + 1).join("/") })} aria-current={i === all.length - 1 ? "page" : undefined}>
                      <Name name={i === 0 ? archiveNode.name : seg} />
                    </button>
                  )),
                ]
              : loc.kind === "folder"
              ? path.map((c, i) => (
                  <button key={c.id ?? "root"} className="crumb" onClick={() => go({ kind: "folder", rootId: loc.rootId, folderId: c.id })} aria-current={i === path.length - 1 ? "page" : undefined}>
                    <Name name={c.name} />
                  </button>
                ))
              : <span className="crumb">{t(loc.kind === "zip" ? "files.archive" : `files.${loc.kind}`)}</span>}
          </nav>
          <IconButton label={t("files.refresh")} onClick={refresh} disabled={loc.kind !== "folder"}>
            <RefreshCw size={16} />
          </IconButton>
          <label className="files-search">
            <Search size={14} aria-hidden />
            <input id={`files-search-${tabKey}`} type="search" value={query} onChange={(e) => setQuery(e.target.value)} placeholder={t("files.search")} aria-label={t("files.search")} onKeyDown={(e) => e.key === "Escape" && setQuery("")} />
          </label>
        </div>
        <div className="files-actions">
          <button className="btn" onClick={newFolder} disabled={!folderTarget} aria-label={t("files.newFolder")}>
            <FolderPlus size={14} aria-hidden /> <span className="label">{t("files.newFolder")}</span>
          </button>
          <button className="btn" onClick={() => newFile(false)} disabled={!folderTarget} aria-label={t("files.newText")}>
            <FilePlus size={14} aria-hidden /> <span className="label">{t("files.newText")}</span>
          </button>
          <button className="btn" onClick={() => pickUpload()} disabled={!folderTarget} aria-label={t("files.upload")}>
            <Upload size={14} aria-hidden /> <span className="label">{t("files.upload")}</span>
          </button>
          <span className="spacer" />
          <IconButton label={t("files.details")} onClick={() => setSettings({ ...settings, view: "details" })} className={settings.view === "details" ? "on" : ""}>
            <LayoutList size={16} />
          </IconButton>
          <IconButton label={t("files.list")} onClick={() => setSettings({ ...settings, view: "list" })} className={settings.view === "list" ? "on" : ""}>
            <List size={16} />
          </IconButton>
          <IconButton label={t("files.tiles")} onClick={() => setSettings({ ...settings, view: "tiles" })} className={settings.view === "tiles" ? "on" : ""}>
            <LayoutGrid size={16} />
          </IconButton>
          <IconButton label={t("files.previewPane")} onClick={() => setSettings({ ...settings, preview: !settings.preview })} className={settings.preview ? "on" : ""}>
            <PanelRight size={16} />
          </IconButton>
          <TransferList />
        </div>
        <div
          className="files-content"
          data-testid="files-content"
          ref={dropRef}
          onContextMenu={(e) => {
            if ((e.target as HTMLElement).closest(".file-row")) return;
            e.preventDefault();
            openMenu(backgroundMenu(), e.clientX, e.clientY);
          }}
        >
          {query.trim() ? (
            <SearchResults query={query.trim()} rootIds={loc.kind === "folder" ? [loc.rootId] : rootIds} content={content} setContent={setContent} open={(rootId, folderId, id) => {
                setHit(null);
                go({ kind: "folder", rootId, folderId }, id);
              }} openContent={(h) => {
                setHit(h);
                setSpotAt(0);
                setSettings({ ...settings, preview: true });
              }} />
          ) : loc.kind === "thispc" ? (
            <>
              <DriveList drives={drives} />
              <DownloadList />
            </>
          ) : (
            <ContentList
              items={items}
              onReach={reach}
              view={settings.view}
              sort={settings}
              setSort={(s) => setSettings({ ...settings, ...s })}
              selected={selected}
              cursor={cursor}
              renaming={renaming}
              locale={locale}
              empty={t(inTrash ? "files.emptyTrashView" : loc.kind === "quick" ? "files.noQuick" : loc.kind === "recent" ? "files.noRecent" : roots.length ? "files.emptyFolder" : "files.noRoots")}
              onClick={(n, e) => {
                setCursor(n.id);
                if (e.shiftKey && anchor) {
                  const a = items.findIndex((i) => i.id === anchor);
                  const b = items.indexOf(n);
                  setSelected(new Set(items.slice(Math.min(a, b), Math.max(a, b) + 1).map((i) => i.id)));
                } else if (e.ctrlKey || e.metaKey) {
                  setSelected((s) => (s.has(n.id) ? new Set([...s].filter((x) => x !== n.id)) : new Set([...s, n.id])));
                  setAnchor(n.id);
                } else {
                  setSelected(new Set([n.id]));
                  setAnchor(n.id);
                }
              }}
              onOpen={open}
              onMenu={(n, x, y) => {
                if (!selected.has(n.id)) setSelected(new Set([n.id]));
                setCursor(n.id);
                openMenu(itemMenu(n), x, y);
              }}
              onRename={commitRename}
              cut={clip?.kind === "file" && clip.mode === "cut" ? clip.ids : null}
              onPress={(n, e) => {
                const nodes = selected.has(n.id) ? selectedItems : [n as FileNode];
                // a drag of the frame: it reaches tasks, projects, mails and other windows
                startPointerDrag(e, () => (nodes.length ? { kind: "file", items: nodes.map((x) => ({ kind: "file", id: x.id, title: x.name, folder: x.kind === "folder" })), copy: false } : null));
              }}
            />
          )}
        </div>
        <footer className="files-status" data-testid="files-status">
          <span className="num">{t("files.items", { count })}</span>
          {selectedCount > 0 && <span className="num">{t("files.selected", { count: selectedCount })}</span>}
          {size > 0 && <span className="num">{formatSize(size, locale)}</span>}
          {bigPage && <span>{t("files.bigFolder", { count: bigPage.total })}</span>}
          {detected && (
            <span className="files-detected">
              {t("files.companyDetected")}
              <button className="link" onClick={() => openDialog({ type: "company-setup", section: "storage" })}>
                {t("files.changeLocation")}
              </button>
            </span>
          )}
        </footer>
      </section>
      {settings.preview && <PreviewPane node={previewNode} file={previewMember ? memberPreview(previewMember) : undefined} hit={hit} spotAt={spotAt} setSpotAt={setSpotAt} />}
      {quick !== null && quickFiles[quick] && (
        <QuickLook
          files={quickFiles}
          index={quick}
          onIndex={(i) => {
            setQuick(i);
            const f = quickRows[i];
            if (f) (setCursor(f.id), setSelected(new Set([f.id])));
          }}
          onClose={() => setQuick(null)}
          onFullView={() => {
            const f = quickRows[quick];
            setQuick(null);
            if (f && f.member === undefined) open(f);
          }}
          spot={hit && loc.kind !== "zip" && shownFiles[quick] && relPathOf(store.getState(), shownFiles[quick].rootId, shownFiles[quick].id) === hit.rel ? spotOf(hit, spotAt) : undefined}
        />
      )}
      {picking && (
        <FolderPicker
          roots={[...roots, ...extraRoots]}
          mode={picking.mode}
          onChoose={(target) => {
            const job = picking;
            setPicking(null);
            if (!target) return;
            if (job.mode === "extract") {
              const archive = (store.getState().files as FileNode[]).find((f) => f.id === job.ids[0]);
              if (archive) void (layer?.ensureListed(target.rootId, target.folderId) ?? Promise.resolve()).then(() => extractZip(archive, target, "here", askClash));
              return;
            }
            const mode = job.mode;
            const names = job.ids.map((id) => nodeById(store.getState(), id)?.name).filter((n): n is string => !!n);
            const there = () => go({ kind: "folder", rootId: target.rootId, folderId: target.folderId });
            const run = (p: ClashPolicy) => void place(job.ids, target, mode, p, there).then((done) => done && mode === "move" && setSelected(new Set()));
            // a local target not listed yet is listed first, so clashes are seen
            void (layer?.ensureListed(target.rootId, target.folderId) ?? Promise.resolve()).then(() => {
              const clashes = clashingNames(target, names);
              if (clashes.length) askClash(clashes, run);
              else run("keep-both");
            });
          }}
        />
      )}
      {clash && (
        <ClashDialog
          names={clash.names}
          onChoose={(p) => {
            const run = clash.go;
            setClash(null);
            if (p) run(p);
          }}
        />
      )}
    </div>
  );
}
