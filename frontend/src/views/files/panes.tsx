// The panes beside the content list: places, the preview, the transfer list, the drives of this
// computer, search results and the name-clash question.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowDownUp, ChevronDown, ChevronRight, Clock, FolderKanban, FolderOpen, HardDrive, Link2, Monitor, Star, Trash2 } from "lucide-react";

import { platform } from "../../frame/platform";
import { Dialog, IconButton, PaneDivider, Popover } from "../../frame/primitives/primitives";
import { useSelector } from "../../frame/primitives/store";
import { useLocalValue } from "../../frame/prefs";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { store, useSelect, useSelectOf } from "../../state/store";
import { fileLayer } from "../../model/files";
import { relPaths } from "../../model/files/merge";
import { favoritesIn, relPathOf, type ClashPolicy } from "../../model/files/ops";
import type { FileNode, FileRoot, Transfer } from "../../model/files/records";
import { createStore } from "../../frame/primitives/store";
import { PreviewPane as Previews } from "../../previews";
import type { PreviewFile } from "../../previews/source";
import { FindBar } from "./FindBar";
import { queryWords, spotOf, toPreview, type ContentHit, type TextSpot } from "./preview";
import { formatSize, type DriveInfo, type Loc } from "./places";
import { ejectDrive } from "./commands";
import { LinkedFoldersDialog } from "./folders";
import { Name, visibleControls } from "../../frame/bidi";
import { IconSprite, SpriteIcon } from "../../frame/primitives/sprite";
import { compareText } from "../../frame/dates/format";
import { laidOutRect, usePainted } from "../../frame/virtual";

// Pane widths of this device: places 248 (170 to 440), preview 380 (260 to 760).
export const FILE_PANES = { nav: { def: 248, min: 170, max: 440 }, preview: { def: 380, min: 260, max: 760 } };
function usePaneWidth(name: keyof typeof FILE_PANES): [number, (w: number | null) => void] {
  const [w, setW] = useLocalValue<number>(`files:pane:${name}`, FILE_PANES[name].def);
  return [w, (next) => setW(next ?? FILE_PANES[name].def)];
}

// The folder icons of the places are drawn once and each row points at its own: the company's
// places list every project's folder, hundreds of rows.
const PLACE_ICONS = { folder: FolderOpen, link: Link2 };
const PlaceIcon = ({ k }: { k: keyof typeof PLACE_ICONS }) => <SpriteIcon id={`place-icon-${k}`} size={16} />;

// The company's places list every project's folder: only the rows in sight and a few beside them
// are made, the block keeping the height of all. Its offset in the pane is read once laid out.
const PLACE_ROW_PX = 28;
const NAV_RECT = { width: FILE_PANES.nav.def, height: typeof window === "undefined" ? 700 : Math.max(300, window.innerHeight - 120) };
function PlaceRows<T>(p: { pane: RefObject<HTMLElement | null>; items: T[]; row: (item: T) => ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const attached = usePainted();
  const [offset, setOffset] = useState(0);
  const v = useVirtualizer({
    count: p.items.length,
    getScrollElement: () => (attached ? p.pane.current : null),
    initialRect: NAV_RECT,
    observeElementRect: laidOutRect(() => box.current && setOffset(box.current.offsetTop)),
    estimateSize: () => PLACE_ROW_PX,
    scrollMargin: offset,
    overscan: 8,
  });
  useLayoutEffect(() => {
    if (attached && box.current) setOffset(box.current.offsetTop);
  }, [attached]);
  return (
    <div ref={box} className="nav-rows" style={{ height: v.getTotalSize() }}>
      {v.getVirtualItems().map((it) => (
        <div key={it.index} className="nav-slot" style={{ transform: `translateY(${it.start - offset}px)` }}>
          {p.row(p.items[it.index])}
        </div>
      ))}
    </div>
  );
}

export function NavPane(p: { tabKey: string; roots: FileRoot[]; extraRoots: FileRoot[]; loc: Loc; go: (l: Loc) => void; hasDrives: boolean; projectId?: string | null }) {
  const pane = useRef<HTMLElement>(null);
  const [width, setWidth] = usePaneWidth("nav");
  const [linking, setLinking] = useState(false);
  const [open, setOpen] = useLocalValue<Record<string, boolean>>(`files:tree:${p.tabKey}`, { quick: true, doraduza: true, thispc: true });
  const favorites = useSelectOf(
    ["files"],
    (s) => favoritesIn(s, new Set([...p.roots, ...p.extraRoots].map((r) => r.id))),
    [p.roots, p.extraRoots],
  );
  const here = JSON.stringify(p.loc);
  const is = (l: Loc) => JSON.stringify(l) === here;
  const place = (l: Loc, icon: React.ReactNode, label: string, key: string, depth = 0) => (
    <button key={key} className={`nav-row${is(l) ? " active" : ""}`} style={{ paddingLeft: 8 + depth * 14 }} onClick={() => p.go(l)} aria-current={is(l) ? "page" : undefined}>
      {icon}
      <span><Name name={label} /></span>
    </button>
  );
  const toggle = (k: string) => setOpen({ ...open, [k]: !open[k] });
  const head = (k: string, label: string, icon: React.ReactNode, loc: Loc) => (
    <div className="nav-head">
      <button className="twisty" aria-label={label} aria-expanded={!!open[k]} onClick={() => toggle(k)}>
        {open[k] ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
      </button>
      {place(loc, icon, label, `h-${k}`)}
    </div>
  );
  return (
    <nav ref={pane} className="files-nav" aria-label={t("files.places")} style={{ width }}>
      <IconSprite prefix="place-icon" icons={PLACE_ICONS} />
      <PaneDivider label={t("files.resizeNav")} width={width} min={FILE_PANES.nav.min} max={FILE_PANES.nav.max} onChange={setWidth} />
      {head("quick", t("files.quick"), <Star size={16} aria-hidden />, { kind: "quick" })}
      {open.quick && favorites.filter((f) => f.kind === "folder").map((f) => place({ kind: "folder", rootId: f.rootId, folderId: f.id }, <PlaceIcon k="folder" />, f.name, f.id, 1))}
      {place({ kind: "recent" }, <Clock size={16} aria-hidden />, t("files.recent"), "recent")}
      <div className="nav-sep" />
      <PlaceRows pane={pane} items={p.roots} row={(r) => place({ kind: "folder", rootId: r.id, folderId: null }, <PlaceIcon k={r.linked && r.id !== `root:${r.projectId}` ? "link" : "folder"} />, r.label ?? r.id, r.id)} />
      {p.projectId && (
        <button className="nav-row" onClick={() => setLinking(true)} data-testid="nav-linked">
          <Link2 size={16} aria-hidden />
          <span>{t("files.link.open")}</span>
        </button>
      )}
      {linking && p.projectId && <LinkedFoldersDialog projectId={p.projectId} onClose={() => setLinking(false)} />}
      {p.extraRoots.length > 0 && head("doraduza", t("files.doraduza"), <FolderKanban size={16} aria-hidden />, { kind: "doraduza" })}
      {open.doraduza && <PlaceRows pane={pane} items={p.extraRoots} row={(r) => place({ kind: "folder", rootId: r.id, folderId: null }, <PlaceIcon k="folder" />, r.label ?? r.id, r.id, 1)} />}
      {place({ kind: "trash" }, <Trash2 size={16} aria-hidden />, t("files.trash"), "trash")}
      {p.hasDrives && place({ kind: "thispc" }, <Monitor size={16} aria-hidden />, t("files.thispc"), "thispc")}
    </nav>
  );
}

// The preview of the selected file, with the match bar when it was opened from a content hit.
// `file` stands for a member of an archive shown as a place.
export function PreviewPane({ node, file: member, hit, spotAt, setSpotAt }: { node: FileNode | null; file?: PreviewFile; hit: ContentHit | null; spotAt: number; setSpotAt: (i: number) => void }) {
  const memberKey = member?.key;
  const file = useMemo(() => member ?? (node ? toPreview(node) : null), [node, memberKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const [width, setWidth] = usePaneWidth("preview");
  const mine = hit && node && relPathOf(store.getState(), node.rootId, node.id) === hit.rel && node.rootId === hit.rootId ? hit : null;
  const stored = node?.content?.type === "text" && !fileLayer()?.localPathOf(node) ? node.content.text : null;
  return (
    <aside className="files-preview" aria-label={t("files.previewPane")} data-testid="files-preview" style={{ width }}>
      <PaneDivider label={t("files.resizePreview")} width={width} min={FILE_PANES.preview.min} max={FILE_PANES.preview.max} onChange={setWidth} side="right" />
      {mine && <FindBar hit={mine} at={spotAt} onAt={setSpotAt} stored={stored} webUrl={(node?.graph?.webUrl as string | undefined) ?? null} />}
      <Previews file={file} spot={mine ? spotOf(mine, spotAt) : undefined} />
    </aside>
  );
}

const noTransfers = createStore<Transfer[]>([]);
export function TransferList() {
  const layer = fileLayer();
  const list = useSelector(layer?.transfers ?? noTransfers, (l) => l);
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const btn = useRef<HTMLSpanElement>(null);
  const running = list.filter((x) => x.state === "running").length;
  return (
    <span ref={btn} className="transfers-btn">
      <IconButton label={t("files.transfers")} onClick={() => setAnchor(anchor ? null : btn.current)} className={running ? "on" : ""}>
        <ArrowDownUp size={16} />
      </IconButton>
      {anchor && (
        <Popover anchor={anchor} onClose={() => setAnchor(null)} label={t("files.transfers")}>
          <div className="transfer-list" data-testid="transfer-list">
            {list.length === 0 ? <p className="muted">{t("files.noTransfers")}</p> : null}
            {[...list].reverse().map((x) => (
              <div key={x.id} className={`transfer ${x.state}`}>
                <span className="name"><Name name={x.name} /></span>
                {x.state === "running" ? <progress max={x.total || 1} value={x.loaded} /> : <span className="muted">{x.state === "done" ? t("files.transferDone") : `${t("files.transferFailed")}: ${x.error ?? ""}`}</span>}
                {x.path && <button className="btn ghost" onClick={() => void layer?.openDownloaded(x.path!, true)}>{t("files.showDownload")}</button>}
              </div>
            ))}
          </div>
        </Popover>
      )}
    </span>
  );
}

export function DriveList({ drives }: { drives: (DriveInfo & { free?: number; total?: number; system?: boolean })[] }) {
  const locale = currentLocaleTag();
  if (!drives.length) return <p className="files-empty">{t("files.noDrives")}</p>;
  return (
    <div className="drive-list" data-testid="drive-list">
      <h3>{t("files.drives")}</h3>
      {drives.map((d) => (
        <div key={d.path} className="drive">
          <HardDrive size={28} aria-hidden />
          <div>
            <div className="name">{d.label || d.path}</div>
            <div className="muted">{t(`files.drive.${d.kind}`)}{d.total ? ` · ${t("files.free", { free: formatSize(d.free ?? 0, locale), total: formatSize(d.total, locale) })}` : ""}</div>
            {d.total ? <progress max={d.total} value={d.total - (d.free ?? 0)} /> : null}
          </div>
          {d.kind === "removable" || d.kind === "optical" ? (
            <button className="btn" onClick={() => void ejectDrive(d, platform.drives!.eject)}>
              {t("files.eject")}
            </button>
          ) : null}
        </div>
      ))}
    </div>
  );
}

interface Hit {
  rootId: string;
  rel: string;
  name: string;
  kind: "file" | "folder";
  unit?: ContentHit["unit"];
  spots?: TextSpot[];
}
export function SearchResults(p: { query: string; rootIds: string[]; content: boolean; setContent: (v: boolean) => void; open: (rootId: string, folderId: string | null, id: string | null) => void; openContent: (h: ContentHit) => void }) {
  const [hits, setHits] = useState<Hit[] | null>(null);
  const [inContent, setInContent] = useState<Hit[]>([]);
  const [fulltext, setFulltext] = useState(false);
  const files = useSelect((s) => s.files as FileNode[]);
  useEffect(() => {
    void Promise.resolve(platform.files?.index?.fulltextStatus?.()).then((s: { enabled?: boolean } | undefined) => setFulltext(!!s?.enabled), () => undefined);
  }, []);
  useEffect(() => {
    let live = true;
    const idx = platform.files?.index;
    if (!idx) {
      // without an index: the names of the state's nodes
      const q = p.query.toLowerCase();
      setHits(files.filter((f) => !f.trashedAt && p.rootIds.includes(f.rootId) && f.name.toLowerCase().includes(q)).slice(0, 200).map((f) => ({ rootId: f.rootId, rel: f.id, name: f.name, kind: f.kind })));
      return;
    }
    const timer = setTimeout(() => {
      void idx.search(p.query, { roots: p.rootIds }, 200).then((r: { items: Hit[] }) => live && setHits(r.items ?? []), () => live && setHits([]));
      if (p.content && fulltext) void idx.fulltext(p.query, p.rootIds, 50).then((r: { hits?: Hit[] }) => live && setInContent((r?.hits ?? []).map((h) => ({ ...h, kind: "file" as const }))), () => undefined);
      else setInContent([]);
    }, 150);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [p.query, p.rootIds.join("|"), p.content, fulltext]); // eslint-disable-line react-hooks/exhaustive-deps
  const nodeOf = (h: Hit) => {
    if (!platform.files?.index) return files.find((f) => f.id === h.rel) ?? null;
    for (const [id, rel] of relPaths(files, h.rootId)) if (rel === h.rel) return files.find((f) => f.id === id) ?? null;
    return null;
  };
  // a hit without a node yet gets one (and its folders) from the disk entry
  const openHit = (h: Hit & { size?: number; mtimeMs?: number }, content = false) => {
    let n = nodeOf(h);
    const layer = fileLayer();
    if (!n && layer) {
      const id = layer.materialize(h.rootId, [{ rel: h.rel, kind: h.kind, size: h.size ?? 0, mtimeMs: h.mtimeMs ?? 0 }]).get(h.rel);
      n = id ? layer.nodeById(id) : null;
    }
    if (n) p.open(n.rootId, n.kind === "folder" ? n.id : n.parentId, n.kind === "folder" ? null : n.id);
    if (n && content) p.openContent({ rootId: h.rootId, rel: h.rel, name: h.name, unit: h.unit ?? "none", spots: h.spots ?? [], words: queryWords(p.query) });
  };
  const row = (h: Hit, i: number, content = false) => {
    const dir = h.rel.includes("/") ? h.rel.slice(0, h.rel.lastIndexOf("/")) : "";
    const first = content ? h.spots?.[0]?.parts.join("").slice(0, 90) : "";
    return (
      <button key={`${h.rootId}:${h.rel}:${i}`} className="hit" onClick={() => openHit(h, content)}>
        <span className="name"><Name name={h.name} /></span>
        <span className="muted">{first || dir}</span>
      </button>
    );
  };
  return (
    <div className="search-results" data-testid="search-results">
      <div className="search-head">
        <span>{hits ? t("files.results", { count: hits.length }) : ""}</span>
        {fulltext && (
          <label className="switch">
            <input type="checkbox" checked={p.content} onChange={(e) => p.setContent(e.target.checked)} />
            {t("files.contentSearch")}
          </label>
        )}
      </div>
      {hits && hits.length === 0 && inContent.length === 0 && <p className="files-empty">{t("files.noResults", { query: p.query })}</p>}
      {hits && hits.length > 0 && <h4>{t("files.nameHits")}</h4>}
      {hits?.map((h, i) => row(h, i))}
      {inContent.length > 0 && <h4>{t("files.contentHits")}</h4>}
      {inContent.map((h, i) => row(h, i, true))}
    </div>
  );
}

export function ClashDialog({ names, onChoose }: { names: string[]; onChoose: (p: ClashPolicy | null) => void }) {
  return (
    <Dialog
      title={t("files.clashTitle", { count: names.length, name: names[0] })}
      width={440}
      onClose={() => onChoose(null)}
      closeLabel={t("common.close")}
      footer={
        <>
          <button className="btn ghost" onClick={() => onChoose(null)}>{t("common.cancel")}</button>
          <button className="btn" onClick={() => onChoose("skip")}>{t("files.skip")}</button>
          <button className="btn" onClick={() => onChoose("replace")}>{t("files.replace")}</button>
          <button className="btn primary" autoFocus data-testid="clash-keep-both" onClick={() => onChoose("keep-both")}>{t("files.keepBoth")}</button>
        </>
      }
    >
      <ul>
        {names.slice(0, 8).map((n) => (
          <li key={n}><Name name={n} /></li>
        ))}
      </ul>
    </Dialog>
  );
}

// A folder of the tab's roots as the target of a move or copy.
export function FolderPicker(p: { roots: FileRoot[]; mode: "move" | "copy" | "extract"; onChoose: (t: { rootId: string; folderId: string | null } | null) => void }) {
  const files = useSelect((s) => s.files as FileNode[]);
  const [open, setOpen] = useState<Set<string>>(() => new Set(p.roots.map((r) => `${r.id}:`)));
  const [pick, setPick] = useState<{ rootId: string; folderId: string | null } | null>(p.roots[0] ? { rootId: p.roots[0].id, folderId: null } : null);
  const folders = (rootId: string, parentId: string | null) => files.filter((f) => f.rootId === rootId && f.parentId === parentId && f.kind === "folder" && !f.trashedAt).sort((a, b) => compareText(a.name, b.name));
  const row = (rootId: string, id: string | null, name: string, depth: number): React.ReactNode => {
    const key = `${rootId}:${id ?? ""}`;
    const kids = folders(rootId, id);
    const on = pick?.rootId === rootId && pick.folderId === id;
    return (
      <div key={key}>
        <div className={`nav-row${on ? " active" : ""}`} style={{ paddingLeft: 8 + depth * 14 }}>
          <button className="twisty" aria-label={visibleControls(name)} aria-expanded={open.has(key)} disabled={!kids.length} onClick={() => setOpen((o) => new Set(o.has(key) ? [...o].filter((x) => x !== key) : [...o, key]))}>
            {kids.length ? open.has(key) ? <ChevronDown size={14} /> : <ChevronRight size={14} /> : null}
          </button>
          <button className="pick" onClick={() => setPick({ rootId, folderId: id })} aria-pressed={on}>
            <FolderOpen size={16} aria-hidden /> <span><Name name={name} /></span>
          </button>
        </div>
        {open.has(key) && kids.map((k) => row(rootId, k.id, k.name, depth + 1))}
      </div>
    );
  };
  return (
    <Dialog
      title={t("files.chooseFolder")}
      width={460}
      onClose={() => p.onChoose(null)}
      closeLabel={t("common.close")}
      footer={
        <>
          <button className="btn ghost" onClick={() => p.onChoose(null)}>{t("common.cancel")}</button>
          <button className="btn primary" disabled={!pick} onClick={() => p.onChoose(pick)}>{t(p.mode === "move" ? "files.moveHere" : p.mode === "extract" ? "files.extractHereButton" : "files.copyHere")}</button>
        </>
      }
    >
      <div className="folder-picker">{p.roots.map((r) => row(r.id, null, r.label ?? r.id, 0))}</div>
    </Dialog>
  );
}
