// The command palette: one field over the workspace's projects, tasks, mails, files, contacts,
// people, notes, events, a few commands and pasted locations; the keyboard shortcut help. It
// stands beside the views and uses the model and the synchronisation as they do; the workspace
// (app/) mounts it.
import {
  Building2, Calendar, Contact, File, Folder, FolderKanban, FolderPlus, Inbox, Keyboard, Mail, MapPin, NotebookPen, Search, SquareCheck, Timer, User, UserCog,
  type LucideIcon,
} from "lucide-react";
import { memo, useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { getState, subscribe } from "../state/store";
import { closeLayer, currentRoute, openLayer } from "../frame/route";
import { translate as t } from "../frame/texts/texte";
import { slots } from "../frame/slots";
import { setPalette } from "../frame/ui";
import { isPhone, mod } from "../frame/shared";
import { IconSprite, SpriteIcon } from "../frame/primitives/sprite";
import { paletteFiles } from "./late";
import { GROUP, mergeLate, paletteEntries, SHORTCUTS_EVENT, tabOnIn, type PaletteEntry } from "./results";
import { KIND_TAB, startSearchWarm, type Kind } from "./search";
import "./texts";

const ICONS: Record<string, LucideIcon> = {
  "building-2": Building2, calendar: Calendar, contact: Contact, file: File, folder: Folder, "folder-kanban": FolderKanban,
  "folder-plus": FolderPlus, inbox: Inbox, keyboard: Keyboard, mail: Mail, "map-pin": MapPin, "notebook-pen": NotebookPen,
  "square-check": SquareCheck, timer: Timer, user: User, "user-cog": UserCog,
};

// drawn once per palette: a row points at its icon's symbol
const SPRITE = <IconSprite prefix="pal" icons={ICONS} />;

const FIRST_RENDER = 20;
const QUICK_MS = 8;

export const startWarm = () => startSearchWarm(getState, subscribe);

// The phone form (chips, cancel) also where the screen tour asks for it.
export const paletteForm: { phone: boolean | null } = { phone: null };
const KINDS = Object.keys(KIND_TAB) as Kind[];
// The kind of a tab: the files tab lists files, not projects.
const kindOfTab = (tab: string): Kind | null => KINDS.find((k) => k !== "project" && KIND_TAB[k] === tab) ?? (tab === "projects" ? "project" : null);

interface Scope {
  kind: Kind | null;
  projectId: string | null;
}

function compute(query: string, scope: Scope = { kind: null, projectId: null }): PaletteEntry[] {
  const s = getState();
  return paletteEntries(s, query, {
    ...scope,
    tabOn: tabOnIn(s),
    modLabel: mod,
    timeClockOn: !!slots.clockIn?.offered(s),
    clockIn: slots.clockIn?.run,
    openShortcuts: () => window.dispatchEvent(new Event(SHORTCUTS_EVENT)),
  });
}

function Chips({ scope, setScope, projectId }: { scope: Scope; setScope: (s: Scope) => void; projectId: string | null }) {
  const on = tabOnIn(getState());
  const chip = (key: string, active: boolean, pick: () => void, testId: string) => (
    <button key={testId} type="button" className={`palette-chip${active ? " on" : ""}`} aria-pressed={active} data-testid={testId} onClick={pick}>
      {t(key)}
    </button>
  );
  return (
    <div className="palette-chips" data-testid="palette-chips">
      {projectId && (
        <div className="palette-chip-row">
          {chip("mobil3.thisProject", scope.projectId === projectId, () => setScope({ ...scope, projectId }), "chip-project")}
          {chip("mobil3.everything", !scope.projectId, () => setScope({ ...scope, projectId: null }), "chip-everything")}
        </div>
      )}
      <div className="palette-chip-row">
        {chip("mobil3.allKinds", !scope.kind, () => setScope({ ...scope, kind: null }), "chip-all")}
        {KINDS.filter((k) => on(KIND_TAB[k])).map((k) => chip(GROUP[k], scope.kind === k, () => setScope({ ...scope, kind: k }), `chip-${k}`))}
      </div>
    </div>
  );
}

interface RowProps {
  i: number;
  icon: string;
  title: string;
  hint?: string;
  head: string | null;
  active: boolean;
  hover: (i: number) => unknown;
  pick: (i: number) => void;
}
// A row stays at its place while the entries change below it: a keystroke changes the texts and
// the icon's reference of the rows drawn, instead of taking them out and making new ones.
const Row = memo(function Row({ i, icon, title, hint, head, active, hover, pick }: RowProps) {
  return (
    <div>
      {head && <div className="palette-group">{head}</div>}
      <div
        id={`pe-${i}`}
        role="option"
        aria-selected={active}
        data-index={i}
        data-testid="palette-entry"
        className={`palette-entry${active ? " active" : ""}`}
        onMouseMove={() => hover(i)}
        onClick={() => pick(i)}
      >
        <SpriteIcon id={`pal-${icon in ICONS ? icon : "file"}`} size={16} />
        <span className="palette-title">{title}</span>
        {hint && <span className="palette-hint">{hint}</span>}
      </div>
    </div>
  );
});

export default function Palette() {
  const phone = useMemo(() => paletteForm.phone ?? isPhone(), []);
  const here = useMemo(currentRoute, []);
  // on phones: inside a project restricted to it, and to the current tab's kind
  const [scope, setScope] = useState<Scope>(() => {
    const kind = phone ? kindOfTab(here.tab) : null;
    return { kind: kind && tabOnIn(getState())(KIND_TAB[kind]) ? kind : null, projectId: phone ? here.projectId : null };
  });
  const [typed, setTyped] = useState("");
  // the results follow the typed text in the keystroke's own frame while working them out is
  // quick, else once the field shows the text
  const deferred = useDeferredValue(typed);
  const quick = useRef(true);
  const query = quick.current ? typed : deferred;
  const [cursor, setCursor] = useState(0);
  // the query whose entries are all drawn; each new one draws its first entries, the rest once
  // the page is idle (drawing some 60 entries at each keystroke held its frame)
  const [fullFor, setFullFor] = useState<string | null>(null);
  const full = fullFor === query;
  const drawAll = () => setFullFor(query);
  const listRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const [late, setLate] = useState<{ q: string; names: PaletteEntry[]; contents: PaletteEntry[] } | null>(null);
  const current = useRef("");
  const base = useMemo(() => {
    const t0 = performance.now();
    const out = compute(query, scope);
    quick.current = performance.now() - t0 < QUICK_MS;
    return out;
  }, [query, scope]);
  const entries = useMemo(() => (late && late.q === query ? mergeLate(base, late.names, late.contents) : base), [base, late, query]);
  const close = () => setPalette(false);
  // on phones the palette is a layer that the back button closes
  useEffect(() => {
    if (!phone) return;
    const n = openLayer(close);
    return () => closeLayer(n);
  }, [phone]);

  // file names and contents from the native side a little after the last keystroke; an answer
  // to an older query is dropped
  useEffect(() => {
    current.current = query;
    const q = query.trim();
    if (q.length < 2 || !tabOnIn(getState())("files") || scope.projectId || (scope.kind && scope.kind !== "file")) return;
    const timer = setTimeout(() => paletteFiles(q, (names, contents) => setLate({ q: query, names, contents }), () => current.current !== query), 120);
    return () => clearTimeout(timer);
  }, [query, scope]);
  // only the first entries are drawn until the page is idle
  useEffect(() => {
    const idle = window.requestIdleCallback?.(drawAll, { timeout: 300 });
    const timer = idle === undefined ? setTimeout(drawAll, 300) : undefined;
    return () => (idle !== undefined ? window.cancelIdleCallback(idle) : clearTimeout(timer));
  }, [query]);
  // Esc closes wherever focus went, as in every dialog; no other layer takes that key
  useEffect(() => {
    const onEsc = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      close();
    };
    window.addEventListener("keydown", onEsc, true);
    return () => window.removeEventListener("keydown", onEsc, true);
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
      if (next >= 15) drawAll();
      setCursor(next);
    } else if (e.key === "Enter") {
      e.preventDefault();
      // results behind the typed text: the first entry of a fresh computation
      run(typed === query ? entries[cursor] : compute(typed, scope)[0]);
    } else if (e.key === "Tab") {
      e.preventDefault();
    }
  };

  const shown = full ? entries : entries.slice(0, FIRST_RENDER);
  // the rows' handlers read the entries drawn last, so a row whose own values stay is not drawn again
  const live = useRef({ shown, cursor });
  live.current = { shown, cursor };
  const hover = useCallback((i: number) => i !== live.current.cursor && setCursor(i), []);
  const pick = useCallback((i: number) => run(live.current.shown[i]), []); // eslint-disable-line react-hooks/exhaustive-deps
  let lastGroup = "";
  return (
    <div className={`dialog-backdrop palette-backdrop${phone ? " phone" : ""}`} onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div ref={boxRef} className="palette" role="dialog" aria-modal="true" aria-label={t("palette.title")} data-testid="palette" onKeyDown={onKey}>
        {SPRITE}
        <div className="palette-input">
          <Search size={18} aria-hidden />
          <input
            autoFocus
            data-testid="palette-input"
            value={typed}
            // a phone's field holds no more than the short word
            placeholder={t(phone ? "shell.search" : "shell.doraduzaEmailsFilesTasksContacts")}
            aria-label={t("palette.title")}
            aria-controls="palette-list"
            aria-activedescendant={entries[cursor] ? `pe-${cursor}` : undefined}
            onChange={(e) => (setTyped(e.target.value), setCursor(0))}
          />
          {phone && (
            <button type="button" className="btn ghost palette-cancel" data-testid="palette-cancel" onClick={close}>
              {t("common.cancel")}
            </button>
          )}
        </div>
        {phone && <Chips scope={scope} setScope={(x) => (setScope(x), setCursor(0))} projectId={here.projectId} />}
        <div ref={listRef} data-query={query} id="palette-list" className="palette-list" role="listbox" onScroll={drawAll}>
          {shown.length === 0 && <div className="palette-empty">{t("common.noResults")}</div>}
          {shown.map((e, i) => {
            const head = e.group !== lastGroup ? t(e.group) : null;
            lastGroup = e.group;
            return <Row key={i} i={i} icon={e.icon} title={e.title} hint={e.hint} head={head} active={i === cursor} hover={hover} pick={pick} />;
          })}
        </div>
      </div>
    </div>
  );
}
