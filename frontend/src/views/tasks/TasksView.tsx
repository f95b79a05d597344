// The tasks tab: board or table (a list on phones) over one project, my tasks or the company's,
// grouped by status, kind, person or due date, with filters, quick-add and the selection's keys.
import { LayoutGrid, Table2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as RKeyboardEvent, type MouseEvent as RMouseEvent } from "react";

import { openMenu } from "../../frame/shared";
import { prefs, usePref } from "../../frame/prefs";
import { selectItem } from "../../frame/route";
import { registerDialog } from "../../frame/slots";
import { currentLanguage, translate as t } from "../../frame/texts/texte";
import { keptWith } from "../../frame/kept";
import { openDialog } from "../../frame/ui";
import { useAppState } from "../../state/store";
import { isoDay, taskKeys, type Status, type Task } from "../../model/tasks/records";
import { filterIsEmpty, matchesFilter, scopedTasks, sortTasks, type TableSort, type TaskFilter } from "../../model/tasks/groups";
import type { ViewProps } from "../props";
import { bulk, taskMenu } from "./actions";
import { Board } from "./Board";
import { useTaskClip } from "./interop";
import { columnsFor, type Grouping } from "./columns";
import { QuickAdd } from "./QuickAdd";
import { Table } from "./Table";
import { TaskPage } from "./TaskPage";
import "./texts";
import "./tasks.css";

registerDialog("task-sheet", () => import("./TaskSheet"));

const PHONE = "(max-width: 760px) and (pointer: coarse)";
const isPhone = () => typeof matchMedia === "function" && matchMedia(PHONE).matches;
const NO_FILTER: TaskFilter = {};
const NONE: string[] = [];
const KIND_COLLAPSED = ["done", "canceled"];
const DUE_COLLAPSED = ["done"];

const NO_COLUMNS: ReturnType<typeof columnsFor> = [];

export default function TasksView({ scope, projectId, item }: ViewProps) {
  const s = useAppState();
  const place = projectId ? "project" : scope;
  const phone = useMemo(isPhone, []);
  const mode = usePref<string>(phone ? taskKeys.phoneMode(place) : taskKeys.mode(place), phone ? "list" : "board");
  const groupKey = projectId ? taskKeys.groupProject : taskKeys.group(place);
  const groupPref = usePref<string>(groupKey, projectId ? "status" : "kind");
  const grouping: Grouping = projectId ? (groupPref === "due" ? "due" : "bucket") : (["kind", "status", "person", "due"].includes(groupPref) ? groupPref : "kind") as Grouping;
  const collapseKey = taskKeys.collapsed(place, grouping);
  const collapsedDefault = grouping === "kind" ? KIND_COLLAPSED : grouping === "due" ? DUE_COLLAPSED : NONE;
  const collapsed = usePref<string[]>(collapseKey, collapsedDefault);
  const sort = usePref<TableSort>(taskKeys.tableSort, null);
  const filter = usePref<TaskFilter>(`tasks:filter:${place}`, NO_FILTER);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const anchor = useRef<string | null>(null);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  useTaskClip({ selected: () => [...selectedRef.current], projectId, personal: scope === "personal" && !projectId });
  const today = useMemo(() => new Date(), []);

  // worked out once per version of the lists read, not at each click of the tab
  const day = isoDay(today);
  const statuses = keptWith(s.buckets, "tasks:statuses", [], () => new Map((s.buckets as unknown as Status[]).map((b) => [b.id, b])));
  const inScope = scopedTasks(s, scope, projectId);
  const shown = filterIsEmpty(filter) ? inScope : keptWith(inScope, "tasks:shown", [filter, statuses, s.doraduza, day], () => inScope.filter((x) => matchesFilter(s, x, statuses.get(x.bucketId), filter, today)));
  const hidden = inScope.length - shown.length;
  const language = currentLanguage();
  const columns = mode === "table" ? NO_COLUMNS : keptWith(shown, "tasks:columns", [grouping, projectId, s.buckets, s.people, s.contacts, s.me, s.setup, day, language], () => columnsFor(s, shown, grouping, projectId, today));
  const rows = useMemo(() => (mode === "table" ? sortTasks(s, shown, sort) : shown), [mode, shown, sort, s.buckets, s.doraduza]);
  const ids = useMemo(() => (mode === "table" ? rows.map((x) => x.id) : columns.flatMap((c) => c.tasks.map((x) => x.id))), [mode, rows, columns]);
  const firstProject = projectId ?? s.doraduza.find((p) => !p.archived)?.id ?? null;

  const [rename, setRename] = useState(0);
  // the task's page (the sheet on phones); `edit` puts the cursor into the title
  const openTask = (id: string, edit = false) => {
    anchor.current = id;
    setSelected(new Set([id]));
    if (phone) return openDialog({ type: "task-sheet", taskId: id });
    selectItem(id);
    if (edit) setRename((n) => n + 1);
  };
  const open = (id: string, e: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }) => {
    if (e.ctrlKey || e.metaKey) {
      const n = new Set(selected);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      anchor.current = id;
      return setSelected(n);
    }
    if (e.shiftKey && anchor.current) {
      const a = ids.indexOf(anchor.current);
      const b = ids.indexOf(id);
      if (a >= 0 && b >= 0) return setSelected(new Set(ids.slice(Math.min(a, b), Math.max(a, b) + 1)));
    }
    openTask(id);
  };
  // what a key or menu on one task acts on: the selection when it holds that task and more
  const targetsOf = (id: string) => (selected.has(id) && selected.size > 1 ? [...selected] : [id]);
  const hooks = { open: openTask, cleared: () => setSelected(new Set()) };
  const menuFor = (id: string, x: number, y: number) => {
    const list = targetsOf(id);
    if (list.length === 1) setSelected(new Set([id]));
    openMenu(taskMenu(list, hooks), x, y);
  };
  const taskEl = (el: EventTarget | null) => (el as HTMLElement | null)?.closest?.<HTMLElement>("[data-clip-kind=task]") ?? null;
  // keys on a focused card or row
  const onTaskKey = (e: RKeyboardEvent) => {
    const el = taskEl(e.target);
    if (!el || el !== e.target) return;
    const id = el.getAttribute("data-clip-id")!;
    if (e.key === "Enter") openTask(id);
    else if (e.key === "F2") openTask(id, true);
    else if (e.key === " ") {
      const n = new Set(selected);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      anchor.current = id;
      setSelected(n);
    } else if (e.key === "Delete") {
      bulk(targetsOf(id), { kind: "delete" });
      setSelected(new Set());
    } else if ((e.key === "F10" && e.shiftKey) || e.key === "ContextMenu") {
      const r = el.getBoundingClientRect();
      menuFor(id, r.left + 12, r.top + Math.min(r.height, 24));
    } else return;
    e.preventDefault();
    e.stopPropagation();
  };
  const onTaskMenu = (e: RMouseEvent) => {
    const el = taskEl(e.target);
    if (!el) return;
    e.preventDefault();
    menuFor(el.getAttribute("data-clip-id")!, e.clientX, e.clientY);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.target as HTMLElement | null)?.closest?.("input, textarea, select, [contenteditable=true], .dialog, .menu")) return;
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
        e.preventDefault();
        setSelected(new Set(ids));
      } else if (e.key === "Escape") setSelected(new Set());
      else if (e.key === "Delete" && selected.size) {
        bulk([...selected], { kind: "delete" });
        setSelected(new Set());
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [ids, selected]);

  const setFilter = (f: TaskFilter) => prefs().set(`tasks:filter:${place}`, f);
  const groupings: Grouping[] = projectId ? ["bucket", "due"] : ["kind", "status", "person", "due"];
  const selectionMenu = (x: number, y: number) => openMenu(taskMenu([...selected], hooks), x, y);
  const page = !phone && item && (s.tasks as unknown as Task[]).some((x) => x.id === item) ? item : null;

  return (
    <section className="tasks-view" data-testid="tasks-view" data-mode={mode} onKeyDown={onTaskKey} onContextMenu={onTaskMenu}>
      <header className="pj-toolbar">
        <div className="segmented-btns" role="group">
          <button className={`btn ghost${mode !== "table" ? " on" : ""}`} aria-pressed={mode !== "table"} onClick={() => prefs().set(phone ? taskKeys.phoneMode(place) : taskKeys.mode(place), phone ? "list" : "board")}>
            <LayoutGrid size={16} aria-hidden /> {t(phone ? "tv.list" : "tv.board")}
          </button>
          <button className={`btn ghost${mode === "table" ? " on" : ""}`} aria-pressed={mode === "table"} onClick={() => prefs().set(phone ? taskKeys.phoneMode(place) : taskKeys.mode(place), "table")}>
            <Table2 size={16} aria-hidden /> {t("tv.table")}
          </button>
        </div>
        <label className="tv-groupby">
          {t("tv.group")}
          <select value={grouping} onChange={(e) => prefs().set(groupKey, projectId ? (e.target.value === "due" ? "due" : "status") : e.target.value)}>
            {groupings.map((g) => (
              <option key={g} value={g}>
                {t(`tv.group.${g}`)}
              </option>
            ))}
          </select>
        </label>
        <input
          className="pj-search"
          type="search"
          data-testid="task-filter"
          placeholder={t("tv.filter")}
          aria-label={t("tv.filter")}
          value={filter.text ?? ""}
          onChange={(e) => setFilter({ ...filter, text: e.target.value })}
        />
        <select aria-label={t("tv.due.all")} value={filter.due ?? "all"} onChange={(e) => setFilter({ ...filter, due: e.target.value as TaskFilter["due"] })}>
          {(["all", "overdue", "today", "week", "none"] as const).map((d) => (
            <option key={d} value={d}>
              {t(`tv.due.${d}`)}
            </option>
          ))}
        </select>
        <div className="spacer" />
        {selected.size > 1 && (
          <button className="btn ghost" onClick={(e) => selectionMenu(e.clientX, e.clientY)} data-testid="task-selection">
            {t("tv.selected", { count: selected.size })}
          </button>
        )}
      </header>
      <QuickAdd projectId={projectId} defaultProject={firstProject} personal={scope === "personal" && !projectId} />
      {hidden > 0 && (
        <div className="hinweis warnung" data-testid="filter-notice">
          <span className="hinweis-text">{t("tv.hidden", { count: hidden })}</span>
          <button className="btn ghost" onClick={() => setFilter({})}>
            {t("tv.resetFilter")}
          </button>
        </div>
      )}
      <div className="tv-split">
        {mode === "table" ? (
          <Table tasks={rows} state={s} sort={sort} selected={selected} onOpen={open} />
        ) : (
          <Board
            columns={columns}
            selected={selected}
            collapsed={collapsed}
            today={today}
            showProject={!projectId}
            onOpen={open}
            onCollapse={(k) => prefs().set(collapseKey, collapsed.includes(k) ? collapsed.filter((x) => x !== k) : [...collapsed, k])}
          />
        )}
        {page && <TaskPage id={page} rename={rename} onClose={() => selectItem(null)} />}
      </div>
    </section>
  );
}
