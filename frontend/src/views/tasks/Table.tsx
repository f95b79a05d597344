// The task table: a virtual list of rows with sortable headers (ascending, descending, manual).
import { useVirtualizer } from "@tanstack/react-virtual";
import { useRef } from "react";

import { prefs } from "../../frame/prefs";
import { laidOutRect } from "../../frame/virtual";
import { translate as t } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { isoDay, taskKeys, type Status, type Task } from "../../model/tasks/records";
import { nextSort, type TableSort } from "../../model/tasks/groups";
import { startTaskDrag, taskAttrs, useTaskDrops } from "./interop";
import { dayLabel } from "./TaskCard";

const COLS: { key: NonNullable<TableSort>["by"] | "people"; label: string }[] = [
  { key: "title", label: "tv.col.title" },
  { key: "project", label: "tv.col.project" },
  { key: "status", label: "tv.col.status" },
  { key: "due", label: "tv.col.due" },
  { key: "people", label: "tv.col.people" },
];
const ROW = 36;
const TABLE_RECT = { width: 900, height: typeof window === "undefined" ? 700 : Math.max(300, window.innerHeight - 220) };
const NO_COLUMNS: never[] = [];

export function Table(p: { tasks: Task[]; state: AppState; sort: TableSort; selected: Set<string>; onOpen: (id: string, e: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }) => void }) {
  const scroller = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({ count: p.tasks.length, getScrollElement: () => scroller.current, estimateSize: () => ROW, overscan: 10, initialRect: TABLE_RECT, observeElementRect: laidOutRect() });
  const statuses = new Map((p.state.buckets as unknown as Status[]).map((b) => [b.id, b]));
  const projects = new Map(p.state.doraduza.map((x) => [x.id, x]));
  const people = new Map(p.state.people.map((x) => [x.id, String(x.name)]));
  const today = isoDay(new Date());
  const drops = useTaskDrops(NO_COLUMNS);
  return (
    <div className="tv-table" role="table" aria-rowcount={p.tasks.length} data-testid="task-table" ref={drops}>
      <div className="tv-row tv-head" role="row">
        {COLS.map((c) =>
          c.key === "people" ? (
            <span key={c.key} className="th" role="columnheader">
              {t(c.label)}
            </span>
          ) : (
            <button
              key={c.key}
              className="th"
              role="columnheader"
              aria-sort={p.sort?.by === c.key ? (p.sort.dir === 1 ? "ascending" : "descending") : "none"}
              onClick={() => prefs().set(taskKeys.tableSort, nextSort(p.sort, c.key as NonNullable<TableSort>["by"]))}
            >
              {t(c.label)}
              {p.sort?.by === c.key ? (p.sort.dir === 1 ? " ↑" : " ↓") : ""}
            </button>
          ),
        )}
      </div>
      <div className="tv-scroll" ref={scroller}>
        <div style={{ height: v.getTotalSize(), position: "relative" }}>
          {v.getVirtualItems().map((it) => {
            const x = p.tasks[it.index];
            const pr = projects.get(x.projectId);
            const late = !!x.due && !x.completedAt && x.due < today;
            return (
              <div
                key={x.id}
                role="row"
                data-testid="task-row"
                data-id={x.id}
                className={`tv-row${p.selected.has(x.id) ? " selected" : ""}`}
                aria-selected={p.selected.has(x.id)}
                style={{ transform: `translateY(${it.start}px)`, height: ROW }}
                {...taskAttrs(x.id)}
                onClick={(e) => p.onOpen(x.id, e)}
                onPointerDown={(e) => startTaskDrag(e, p.selected.has(x.id) ? [...p.selected] : [x.id])}
              >
                <span className="td truncate" role="cell">{x.title}</span>
                <span className="td truncate" role="cell">{pr ? [pr.number, pr.name].filter(Boolean).join(" ") : ""}</span>
                <span className="td truncate" role="cell">{statuses.get(x.bucketId)?.name ?? ""}</span>
                <span className={`td${late ? " late" : ""}`} role="cell">{x.due ? dayLabel(x.due) : ""}</span>
                <span className="td truncate" role="cell">{x.assigneeIds.map((id) => people.get(id) ?? "").join(", ")}</span>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
