// The sidebar's project list: search, "Mine"/"All", pinned and status groups, the tree of
// project bases and groups, rows with open count and progress, the row menu, and file drops onto a row.
import "./texts";
import { ChevronDown, ChevronRight, Folder, FolderOpen, LocateFixed, Pause, Play } from "lucide-react";
import { memo, useEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from "react";

import { openMenu } from "../../frame/shared";
import { IconButton, VirtualList } from "../../frame/primitives/primitives";
import { usePref, useLocalValue } from "../../frame/prefs";
import { listFilter, openProject, setListFilter, type Route } from "../../frame/route";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { revealInSidebar, useUIValue } from "../../frame/ui";
import { projectFolderGroupsOf } from "../../model/projects/adopt";
import { useAppState } from "../../state/store";
import { projectRows, openTotal, type Row } from "./derive";
import { acceptsFileDrag, dropFiles, filingFromDrag } from "./drop";
import { ROW_ATTR, startProjectDrag, useProjectRowDrops } from "./rowdrops";
import { byNameThenNumber, matchesSearch, queryWords } from "./list";
import { copyProjectLink, rowMenu, toggleActivity } from "./menus";
import { MoreGlyph, ProjectIcon } from "./ProjectIcon";
import { basesOf, flattenTree, folderOpen, folderTree, revealKeys, showsTree, type TreeEntry } from "./tree";
import "./projects.css";

const NO_PINS: string[] = [];
const FIRST_OPEN = { active: true };
const NO_FOLDERS: Record<string, boolean> = {};

interface Group {
  key: string;
  label: string | null;
  rows: Row[];
}

export function sidebarGroups(rows: Row[], opts: { mine: boolean; me: string; pinned: string[]; searching: boolean }): Group[] {
  const pinned = opts.pinned.map((id) => rows.find((r) => r.id === id)).filter((r): r is Row => !!r && r.group !== "archived");
  const rest = rows.filter((r) => !opts.pinned.includes(r.id)).sort(byNameThenNumber);
  const mineRows = opts.mine ? rest.filter((r) => r.project.ownerId === opts.me || r.project.memberIds?.includes(opts.me)) : rest;
  const of = (g: string[]) => mineRows.filter((r) => g.includes(r.group));
  const groups: Group[] = [{ key: "pinned", label: t("prj.sidebar.pinned"), rows: pinned }];
  if (opts.mine) {
    groups.push(
      { key: "active", label: null, rows: of(["active"]) },
      { key: "waiting", label: t("prj.sidebar.waiting"), rows: of(["waiting"]) },
      { key: "done", label: t("prj.sidebar.nothingOpen"), rows: of(["done"]) },
    );
    if (opts.searching) {
      const shown = new Set(mineRows.filter((r) => r.group !== "archived").map((r) => r.id));
      groups.push({ key: "more", label: t("prj.sidebar.more"), rows: rest.filter((r) => !shown.has(r.id)) });
    }
  } else {
    groups.push(
      { key: "active", label: null, rows: of(["active", "waiting"]) },
      { key: "done", label: t("prj.sidebar.done"), rows: of(["done"]) },
      { key: "archived", label: t("prj.sidebar.archive"), rows: of(["archived"]) },
    );
  }
  return groups.filter((g) => g.rows.length > 0);
}

// A project's row, drawn again only when its own values change: each click of a tab draws the
// sidebar, and each row has its icon, two buttons with theirs and a menu.
const SidebarRow = memo(function SidebarRow({ r, depth, active, over, running, setOver }: { r: Row; depth: number; active: boolean; over: boolean; running: boolean; setOver: Dispatch<SetStateAction<string | null>> }) {
  return (
    <div
      className={`sb-row${active ? " active" : ""}${over ? " drop-over" : ""}`}
      style={depth ? { paddingLeft: depth * 14 } : undefined}
      data-testid="sidebar-project"
      data-id={r.id}
      {...{ [ROW_ATTR]: r.id }}
      onPointerDown={(e) => startProjectDrag(e, [r.id])}
      onDragOver={(e) => {
        if (!acceptsFileDrag(e.dataTransfer)) return;
        e.preventDefault();
        setOver(r.id);
      }}
      onDragLeave={() => setOver((o) => (o === r.id ? null : o))}
      onDrop={(e) => {
        setOver(null);
        const f = filingFromDrag(e.dataTransfer, e.ctrlKey || e.altKey);
        if (!f) return;
        e.preventDefault();
        dropFiles(r.id, f);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        openMenu(rowMenu(r.project), e.clientX, e.clientY);
      }}
      onKeyDown={(e) => {
        // Ctrl/Cmd+C on the row: the project's link
        if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== "c") return;
        e.preventDefault();
        e.stopPropagation();
        copyProjectLink(r.id);
      }}
    >
      <button className="sb-open" onClick={() => openProject(r.id)}>
        <ProjectIcon project={r.project} />
        <span className="truncate">{r.name}</span>
        {openTotal(r) > 0 && <span className="chip-count">{openTotal(r)}</span>}
      </button>
      <IconButton label={t(running ? "prj.menu.pauseActivity" : "prj.menu.startActivity")} onClick={() => toggleActivity(r.id)} className={`sb-timer${running ? " on" : ""}`} testId="sidebar-timer">
        {running ? <Pause size={14} aria-hidden /> : <Play size={14} aria-hidden />}
      </IconButton>
      <IconButton
        label={t("prj.sidebar.menu")}
        onClick={() => {
          const b = (document.activeElement as HTMLElement).getBoundingClientRect();
          openMenu(rowMenu(r.project), b.left, b.bottom + 4);
        }}
      >
        <MoreGlyph size={14} />
      </IconButton>
      {r.progress >= 0 && <span className="sb-progress" style={{ width: `${r.progress}%` }} />}
    </div>
  );
});

export default function SidebarPane({ route }: { route: Route }) {
  const s = useAppState();
  const [query, setQuery] = useState("");
  const filter = usePref<string>("tolvenar:list-filter", listFilter());
  const pinnedPref = usePref<string[]>("doraduza:pinned", NO_PINS);
  const [open, setOpen] = useLocalValue<Record<string, boolean>>("sidebar:open", FIRST_OPEN);
  const [over, setOver] = useState<string | null>(null);
  // a scan of every segment: once per change of them, not per drawing
  const running = useMemo(() => s.activities.find((a) => a.userId === s.me && !a.end)?.projectId ?? null, [s.activities, s.me]);
  const searchRef = useRef<HTMLInputElement>(null);
  const rowDrops = useProjectRowDrops();
  const listBox = useRef<HTMLDivElement | null>(null);
  const rows = useMemo(() => projectRows(s), [s.doraduza, s.tasks, s.buckets, s.mails, s.events, s.activities, s.people, s.setup]);
  const words = queryWords(query);
  const searched = words.length ? rows.filter((r) => matchesSearch(r.project, words)) : rows;
  // sorted once per list and choice, not at each drawing (each click of a tab draws the sidebar)
  const groups = useMemo(() => sidebarGroups(searched, { mine: filter !== "company", me: s.me, pinned: pinnedPref, searching: words.length > 0 }), [searched, filter, s.me, pinnedPref, words.length > 0, currentLocaleTag()]);
  const isOpen = (g: Group) => words.length > 0 || (open[g.key] ?? (g.key === "pinned" || g.key === "active"));
  const [folders, setFolders] = useLocalValue<Record<string, boolean>>("sidebar:folders", NO_FOLDERS);
  const tree = showsTree(s);
  const bases = useMemo(() => basesOf(s, t("prj.sidebar.mainBase")), [s.projectBases]);
  const groupList = projectFolderGroupsOf(s);
  const treeEntries = (rs: Row[]) => flattenTree(folderTree(rs, bases, groupList), (n) => folderOpen(folders, n, words.length > 0));

  // a location gone to: its folders and status group opened, its row (or group) scrolled to
  const reveal = useUIValue("reveal");
  const [revealed, setRevealed] = useState<{ key: string; seq: number } | null>(null);
  useEffect(() => {
    if (!reveal) return;
    const keys = revealKeys(s, reveal);
    if (keys.length && keys.some((k) => !folders[k])) setFolders({ ...folders, ...Object.fromEntries(keys.map((k) => [k, true])) });
    if ("projectId" in reveal) {
      const g = groups.find((x) => x.rows.some((r) => r.id === reveal.projectId));
      if (g && g.label && !isOpen(g)) setOpen({ ...open, [g.key]: true });
    }
    pending.current = reveal.seq;
    setRevealed({ key: "projectId" in reveal ? `row:${reveal.projectId}` : reveal.groupId ? `g:${reveal.groupId}` : `b:${reveal.baseId}`, seq: reveal.seq });
  }, [reveal?.seq]);
  // scrolled once, when the opened folders have rendered it
  const pending = useRef(0);
  useEffect(() => {
    if (!revealed || pending.current !== revealed.seq) return;
    const el = document.querySelector(revealed.key.startsWith("row:") ? `.sb-groups [data-id="${CSS.escape(revealed.key.slice(4))}"]` : `.sb-groups [data-node="${CSS.escape(revealed.key)}"]`);
    if (!el) return;
    el.scrollIntoView({ block: "nearest" });
    pending.current = 0;
  });
  const entryKey = (e: TreeEntry) => (e.kind === "row" ? `row:${e.row.id}` : e.node.key);

  const row = (r: Row, depth = 0) => <SidebarRow key={r.id} r={r} depth={depth} active={route.projectId === r.id} over={over === r.id} running={running === r.id} setOver={setOver} />;

  const entry = (e: TreeEntry) =>
    e.kind === "row" ? (
      row(e.row, e.depth + 1)
    ) : (
      <button
        key={e.node.key}
        className="sb-folder"
        data-testid="sidebar-folder"
        data-node={e.node.key}
        style={{ paddingLeft: e.depth * 14 + 2 }}
        aria-expanded={e.open}
        onClick={() => setFolders({ ...folders, [e.node.key]: !e.open })}
      >
        {e.open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
        {e.open ? <FolderOpen size={14} aria-hidden /> : <Folder size={14} aria-hidden />}
        <span className="truncate">{e.node.label}</span> <span className="chip-count">{e.node.count}</span>
      </button>
    );
  const folderRows = (entries: TreeEntry[]) => {
    if (entries.length <= 120) return entries.map(entry);
    const at = revealed && pending.current === revealed.seq ? entries.findIndex((e) => entryKey(e) === revealed.key) : -1;
    return <VirtualList items={entries} estimate={46} render={entry} className="sb-virtual" reveal={at} revealSeq={revealed?.seq} />;
  };
  // a group's rows, and whether they are long enough for a list of their own
  const groupBody = (g: Group) => {
    if (!isOpen(g)) return { body: null, long: false };
    if (tree && g.key === "active") {
      const entries = treeEntries(g.rows);
      return { body: folderRows(entries), long: entries.length > 120 };
    }
    if (g.rows.length > 120) return { body: <VirtualList items={g.rows} estimate={46} render={(r) => row(r)} className="sb-virtual" />, long: true };
    return { body: g.rows.map((r) => row(r)), long: false };
  };

  return (
    <div className="sb-projects">
      <div className="sb-head">
        <input
          ref={searchRef}
          type="search"
          className="sb-search"
          placeholder={t("prj.sidebar.search")}
          aria-label={t("prj.sidebar.search")}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") setQuery("");
            if (e.key === "Enter") {
              const first = groups[0]?.rows[0];
              if (first) openProject(first.id);
            }
          }}
        />
        <div className="sb-head-row">
          <div className="segmented-btns" role="group">
            <button className={`btn ghost${filter !== "company" ? " on" : ""}`} aria-pressed={filter !== "company"} onClick={() => setListFilter("personal")}>
              {t("prj.sidebar.mine")}
            </button>
            <button className={`btn ghost${filter === "company" ? " on" : ""}`} aria-pressed={filter === "company"} onClick={() => setListFilter("company")}>
              {t("prj.sidebar.all")}
            </button>
          </div>
          <SidebarJump list={listBox} projectId={route.projectId} />
        </div>
      </div>
      <div
        className="sb-groups"
        ref={(el) => {
          listBox.current = el;
          rowDrops(el);
        }}
      >
        {groups.map((g) => {
          const { body, long } = groupBody(g);
          return (
            <section key={g.key} className={`sb-group${long ? " sb-group-long" : ""}`} data-testid={`sidebar-group-${g.key}`}>
              {g.label && (
                <button className="sb-group-head" aria-expanded={isOpen(g)} onClick={() => setOpen({ ...open, [g.key]: !isOpen(g) })}>
                  {isOpen(g) ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
                  {g.label} <span className="chip-count">{g.rows.length}</span>
                </button>
              )}
              {body}
            </section>
          );
        })}
      </div>
    </div>
  );
}

// The list's jump button: to the routed project when it is out of view, else to the top.
export function SidebarJump({ list, projectId }: { list: { current: HTMLElement | null }; projectId: string | null }) {
  const jump = () => {
    const box = list.current;
    if (!box) return;
    const row = projectId ? box.querySelector(`[data-id="${CSS.escape(projectId)}"]`) : null;
    const a = row?.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    if (projectId && (!a || a.top < b.top || a.bottom > b.bottom)) return revealInSidebar({ projectId });
    for (const el of [box, ...box.querySelectorAll<HTMLElement>(".sb-virtual")]) el.scrollTo({ top: 0 });
  };
  return (
    <IconButton label={t(projectId ? "prj.sidebar.jump" : "prj.sidebar.top")} onClick={jump} className="sb-jump" testId="sidebar-jump">
      <LocateFixed size={15} aria-hidden />
    </IconButton>
  );
}
