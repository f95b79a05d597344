// The workspace: title bar, sidebar with the two area rows, tab bar of the routed place, the
// main area with the current view, and the shared hosts (dialogs, toasts, menus, tooltips).
// Keyed by the language, so a language change rebuilds it. The page's roof (app/, with the
// start-up and the workspace regions) may use every floor below; nothing imports it.
import { lazy, Suspense, useEffect, useMemo, type ComponentType } from "react";

import { platform } from "../frame/platform";
import { TooltipHost } from "../frame/primitives/primitives";
import {
  currentRoute,
  formatRoute,
  openAreaWindow,
  openProjectWindow,
  useRoute,
  windowBinding,
  windowsSupported,
} from "../frame/route";
import { useLanguage } from "../frame/texts/texte";
import { closeDialog, getUI, openDialog, setPalette, useUIValue } from "../frame/ui";
import { registerDialog } from "../frame/slots";
import { registerScreens } from "../frame/screens";
import { isHelpKey } from "../palette/shortcuts";
import { SHORTCUTS_EVENT } from "../palette/results";
import { doUndo, isPhone, MenuHost, tabTitle } from "../frame/shared";
import { TitleBar } from "./workspace/TitleBar";
import { WindowBar } from "../frame/windowBar";
import { Sidebar } from "./workspace/Sidebar";
import { MainArea } from "./workspace/MainArea";
import { Drawer } from "./workspace/PhoneNav";
import { DialogHost } from "./workspace/Dialogs";
import { Toasts } from "./workspace/Toasts";
import { cleanPastedWith, installClipboard } from "../frame/clip";
import { decode } from "../previews/budget";
import { installLocationPaste } from "../palette/paste";
import { entries } from "../frame/entries";
import { ErrorBoundary } from "../frame/ErrorBoundary";
import { lazyOnce, slots } from "../frame/slots";
import { store, useSelect } from "../state/store";
import { keepListsReady } from "../state/warm";
import { keepFileIndexWarm } from "../model/files/ops";
import { keepMailIndexWarm } from "../model/mail/list";
import { keepEventIndexWarm } from "../model/calendar/records";
import { keepChatIndexWarm } from "../model/chat/chat";
import { DragLayer } from "../frame/dnd/DragLayer";
import { installNativeDrops } from "../frame/dnd";

registerDialog("shortcuts", () => import("../palette/ShortcutsDialog"));
registerScreens(() => import("../palette/e2e_screens"));
const toggleShortcuts = () => (getUI().dialog?.type === "shortcuts" ? closeDialog() : openDialog({ type: "shortcuts" }));

function useWorkspaceKeys(): void {
  useEffect(() => {
    const onHelp = () => openDialog({ type: "shortcuts" });
    window.addEventListener(SHORTCUTS_EVENT, onHelp);
    return () => window.removeEventListener(SHORTCUTS_EVENT, onHelp);
  }, []);
  useEffect(() => {
    const typing = (el: EventTarget | null) => {
      const e = el as HTMLElement | null;
      return !!e && (e.tagName === "INPUT" || e.tagName === "TEXTAREA" || e.isContentEditable);
    };
    const onKey = (e: KeyboardEvent) => {
      const m = e.ctrlKey || e.metaKey;
      if (!m) return;
      if (isHelpKey(e)) {
        e.preventDefault();
        toggleShortcuts();
        return;
      }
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

// The palette module loads a little after the workspace shows, or at once when opened earlier.
const loadPalette = () => import("../palette/Palette");
const PaletteModule = lazy(loadPalette);
function PaletteHost() {
  const open = useUIValue("palette");
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    const timer = setTimeout(() => void loadPalette().then((m) => live && (stop = m.startWarm())), 1500);
    return () => {
      live = false;
      clearTimeout(timer);
      stop?.();
    };
  }, []);
  return open ? (
    <Suspense fallback={null}>
      <PaletteModule />
    </Suspense>
  ) : null;
}

// Project parent folders on disk are read in the main window only.
function useDiskFolders(): void {
  useEffect(() => {
    if (platform.kind !== "desktop" || windowBinding()) return;
    let stop: (() => void) | null = null;
    let live = true;
    void import("../palette/diskFolders").then((m) => live && (stop = m.startPageDiskFolders()));
    return () => {
      live = false;
      stop?.();
    };
  }, []);
}

function useActivityWatch(): void {
  useEffect(() => {
    if (platform.kind !== "desktop" || windowBinding()) return;
    let stop: (() => void) | null = null;
    const timer = setTimeout(() => {
      void import("../frame/notices/activity-watch").then((m) => (stop = m.startActivityWatch()));
    }, 4000);
    return () => {
      clearTimeout(timer);
      stop?.();
    };
  }, []);
}

// The account banner of the Microsoft 365 road, when that road is part of the build.
function AccountBanner() {
  const load = slots.accountBanner;
  if (!load) return null;
  const Banner = lazyOnce(load, lazy);
  return (
    <ErrorBoundary place="account-banner" inline>
      <Suspense fallback={null}>
        <Banner />
      </Suspense>
    </ErrorBoundary>
  );
}

function TimeBar() {
  const Bar = lazyOnce(slots.timeBar!, lazy);
  return (
    <ErrorBoundary place="time-bar" inline>
      <Suspense fallback={null}>
        <Bar />
      </Suspense>
    </ErrorBoundary>
  );
}

const layers = new Map<string, ComponentType>();
function layer(name: "signinLayer" | "onboardingLayer"): ComponentType | null {
  const load = entries[name];
  if (!load) return null;
  if (!layers.has(name)) layers.set(name, lazy(load));
  return layers.get(name)!;
}

// The reminder watch runs in the main window while someone is signed in.
function useReminders(): void {
  useEffect(() => (windowBinding() ? undefined : entries.startReminders?.()), []);
}

function Workspace({ lang }: { lang: string }) {
  const route = useRoute();
  const secondary = windowBinding() !== null;
  const phone = useMemo(isPhone, []);
  useWorkspaceKeys();
  useActivityWatch();
  useDiskFolders();
  useEffect(() => {
    // pasted markup of other programs goes through the mail cleaner, in the decode worker
    cleanPastedWith((markup, text) => decode("foreign", new Uint8Array(0), { html: markup, text }));
    return installClipboard();
  }, []);
  useEffect(() => installNativeDrops(), []);
  useEffect(() => installLocationPaste(), []);
  useEffect(() => keepFileIndexWarm(store), []);
  useEffect(() => keepMailIndexWarm(store), []);
  useEffect(() => keepEventIndexWarm(store), []);
  useEffect(() => keepListsReady(store), []);
  useEffect(() => keepChatIndexWarm(store), []);
  useReminders();
  const Onboarding = secondary ? null : layer("onboardingLayer");
  const timeBar = useSelect((s) => !secondary && !!slots.timeBarShown?.(s));
  const classes = ["app", timeBar ? "" : "no-timebar", secondary ? "is-project-window" : ""].filter(Boolean).join(" ");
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
      {timeBar && <TimeBar />}
      {phone && !secondary && <Drawer route={route} />}
      <DialogHost />
      {!secondary && <AccountBanner />}
      <PaletteHost />
      {Onboarding && (
        <Suspense fallback={null}>
          <Onboarding />
        </Suspense>
      )}
      <Toasts />
      <DragLayer />
      <MenuHost />
      <TooltipHost />
    </div>
  );
}

// Before anyone is signed in: the sign-in layer with the dialog host, nothing else.
function SignedOut({ lang }: { lang: string }) {
  const Layer = layer("signinLayer")!;
  return (
    <div className="app" data-lang={lang}>
      <WindowBar />
      <Suspense fallback={<div className="loading" aria-busy="true" />}>
        <Layer />
      </Suspense>
      <DialogHost />
      <Toasts />
    </div>
  );
}

export function App() {
  const lang = useLanguage();
  const signedIn = useSelect((s) => s.signedIn);
  const gate = !signedIn && !windowBinding() && !!entries.signinLayer && (entries.signinChoices?.().length ?? 0) > 0;
  return gate ? <SignedOut key={lang} lang={lang} /> : <Workspace key={lang} lang={lang} />;
}
