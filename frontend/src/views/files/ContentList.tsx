// The folder content list in its three layouts, virtual from the first row.
import { useEffect, useRef, useState, type MouseEvent, type PointerEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { File, FileText, Folder, Image, Sheet } from "lucide-react";

import { translate as t } from "../../frame/texts/texte";
import type { FileNode } from "../../model/files/records";
import { dateTimeFormat, formatSize, msOf, type ViewSettings } from "./places";
import { visibleControls } from "../../frame/bidi";
import { laidOutRect, usePainted } from "../../frame/virtual";
import { IconSprite, SpriteIcon } from "../../frame/primitives/sprite";

// A row: a node of the state, an entry paged from the index of a big folder, or a member of an
// archive browsed as a place (its path inside the archive).
export type Row = Pick<FileNode, "id" | "rootId" | "parentId" | "name" | "kind" | "size" | "modifiedAt"> & Partial<FileNode> & { paged?: boolean; member?: string; rel?: string };

// The kinds' icons are drawn once per list and each row points at its kind's: a row is then two
// elements for its icon instead of an icon component and its paths.
const KIND_ICONS = { folder: Folder, image: Image, sheet: Sheet, text: FileText, file: File };
const IMAGE = new Set(["png", "jpg", "jpeg", "gif", "svg", "webp", "tif", "tiff"]);
const SHEET = new Set(["csv", "xlsx", "xls", "ods"]);
const TEXT = new Set(["txt", "md", "docx", "doc", "pdf", "odt", "rtf"]);

function KindIcon({ n, size }: { n: Row; size: number }) {
  const ext = n.kind === "folder" ? "" : (/\.([^.]+)$/.exec(n.name)?.[1] ?? "").toLowerCase();
  const k = n.kind === "folder" ? "folder" : IMAGE.has(ext) ? "image" : SHEET.has(ext) ? "sheet" : TEXT.has(ext) ? "text" : "file";
  return <SpriteIcon id={`kind-icon-${k}`} size={size} className={k === "folder" ? "kind-icon ic-folder" : "kind-icon"} />;
}

function RenameBox({ n, onDone }: { n: Row; onDone: (name: string) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    const dot = n.kind === "file" ? n.name.lastIndexOf(".") : -1;
    el.setSelectionRange(0, dot > 0 ? dot : n.name.length);
    // once per box: the row object changes while one types (the mirror's write, the index), and selecting again would eat the typing
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [n.id]);
  return (
    <input
      ref={ref}
      className="rename"
      defaultValue={n.name}
      aria-label={t("files.rename")}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") onDone(e.currentTarget.value);
        if (e.key === "Escape") onDone(n.name);
      }}
      onBlur={(e) => onDone(e.currentTarget.value)}
    />
  );
}

export interface ContentProps {
  items: Row[];
  view: ViewSettings["view"];
  sort: Pick<ViewSettings, "sort" | "dir">;
  setSort: (s: Partial<ViewSettings>) => void;
  selected: Set<string>;
  cursor: string | null;
  renaming: string | null;
  locale: string;
  empty: string;
  onClick: (n: Row, e: MouseEvent) => void;
  onOpen: (n: Row) => void;
  onMenu: (n: Row, x: number, y: number) => void;
  onRename: (id: string, name: string) => void;
  // a press that may become a drag of the frame's drag engine
  onPress: (n: Row, e: PointerEvent) => void;
  // ids of cut items, shown dimmed
  cut: string[] | null;
  // the last item index in view: a paged folder reads on from there
  onReach?: (index: number) => void;
}

const ROW = { details: 30, list: 26, tiles: 112 };
// rows of equal height need few beyond the viewport; each one more is built and laid out with the
// first paint of a folder. The rows follow each other below a padding: placed one by one, each
// was a layer of its own to lay out and paint.
const OVERSCAN = 4;
// the list's last laid-out size, which the next folder's list starts from; at first as high as
// the window, so the first frame's rows reach the list's end
let laidOut = { width: 800, height: typeof window === "undefined" ? 900 : window.innerHeight };

export function ContentList(p: ContentProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(laidOut.width);
  const perRow = p.view === "tiles" ? Math.max(1, Math.floor(width / 132)) : 1;
  const rows = Math.ceil(p.items.length / perRow);
  const painted = usePainted();
  const v = useVirtualizer({
    count: rows,
    getScrollElement: () => (painted ? scroller.current : null),
    estimateSize: () => ROW[p.view],
    overscan: OVERSCAN,
    initialRect: laidOut,
    observeElementRect: laidOutRect((r) => ((laidOut = r), setWidth(r.width))),
  });
  const shown = v.getVirtualItems();
  const date = dateTimeFormat(p.locale);
  const reached = shown.length ? shown[shown.length - 1].index * perRow + perRow - 1 : -1;
  useEffect(() => {
    if (reached >= 0) p.onReach?.(reached);
  }, [reached, p.items.length]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const at = p.items.findIndex((i) => i.id === p.cursor);
    if (at >= 0) v.scrollToIndex(Math.floor(at / perRow), { align: "auto" });
  }, [p.cursor, painted]); // eslint-disable-line react-hooks/exhaustive-deps

  const cell = (n: Row, height?: number) => {
    const on = p.selected.has(n.id);
    const common = {
      key: n.id,
      style: height === undefined ? undefined : { height },
      className: `file-row ${p.view}${on ? " selected" : ""}${p.cursor === n.id ? " cursor" : ""}${n.trashedAt ? " trashed" : ""}${p.cut?.includes(n.id) ? " cut" : ""}`,
      role: "row",
      "aria-selected": on,
      "data-name": n.name,
      "data-id": n.id,
      "data-kind": n.kind,
      "data-paged": n.paged ? "" : undefined,
      onClick: (e: MouseEvent) => p.onClick(n, e),
      onDoubleClick: () => p.onOpen(n),
      onContextMenu: (e: MouseEvent) => {
        e.preventDefault();
        p.onMenu(n, e.clientX, e.clientY);
      },
      onPointerDown: (e: PointerEvent) => !n.paged && p.renaming !== n.id && p.onPress(n, e),
    };
    const name = p.renaming === n.id ? <RenameBox n={n} onDone={(v) => p.onRename(n.id, v)} /> : <bdi className="name">{visibleControls(n.name)}</bdi>;
    if (p.view === "tiles")
      return (
        <div {...common}>
          <KindIcon n={n} size={40} />
          {name}
        </div>
      );
    if (p.view === "list")
      return (
        <div {...common}>
          <KindIcon n={n} size={16} />
          {name}
        </div>
      );
    return (
      <div {...common}>
        <span className="c-name">
          <KindIcon n={n} size={16} />
          {name}
        </span>
        <span className="c-mod">{msOf(n.modifiedAt) ? date.format(msOf(n.modifiedAt)) : ""}</span>
        <span className="c-type">{n.kind === "folder" ? t("files.folder") : (/\.([^.]+)$/.exec(n.name)?.[1]?.toUpperCase() ?? t("files.file"))}</span>
        <span className="c-size">{n.kind === "file" ? formatSize(n.size, p.locale) : ""}</span>
      </div>
    );
  };

  const head = (key: ViewSettings["sort"], label: string, cls: string) => (
    <button className={`${cls}${p.sort.sort === key ? " sorted" : ""}`} onClick={() => p.setSort(p.sort.sort === key ? { dir: p.sort.dir === 1 ? -1 : 1 } : { sort: key, dir: 1 })} aria-sort={p.sort.sort === key ? (p.sort.dir === 1 ? "ascending" : "descending") : "none"}>
      {label}
    </button>
  );

  return (
    <div className="files-list" role="grid" aria-label={t("files.filter")}>
      <IconSprite prefix="kind-icon" icons={KIND_ICONS} />
      {p.view === "details" && (
        <div className="files-head" role="row">
          {head("name", t("files.name"), "c-name")}
          {head("modified", t("files.modified"), "c-mod")}
          {head("type", t("files.type"), "c-type")}
          {head("size", t("files.size"), "c-size")}
        </div>
      )}
      <div className="files-scroll" ref={scroller}>
        {p.items.length === 0 ? (
          <p className="files-empty">{p.empty}</p>
        ) : (
          <div style={{ height: v.getTotalSize(), paddingTop: shown[0]?.start ?? 0, boxSizing: "border-box" }}>
            {/* a row of tiles holds several; a row of a list is its one entry */}
            {p.view === "tiles"
              ? shown.map((r) => (
                  <div key={r.key} className="vrow tiles" style={{ height: r.size }}>
                    {p.items.slice(r.index * perRow, r.index * perRow + perRow).map(cell)}
                  </div>
                ))
              : shown.map((r) => cell(p.items[r.index], r.size))}
          </div>
        )}
      </div>
    </div>
  );
}
