// The company's project list: table or board (a grouped list on phones), status filter with
// counts, search, sorting, selection, row menu, the notices above the list and file drops on rows.
import "./texts";
import { useVirtualizer } from "@tanstack/react-virtual";
import { LayoutGrid, Plus, Table2 } from "lucide-react";
import { startTransition, useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent, type PointerEvent } from "react";

import { dateFormat } from "../../frame/dates/format";
import { openMenu } from "../../frame/shared";
import { IconButton } from "../../frame/primitives/primitives";
import { prefs, usePref } from "../../frame/prefs";
import { openProject } from "../../frame/route";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { openDialog } from "../../frame/ui";
import { getState, useAppState } from "../../state/store";
import type { ViewProps } from "../props";
import { projectRows, openTotal, sortValue, type Row } from "./derive";
import { DEFAULT_SORT, matchesSearch, nextSelection, nextSort, queryWords, sortRows, type Sort, type SortKey } from "./list";
import { ListNotices } from "./Notices";
import { dueColumnMenu, rowMenu, selectionMenu } from "./menus";
import { dropFiles, filingFromDrag, acceptsFileDrag } from "./drop";
import { ROW_ATTR, startProjectDrag, useProjectRowDrops } from "./rowdrops";
import { usePhone } from "./phone";
import { MoreGlyph, ProjectIcon } from "./ProjectIcon";
import "./projects.css";

const GROUPS = ["active", "waiting", "done", "archived"] as const;
const DEFAULT_FILTER = ["active", "waiting", "done"];
const COLUMNS: SortKey[] = ["name", "number", "status", "progress", "open", "lead", "team", "due", "time", "activity"];
const ROW_H = 40;
const NO_ROWS: Row[] = [];
// the first pass renders the rows a window shows; the measured size follows
// the list's size before it is measured: the window less the bars and headers above it
const INITIAL_RECT = { width: 1200, height: typeof window === "undefined" ? 800 : Math.max(300, window.innerHeight - 200) };

export function formatMinutes(m: number): string {
  if (!m) return "—";
  return `${Math.floor(m / 60)}:${String(m % 60).padStart(2, "0")}`;
}
function dayText(iso: string): string {
  if (!iso) return "—";
  return dateFormat(currentLocaleTag()).format(new Date(iso.length === 10 ? `${iso}T00:00:00` : iso));
}

export default function ProjectsView(_p: ViewProps) {
  const state = useAppState();
  const phone = usePhone();
  const mode = usePref<string>("tolvenar:projects-view", "table");
  const sort = usePref<Sort>("doraduza:sort", DEFAULT_SORT);
  const filter = usePref<string[]>("doraduza:groups", DEFAULT_FILTER);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const anchor = useRef<string | null>(null);

  const all = useMemo(() => projectRows(state), [state.doraduza, state.tasks, state.buckets, state.mails, state.events, state.activities, state.people, state.setup, state.personalSetup]);
  const words = useMemo(() => queryWords(query), [query]);
  const searched = useMemo(() => all.filter((r) => matchesSearch(r.project, words)), [all, words]);
  // the counts read every project's figures, the table measures its scroller: from the frame
  // after the first paint on
  const [afterPaint, setAfterPaint] = useState(false);
  useEffect(() => {
    // a transition: the counts' render yields to input instead of holding the page
    let id = requestAnimationFrame(() => (id = requestAnimationFrame(() => startTransition(() => setAfterPaint(true)))));
    return () => cancelAnimationFrame(id);
  }, []);
  const counted = afterPaint ? searched : NO_ROWS;
  const counts = useMemo(() => {
    const c: Record<string, number> = {};
    for (const r of counted) c[r.group] = (c[r.group] ?? 0) + 1;
    return c;
  }, [counted]);
  const rows = useMemo(() => {
    // all but the archive: the flag decides, no figures needed
    const plain = filter.length === 3 && !filter.includes("archived");
    const kept = searched.filter((r) => (plain ? !r.project.archived : filter.includes(r.group)));
    return sortRows(kept, sort, (r, k) => sortValue(r, k));
  }, [searched, filter, sort]);
  const ids = useMemo(() => rows.map((r) => r.id), [rows]);

  const click = useCallback(
    (e: MouseEvent, id: string) => {
      if (e.ctrlKey || e.metaKey || e.shiftKey) {
        e.preventDefault();
        setSelected((s) => nextSelection(ids, s, anchor.current, id, e.shiftKey ? "extend" : "toggle"));
        if (!e.shiftKey) anchor.current = id;
        return;
      }
      openProject(id);
    },
    [ids],
  );
  const menu = useCallback(
    (e: MouseEvent, r: Row) => {
      e.preventDefault();
      const many = selected.size > 1 && selected.has(r.id);
      openMenu(many ? selectionMenu([...selected], () => setSelected(new Set())) : rowMenu(r.project), e.clientX, e.clientY);
    },
    [selected],
  );
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const typing = (e.target as HTMLElement | null)?.closest?.("input, textarea, [contenteditable=true], .dialog");
      if (typing) return;
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
        e.preventDefault();
        setSelected(new Set(ids));
      } else if (e.key === "Escape") setSelected(new Set());
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [ids]);

  const toggleGroup = (g: string) => {
    const next = filter.includes(g) ? filter.filter((x) => x !== g) : [...filter, g];
    prefs().set("doraduza:groups", next);
  };
  const drop = useDropRow();
  const rowDrops = useProjectRowDrops();
  const shown = phone ? "phone" : mode === "board" ? "board" : "table";

  return (
    <section className="projects-view" data-testid="projects-view" data-mode={shown} ref={rowDrops}>
      <header className="pj-toolbar">
        <div className="segmented-btns" role="group">
          <button className={`btn ghost${shown === "table" ? " on" : ""}`} aria-pressed={shown === "table"} onClick={() => prefs().set("tolvenar:projects-view", "table")} hidden={phone}>
            <Table2 size={16} aria-hidden /> {t("prj.table")}
          </button>
          <button className={`btn ghost${shown === "board" ? " on" : ""}`} aria-pressed={shown === "board"} onClick={() => prefs().set("tolvenar:projects-view", "board")} hidden={phone}>
            <LayoutGrid size={16} aria-hidden /> {t("prj.board")}
          </button>
        </div>
        <div className="pj-groups" role="group">
          {GROUPS.map((g) => (
            <button key={g} className={`chip group-${g}${filter.includes(g) ? " on" : ""}`} aria-pressed={filter.includes(g)} onClick={() => toggleGroup(g)} data-testid={`group-${g}`}>
              {t(`prj.group.${g}`)} {counted !== NO_ROWS && <span className="chip-count">{counts[g] ?? 0}</span>}
            </button>
          ))}
        </div>
        <input className="pj-search" type="search" placeholder={t("prj.search")} aria-label={t("prj.search")} value={query} onChange={(e) => setQuery(e.target.value)} />
        <div className="spacer" />
        {selected.size > 0 && (
          <button className="btn ghost" onClick={(e) => openMenu(selectionMenu([...selected], () => setSelected(new Set())), e.clientX, e.clientY)} data-testid="selection-menu">
            {t("prj.selected", { count: selected.size })}
          </button>
        )}
        <button className="btn primary" onClick={() => openDialog({ type: "new-project" })} data-testid="new-project">
          <Plus size={16} aria-hidden /> {t("common.newProject")}
        </button>
      </header>
      <ListNotices />
      {all.length === 0 ? (
        <p className="hint pj-empty">{t("prj.none")}</p>
      ) : rows.length === 0 ? (
        <p className="hint pj-empty">{t("prj.noHits")}</p>
      ) : shown === "board" ? (
        <Board rows={rows} filter={filter} selected={selected} click={click} menu={menu} drop={drop} />
      ) : shown === "phone" ? (
        <PhoneList rows={rows} click={click} menu={menu} />
      ) : (
        <Table rows={rows} sort={sort} selected={selected} click={click} menu={menu} drop={drop} attached={afterPaint} />
      )}
    </section>
  );
}

type Click = (e: MouseEvent, id: string) => void;
type Menu = (e: MouseEvent, r: Row) => void;
type Drop = ReturnType<typeof useDropRow>;

// A row that takes dragged files: highlighted while over, the filing popover on release.
function useDropRow() {
  const [over, setOver] = useState<string | null>(null);
  return {
    over,
    props: (id: string) => ({
      onDragOver: (e: DragEvent) => {
        if (!acceptsFileDrag(e.dataTransfer)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = e.ctrlKey || e.altKey ? "copy" : "move";
        setOver(id);
      },
      onDragLeave: () => setOver((o) => (o === id ? null : o)),
      onDrop: (e: DragEvent) => {
        setOver(null);
        const f = filingFromDrag(e.dataTransfer, e.ctrlKey || e.altKey);
        if (!f) return;
        e.preventDefault();
        dropFiles(id, f, e.currentTarget as HTMLElement);
      },
      [ROW_ATTR]: id,
      onPointerDown: (e: PointerEvent) => startProjectDrag(e, [id]),
    }),
  };
}

// A plain bar: the native progress element costs a shadow tree per row.
function Bar({ value }: { value: number }) {
  return (
    <span className="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={value}>
      <span style={{ width: `${value}%` }} />
    </span>
  );
}

function Table({ rows, sort, selected, click, menu, drop, attached }: { rows: Row[]; sort: Sort; selected: Set<string>; click: Click; menu: Menu; drop: Drop; attached: boolean }) {
  const scroller = useRef<HTMLDivElement>(null);
  // attached to its scroller once painted: measuring it while mounting forces a layout mid-commit
  const v = useVirtualizer({ count: rows.length, getScrollElement: () => (attached ? scroller.current : null), estimateSize: () => ROW_H, overscan: 2, initialRect: INITIAL_RECT, useFlushSync: false });
  const header = (k: SortKey) => (
    <button
      className={`th th-${k}`}
      role="columnheader"
      aria-sort={sort.key === k ? (sort.dir === "asc" ? "ascending" : "descending") : "none"}
      onClick={() => prefs().set("doraduza:sort", nextSort(sort, k))}
      onContextMenu={k === "due" ? (e) => (e.preventDefault(), openMenu(dueColumnMenu(getState()), e.clientX, e.clientY)) : undefined}
      key={k}
    >
      {t(`prj.col.${k}`)}
      {sort.key === k ? (sort.dir === "asc" ? " ↑" : " ↓") : ""}
    </button>
  );
  return (
    <div className="pj-table" role="table" aria-rowcount={rows.length}>
      <div className="pj-row pj-head" role="row">
        {COLUMNS.map(header)}
        <span className="th th-actions" role="columnheader">
          {t("prj.col.actions")}
        </span>
      </div>
      <div className="pj-scroll" ref={scroller}>
        <div style={{ height: v.getTotalSize(), position: "relative" }}>
          {v.getVirtualItems().map((it) => {
            const r = rows[it.index];
            return (
              <div
                key={r.id}
                role="row"
                data-testid="project-row"
                data-id={r.id}
                className={`pj-row${selected.has(r.id) ? " selected" : ""}${drop.over === r.id ? " drop-over" : ""}`}
                aria-selected={selected.has(r.id)}
                style={{ transform: `translateY(${it.start}px)`, height: ROW_H }}
                onClick={(e) => click(e, r.id)}
                onContextMenu={(e) => menu(e, r)}
                {...drop.props(r.id)}
              >
                <span className="td td-name" role="cell">
                  <ProjectIcon project={r.project} />
                  <span className="truncate">{r.name}</span>
                </span>
                <span className="td td-number" role="cell">{r.number}</span>
                <span className="td" role="cell">
                  <span className={`pill group-${r.group}`}>{t(`prj.group.${r.group}`)}</span>
                </span>
                <span className="td" role="cell">
                  {r.progress < 0 ? "—" : (
                    <span className="progress-cell">
                      <Bar value={r.progress} /> {r.progress} %
                    </span>
                  )}
                </span>
                <span className="td" role="cell" data-tip={t("prj.openTip", { tasks: r.openTasks, mails: r.openMails, events: r.openEvents, label: t("prj.group.waiting"), waiting: r.parked })}>
                  {openTotal(r)}
                  {r.parked ? `+${r.parked}` : ""}
                </span>
                <span className="td truncate" role="cell">{r.lead || "—"}</span>
                <span className="td" role="cell">{r.team}</span>
                <span className={`td${r.late ? " late" : ""}`} role="cell" aria-label={r.late ? t("prj.late") : undefined}>{dayText(r.due)}</span>
                <span className="td" role="cell">{formatMinutes(r.time)}</span>
                <span className="td" role="cell">{dayText(r.activity)}</span>
                <span className="td td-actions" role="cell">
                  <IconButton
                    label={t("prj.col.actions")}
                    onClick={() => {
                      const el = document.activeElement as HTMLElement;
                      const b = el.getBoundingClientRect();
                      openMenu(rowMenu(r.project), b.left, b.bottom + 4);
                    }}
                  >
                    <MoreGlyph />
                  </IconButton>
                </span>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

function Board({ rows, filter, selected, click, menu, drop }: { rows: Row[]; filter: string[]; selected: Set<string>; click: Click; menu: Menu; drop: Drop }) {
  const cols = GROUPS.filter((g) => filter.includes(g));
  return (
    <div className="pj-board">
      {cols.map((g) => {
        const list = rows.filter((r) => r.group === g);
        return (
          <section key={g} className="pj-col" data-testid={`board-${g}`}>
            <h3>
              <span className={`dot group-${g}`} /> {t(`prj.group.${g}`)} <span className="chip-count">{list.length}</span>
            </h3>
            <BoardColumn list={list} selected={selected} click={click} menu={menu} drop={drop} />
          </section>
        );
      })}
    </div>
  );
}

function BoardColumn({ list, selected, click, menu, drop }: { list: Row[]; selected: Set<string>; click: Click; menu: Menu; drop: Drop }) {
  const scroller = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({ count: list.length, getScrollElement: () => scroller.current, estimateSize: () => 92, overscan: 6 });
  return (
    <div className="pj-col-scroll" ref={scroller}>
      <div style={{ height: v.getTotalSize(), position: "relative" }}>
        {v.getVirtualItems().map((it) => {
          const r = list[it.index];
          return (
            <article
              key={r.id}
              data-testid="project-card"
              data-id={r.id}
              className={`pj-card${selected.has(r.id) ? " selected" : ""}${drop.over === r.id ? " drop-over" : ""}`}
              style={{ transform: `translateY(${it.start}px)` }}
              onClick={(e) => click(e, r.id)}
              onContextMenu={(e) => menu(e, r)}
              {...drop.props(r.id)}
            >
              <div className="pj-card-title">
                <ProjectIcon project={r.project} />
                <span className="truncate">{r.name}</span>
              </div>
              <div className="pj-card-meta">
                <span>{r.number}</span>
                <span>{r.lead}</span>
              </div>
              {r.progress >= 0 && <Bar value={r.progress} />}
            </article>
          );
        })}
      </div>
    </div>
  );
}

function PhoneList({ rows, click, menu }: { rows: Row[]; click: Click; menu: Menu }) {
  return (
    <div className="pj-phone">
      {GROUPS.map((g) => {
        const list = rows.filter((r) => r.group === g);
        if (!list.length) return null;
        return (
          <section key={g}>
            <h3 className="pj-phone-head">
              {t(`prj.group.${g}`)} <span className="chip-count">{list.length}</span>
            </h3>
            {list.map((r) => (
              <button key={r.id} className="pj-phone-row" data-testid="project-row" data-id={r.id} onClick={(e) => click(e, r.id)} onContextMenu={(e) => menu(e, r)}>
                <ProjectIcon project={r.project} />
                <span className="pj-phone-text">
                  <span className="truncate">{r.name}</span>
                  <span className="hint">{[r.number, r.lead].filter(Boolean).join(" · ")}</span>
                </span>
                <span className="chip-count">{openTotal(r) || ""}</span>
              </button>
            ))}
          </section>
        );
      })}
    </div>
  );
}

