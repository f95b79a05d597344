// The command palette: one field over the workspace's projects, tasks, mails, files, contacts,
// people, notes, events, a few commands and pasted locations; the keyboard shortcut help.
import {
  Building2, Calendar, Contact, File, Folder, FolderKanban, FolderPlus, Inbox, Keyboard, Mail, MapPin, NotebookPen, Search, SquareCheck, Timer, User, UserCog,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { getState, subscribe } from "../../state/store";
import { translate as t } from "../texts/texte";
import { setPalette } from "../ui";
import { mod } from "../workspace/shared";
import { paletteFiles } from "./late";
import { mergeLate, paletteEntries, SHORTCUTS_EVENT, tabOnIn, type PaletteEntry } from "./results";
import { startSearchWarm } from "./search";
import "./texts";

const ICONS: Record<string, LucideIcon> = {
  "building-2": Building2, calendar: Calendar, contact: Contact, file: File, folder: Folder, "folder-kanban": FolderKanban,
  "folder-plus": FolderPlus, inbox: Inbox, keyboard: Keyboard, mail: Mail, "map-pin": MapPin, "notebook-pen": NotebookPen,
  "square-check": SquareCheck, timer: Timer, user: User, "user-cog": UserCog,
};

const FIRST_RENDER = 20;

export const startWarm = () => startSearchWarm(getState, subscribe);

function compute(query: string): PaletteEntry[] {
  const s = getState();
  return paletteEntries(s, query, {
    tabOn: tabOnIn(s),
    modLabel: mod,
    openShortcuts: () => window.dispatchEvent(new Event(SHORTCUTS_EVENT)),
  });
}

export default function Palette() {
  const [typed, setTyped] = useState("");
  const [query, setQuery] = useState("");
  const [cursor, setCursor] = useState(0);
  const [full, setFull] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const [late, setLate] = useState<{ q: string; names: PaletteEntry[]; contents: PaletteEntry[] } | null>(null);
  const current = useRef("");
  const base = useMemo(() => compute(query), [query]);
  const entries = useMemo(() => (late && late.q === query ? mergeLate(base, late.names, late.contents) : base), [base, late, query]);
  const close = () => setPalette(false);

  // the results follow the typed text one frame later
  useEffect(() => {
    const id = requestAnimationFrame(() => {
      setQuery(typed);
      setCursor(0);
    });
    return () => cancelAnimationFrame(id);
  }, [typed]);
  // file names and contents from the native side a little after the last keystroke; an answer
  // to an older query is dropped
  useEffect(() => {
    current.current = query;
    const q = query.trim();
    if (q.length < 2 || !tabOnIn(getState())("files")) return;
    const timer = setTimeout(() => paletteFiles(q, (names, contents) => setLate({ q: query, names, contents }), () => current.current !== query), 120);
    return () => clearTimeout(timer);
  }, [query]);
  // only the first entries are drawn until the page is idle
  useEffect(() => {
    const idle = window.requestIdleCallback?.(() => setFull(true), { timeout: 300 });
    const timer = idle === undefined ? setTimeout(() => setFull(true), 300) : undefined;
    return () => (idle !== undefined ? window.cancelIdleCallback(idle) : clearTimeout(timer));
  }, []);
  useLayoutEffect(() => {
    listRef.current?.querySelector<HTMLElement>(`[data-index="${cursor}"]`)?.scrollIntoView({ block: "nearest" });
  }, [cursor]);

  const run = (e: PaletteEntry | undefined) => {
    if (!e) return;
    close();
    e.run();
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const n = entries.length;
      if (!n) return;
      const next = (cursor + (e.key === "ArrowDown" ? 1 : n - 1)) % n;
      if (next >= 15) setFull(true);
      setCursor(next);
    } else if (e.key === "Enter") {
      e.preventDefault();
      // results behind the typed text: the first entry of a fresh computation
      run(typed === query ? entries[cursor] : compute(typed)[0]);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === "Tab") {
      e.preventDefault();
    }
  };

  const shown = full ? entries : entries.slice(0, FIRST_RENDER);
  let lastGroup = "";
  return (
    <div className="dialog-backdrop palette-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div ref={boxRef} className="palette" role="dialog" aria-modal="true" aria-label={t("palette.title")} data-testid="palette" onKeyDown={onKey}>
        <div className="palette-input">
          <Search size={18} aria-hidden />
          <input
            autoFocus
            data-testid="palette-input"
            value={typed}
            placeholder={t("shell.doraduzaEmailsFilesTasksContacts")}
            aria-label={t("palette.title")}
            aria-controls="palette-list"
            aria-activedescendant={entries[cursor] ? `pe-${cursor}` : undefined}
            onChange={(e) => setTyped(e.target.value)}
          />
        </div>
        <div ref={listRef} id="palette-list" className="palette-list" role="listbox" onScroll={() => setFull(true)}>
          {shown.length === 0 && <div className="palette-empty">{t("common.noResults")}</div>}
          {shown.map((e, i) => {
            const Icon = ICONS[e.icon] ?? File;
            const head = e.group !== lastGroup ? t(e.group) : null;
            lastGroup = e.group;
            return (
              <div key={e.id}>
                {head && <div className="palette-group">{head}</div>}
                <div
                  id={`pe-${i}`}
                  role="option"
                  aria-selected={i === cursor}
                  data-index={i}
                  data-testid="palette-entry"
                  className={`palette-entry${i === cursor ? " active" : ""}`}
                  onMouseMove={() => i !== cursor && setCursor(i)}
                  onClick={() => run(e)}
                >
                  <Icon size={16} aria-hidden />
                  <span className="palette-title">{e.title}</span>
                  {e.hint && <span className="palette-hint">{e.hint}</span>}
                </div>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
