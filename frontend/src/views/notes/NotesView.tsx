// The notes tab: OneNote notebooks, sections and pages of a place, pages shown as blocks and
// handed to OneNote for editing; new pages, copies, moves and links.
import { BookOpen, CalendarCheck, Check, ChevronDown, ChevronRight, Copy, ExternalLink, FileText, Lightbulb, Link2, ListChecks, Plus, Search } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";

import { html, useClipTarget } from "../../frame/clip";
import { isLongText, oneLine, PlainText, useInPieces } from "../../frame/PlainText";
import { startPointerDrag, useDropTarget, type Drag } from "../../frame/dnd";
import { platform } from "../../frame/platform";
import { prefs, usePref } from "../../frame/prefs";
import { PaneDivider, VirtualList } from "../../frame/primitives/primitives";
import { absoluteLink, itemPath, selectItem } from "../../frame/route";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { mod } from "../../frame/shared";
import { runOp } from "../../state/op";
import { undoThis, useAppState, type AppState, type Rec } from "../../state/store";
import { numberOf, onenoteAppUrl, onenoteEditUrl, onlyMine, pagesOf, placeKey, searchNotes, sectionsOf, shownNotebooks, type ShownNotebook } from "../../model/notes/notes";
import { createPageOp, createProjectNotebookOp, createTeamSectionOp, duplicatePageOp, movePageOp, pageFromItemOp, teamNotebook } from "../../model/notes/ops";
import { NAV_WIDTH, noteKeys, PAGE_MIN, ROW_HEIGHT, type Block, type Notebook, type Page, type Section } from "../../model/notes/records";
import type { ViewProps } from "../props";
import "./notes.css";
import { localeText } from "../../frame/dates/format";

type Row =
  | { kind: "notebook"; id: string; nb: ShownNotebook; depth: 0 }
  | { kind: "section"; id: string; section: Section; notebook: Notebook; depth: 1 }
  | { kind: "page"; id: string; page: Page; depth: 2 };

const undo = () => ({ label: t("common.undo"), run: undoThis() });
const untitled = (p: Page) => p.title?.trim() || t("common.untitledPage");
const readList = (key: string): string[] | null => {
  try {
    const v = JSON.parse(localStorage.getItem(key) ?? "null");
    return Array.isArray(v) ? v.map(String) : null;
  } catch {
    return null;
  }
};
const store = (key: string, value: string) => {
  try {
    localStorage.setItem(key, value);
  } catch {
    // a full or refused storage loses only the view's memory
  }
};
const openUrl = (url: string) => void platform.openUrl(url).catch((e) => toast(String(e?.message ?? e)));

function sectionAndNotebook(s: AppState, page: Page): { section?: Section; notebook?: Notebook } {
  const section = (s.sections as unknown as Section[]).find((x) => x.id === page.sectionId);
  const notebook = section && (s.notebooks as unknown as Notebook[]).find((n) => n.id === section.notebookId);
  return { section, notebook };
}

function editUrl(s: AppState, page: Page): string {
  const { section, notebook } = sectionAndNotebook(s, page);
  return onenoteEditUrl(page, section, notebook, untitled(page));
}

function PageIcon({ page }: { page: Page }) {
  if (page.icon === "calendar-check") return <CalendarCheck size={14} />;
  if (page.icon === "list-checks") return <ListChecks size={14} />;
  if (page.icon && page.icon !== "file-text") return <span className="notes-emoji">{page.icon}</span>;
  return <FileText size={14} />;
}

// --- blocks ----------------------------------------------------------------------------------
function BlockView({ block, blocks, index }: { block: Block; blocks: Block[]; index: number }): ReactNode {
  const [open, setOpen] = useState(!!block.open);
  // a long text (a page written elsewhere) goes a piece per task, whole
  const long = isLongText(block.text ?? "");
  const text = long ? <PlainText className="nb-long" text={block.text} max={Infinity} /> : block.text;
  switch (block.type) {
    case "h1":
    case "h2":
    case "h3": {
      const H = block.type;
      return <H className="nb-h">{text}</H>;
    }
    case "todo":
      return (
        <div className={`nb-todo${block.checked ? " done" : ""}`}>
          <span className="nb-check" aria-hidden>
            {block.checked && <Check size={11} />}
          </span>
          <span>{text}</span>
        </div>
      );
    case "bullet":
      return <div className="nb-li">• {text}</div>;
    case "number":
      return (
        <div className="nb-li">
          {numberOf(blocks, index)}. {text}
        </div>
      );
    case "toggle":
      return (
        <div className="nb-toggle">
          <button className="nb-toggle-head" onClick={() => setOpen(!open)} aria-expanded={open}>
            {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />} {text}
          </button>
          {open && <Blocks blocks={block.children ?? []} />}
        </div>
      );
    case "callout":
      return (
        <div className="nb-callout">
          <Lightbulb size={15} /> <span>{text}</span>
        </div>
      );
    case "quote":
      return <blockquote className="nb-quote">{text}</blockquote>;
    case "code":
      return <pre className="nb-code">{text}</pre>;
    case "divider":
      return <hr className="nb-divider" />;
    case "image":
      return (
        <figure className="nb-image">
          {block.image && /^(data:image\/|blob:|https?:)/.test(block.image) ? <img src={block.image} alt={block.text} /> : <div className="nb-image-ph" aria-hidden />}
          {block.text && <figcaption>{text}</figcaption>}
        </figure>
      );
    default:
      return long ? <div className="nb-p">{text}</div> : <p className="nb-p">{text}</p>;
  }
}

// a page of many blocks goes a piece per task, each piece drawn once
function Blocks({ blocks }: { blocks: Block[] }) {
  const ends = useInPieces(blocks, (b) => b.text?.length ?? 0);
  return (
    <>
      {ends.map((to, j) => (
        <BlockPiece key={j} blocks={blocks} from={j ? ends[j - 1] : 0} to={to} />
      ))}
    </>
  );
}

const BlockPiece = memo(function BlockPiece({ blocks, from, to }: { blocks: Block[]; from: number; to: number }) {
  return (
    <div className="nb-piece">
      {blocks.slice(from, to).map((b, i) => (
        <BlockView key={b.id || from + i} block={b} blocks={blocks} index={from + i} />
      ))}
    </div>
  );
});

// --- the page pane ---------------------------------------------------------------------------
function PagePane({ s, page, onBack }: { s: AppState; page: Page | null; onBack: (() => void) | null }) {
  if (!page) return <div className="notes-page notes-none">{t("notes.noPageSelected")}</div>;
  const editor = s.people.find((p) => p.id === page.updatedBy)?.name;
  const date = page.updatedAt ? localeText(new Date(page.updatedAt), currentLocaleTag(), { day: "numeric", month: "long", year: "numeric" }, "date") : "";
  const url = editUrl(s, page);
  const duplicate = () => {
    const r = runOp(duplicatePageOp, { id: page.id });
    if (r.ok) {
      toast(t("notes.pageDuplicated"), undo());
      selectItem(r.id!);
    } else if (r.reason) toast(r.reason);
  };
  return (
    <article className="notes-page" data-testid="note-page" onDoubleClick={() => openUrl(url)}>
      <header className="notes-page-head">
        {onBack && (
          <button className="btn ghost" onClick={onBack}>
            {t("notes.back")}
          </button>
        )}
        <span className="notes-page-icon">
          <PageIcon page={page} />
        </span>
        <div className="notes-page-title">
          <h1>{untitled(page)}</h1>
          <span className="hint">{date && (editor ? t("notes.changedBy", { date, name: editor }) : t("notes.changed", { date }))}</span>
        </div>
        <div className="notes-page-actions">
          <button className="btn primary" onClick={() => openUrl(url)} data-testid="note-edit">
            <ExternalLink size={14} /> {t("notes.editInOnenote")}
          </button>
          {platform.kind === "desktop" && (
            <button className="btn ghost" onClick={() => openUrl(onenoteAppUrl(page, url))}>
              {t("notes.openInOnenoteApp")}
            </button>
          )}
          <button className="btn ghost" onClick={duplicate} title={`${t("common.duplicate")} (${mod}D)`}>
            <Copy size={14} /> {t("common.duplicate")}
          </button>
          <button className="btn ghost" onClick={() => void copyPageLink(s, page)} title={`${t("notes.linkToPage")} (${mod}C)`}>
            <Link2 size={14} /> {t("notes.linkToPage")}
          </button>
        </div>
      </header>
      {page.graph?.id && <p className="hint notes-synced">{t("notes.syncedFromOnenote")}</p>}
      <div className="notes-blocks">
        {page.blocks?.length ? (
          <Blocks blocks={page.blocks} />
        ) : (
          <button className="btn" onClick={() => openUrl(url)}>
            {t("notes.writeInOnenote")}
          </button>
        )}
      </div>
    </article>
  );
}

export function pageLink(s: AppState, page: Page, place: { projectId: string | null; scope: "personal" | "company" }) {
  const title = untitled(page);
  const address = absoluteLink(itemPath("note", page.id, place));
  const url = editUrl(s, page);
  return {
    label: title,
    text: `${title}\n${address}\n${t("notes.inOnenote", { url })}`,
    html: html.join([html.link(address, title), html.link(url, t("notes.inOnenote", { url: "OneNote" }))]),
  };
}

async function copyPageLink(s: AppState, page: Page): Promise<void> {
  const { copyText } = await import("../../frame/clipboard");
  const { notebook } = sectionAndNotebook(s, page);
  const l = pageLink(s, page, { projectId: notebook?.projectId ?? null, scope: "company" });
  if (await copyText(l.text)) toast(t("notes.linkToPage"));
}

// --- the navigation --------------------------------------------------------------------------
function NewPage({ sections, current, s, onMade }: { sections: Section[]; current: string | null; s: AppState; onMade: (id: string) => void }) {
  const [target, setTarget] = useState<string | null>(null);
  const [title, setTitle] = useState("");
  const notebookName = (sec: Section) => (s.notebooks as unknown as Notebook[]).find((n) => n.id === sec.notebookId)?.name ?? "";
  const make = (open: boolean) => {
    const name = title.trim();
    const sec = target;
    setTarget(null);
    setTitle("");
    if (!name || !sec) return;
    const r = runOp(createPageOp, { sectionId: sec, title: name });
    if (!r.ok) return void (r.reason && toast(r.reason));
    onMade(r.id!);
    const page = (s.pages as unknown as Page[]).find((p) => p.id === r.id);
    if (open) openUrl(editUrl(s, page ?? ({ id: r.id!, sectionId: sec, title: name } as Page)));
    else toast(t("notes.created", { title: name }), { label: t("notes.editInOnenote"), run: () => openUrl(editUrl(s, { id: r.id!, sectionId: sec, title: name } as Page)) });
  };
  if (target)
    return (
      <input
        className="input notes-newtitle"
        autoFocus
        placeholder={t("notes.pageTitleEnterOpensOnenote")}
        value={title}
        onChange={(e) => setTitle(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") make(true);
          if (e.key === "Escape") {
            setTitle("");
            setTarget(null);
          }
        }}
        onBlur={() => make(false)}
        data-testid="note-newtitle"
      />
    );
  if (!sections.length) return <p className="hint">{t("notes.noSectionYet")}</p>;
  if (current && sections.some((x) => x.id === current))
    return (
      <button className="btn notes-new" onClick={() => setTarget(current)} data-testid="note-new">
        <Plus size={14} /> {t("notes.newPageInOnenote")}
      </button>
    );
  // without a current section: every section to choose from
  return (
    <label className="notes-new">
      <Plus size={14} />
      <select className="input" value="" onChange={(e) => setTarget(e.target.value)} aria-label={t("notes.newPageInOnenote")} data-testid="note-new-in">
        <option value="" disabled>
          {t("notes.newPageInOnenote")}
        </option>
        {sections.map((sec) => (
          <option key={sec.id} value={sec.id}>
            {notebookName(sec)} › {sec.name}
          </option>
        ))}
      </select>
    </label>
  );
}

function SectionRow({ row, open, active, onToggle }: { row: Extract<Row, { kind: "section" }>; open: boolean; active: boolean; onToggle: () => void }) {
  const ref = useDropTarget<HTMLDivElement>({
    resolve: (_under, drag: Drag) => {
      const item = drag.items[0];
      if (!item) return null;
      if (drag.kind === "note")
        return {
          key: `note-move:${row.id}`,
          label: t("notes.moveTo", { value: row.section.name }),
          effect: "move",
          run: () => {
            const r = runOp(movePageOp, { id: item.id, sectionId: row.id });
            toast(r.ok ? t("notes.pageMoved") : (r.reason ?? ""), r.ok ? undo() : null);
          },
        };
      if (drag.kind === "mail" || drag.kind === "task")
        return {
          key: `note-new:${row.id}`,
          label: t("notes.newPageIn", { value: row.section.name }),
          effect: "copy",
          run: () => {
            const r = runOp(pageFromItemOp, { sectionId: row.id, kind: drag.kind as "mail" | "task", id: item.mailId ?? item.id });
            if (r.ok) {
              toast(t("notes.pageFromItem"), undo());
              selectItem(r.id!);
            } else if (r.reason) toast(r.reason);
          },
        };
      return null;
    },
  });
  return (
    <div ref={ref} className={`notes-row sec${active ? " focus" : ""}`} style={{ paddingLeft: 20 }} onClick={onToggle} role="treeitem" aria-expanded={open} data-testid="note-section">
      {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
      <span className="notes-row-name">{row.section.name}</span>
    </div>
  );
}

// the view's last measured width, which the next one starts from
let laidOutWidth = 1200;

export default function NotesView({ scope, projectId, item }: ViewProps) {
  const s = useAppState();
  const place = useMemo(() => ({ scope, projectId }), [scope, projectId]);
  const key = placeKey(place);
  const shown = useMemo(() => shownNotebooks(s, place), [s, place]);
  const [query, setQuery] = useState("");
  const hits = useMemo(() => searchNotes(s, shown, query), [s, shown, query]);
  const [open, setOpen] = useState<Set<string>>(() => new Set(readList(noteKeys.open(key)) ?? shown.flatMap((nb) => [nb.notebook.id, ...sectionsOf(s, nb).map((x) => x.id)])));
  useEffect(() => store(noteKeys.open(key), JSON.stringify([...open])), [key, open]);
  const navPref = usePref<number>(noteKeys.navWidth, NAV_WIDTH.initial);
  const nav = Math.min(NAV_WIDTH.max, Math.max(NAV_WIDTH.min, Number(navPref) || NAV_WIDTH.initial));
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(laidOutWidth);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const fit = () => setWidth((laidOutWidth = el.clientWidth || laidOutWidth));
    if (typeof ResizeObserver !== "function") return fit();
    // the observer's first call comes after the frame's own layout, before it is painted: the
    // width read as the view mounts forced a layout of the whole new view in the commit
    const ro = new ResizeObserver(() => flushSync(fit));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const wide = width >= nav + PAGE_MIN;
  const allSections = useMemo(() => shown.flatMap((nb) => sectionsOf(s, nb)), [s, shown]);
  const pages = s.pages as unknown as Page[];
  const firstPage = useMemo(() => allSections.map((x) => pagesOf(s, x.id)[0]).find(Boolean) ?? null, [s, allSections]);
  const visible = (id: string | null | undefined) => !!id && allSections.some((x) => pages.some((p) => p.id === id && p.sectionId === x.id && !p.deleted));
  const remembered = localStorage.getItem(noteKeys.last(key));
  const [narrowNav, setNarrowNav] = useState(false);
  const pageId = visible(item) ? item : visible(remembered) ? remembered : wide ? (firstPage?.id ?? null) : null;
  const page = pageId ? (pages.find((p) => p.id === pageId) ?? null) : null;
  useEffect(() => {
    if (page) store(noteKeys.last(key), page.id);
  }, [key, page]);
  const openPage = useCallback((id: string) => {
    setNarrowNav(false);
    selectItem(id);
  }, []);

  const rows = useMemo(() => {
    const out: Row[] = [];
    for (const nb of shown) {
      out.push({ kind: "notebook", id: nb.notebook.id, nb, depth: 0 });
      if (!open.has(nb.notebook.id)) continue;
      for (const section of sectionsOf(s, nb)) {
        out.push({ kind: "section", id: section.id, section, notebook: nb.notebook, depth: 1 });
        if (open.has(section.id)) for (const p of pagesOf(s, section.id)) out.push({ kind: "page", id: p.id, page: p, depth: 2 });
      }
    }
    return out;
  }, [s, shown, open]);
  const [focus, setFocus] = useState(0);
  const toggle = (id: string) =>
    setOpen((o) => {
      const n = new Set(o);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });

  useClipTarget({
    kinds: ["note"],
    from: "notes",
    selection: () => (page ? { kind: "note", ids: [page.id] } : null),
    describe: (_k, ids) => {
      const p = pages.find((x) => x.id === ids[0]);
      return p ? pageLink(s, p, place) : null;
    },
    duplicate: (_k, ids) => {
      const r = runOp(duplicatePageOp, { id: ids[0] });
      if (r.ok) toast(t("notes.pageDuplicated"), undo());
      return r.ok;
    },
  });

  const project = projectId ? (s.doraduza as Rec[]).find((p) => p.id === projectId) : null;
  if (project && !shown.length) return <NoNotes s={s} projectId={project.id} onMade={(ids) => setOpen((o) => new Set([...o, ...ids]))} />;
  if (!shown.length) return <div className="notes-view notes-none">{t("notes.empty")}</div>;
  const mine = project ? onlyMine(s, shown[0]?.notebook) : false;

  const navPane = (
    <nav className="notes-nav" style={wide ? { width: nav } : undefined} aria-label={t("notes.nav")}>
      <label className="notes-search">
        <Search size={14} />
        <input className="input" placeholder={t("notes.searchNotes")} value={query} onChange={(e) => setQuery(e.target.value)} data-testid="note-search" />
      </label>
      <NewPage sections={allSections} current={page?.sectionId ?? null} s={s} onMade={openPage} />
      {hits ? (
        <div className="notes-hits" data-testid="note-hits">
          {hits.length === 0 && <p className="hint">{t("notes.noHits")}</p>}
          {hits.map((h) => (
            <button key={h.page.id} className={`notes-hit${h.page.id === pageId ? " sel" : ""}`} onClick={() => openPage(h.page.id)}>
              <b>{oneLine(untitled(h.page))}</b>
              <span className="hint">{h.where}</span>
              {h.snippet && <span className="notes-snippet">{h.snippet}</span>}
            </button>
          ))}
        </div>
      ) : (
        <div
          className="notes-tree"
          role="tree"
          tabIndex={0}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              setFocus((f) => Math.max(0, Math.min(rows.length - 1, f + (e.key === "ArrowDown" ? 1 : -1))));
            } else if (e.key === "Enter") {
              const r = rows[focus];
              if (r?.kind === "page") openPage(r.id);
              else if (r) toggle(r.id);
            }
          }}
        >
          <VirtualList
            items={rows}
            estimate={ROW_HEIGHT}
            className="notes-rows"
            render={(r, i) =>
              r.kind === "notebook" ? (
                <div className={`notes-row nb${i === focus ? " focus" : ""}`} onClick={() => toggle(r.id)} role="treeitem" aria-expanded={open.has(r.id)}>
                  {open.has(r.id) ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
                  <BookOpen size={14} />
                  <span className="notes-row-name">{r.nb.notebook.name}</span>
                </div>
              ) : r.kind === "section" ? (
                <SectionRow row={r} open={open.has(r.id)} active={i === focus} onToggle={() => toggle(r.id)} />
              ) : (
                <div
                  className={`notes-row pg${r.id === pageId ? " sel" : ""}${i === focus ? " focus" : ""}`}
                  style={{ paddingLeft: 38 }}
                  role="treeitem"
                  aria-selected={r.id === pageId}
                  data-clip-kind="note"
                  data-clip-id={r.id}
                  data-testid="note-row"
                  onClick={() => openPage(r.id)}
                  onPointerDown={(e) => startPointerDrag(e, () => ({ kind: "note", items: [{ kind: "note", id: r.id, title: untitled(r.page) }], copy: false }))}
                >
                  <PageIcon page={r.page} />
                  <span className="notes-row-name">{oneLine(untitled(r.page))}</span>
                </div>
              )
            }
          />
          {allSections.length > 0 && rows.every((r) => r.kind !== "page") && <p className="hint notes-empty-sec">{t("notes.emptySection")}</p>}
        </div>
      )}
    </nav>
  );

  const showNav = wide || narrowNav || !page;
  return (
    <div
      ref={box}
      className={`notes-view${wide ? " wide" : " narrow"}`}
      data-testid="notes-view"
    >
      {mine && (
        <p className="notes-mine" title={t("notes.onlyYoursTip")}>
          {t("notes.onlyYours")}
        </p>
      )}
      <div className="notes-panes">
        {showNav && navPane}
        {wide && <PaneDivider width={nav} min={NAV_WIDTH.min} max={NAV_WIDTH.max} label={t("notes.nav")} onChange={(w) => prefs().set(noteKeys.navWidth, w ?? NAV_WIDTH.initial)} />}
        {(wide || !showNav) && <PagePane s={s} page={page} onBack={wide ? null : () => setNarrowNav(true)} />}
      </div>
    </div>
  );
}

// `onMade` gets the notebook and section to show expanded.
function NoNotes({ s, projectId, onMade }: { s: AppState; projectId: string; onMade: (ids: string[]) => void }) {
  const team = teamNotebook(s);
  const run = (which: "notebook" | "section") => {
    if (which === "notebook") {
      const r = runOp(createProjectNotebookOp, { projectId });
      if (!r.ok) return void (r.reason && toast(r.reason));
      onMade([r.id!, r.sectionId!]);
      toast(t("notes.onenoteNotebookCreated"), undo());
      return;
    }
    const r = runOp(createTeamSectionOp, { projectId });
    if (!r.ok) return void (r.reason && toast(r.reason));
    onMade([team!.id, r.id!]);
    toast(t("notes.onenoteSectionCreated"), undo());
  };
  return (
    <div className="notes-view notes-none" data-testid="notes-view">
      <p>{t("notes.noNotes")}</p>
      <div className="notes-page-actions">
        <button className="btn primary" onClick={() => run("notebook")} data-testid="note-create-notebook">
          {t("common.createNotebook")}
        </button>
        {team && (
          <button className="btn" onClick={() => run("section")}>
            {t("common.sectionInTheTeamNotebook")}
          </button>
        )}
      </div>
    </div>
  );
}
