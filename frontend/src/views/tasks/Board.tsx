// The task board: one column per group, cards in manual order; a mouse drag starts after
// 4 pixels, a touch drag after a 450 ms press; the drop index follows the cards' midpoints and the
// board scrolls near its edges.
import { useVirtualizer } from "@tanstack/react-virtual";
import { ChevronDown, ChevronRight } from "lucide-react";
import { memo, useCallback, useEffect, useRef, useState, type PointerEvent as RPointerEvent } from "react";

import { keptWith } from "../../frame/kept";
import { translate as t } from "../../frame/texts/texte";
import { laidOutRect, usePainted } from "../../frame/virtual";
import { hold, useSelect } from "../../state/store";
import type { Task } from "../../model/tasks/records";
import { dropOn } from "./actions";
import type { Column } from "./columns";
import { startTaskDrag, useTaskDrops } from "./interop";
import { cardLines, TaskCard } from "./TaskCard";

interface Drag {
  ids: string[];
  from: Column;
  x: number;
  y: number;
  title: string;
}
interface Over {
  key: string;
  index: number;
}

export const DRAG_MOUSE = 4;
const LONG_PRESS = 450;
const EDGE_X = 64;
const EDGE_Y = 56;

// Where in a column the pointer drops: before the first card whose midpoint lies below it.
export function dropIndex(mids: number[], y: number): number {
  const i = mids.findIndex((m) => y < m);
  return i < 0 ? mids.length : i;
}
// Pixels to scroll this frame near an edge: ⌈distance into the edge zone / 4⌉.
export function edgeStep(pos: number, start: number, end: number, zone: number): number {
  if (pos < start + zone) return -Math.ceil((start + zone - pos) / 4);
  if (pos > end - zone) return Math.ceil((pos - (end - zone)) / 4);
  return 0;
}

export function Board(p: {
  columns: Column[];
  selected: Set<string>;
  collapsed: string[];
  onCollapse: (key: string) => void;
  onOpen: (id: string, e: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }) => void;
  today: Date;
  showProject: boolean;
}) {
  const board = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [over, setOver] = useState<Over | null>(null);
  const overRef = useRef<Over | null>(null);
  const pointer = useRef({ x: 0, y: 0 });
  const drops = useTaskDrops(p.columns);
  // the columns get callbacks that stay the same, so a drag's moves draw no column again
  const live = useRef<{ start?: (e: RPointerEvent, task: Task, col: Column) => void; collapse?: (key: string) => void }>({});
  const boardRef = useCallback((el: HTMLDivElement | null) => {
    board.current = el;
    drops(el);
  }, [drops]);

  // Auto-scroll while dragging.
  useEffect(() => {
    if (!drag) return;
    let raf = 0;
    const tick = () => {
      const el = board.current;
      if (el) {
        const r = el.getBoundingClientRect();
        el.scrollLeft += edgeStep(pointer.current.x, r.left, r.right, EDGE_X);
        const col = document.elementFromPoint(pointer.current.x, pointer.current.y)?.closest<HTMLElement>("[data-col]");
        const sc = col?.querySelector<HTMLElement>(".tv-col-scroll");
        if (sc) {
          const cr = sc.getBoundingClientRect();
          sc.scrollTop += edgeStep(pointer.current.y, cr.top, cr.bottom, EDGE_Y);
        }
      }
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [drag]);

  const locate = (x: number, y: number): Over | null => {
    const el = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-col]");
    if (!el) return null;
    const cards = [...el.querySelectorAll<HTMLElement>("[data-card]")].filter((c) => !c.classList.contains("dragging"));
    const mids = cards.map((c) => {
      const r = c.getBoundingClientRect();
      return r.top + r.height / 2;
    });
    const i = dropIndex(mids, y);
    // the index among the column's tasks: the card at the drop place, or after the last shown
    const id = cards[i]?.dataset.card ?? null;
    const key = el.dataset.col!;
    const col = p.columns.find((c) => c.key === key);
    const list = col?.tasks.filter((x) => !drag?.ids.includes(x.id)) ?? [];
    const at = id ? list.findIndex((x) => x.id === id) : cards.length ? list.findIndex((x) => x.id === cards[cards.length - 1].dataset.card) + 1 : 0;
    return { key, index: Math.max(0, at) };
  };

  const start = (e: RPointerEvent, task: Task, col: Column) => {
    if (e.button !== 0) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const touch = e.pointerType === "touch";
    let started = false;
    let release: (() => void) | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const ids = p.selected.has(task.id) ? [...p.selected] : [task.id];
    const begin = (x: number, y: number) => {
      started = true;
      release = hold("ziehen");
      pointer.current = { x, y };
      setDrag({ ids, from: col, x, y, title: task.title });
    };
    if (touch) timer = setTimeout(() => begin(x0, y0), LONG_PRESS);
    const move = (m: PointerEvent) => {
      const dx = Math.abs(m.clientX - x0);
      const dy = Math.abs(m.clientY - y0);
      if (!started) {
        if (touch) {
          if (dx > 8 || dy > 8) cleanup();
          return;
        }
        if (dx <= DRAG_MOUSE && dy <= DRAG_MOUSE) return;
        begin(m.clientX, m.clientY);
      }
      m.preventDefault();
      const box = board.current?.getBoundingClientRect();
      if (!touch && box && (m.clientX < box.left || m.clientX > box.right || m.clientY < box.top || m.clientY > box.bottom)) {
        // leaving the board: the drag goes on as the frame's, to tabs, projects and other views
        cleanup();
        startTaskDrag({ button: 0, clientX: m.clientX, clientY: m.clientY, pointerType: "mouse", pointerId: m.pointerId, target: null, currentTarget: null }, ids);
        return;
      }
      pointer.current = { x: m.clientX, y: m.clientY };
      setDrag((d) => (d ? { ...d, x: m.clientX, y: m.clientY } : d));
      const o = locate(m.clientX, m.clientY);
      overRef.current = o;
      setOver(o);
    };
    const up = (u: PointerEvent) => {
      const o = started ? locate(u.clientX, u.clientY) : null;
      const wasDrag = started;
      cleanup();
      if (!wasDrag) {
        // a press that did not move far opens the task
        if (Math.abs(u.clientX - x0) <= 10 && Math.abs(u.clientY - y0) <= 10) p.onOpen(task.id, e);
        return;
      }
      if (!o) return;
      const target = p.columns.find((c) => c.key === o.key);
      if (!target) return;
      const rest = target.tasks.filter((x) => !ids.includes(x.id));
      const same = target.key === col.key && target.by === col.by;
      if (same && target.by !== "bucket") return;
      dropOn(ids, target, col, target.by === "bucket" ? { afterId: rest[o.index - 1]?.id ?? null, beforeId: rest[o.index]?.id ?? null } : {});
    };
    const key = (k: KeyboardEvent) => {
      if (k.key !== "Escape") return;
      k.preventDefault();
      cleanup();
    };
    const cleanup = () => {
      if (timer) clearTimeout(timer);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cleanup);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("blur", cleanup);
      release?.();
      started = false;
      overRef.current = null;
      setDrag(null);
      setOver(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cleanup);
    window.addEventListener("keydown", key, true);
    window.addEventListener("blur", cleanup);
  };

  live.current = { start, collapse: p.onCollapse };
  const startDrag = useCallback((e: RPointerEvent, task: Task, col: Column) => live.current.start?.(e, task, col), []);
  const collapse = useCallback((key: string) => live.current.collapse?.(key), []);

  return (
    <div className={`tv-board${drag ? " dragging" : ""}`} ref={boardRef} data-testid="task-board">
      {p.columns.map((c) => (
        <BoardColumn
          key={c.key}
          col={c}
          collapsed={p.collapsed.includes(c.key)}
          onCollapse={collapse}
          selected={p.selected}
          dragging={drag?.ids ?? NO_IDS}
          over={over?.key === c.key ? over.index : null}
          start={startDrag}
          showProject={p.showProject}
        />
      ))}
      {drag && (
        <div className="tv-ghost" style={{ left: drag.x + 8, top: drag.y + 8 }} aria-hidden>
          {drag.title}
          {drag.ids.length > 1 ? ` +${drag.ids.length - 1}` : ""}
        </div>
      )}
    </div>
  );
}

// A card's height follows from its title's lines, so a column of thousands is laid out without
// drawing them: measuring each card drawn worked the column's places out again.
export const slotHeight = (task: Task) => (cardLines(task.title) === 1 ? 60 : 78);
const COLUMN_RECT = { width: 280, height: typeof window === "undefined" ? 700 : Math.max(300, window.innerHeight - 220) };
const NO_IDS: string[] = [];

const BoardColumn = memo(function BoardColumn(p: {
  col: Column;
  collapsed: boolean;
  onCollapse: (key: string) => void;
  selected: Set<string>;
  dragging: string[];
  over: number | null;
  start: (e: RPointerEvent, task: Task, col: Column) => void;
  showProject: boolean;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const projects = useSelect((s) => s.doraduza);
  const byId = keptWith(projects, "tasks:projects", [], () => new Map(projects.map((x) => [x.id, x])));
  const attached = usePainted();
  // a new key function for each new column: the list works the places out again only then
  const itemKey = useCallback((i: number) => p.col.tasks[i].id, [p.col]);
  const v = useVirtualizer({
    getItemKey: itemKey,
    count: p.collapsed ? 0 : p.col.tasks.length,
    getScrollElement: () => (attached ? scroller.current : null),
    initialRect: COLUMN_RECT,
    estimateSize: (i) => slotHeight(p.col.tasks[i]),
    // made beyond the view: a column draws about as many cards as it did while it measured them
    overscan: 10,
    observeElementRect: laidOutRect(),
  });
  return (
    <section className={`tv-col${p.collapsed ? " collapsed" : ""}${p.over !== null ? " drop-over" : ""}`} data-col={p.col.key} data-testid={`column-${p.col.key}`} aria-label={p.col.title}>
      <h3 className="tv-col-head">
        <button className="tv-collapse" aria-expanded={!p.collapsed} onClick={() => p.onCollapse(p.col.key)}>
          {p.collapsed ? <ChevronRight size={14} aria-hidden /> : <ChevronDown size={14} aria-hidden />}
          <span className="truncate">{p.col.title}</span>
        </button>
        <span className="chip-count">{p.col.tasks.length}</span>
      </h3>
      {!p.collapsed && (
        <div className="tv-col-scroll" ref={scroller}>
          {p.col.tasks.length === 0 && <p className="hint tv-col-empty">{t("tv.empty")}</p>}
          <div style={{ height: v.getTotalSize(), position: "relative" }}>
            {v.getVirtualItems().map((it) => {
              const task = p.col.tasks[it.index];
              return (
                <div key={task.id} className="tv-card-slot" style={{ transform: `translateY(${it.start}px)`, height: it.size }}>
                  {p.over === it.index && <div className="tv-drop-line" />}
                  <TaskCard
                    task={task}
                    col={p.col}
                    project={p.showProject ? byId.get(task.projectId) : undefined}
                    selected={p.selected.has(task.id)}
                    dragging={p.dragging.includes(task.id)}
                    onPress={p.start}
                  />
                </div>
              );
            })}
          </div>
          {p.over !== null && p.over >= p.col.tasks.length && <div className="tv-drop-line" />}
        </div>
      )}
    </section>
  );
});
