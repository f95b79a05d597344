// Start-up of a page, from the first script line until the workspace is on screen. Every step
// is awaited in order; a failure anywhere shows the fault screen for "start".
import { createElement, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

import { invoke, shellPresent } from "../frame/bridge";
import { entries } from "../frame/entries";
import { ErrorBoundary } from "../frame/ErrorBoundary";
import { crashText, FaultScreen, onFaultShown } from "../frame/FaultScreen";
import { diagnosticsFromStore } from "../frame/diagnostics";
import { appLog, errorText, installAppLog, logMark } from "../frame/log";
import { platform, type Platform } from "../frame/platform";
import { applyTheme, prefs } from "../frame/prefs";
import { currentRoute, initRouter, installRouterListeners, windowBinding } from "../frame/route";
import {
  bindLanguagePreference,
  currentLanguage,
  loadCatalogue,
  onLanguageChange,
  preferenceChanged,
  resolveLanguage,
  withLanguage,
  selectLanguage,
  setFlavour,
  type Lang,
} from "../frame/texts/texte";
import { store, type LoadResult } from "../state/store";
import { isEmptySnapshot, newerFormat, readSnapshot, type Loaded } from "../state/snapshot";
import { setUndoSource } from "../frame/shared";
import { installWindows } from "../windows";
import "../model/files/entry";
import "../sync/graph/entry";
import "../api/entry";
import "../automations/entry";
import * as stateModule from "../state/store";
import * as hinweiseModule from "../frame/notices/hinweise";
import * as routeModule from "../frame/route";
import * as texteModule from "../frame/texts/texte";
import * as uiModule from "../frame/ui";

export const TEST_FAULT_TEXT = "Prüfauslöser: absichtlicher Renderfehler (TOLVENAR_TEST_FAULT)";

let root: Root | null = null;
function render(node: ReactNode): void {
  root ??= createRoot(document.getElementById("root")!);
  root.render(node);
}

function mark(name: string, label: string, extra?: string): void {
  performance.mark(name);
  logMark(label, extra);
  console.info(`[mark] ${name} ${performance.now().toFixed(1)}`);
}

// F5, the refresh key, Ctrl/Cmd+R and Ctrl/Cmd+P (without Alt) and the Print key do nothing.
export function isGuardedKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">): boolean {
  if (e.key === "F5" || e.key === "BrowserRefresh" || e.key === "Print") return true;
  const k = e.key.toLowerCase();
  return (e.ctrlKey || e.metaKey) && !e.altKey && (k === "r" || k === "p");
}

function installReloadGuard(): void {
  window.addEventListener(
    "keydown",
    (e) => {
      if (!isGuardedKey(e)) return;
      e.preventDefault();
      // F5 goes on to the views without reloading the page: the files view lists its folder again
      if (e.key !== "F5") e.stopPropagation();
    },
    true,
  );
}

// The saved state and journal lines; a failure is a failed load, never "nothing stored".
export async function loadStateFrom(p: Pick<Platform, "kind" | "loadState" | "journal">): Promise<LoadResult> {
  try {
    const state = await p.loadState();
    const hasState = state !== null && (typeof state === "string" ? state !== "" : state.length > 0);
    let chunks: (Uint8Array | string)[] = hasState ? (typeof state === "string" ? [state] : state) : [];
    let from: "state" | "journal" = p.kind === "web" ? "state" : "journal";
    if (!hasState && p.journal.loadSnapshot) {
      chunks = (await p.journal.loadSnapshot()) ?? [];
      from = "journal";
    }
    // The journal is read also without a state: its numbers go on above its lines.
    let journal: string[] = [];
    if (!hasState || p.kind !== "web") journal = await p.journal.load();
    if (chunks.length === 0 && journal.length === 0) return { kind: "none" };
    return { kind: "loaded", chunks, journal, from };
  } catch (e) {
    console.error("[Plattform]", e);
    return { kind: "failed", error: e instanceof Error ? e.message : String(e) };
  }
}

// A saved state this page cannot use though the native side took it (a damaged key, another
// program's JSON, a newer format) is handled as one the native side cannot read: loaded again, it
// is kept aside and the newest backup this page reads comes in its place, with the journal. A
// newer version's state stays in place, and is only read.
export async function readableLoad(
  load: LoadResult,
  p: Pick<Platform, "kind" | "loadState" | "journal">,
): Promise<{ load: LoadResult; read?: Loaded; newer?: number }> {
  if (load.kind !== "loaded" || !p.journal.refuse || isEmptySnapshot(load.chunks)) return { load };
  const read = readSnapshot(load.chunks);
  if (read) return { load, read };
  const newer = newerFormat(load.chunks) ?? undefined;
  const refuse = p.journal.refuse;
  const why = newer !== undefined ? `neueres Format ${newer}` : "von der Seite nicht lesbar";
  appLog("warn", "speicher", `Gespeicherter Zustand nicht verwendbar (${why}), neu geladen`);
  const again = await loadStateFrom({ kind: p.kind, journal: p.journal, loadState: () => refuse(why, newer !== undefined) });
  return { load: again, newer };
}

function TestFault(): ReactNode {
  throw new Error(TEST_FAULT_TEXT);
}

export async function boot(): Promise<void> {
  try {
    // 1
    installAppLog();
    logMark("Start", navigator.userAgent);
    const params = new URLSearchParams(location.search);
    const langParam = params.get("lang");
    bindLanguagePreference(
      () => prefs().get("lang"),
      (v) => (v ? prefs().set("lang", v) : prefs().remove("lang")),
    );
    // 2
    const guess = resolveLanguage(langParam, prefs().get("lang"), [...navigator.languages]).lang;
    void loadCatalogue("de");
    if (guess === "en") void loadCatalogue("en");
    initRouter();
    installRouterListeners();
    // the first view's module comes while the state loads instead of after the first frame
    void import("../views/registry").then((r) => r.loadView(currentRoute().tab)).catch(() => undefined);
    if (shellPresent()) installWindows();
    // 3
    if (windowBinding() && shellPresent() && entries.handshake) await entries.handshake();
    // 4
    let load: LoadResult;
    let pre: { read?: Loaded; newer?: number } = {};
    try {
      await platform.init();
      // a sample variant other than the large one starts from its samples
      const seed = platform.kind === "web" ? params.get("seed") : null;
      load = seed && seed !== "gross" ? { kind: "none" } : await loadStateFrom(platform);
      ({ load, ...pre } = await readableLoad(load, platform));
    } catch (e) {
      console.error("[Plattform]", e);
      load = { kind: "failed", error: e instanceof Error ? e.message : String(e) };
    }
    // a first start builds its sample now, before the language is chosen below: in the language
    // it will get, not in the default one
    const startLang = resolveLanguage(langParam, prefs().get("lang"), [...(platform.info.locales ?? []), ...navigator.languages]).lang;
    // a saved demo state needs the samples as well: for a reset and after a sign-out
    if (entries.sampleStates) store.setSamples(await entries.sampleStates(load.kind === "loaded", startLang));
    withLanguage(startLang, () => store.startWith(load, platform, pre));
    pre = {};
    // the saved text (tens of megabytes for a large workspace) is not held while the start goes on
    load = { kind: "none" };
    diagnosticsFromStore(store);
    setUndoSource({ canUndo: store.canUndo, canRedo: store.canRedo, undo: store.undo, redo: store.redo });
    // the test's kill drill replaces the self-checks, which would write over its state
    const drill = platform.info.e2e && shellPresent() && store.getState().e2eKill ? await import("../state/e2e_kill") : null;
    drill?.reportRecords();
    if (platform.kind === "web" && params.get("e2e") === "1") platform.info.e2e = true;
    // 5
    if (platform.kind === "desktop") installReloadGuard();
    mark("tn:platform", "Plattform", `Version ${platform.info.version ?? "?"} ${platform.kind}`);
    // 6
    await prefs().ready;
    applyTheme(platform.info.platform);
    prefs().subscribe(() => {
      applyTheme(platform.info.platform);
      preferenceChanged();
    });
    if (entries.loadSeed) {
      const seed = await entries.loadSeed(platform.kind === "web" ? params.get("seed") : null);
      setFlavour(seed?.flavour);
    }
    onLanguageChange((l: Lang) => platform.setLocale(l));
    await selectLanguage(langParam, platform.info.locales ?? []);
    // 7
    const [appModule, desktopModule] = await Promise.all([import("./App"), import("./desktop")]);
    if (windowBinding() && entries.loadProjectWindow) entries.attach?.(await entries.loadProjectWindow());
    // 8
    // The client's native half waits for the credential store, which may never answer: no start
    // waits for it. The saved workspace needs no token; a signed-in one takes up its cycle once
    // the client is there, and a sign-in asked meanwhile waits for the client.
    if (entries.bootGraph)
      void entries.bootGraph().catch(async (e) => {
        const { meldeStart } = await import("../frame/notices/melden");
        meldeStart("microsoft", e);
      });
    // 9
    mark("tn:modules", "Module");
    // 10
    const crash = shellPresent() ? await invoke<string | null>("app_crash_take") : null;
    // The test mode's self-checks run once the first screen is up.
    const e2e = platform.info.e2e && shellPresent() ? await import("../frame/e2e") : null;
    // the window drill's pages share one saved state, which the self-checks would overwrite, and
    // so do the first screens one start shows one after another (`e2eNext`)
    const seededShared = platform.info.e2e && (!!store.getState().e2eWindows || Array.isArray(store.getState().e2eNext));
    // a start seeded for a screenshot (`e2eScreen`) only says when its first screen is up
    const checks = store.getState().e2eScreen !== true;
    const probes = () => (drill ? void drill.run() : seededShared ? undefined : e2e?.runE2eProbes(platform.info, crash, checks));
    if (e2e) onFaultShown((place) => e2e.reportScreen(`fault ${place}`));
    e2e?.installTestKeys();
    e2e?.reportToasts();
    e2e?.reportFolders();
    e2e?.reportRootNames();
    e2e?.reportTabPaints();
    e2e?.reportFocus();
    if (crash) {
      render(createElement(FaultScreen, { error: crashText(crash), place: "webview", title: "fault.crashed" }));
      if (!drill) await probes();
      return;
    }
    // 11
    const fault = shellPresent() ? await invoke<boolean>("app_test_fault").catch(() => false) : false;
    render(createElement(ErrorBoundary, { place: "wurzel" }, createElement(fault ? TestFault : appModule.App)));
    // 12
    requestAnimationFrame(() => {
      mark("tn:first-frame", "Erstes Bild");
      console.info(`[paint] first ${performance.now().toFixed(1)}`);
      if (!fault && e2e) reportShown(e2e.reportScreen);
    });
    await probes();
    // 13
    // a desktop page asked for ?e2e=1 gets the hooks without the self-checks, which navigate away
    if (platform.info.e2e || params.get("e2e") === "1") await publishTestHooks();
    await desktopModule.startDesktop();
    if (windowBinding() && entries.startProjectWindow) await entries.startProjectWindow();
    const e2eRoute = store.getState().e2eRoute;
    if (e2e && typeof e2eRoute === "string") void e2e.showRoute(e2eRoute, currentLanguage());
  } catch (e) {
    appLog("error", "start", errorText(e));
    render(createElement(FaultScreen, { error: e, place: "start" }));
  }
}

// The first frame that holds the workspace or the welcome page: a busy machine paints frames before
// the workspace has mounted, and such a frame is neither.
function reportShown(report: (what: string) => void): void {
  const shown = document.querySelector("[data-testid=workspace]") ? "workspace" : document.querySelector("[data-testid=signin]") ? "signin" : null;
  if (shown) report(`${shown} ${currentLanguage()}`);
  else requestAnimationFrame(() => reportShown(report));
}

async function publishTestHooks(): Promise<void> {
  const [clip, dnd] = await Promise.all([import("../frame/clip"), import("../frame/dnd")]);
  (globalThis as any).__tolvenarTest = { state: stateModule, ui: uiModule, route: routeModule, hinweise: hinweiseModule, texte: texteModule, platform, clip, dnd, guide: () => Promise.all([import("../guide"), import("../signin/microsoft/guide")]), samples: () => Promise.all([import("../samples/seed"), import("../samples/gross")]), palette: () => import("../palette/results"), api: () => import("../api/bridge"), sandbox: () => import("../automations/sandbox"), tables: () => Promise.all([import("../frame/tablehold"), import("../frame/sanitize")]), screens: () => import("../frame/screens").then((m) => m.allScreens()) };
}
