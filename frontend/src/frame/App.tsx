// The workspace: title bar, sidebar with the two area rows, tab bar of the routed place, the
// main area with the current view, and the shared hosts (dialogs, toasts, menus, tooltips).
// Keyed by the language, so a language change rebuilds it.
import { lazy, memo, Suspense, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType } from "react";

import { ErrorBoundary } from "./ErrorBoundary";
import { logMark } from "./log";
import { platform } from "./platform";
import { createStore, useSelector } from "./primitives/store";
import {
  Dialog,
  fittingTabs,
  IconButton,
  Menu,
  PaneDivider,
  TooltipHost,
  type MenuItem,
  type MenuRequest,
} from "./primitives/primitives";
import { paneWidth, PANES, prefs, setPaneWidth, useTheme } from "./prefs";
import {
  allowedTabs,
  areaHash,
  absoluteLink,
  closeLayer,
  openLayer,
  currentRoute,
  formatRoute,
  navigate,
  openAreaWindow,
  openProjectWindow,
  projectHash,
  showInMain,
  TAB_TITLES,
  useRoute,
  windowBinding,
  windowsSupported,
  type Route,
  type Scope,
} from "./route";
import { LANGUAGE_NAMES, languageChoice, setLanguageChoice, translate as t, useLanguage, type Choice } from "./texts/texte";
import {
  closeConfirm,
  closeDialog,
  dismissToast,
  holdToasts,
  openDialog,
  runToastAction,
  setPalette,
  setPropsPeek,
  toast,
  uiStore,
  useUIValue,
  type DialogRequest,
} from "./ui";
import { copyText } from "./clipboard";
import {
  activityFraction,
  activityStore,
  cancelActivity,
  hinweisStore,
  onLaut,
  retryActivity,
  visibleActivities,
} from "./notices/hinweise";
import { stateStore } from "../state/store";
import { loadView, type ViewProps } from "../views/registry";

const TAB_COLOURS: Record<string, string> = {
  projects: "orange",
  files: "yellow",
  mail: "blue",
  tasks: "green",
  chat: "purple",
  calendar: "red",
  contacts: "brown",
  notes: "pink",
  people: "blue",
  templates: "grey",
  insights: "orange",
};

// Undo and redo come from the state store; until it has history they stay disabled.
export interface UndoSource {
  canUndo(): boolean;
  canRedo(): boolean;
  undo(): string | null;
  redo(): string | null;
}
let undoSource: UndoSource = { canUndo: () => false, canRedo: () => false, undo: () => null, redo: () => null };
export function setUndoSource(s: UndoSource): void {
  undoSource = s;
}
function doUndo(redo: boolean): void {
  const label = redo ? undoSource.redo() : undoSource.undo();
  if (label !== null) toast(t(redo ? "shell.redone" : "shell.undone", { l: label }));
}

const isMac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);
const mod = isMac ? "⌘" : "Ctrl+";
const isPhone = () => typeof window !== "undefined" && window.innerWidth <= 760;

let menuSetter: ((m: MenuRequest | null) => void) | null = null;
export function openMenu(items: MenuItem[], x: number, y: number): void {
  menuSetter?.({ items, x, y });
}
function MenuHost() {
  const [m, setM] = useState<MenuRequest | null>(null);
  useEffect(() => {
    menuSetter = setM;
    return () => {
      menuSetter = null;
    };
  }, []);
  return m ? <Menu {...m} onClose={() => setM(null)} /> : null;
}

// --- title bar ------------------------------------------------------------------------------
const maximised = createStore(false);

function WindowControls() {
  const w = platform.window;
  const max = useSelector(maximised, (m) => m);
  useEffect(() => {
    if (!w) return;
    let off: (() => void) | undefined;
    const read = () => w.isMaximized().then((m: boolean) => maximised.set(!!m), () => undefined);
    read();
    w.onResized(read).then((u: () => void) => (off = u), () => undefined);
    return () => off?.();
  }, [w]);
  if (!w) return null;
  const safe = (f: () => Promise<unknown>) => () => void f().catch((e: unknown) => console.warn("[Fenster]", e));
  return (
    <div className="window-controls">
      <IconButton label={t("shell.minimize")} onClick={safe(w.minimize)}>
        –
      </IconButton>
      <IconButton label={t(max ? "shell.restore" : "shell.maximize")} onClick={safe(w.toggleMaximize)}>
        {max ? "❐" : "□"}
      </IconButton>
      <IconButton label={t("common.close")} className="close" onClick={safe(w.close)}>
        ×
      </IconButton>
    </div>
  );
}

function accountMenu(theme: string, toggleTheme: () => void): MenuItem[] {
  const me = stateStore.get().me;
  const desktop = platform.kind === "desktop";
  const items: MenuItem[] = [
    { label: me?.email ?? t("shell.localMode"), disabled: true },
    { divider: true },
    { label: t(theme === "dark" ? "shell.lightTheme" : "shell.darkTheme"), run: toggleTheme },
    { label: t("common.mySettings"), opens: true, run: () => openDialog({ type: "personal-setup" }) },
    { label: t("common.companySettings"), opens: true, run: () => openDialog({ type: "company-setup" }) },
    { label: t("shell.automations"), opens: true, run: () => openDialog({ type: "automations" }) },
    { divider: true },
    { label: t("help.tour"), run: () => openDialog({ type: "tour" }) },
    { label: t("access.title"), opens: true, run: () => openDialog({ type: "full-access" }) },
  ];
  if (desktop) items.push({ divider: true }, { label: t("update.checkForUpdates"), run: () => openDialog({ type: "update" }) });
  items.push({ label: t("about.menu"), opens: true, run: () => openDialog({ type: "about" }) });
  if (desktop) items.push({ label: t("logzip.save"), run: () => void saveZipWithToasts() });
  items.push({ divider: true }, { label: t("common.signOut"), run: () => openDialog({ type: "sign-out" }) });
  return items;
}

async function saveZipWithToasts(): Promise<void> {
  const { saveLogBundle } = await import("./diagnostics");
  toast(t("logzip.saving"));
  const r = await saveLogBundle(undefined, uiStore.get().appUpdate);
  toast("path" in r ? t("logzip.saved", { path: r.path }) : t("logzip.failed", { error: r.error }));
}

// The bound place of a secondary window: the project's name, or the area's.
function BoundTitle() {
  const b = windowBinding();
  const name = useSelector(stateStore, (s) =>
    b?.kind === "project"
      ? (s.projects.find((p) => p.id === b.id)?.name ?? b.id)
      : b?.scope === "company"
        ? (s.company?.name ?? t("common.company"))
        : (s.me?.name ?? t("shell.myArea")),
  );
  return (
    <span className="bound-title truncate">
      <span className={b?.kind === "project" ? "project-icon" : b?.scope === "company" ? "company-icon" : "avatar"} />
      {name}
    </span>
  );
}

const TitleBar = memo(function TitleBar({ lang }: { lang: string }) {
  const [theme, toggleTheme] = useTheme();
  const notices = useSelector(hinweisStore, (l) => l.length);
  const activities = useSelector(activityStore, (l) => visibleActivities(l).length);
  const appUpdate = useUIValue("appUpdate");
  const secondary = windowBinding() !== null;
  const w = platform.window;
  const onEmpty = (e: React.MouseEvent) => !(e.target as HTMLElement).closest("button, a, input, [role=menu]");
  const contextItems = (): MenuItem[] => [
    ...(w
      ? [
          { label: t(maximised.get() ? "shell.restore" : "shell.maximize"), run: () => void w.toggleMaximize().catch(() => undefined) },
          { label: t("shell.minimize"), run: () => void w.minimize().catch(() => undefined) },
          { label: t("common.close"), shortcut: "Alt F4", run: () => void w.close().catch(() => undefined) },
          { divider: true },
        ]
      : []),
    { label: t("shell.search"), shortcut: `${mod}K`, run: () => setPalette(true) },
    { label: t("common.undo"), disabled: !undoSource.canUndo(), run: () => doUndo(false) },
    { label: t("shell.redo"), disabled: !undoSource.canRedo(), run: () => doUndo(true) },
    { label: t(theme === "dark" ? "shell.lightTheme" : "shell.darkTheme"), run: toggleTheme },
    { label: t("shell.keyboardShortcuts"), opens: true, run: () => setPalette(true) },
  ];
  return (
    <header
      className="titlebar"
      data-lang={lang}
      onMouseDown={(e) => {
        if (e.button === 0 && e.detail === 1 && onEmpty(e)) void w?.startDragging().catch(() => undefined);
      }}
      onDoubleClick={(e) => onEmpty(e) && void w?.toggleMaximize().catch(() => undefined)}
      onContextMenu={(e) => {
        if (!onEmpty(e)) return;
        e.preventDefault();
        openMenu(contextItems(), e.clientX, e.clientY);
      }}
    >
      {secondary && <BoundTitle />}
      {!secondary && (
        <a className="brand" href="#/personal/mail" aria-label="Tolvenar Doraduza">
          <img src="/doraduza-mark.svg" alt="" width={22} height={22} />
          <b>Tolvenar</b> <span>Doraduza</span>
        </a>
      )}
      <div className="spacer" />
      <button className="search-btn" onClick={() => setPalette(true)} data-tip={t("shell.search")}>
        {t("shell.search")} <kbd>{`${mod}K`}</kbd>
      </button>
      <IconButton label={t("common.undo")} disabled={!undoSource.canUndo()} onClick={() => doUndo(false)}>
        ↶
      </IconButton>
      <IconButton label={t("shell.redo")} disabled={!undoSource.canRedo()} onClick={() => doUndo(true)}>
        ↷
      </IconButton>
      {notices + activities > 0 && (
        <IconButton label={t("hw.title")} testId="notices-button" onClick={() => openDialog({ type: "notices" })}>
          <span className="badge">{notices + activities}</span>
        </IconButton>
      )}
      {(appUpdate.phase === "ready" || appUpdate.phase === "installing") && (
        <IconButton label={t("update.title", { version: appUpdate.version ?? "" })} onClick={() => openDialog({ type: "update" })}>
          ⭳
        </IconButton>
      )}
      {secondary ? (
        <button className="btn ghost" onClick={() => showInMain(formatRoute(currentRoute()))}>
          {t("fenster.showInMain")}
        </button>
      ) : (
        <IconButton label={t("shell.automations")} onClick={() => openDialog({ type: "automations" })}>
          ⚙
        </IconButton>
      )}
      {!secondary && (
        <button
          className="account-btn"
          aria-label={t("shell.account")}
          data-tip={t("shell.account")}
          data-testid="account-button"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            openMenu(accountMenu(theme, toggleTheme), r.right - 240, r.bottom + 4);
          }}
        >
          <span className="avatar" />
        </button>
      )}
      <WindowControls />
    </header>
  );
});

// --- sidebar --------------------------------------------------------------------------------
const Sidebar = memo(function Sidebar({ route }: { route: Route }) {
  const company = useSelector(stateStore, (s) => s.company?.name ?? null);
  const me = useSelector(stateStore, (s) => s.me?.name ?? null);
  const [width, setWidth] = useState(() => paneWidth("sidebar"));
  useEffect(() => {
    document.documentElement.style.setProperty("--app-sidebar-w", `${width}px`);
  }, [width]);
  const canWindows = windowsSupported(platform.kind, platform.caps.mobile);
  const row = (scope: Scope, name: string) => {
    const active = !route.projectId && route.scope === scope;
    const items: MenuItem[] = [
      ...(canWindows
        ? [{ label: t("fenster.open"), run: () => void openAreaWindow(scope, name, areaHash(scope)) }]
        : []),
      scope === "personal"
        ? { label: t("common.mySettings"), opens: true, run: () => openDialog({ type: "personal-setup" }) }
        : { label: t("common.companySettings"), opens: true, run: () => openDialog({ type: "company-setup" }) },
      ...(scope === "company" ? [{ label: t("common.templates"), run: () => navigate({ scope, tab: "templates" }) }] : []),
    ];
    return (
      <button
        className={`area-row${active ? " active" : ""}`}
        data-testid={`area-${scope}`}
        onClick={() => navigate({ scope })}
        onAuxClick={(e) => e.button === 1 && canWindows && void openAreaWindow(scope, name, areaHash(scope))}
        onContextMenu={(e) => {
          e.preventDefault();
          openMenu(items, e.clientX, e.clientY);
        }}
      >
        <span className={scope === "personal" ? "avatar" : "company-icon"} />
        <span className="truncate">{name}</span>
      </button>
    );
  };
  return (
    <aside className="sidebar" style={{ width }}>
      <nav className="areas">
        {row("personal", me ?? t("shell.myArea"))}
        {row("company", company ?? t("common.company"))}
      </nav>
      <div className="sidebar-pane" />
      <footer className="sidebar-footer">
        <button className="btn ghost" onClick={() => openDialog({ type: "new-project" })}>
          {t("common.newProject")}
        </button>
        <button className="btn ghost" onClick={() => openDialog({ type: "project-folders" })}>
          {t("sidebar.addProjectFolder")}
        </button>
        <button className="btn ghost" onClick={() => navigate({ scope: "company", tab: "templates" })}>
          {t("common.templates")}
        </button>
      </footer>
      <PaneDivider
        label={t("shell.resizeSidebar")}
        width={width}
        min={PANES.sidebar.min}
        max={PANES.sidebar.max}
        onChange={(w) => setWidth(setPaneWidth("sidebar", w))}
      />
    </aside>
  );
});

// --- tab bar --------------------------------------------------------------------------------
const tabTitle = (tab: string) => {
  const k = TAB_TITLES[tab] ?? tab;
  return k.includes(".") ? t(k) : k;
};

function tabHash(route: Route, tab: string): string {
  return route.projectId ? projectHash(route.projectId, tab) : areaHash(route.scope, tab);
}

const TabBar = memo(function TabBar({ route }: { route: Route }) {
  const tabs = allowedTabs(route.projectId ? "project" : route.scope);
  const bar = useRef<HTMLDivElement>(null);
  const widths = useRef<number[]>([]);
  const [fit, setFit] = useState(tabs.length);
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    widths.current = [...el.querySelectorAll<HTMLElement>("[role=tab]")].map((x) => x.offsetWidth);
    const measure = () => {
      const actions = el.querySelector<HTMLElement>(".tab-actions")?.offsetWidth ?? 0;
      setFit(fittingTabs(widths.current, el.clientWidth - actions - 16, 90));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [tabs.join(","), route.tab]);
  const shown = tabs.slice(0, fit);
  const hidden = tabs.slice(fit);
  const canWindows = windowsSupported(platform.kind, platform.caps.mobile) && !windowBinding();
  const openOwn = () => {
    const hash = tabHash(route, route.tab);
    if (route.projectId) void openProjectWindow(route.projectId, route.projectId, hash);
    else void openAreaWindow(route.scope, tabTitle(route.tab), hash);
  };
  return (
    <div className="tabbar" role="tablist" ref={bar}>
      {[...shown, ...hidden].map((tab, i) => (
        <button
          key={tab}
          role="tab"
          aria-selected={tab === route.tab}
          className={`tab tab-${TAB_COLOURS[tab] ?? "grey"}${tab === route.tab ? " active" : ""}${i >= fit ? " overflow" : ""}`}
          data-testid={`tab-${tab}`}
          onClick={() => navigate({ tab })}
          onContextMenu={(e) => {
            e.preventDefault();
            openMenu(
              [
                { label: t("common.open2"), run: () => navigate({ tab }) },
                {
                  label: t("common.copyLink"),
                  run: async () => {
                    if (await copyText(absoluteLink(tabHash(route, tab).slice(1)))) toast(t("common.linkCopied"));
                  },
                },
              ],
              e.clientX,
              e.clientY,
            );
          }}
        >
          {tabTitle(tab)}
        </button>
      ))}
      {hidden.length > 0 && (
        <button
          className="btn ghost more-tabs"
          data-testid="more-tabs"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            openMenu(
              hidden.map((tab) => ({ label: tabTitle(tab), checked: tab === route.tab, run: () => navigate({ tab }) })),
              r.left,
              r.bottom + 4,
            );
          }}
        >
          {t("shell.moreTabs")}
        </button>
      )}
      <div className="spacer" />
      <span className="tab-actions">
      {canWindows && route.tab !== "files" && (
        <IconButton label={t("fenster.open")} onClick={openOwn}>
          ⧉
        </IconButton>
      )}
      {route.projectId && (
        <IconButton label={t("common.properties")} onClick={() => setPropsPeek(!uiStore.get().propsPeek)}>
          ☰
        </IconButton>
      )}
      </span>
    </div>
  );
});

// --- main area ------------------------------------------------------------------------------
let firstViewMarked = false;
function FirstView() {
  useEffect(() => {
    if (firstViewMarked) return;
    firstViewMarked = true;
    requestAnimationFrame(() => {
      performance.mark("tn:first-view");
      logMark("Erste Ansicht");
      console.info(`[mark] tn:first-view ${performance.now().toFixed(1)}`);
      preloadViews();
    });
  }, []);
  return null;
}

function idle(f: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(f, { timeout: 5000 });
  else setTimeout(f, 200);
}
function preloadViews(): void {
  const order = ["files", "mail", "tasks", "calendar", "chat"];
  const next = () => {
    const tab = order.shift();
    if (!tab) return;
    const p = loadView(tab);
    (p ?? Promise.resolve()).then(() => idle(next), () => idle(next));
  };
  idle(next);
}

const lazyViews = new Map<string, ComponentType<ViewProps>>();
function viewFor(tab: string): ComponentType<ViewProps> | null {
  let v = lazyViews.get(tab);
  if (!v) {
    const p = loadView(tab);
    if (!p) return null;
    v = lazy(() => p);
    lazyViews.set(tab, v);
  }
  return v;
}

function EmptyView({ tab }: { tab: string }) {
  return (
    <section className="view-empty" data-testid={`view-${tab}`}>
      <h2>{tabTitle(tab)}</h2>
      <p>{t("shell.nothingHereYet")}</p>
      <FirstView />
    </section>
  );
}

function ViewHints({ tab }: { tab: string }) {
  const AREAS: Record<string, string> = { mail: "mail", calendar: "kalender", tasks: "aufgaben", chat: "chat", notes: "notizen", contacts: "kontakte", files: "dateien" };
  const hints = useSelector(
    hinweisStore,
    (l) => l.filter((h) => h.bereich === AREAS[tab] && h.key.startsWith("auftrag:")),
    (a, b) => a.length === b.length && a.every((x, i) => x === b[i]),
  );
  const [Line, setLine] = useState<ComponentType<{ hinweis: (typeof hints)[number] }> | null>(null);
  useEffect(() => {
    if (hints.length && !Line) void import("./notices/Hinweis").then((m) => setLine(() => m.HinweisZeile));
  }, [hints.length, Line]);
  if (!hints.length || !Line) return null;
  return (
    <div className="view-hints">
      {hints.map((h) => (
        <Line key={h.id} hinweis={h} />
      ))}
    </div>
  );
}

function MainArea({ route }: { route: Route }) {
  const exists = useSelector(stateStore, (s) => !route.projectId || s.projects.some((p) => p.id === route.projectId));
  const propsPeek = useUIValue("propsPeek");
  if (!exists) {
    return (
      <main className="main-area">
        <p className="not-found" data-testid="project-not-found">
          {t("common.projectNotFound")}
        </p>
      </main>
    );
  }
  const View = viewFor(route.tab);
  const key = `${route.scope}|${route.projectId ?? ""}|${route.tab}`;
  return (
    <main className="main-area">
      <TabBar route={route} />
      <ViewHints tab={route.tab} />
      <div className="view">
        <ErrorBoundary key={key} place={`ansicht:${route.tab}`} inline>
          <Suspense fallback={<div className="loading" aria-busy="true" />}>
            {View ? (
              <>
                <View scope={route.scope} projectId={route.projectId} item={route.item} />
                <FirstView />
              </>
            ) : (
              <EmptyView tab={route.tab} />
            )}
          </Suspense>
        </ErrorBoundary>
      </div>
      {route.projectId && propsPeek && <aside className="props-peek" style={{ width: paneWidth("props-peek") }} />}
    </main>
  );
}

// --- dialogs --------------------------------------------------------------------------------
function ConfirmDialog({ d }: { d: DialogRequest }) {
  const cancel = () => {
    closeConfirm();
    (d.onCancel as (() => void) | undefined)?.();
  };
  return (
    <Dialog
      title={String(d.title)}
      width={420}
      onClose={cancel}
      closeLabel={t("common.close")}
      footer={
        <>
          <button className="btn ghost" onClick={cancel}>
            {t(String(d.cancel ?? "common.cancel"))}
          </button>
          <button
            className={`btn ${d.danger ? "danger" : "primary"}`}
            data-testid="confirm-go"
            onClick={() => {
              closeConfirm();
              (d.onConfirm as () => void)();
            }}
          >
            {String(d.confirm)}
          </button>
        </>
      }
    >
      {d.body ? <p>{String(d.body)}</p> : null}
      {Array.isArray(d.items) && (
        <ul>
          {(d.items as string[]).map((x, i) => (
            <li key={i}>{x}</li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}

function PersonalSetupDialog() {
  const [choice, setChoice] = useState<Choice>(languageChoice());
  const [localOnly, setLocalOnly] = useState(prefs().localOnly("lang"));
  const options: [Choice, string][] = [
    ["system", t("shell.systemLanguage")],
    ["de", LANGUAGE_NAMES.de],
    ["en", LANGUAGE_NAMES.en],
  ];
  return (
    <Dialog title={t("common.mySettings")} onClose={closeDialog} closeLabel={t("common.close")}>
      <fieldset className="segmented" data-testid="language-choice">
        <legend>{t("shell.language")}</legend>
        {options.map(([v, label]) => (
          <label key={v}>
            <input
              type="radio"
              name="lang"
              checked={choice === v}
              onChange={() => {
                setChoice(v);
                void setLanguageChoice(v);
              }}
            />
            {label}
          </label>
        ))}
      </fieldset>
      <label className="switch">
        <input
          type="checkbox"
          checked={localOnly}
          onChange={(e) => {
            for (const c of ["lang", "theme", "views", "tabs"] as const) prefs().setLocalOnly(c, e.target.checked);
            setLocalOnly(e.target.checked);
          }}
        />
        {t("einr.follow.localOnly")}
      </label>
    </Dialog>
  );
}

function NoticesDialog() {
  const [Line, setLine] = useState<ComponentType<{ hinweis: any }> | null>(null);
  const list = useSelector(hinweisStore, (l) => l);
  const acts = visibleActivities(useSelector(activityStore, (l) => l));
  useEffect(() => void import("./notices/Hinweis").then((m) => setLine(() => m.HinweisZeile)), []);
  return (
    <Dialog title={t("hw.title")} onClose={closeDialog} closeLabel={t("common.close")} width={560}>
      {acts.map((a) => {
        const f = activityFraction(a);
        return (
          <div key={a.id} className="activity" data-testid="activity">
            <span className="truncate">{[a.scope, a.note, a.waiting, a.error].filter(Boolean).join(" · ")}</span>
            {f !== undefined && <progress max={1} value={f} />}
            {a.state === "error" && a.canRetry && (
              <button className="btn ghost" onClick={() => retryActivity(a.id)}>
                {t("hw.aus.erneut")}
              </button>
            )}
            {a.state === "running" && a.canCancel && (
              <button className="btn ghost" onClick={() => cancelActivity(a.id)}>
                {t("common.cancel")}
              </button>
            )}
          </div>
        );
      })}
      {list.length === 0 && acts.length === 0 && <p>{t("hw.none")}</p>}
      {Line && list.map((h) => <Line key={h.id} hinweis={h} />)}
    </Dialog>
  );
}

function DialogHost() {
  const d = useUIValue("dialog");
  const open = d !== null;
  useEffect(() => {
    if (!open) return;
    const n = openLayer(closeDialog);
    return () => closeLayer(n);
  }, [open]);
  if (!d) return null;
  if (d.type === "confirm") return <ConfirmDialog d={d} />;
  if (d.type === "personal-setup") return <PersonalSetupDialog />;
  if (d.type === "notices") return <NoticesDialog />;
  // Dialog modules of later areas; until they exist the request says so.
  return (
    <Dialog title={t("dialog.notAvailable")} onClose={closeDialog} closeLabel={t("common.close")}>
      <p>{t("dialog.notAvailableBody")}</p>
    </Dialog>
  );
}

// --- toasts ---------------------------------------------------------------------------------
function Toasts() {
  const toasts = useUIValue("toasts");
  useEffect(
    () =>
      onLaut((h) => {
        void import("./notices/Hinweis").then((m) => m.hinweisToast(h));
      }),
    [],
  );
  return (
    <div
      className="toasts"
      aria-live="polite"
      onPointerEnter={() => holdToasts(true)}
      onPointerLeave={() => holdToasts(false)}
      onFocus={() => holdToasts(true)}
      onBlur={() => holdToasts(false)}
    >
      {toasts.map((x) => (
        <div key={x.id} className="toast" data-testid="toast">
          <span className="toast-text">{x.text}</span>
          {x.action && (
            <button className="btn ghost" onClick={() => runToastAction(x.id, x.action!)}>
              {x.action.label}
            </button>
          )}
          {x.second && (
            <button className="btn ghost" onClick={() => runToastAction(x.id, x.second!)}>
              {x.second.label}
            </button>
          )}
          <IconButton label={t("common.close")} onClick={() => dismissToast(x.id)}>
            ×
          </IconButton>
        </div>
      ))}
    </div>
  );
}

// --- the workspace --------------------------------------------------------------------------
function useWorkspaceKeys(): void {
  useEffect(() => {
    const typing = (el: EventTarget | null) => {
      const e = el as HTMLElement | null;
      return !!e && (e.tagName === "INPUT" || e.tagName === "TEXTAREA" || e.isContentEditable);
    };
    const onKey = (e: KeyboardEvent) => {
      const m = e.ctrlKey || e.metaKey;
      if (!m) return;
      const k = e.key.toLowerCase();
      if (k === "k") {
        e.preventDefault();
        setPalette(true);
      } else if (k === "n" && e.shiftKey && !windowBinding() && windowsSupported(platform.kind, platform.caps.mobile)) {
        const r = currentRoute();
        if (r.tab === "files") return;
        e.preventDefault();
        if (r.projectId) void openProjectWindow(r.projectId, r.projectId, formatRoute(r));
        else void openAreaWindow(r.scope, tabTitle(r.tab), formatRoute(r));
      } else if (k === "w" && windowBinding()) {
        e.preventDefault();
        void platform.window?.close().catch(() => undefined);
      } else if (k === "z" && !typing(e.target)) {
        e.preventDefault();
        doUndo(e.shiftKey);
      } else if (k === "y" && !typing(e.target)) {
        e.preventDefault();
        doUndo(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

function useActivityWatch(): void {
  useEffect(() => {
    if (platform.kind !== "desktop" || windowBinding()) return;
    let stop: (() => void) | null = null;
    const timer = setTimeout(() => {
      void import("./notices/activity-watch").then((m) => (stop = m.startActivityWatch()));
    }, 4000);
    return () => {
      clearTimeout(timer);
      stop?.();
    };
  }, []);
}

function Workspace({ lang }: { lang: string }) {
  const route = useRoute();
  const secondary = windowBinding() !== null;
  const phone = useMemo(isPhone, []);
  useWorkspaceKeys();
  useActivityWatch();
  const classes = ["app", "no-timebar", secondary ? "is-project-window" : ""].filter(Boolean).join(" ");
  useEffect(() => {
    if (secondary || phone) document.documentElement.style.setProperty("--app-sidebar-w", "0px");
  }, [secondary, phone]);
  return (
    <div className={classes} data-testid="workspace" data-lang={lang}>
      <TitleBar lang={lang} />
      <div className="workspace-row">
        {!secondary && !phone && <Sidebar route={route} />}
        <MainArea route={route} />
      </div>
      <DialogHost />
      <Toasts />
      <MenuHost />
      <TooltipHost />
    </div>
  );
}

export function App() {
  const lang = useLanguage();
  return <Workspace key={lang} lang={lang} />;
}
