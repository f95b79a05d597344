// Routes: scope, project, tab and item in the address fragment; parsing, writing, navigation with
// the history, per-place memories, the window binding, recent use, window calls and item links.
import { invoke } from "./bridge";
import { createStore, useSelector } from "./primitives/store";
import { prefs } from "./prefs";

export type Scope = "personal" | "company";
export interface Route {
  scope: Scope;
  projectId: string | null;
  tab: string;
  item: string | null;
}
export type Binding = { kind: "project"; id: string } | { kind: "scope"; scope: Scope } | null;

export const PROJECT_TABS = ["files", "mail", "tasks", "chat", "calendar", "contacts", "notes", "insights"];
export const PERSONAL_TABS = PROJECT_TABS;
export const COMPANY_TABS = ["projects", "files", "mail", "tasks", "chat", "calendar", "contacts", "notes", "people", "templates", "insights"];
// The company's default is its first tab ("projects"); the person's is mail.
const AREA_DEFAULT: Record<Scope, string> = { company: "projects", personal: "mail" };

export const TAB_TITLES: Record<string, string> = {
  projects: "common.doraduza",
  files: "common.files",
  mail: "Mail",
  tasks: "common.tasks",
  chat: "Chat",
  calendar: "common.calendar",
  contacts: "common.contacts",
  notes: "common.notes",
  people: "common.employees",
  templates: "common.templates",
  insights: "common.analytics",
};

let tabFilter: (tab: string, place: "project" | Scope) => boolean = () => true;
// counts the filter's changes: the tab bar shows again when it changes
export const tabFilterStore = createStore(0);

export function tabSet(place: "project" | Scope): string[] {
  return place === "project" ? PROJECT_TABS : place === "company" ? COMPANY_TABS : PERSONAL_TABS;
}

export function allowedTabs(place: "project" | Scope): string[] {
  const all = tabSet(place);
  const ok = all.filter((t) => tabFilter(t, place));
  return ok.length ? ok : all;
}

const placeOfRoute = (r: Pick<Route, "projectId" | "scope">): "project" | Scope => (r.projectId ? "project" : r.scope);
export const placeKey = (r: Pick<Route, "projectId" | "scope">) => (r.projectId ? `p:${r.projectId}` : r.scope);
export const placeTabKey = (r: Pick<Route, "projectId" | "scope" | "tab">) => `${placeKey(r)}|${r.tab}`;

function defaultTab(place: "project" | Scope): string {
  const allowed = allowedTabs(place);
  const d = place === "project" ? "files" : AREA_DEFAULT[place];
  return allowed.includes(d) ? d : allowed[0];
}

export function parseRoute(fragment: string): Route {
  let f = fragment.startsWith("#/") ? fragment.slice(2) : fragment.startsWith("#") ? fragment.slice(1) : fragment;
  const q = f.indexOf("?");
  const query = new URLSearchParams(q >= 0 ? f.slice(q + 1) : "");
  f = q >= 0 ? f.slice(0, q) : f;
  const seg = f.split("/").filter((s) => s !== "").map(safeDecode);
  const item = query.get("item");
  if (seg[0] === "project" && seg[1]) {
    const allowed = allowedTabs("project");
    const want = seg[2] ?? "files";
    return {
      scope: query.get("from") === "company" ? "company" : "personal",
      projectId: seg[1],
      tab: allowed.includes(want) ? want : defaultTab("project"),
      item: item || null,
    };
  }
  const scope: Scope = seg[0] === "company" ? "company" : "personal";
  const allowed = allowedTabs(scope);
  return { scope, projectId: null, tab: seg[1] && allowed.includes(seg[1]) ? seg[1] : defaultTab(scope), item: item || null };
}

function safeDecode(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

export function formatRoute(r: Route): string {
  const path = r.projectId ? `#/project/${encodeURIComponent(r.projectId)}/${r.tab}` : `#/${r.scope}/${r.tab}`;
  const q = new URLSearchParams();
  if (r.item) q.set("item", r.item);
  if (r.projectId && r.scope === "company") q.set("from", "company");
  const qs = q.toString();
  return qs ? `${path}?${qs}` : path;
}

// --- memories -------------------------------------------------------------------------------
const NAV_KEY = "tolvenar-projects:nav-places";
const GEOMETRY_KEY = "tolvenar-projects:fenster";

function readStore<T>(key: string, fallback: T): T {
  try {
    const raw = localStorage.getItem(key);
    const v = raw == null ? null : JSON.parse(raw);
    return v && typeof v === "object" ? (v as T) : fallback;
  } catch {
    return fallback;
  }
}
function writeStore(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // ignored
  }
}

// A map that keeps insertion order: writing moves the entry to the end; the oldest go first.
export function boundedSet(map: Record<string, unknown>, key: string, value: unknown, limit: number): Record<string, unknown> {
  const out = { ...map };
  delete out[key];
  if (value !== null && value !== undefined) out[key] = value;
  const keys = Object.keys(out);
  for (const k of keys.slice(0, Math.max(0, keys.length - limit))) delete out[k];
  return out;
}

interface Places {
  item: Record<string, string>;
  tab: Record<string, string>;
}
let places: Places = { item: {}, tab: {} };
let placesTimer: ReturnType<typeof setTimeout> | null = null;

function loadPlaces(): void {
  const p = readStore<Partial<Places>>(NAV_KEY, {});
  places = { item: (p.item as Record<string, string>) ?? {}, tab: (p.tab as Record<string, string>) ?? {} };
}

function rememberRoute(r: Route): void {
  places = {
    tab: boundedSet(places.tab, placeKey(r), r.tab, 400) as Record<string, string>,
    item: boundedSet(places.item, placeTabKey(r), r.item, 400) as Record<string, string>,
  };
  if (placesTimer) clearTimeout(placesTimer);
  placesTimer = setTimeout(() => writeStore(NAV_KEY, places), 300);
}

export const rememberedTab = (key: string): string | undefined => places.tab[key];
export const rememberedItem = (key: string): string | null => places.item[key] ?? null;

export const recalledWindowGeometry = (windowKey: string): unknown =>
  readStore<Record<string, unknown>>(GEOMETRY_KEY, {})[windowKey] ?? null;

export function rememberWindowGeometry(windowKey: string, geometry: unknown): void {
  writeStore(GEOMETRY_KEY, boundedSet(readStore(GEOMETRY_KEY, {}), windowKey, geometry, 100));
}

// --- the router -----------------------------------------------------------------------------
interface RouterEnv {
  location: { hash: string; search: string; origin: string; pathname: string };
  history: { state: any; pushState(s: any, u: string, url: string): void; replaceState(s: any, u: string, url: string): void; back(): void };
  isPhone(): boolean;
  showInMain(fragment: string): void;
  // when a navigation's history entry is written; without it at once
  later?(write: () => void): void;
}

function browserEnv(): RouterEnv {
  return {
    location: window.location,
    history: window.history,
    isPhone: () => window.matchMedia?.("(max-width: 760px)").matches ?? false,
    showInMain: (f) => showInMainDefault(f),
    // once the frame that shows the click is out: writing an entry wakes the browser's own
    // process, which on a busy processor took 10 to 35 ms from the click's task (a hidden page
    // draws no frames: the timer writes it there)
    later: (write) => {
      const hidden = setTimeout(write, 250);
      requestAnimationFrame(() => setTimeout(() => (clearTimeout(hidden), write()), 0));
    },
  };
}

export const routeStore = createStore<Route>({ scope: "personal", projectId: null, tab: "mail", item: null });
let env: RouterEnv | null = null;
let binding: Binding = null;
let backPending: Promise<void> | null = null;

export function bindingFromParams(params: URLSearchParams): Binding {
  const f = params.get("fenster");
  if (f) return { kind: "project", id: f };
  const b = params.get("bereich");
  if (b === "personal" || b === "company") return { kind: "scope", scope: b };
  return null;
}

export function outsideBinding(r: Route, b: Binding = binding): boolean {
  if (!b) return false;
  if (b.kind === "project") return r.projectId !== b.id;
  return r.projectId !== null || r.scope !== b.scope;
}

export const windowBinding = (): Binding => binding;
export const currentRoute = (): Route => routeStore.get();

// Starts the router on the page's address (once per page; tests pass their own environment).
export function initRouter(e: RouterEnv = browserEnv()): Route {
  env = e;
  loadPlaces();
  binding = bindingFromParams(new URLSearchParams(e.location.search));
  let r = parseRoute(e.location.hash);
  if (outsideBinding(r)) {
    r =
      binding!.kind === "project"
        ? { scope: "personal", projectId: binding!.id, tab: defaultTab("project"), item: null }
        : { scope: (binding as { scope: Scope }).scope, projectId: null, tab: defaultTab((binding as { scope: Scope }).scope), item: null };
    // Redirected to its own place: the address says so too.
    e.history.replaceState(e.history.state, "", formatRoute(r));
  }
  rememberRoute(r);
  routeStore.set(r);
  return r;
}

export function installRouterListeners(): void {
  window.addEventListener("hashchange", () => addressChanged());
  window.addEventListener("storage", (e) => {
    if (e.key === NAV_KEY) loadPlaces();
  });
}

function writeHistory(mode: "push" | "replace", fragment: string, state: any = null): void {
  const run = () => {
    const h = env!.history;
    if (mode === "replace") {
      const keep = h.state?.tnLayer !== undefined ? { tnLayer: h.state.tnLayer } : {};
      h.replaceState({ ...keep, ...(state ?? {}) }, "", fragment);
    } else h.pushState(state ?? {}, "", fragment);
  };
  if (backPending) void backPending.then(run);
  else run();
}

// A navigation's entry not written yet. Whatever reads or changes the address or the history
// writes it first, so order and address stay as if it was written at once; an address changed
// from outside meanwhile (a followed link, a typed address) wins, and its change event adopts it.
let unwritten: { from: string; write: () => void } | null = null;
function writeSoon(mode: "push" | "replace", fragment: string, state: any = null): void {
  if (!env?.later) return writeHistory(mode, fragment, state);
  writeUnwritten();
  unwritten = { from: env.location.hash, write: () => writeHistory(mode, fragment, state) };
  env.later(writeUnwritten);
}
export function writeUnwritten(): void {
  const u = unwritten;
  unwritten = null;
  if (u && env?.location.hash === u.from) u.write();
}

export interface NavOptions {
  replace?: boolean;
  push?: Record<string, unknown>;
}

export function navigate(patch: Partial<Route>, options: NavOptions = {}): void {
  if (!env) return;
  writeUnwritten();
  const cur = routeStore.get();
  let next: Route = { ...cur, ...patch };
  if (patch.scope !== undefined && patch.projectId === undefined) next.projectId = null;
  const placeChanged = placeKey(next) !== placeKey(cur);
  const place = placeOfRoute(next);
  const allowed = allowedTabs(place);
  if (patch.tab === undefined && patch.item === undefined && placeChanged) {
    const remembered = rememberedTab(placeKey(next));
    next.tab = remembered && allowed.includes(remembered) ? remembered : allowed.includes(next.tab) ? next.tab : allowed[0];
  }
  if (!allowed.includes(next.tab)) next.tab = allowed[0];
  if (outsideBinding(next)) {
    if (patch.item === undefined) next.item = rememberedItem(placeTabKey(next));
    env.showInMain(formatRoute(next));
    return;
  }
  if (patch.item === undefined && (patch.tab !== undefined || patch.projectId !== undefined || patch.scope !== undefined)) {
    next.item = placeChanged || next.tab !== cur.tab ? rememberedItem(placeTabKey(next)) : null;
  }
  let push = options.push;
  let replace = !!options.replace;
  const state = env.history.state ?? {};
  if (env.isPhone() && !options.replace && !options.push && !placeChanged && next.tab !== cur.tab && !state.tolvenarDetail) {
    // A tab entry is replaced by the next one, so one back step leaves all of them.
    if (state.tnTab) replace = true;
    push = { tnTab: true };
  }
  if (next.projectId && next.projectId !== cur.projectId) noteProjectUse(next.projectId);
  rememberRoute(next);
  const fragment = formatRoute(next);
  if (replace && !placeChanged && next.tab === cur.tab && state.tolvenarDetail && cur.item && !next.item) {
    backPending = new Promise<void>((resolve) => {
      const done = () => {
        window.removeEventListener("popstate", done);
        backPending = null;
        resolve();
      };
      window.addEventListener("popstate", done);
      env!.history.back();
      setTimeout(done, 500);
    });
  } else if (replace) writeSoon("replace", fragment, push);
  else if (fragment !== env.location.hash || push) writeSoon("push", fragment, push);
  routeStore.set(next);
}

export function selectItem(id: string | null): void {
  const cur = routeStore.get();
  if (env?.isPhone() && !cur.item && id) navigate({ item: id }, { push: { tolvenarDetail: true } });
  else navigate({ item: id }, { replace: true });
}
export const replaceItem = (id: string | null) => navigate({ item: id }, { replace: true });

export function openProject(id: string, patch: Partial<Route> = {}): void {
  navigate({ scope: listFilter(), projectId: id, ...patch });
}

// The address changed from outside: back/forward, a followed link, an edited address.
export function addressChanged(): void {
  if (!env) return;
  writeUnwritten();
  const r = parseRoute(env.location.hash);
  if (outsideBinding(r)) {
    env.history.replaceState(env.history.state, "", formatRoute(routeStore.get()));
    env.showInMain(formatRoute(r));
    return;
  }
  const cur = routeStore.get();
  if (JSON.stringify(r) === JSON.stringify(cur)) return;
  rememberRoute(r);
  routeStore.set(r);
}

export function setTabFilter(test: (tab: string, place: "project" | Scope) => boolean): void {
  tabFilter = test;
  tabFiltersChanged();
}

// The filter answers differently now (a module switched, a tab hidden): the bar and the route follow.
export function tabFiltersChanged(): void {
  tabFilterStore.set((n) => n + 1);
  revalidateTab();
}

export function revalidateTab(): void {
  if (!env) return;
  writeUnwritten();
  const cur = routeStore.get();
  const place = placeOfRoute(cur);
  if (!allowedTabs(place).includes(cur.tab)) {
    navigate({ tab: defaultTab(place) }, { replace: true });
    return;
  }
  const canonical = formatRoute(cur);
  if (parseRoute(env.location.hash).tab === cur.tab && env.location.hash !== canonical) writeHistory("replace", canonical);
}

export function projectHash(id: string, tab?: string, item?: string | null): string {
  const key = `p:${id}`;
  const t = tab ?? rememberedTab(key) ?? "files";
  const r: Route = { scope: "personal", projectId: id, tab: t, item: item ?? rememberedItem(`${key}|${t}`) };
  return formatRoute(r);
}
export function areaHash(scope: Scope, tab?: string, item?: string | null): string {
  const t = tab ?? rememberedTab(scope) ?? defaultTab(scope);
  return formatRoute({ scope, projectId: null, tab: t, item: item ?? rememberedItem(`${scope}|${t}`) });
}

export function useRoute(): Route {
  return useSelector(routeStore, (r) => r);
}
export function usePlace(): string {
  return useSelector(routeStore, placeKey);
}

// Notifies only when the chosen part changes.
export function subscribeRoute(part: "full" | "place" | "noItem", cb: (r: Route) => void): () => void {
  const key = (r: Route) =>
    part === "full" ? formatRoute(r) : part === "place" ? placeKey(r) : formatRoute({ ...r, item: null });
  let last = key(routeStore.get());
  return routeStore.subscribe(() => {
    const k = key(routeStore.get());
    if (k !== last) {
      last = k;
      cb(routeStore.get());
    }
  });
}

// --- list filter and recent use -------------------------------------------------------------
export function listFilter(): Scope {
  const v = prefs().get("tolvenar:list-filter");
  if (v === "personal" || v === "company") return v;
  const r = routeStore.get();
  return r.projectId ? r.scope : "personal";
}
export const setListFilter = (v: Scope) => prefs().set("tolvenar:list-filter", v);
export const subscribeListFilter = (cb: () => void) => prefs().subscribe(cb);

export function recentProjectIds(): string[] {
  const v = prefs().get("recent.doraduza");
  const list = Array.isArray(v) && v.length ? v : prefs().get("mail.recentDoraduza");
  return Array.isArray(list) ? (list as string[]) : [];
}
export function noteProjectUse(id: string): void {
  prefs().set("recent.doraduza", [id, ...recentProjectIds().filter((x) => x !== id)].slice(0, 12));
}
export interface RecentFile {
  id: string;
  name: string;
  rootId: string;
  rel: string;
  projectId?: string;
  scope?: Scope;
  folder?: boolean;
}
export function recentFiles(): RecentFile[] {
  const v = prefs().get("recent.files");
  return Array.isArray(v) ? (v as RecentFile[]) : [];
}
export function noteFileOpen(f: RecentFile): void {
  if (f.folder || f.id.startsWith("@")) return;
  const list = recentFiles();
  if (list[0]?.id === f.id) return;
  const { folder: _f, ...rec } = f;
  prefs().set("recent.files", [rec, ...list.filter((x) => x.id !== f.id)].slice(0, 12));
}

// --- windows --------------------------------------------------------------------------------
export function windowsSupported(kind: string, mobile: boolean): boolean {
  return kind === "desktop" && !mobile && typeof window !== "undefined" && !!window.__TOLVENAR_IPC__;
}

let windowManagerLoader: (() => Promise<void>) | null = null;
// The window modules register how the main window starts listening for window messages.
export function setWindowManagerLoader(load: () => Promise<void>): void {
  windowManagerLoader = load;
}

async function openWindow(ort: unknown, key: string, title: string, hash: string, at?: [number, number] | null): Promise<boolean> {
  if (typeof window === "undefined" || !window.__TOLVENAR_IPC__) return false;
  try {
    if (!binding && windowManagerLoader) await windowManagerLoader();
    const geometry = recalledWindowGeometry(key);
    await invoke("fenster_oeffnen", { ort, title, hash, geometry, at: at ? [Math.round(at[0]), Math.round(at[1])] : null });
    return true;
  } catch (e) {
    console.warn("[Eigenes Fenster]", e);
    return false;
  }
}
export const openProjectWindow = (id: string, title: string, hash: string, at?: [number, number] | null) =>
  openWindow({ kind: "project", id }, id, title, hash, at);
export const openAreaWindow = (scope: Scope, title: string, hash: string, at?: [number, number] | null) =>
  openWindow({ kind: "scope", scope }, `bereich:${scope}`, title, hash, at);

let mainHandOver: ((fragment: string) => void) | null = null;
// The window coordination module installs the hand-over of a secondary window.
export function setMainHandOver(fn: (fragment: string) => void): void {
  mainHandOver = fn;
}
function showInMainDefault(fragment: string): void {
  if (binding && mainHandOver) return mainHandOver(fragment);
  const opener = window.opener as Window | null;
  if (opener && !opener.closed) {
    try {
      opener.location.hash = fragment;
      opener.focus();
      return;
    } catch {
      // another origin: load it here
    }
  }
  window.location.hash = fragment;
}
export function showInMain(fragment: string): void {
  (env?.showInMain ?? showInMainDefault)(fragment);
}
export function closeThisWindow(): void {
  void invoke("plugin:window|close").catch(() => undefined);
}

// --- item links -----------------------------------------------------------------------------
export const KIND_TABS: Record<string, string> = {
  task: "tasks",
  file: "files",
  mail: "mail",
  event: "calendar",
  contact: "contacts",
  note: "notes",
  project: "files",
};
export interface ItemPlace {
  projectId?: string | null;
  scope?: Scope;
}

export function itemPath(kind: string, id: string, place: ItemPlace): string {
  const tab = KIND_TABS[kind] ?? "files";
  const base = place.projectId ? `/project/${place.projectId}` : `/${place.scope ?? "personal"}`;
  if (kind === "project") return `/project/${id}/files`;
  return `${base}/${tab}?item=${encodeURIComponent(id)}`;
}

// The place of an item in the state; null when it is not there.
// Each list's records by id, made once per list: the links of 20,000 copied files looked each one
// up in the whole list.
const recordsById = new WeakMap<any[], Map<string, any>>();
function byIdIn(list: any[] | undefined, key: string): any {
  if (!Array.isArray(list)) return undefined;
  // a list that can still change is read as it is
  if (list.length < 64 || !Object.isFrozen(list)) return list.find((x) => x?.id === key);
  let m = recordsById.get(list);
  if (!m) {
    m = new Map();
    for (const x of list) if (x && typeof x.id === "string" && !m.has(x.id)) m.set(x.id, x);
    recordsById.set(list, m);
  }
  return m.get(key);
}

export function resolveItem(state: any, kind: string, id: string): ItemPlace | null {
  const find = byIdIn;
  switch (kind) {
    case "task": {
      const t = find(state?.tasks, id);
      return t ? { projectId: t.projectId ?? null, scope: "personal" } : null;
    }
    case "file": {
      const f = find(state?.files, id);
      if (!f) return null;
      const root = find(state?.fileRoots, f.rootId);
      return root?.projectId ? { projectId: root.projectId } : { scope: root?.scope === "company" ? "company" : "personal" };
    }
    case "mail": {
      const m = (state?.mails ?? []).find((x: any) => x?.conversationId === id || x?.id === id);
      return m ? { projectId: m.projectId ?? null, scope: "personal" } : null;
    }
    case "event": {
      const e = find(state?.events, id.split("@")[0]);
      return e ? { projectId: e.projectId ?? null, scope: "personal" } : null;
    }
    case "contact": {
      const c = find(state?.contacts, id);
      return c ? { projectId: (c.projectIds ?? [])[0] ?? null, scope: "personal" } : null;
    }
    case "note": {
      const p = find(state?.pages, id);
      const sec = p && find(state?.sections, p.sectionId);
      const nb = sec && find(state?.notebooks, sec.notebookId);
      return p ? { projectId: nb?.projectId ?? null, scope: "personal" } : null;
    }
    case "project":
      return find(state?.doraduza, id) ? { projectId: id } : null;
  }
  return null;
}

export function absoluteLink(path: string): string {
  return `${window.location.origin}${window.location.pathname}#${path}`;
}

const LINK_TABS = ["tasks", "files", "mail", "calendar", "contacts", "notes"];
const TAB_KIND: Record<string, string> = { tasks: "task", files: "file", mail: "mail", calendar: "event", contacts: "contact", notes: "note" };
const LINK_RX = /\S*#\/(?:project\/[A-Za-z0-9_.:-]+(?:\/[a-z]+)?|(?:personal|company)\/[a-z]+)(?:\?[^\s]*)?/g;

export interface ItemLink {
  kind: string;
  id: string;
  projectId: string | null;
  scope: Scope;
}

export function parseItemLink(text: string): ItemLink | null {
  const at = text.indexOf("#/");
  if (at < 0) return null;
  const frag = text.slice(at);
  const m = /^#\/(?:project\/([A-Za-z0-9_.:-]+)(?:\/([a-z]+))?|(personal|company)\/([a-z]+))(?:\?(\S*))?$/.exec(frag);
  if (!m) return null;
  const q = new URLSearchParams(m[5] ?? "");
  const item = q.get("item");
  const scope: Scope = m[3] === "company" || q.get("from") === "company" ? "company" : "personal";
  if (m[1]) {
    const tab = m[2] ?? "files";
    if (item && LINK_TABS.includes(tab)) return { kind: TAB_KIND[tab], id: item, projectId: m[1], scope };
    if (!item) return { kind: "project", id: m[1], projectId: m[1], scope };
    return null;
  }
  if (!LINK_TABS.includes(m[4]) || !item) return null;
  return { kind: TAB_KIND[m[4]], id: item, projectId: null, scope };
}

// A text as plain parts and link parts, in order.
export function splitLinks(text: string): { text: string; link: ItemLink | null }[] {
  const out: { text: string; link: ItemLink | null }[] = [];
  let last = 0;
  for (const m of text.matchAll(LINK_RX)) {
    const link = parseItemLink(m[0]);
    if (!link) continue;
    if (m.index! > last) out.push({ text: text.slice(last, m.index), link: null });
    out.push({ text: m[0], link });
    last = m.index! + m[0].length;
  }
  if (last < text.length) out.push({ text: text.slice(last), link: null });
  return out;
}

// --- overlay layers -------------------------------------------------------------------------
// On phones and coarse pointers an overlay (dialog, sheet, palette) adds a history entry with a
// layer number; the back button closes every layer above the number now in the history state.
interface Layer {
  n: number;
  close: () => void;
}
const layers: Layer[] = [];
let layerSeq = 0;
let layersInstalled = false;

export function overlaysUseHistory(): boolean {
  return typeof window !== "undefined" && !!window.matchMedia?.("(max-width: 760px), (pointer: coarse)").matches;
}

function onLayerPop(): void {
  const at = Number(env?.history.state?.tnLayer ?? 0);
  while (layers.length && layers[layers.length - 1].n > at) layers.pop()!.close();
}

export function openLayer(close: () => void, useHistory: boolean = overlaysUseHistory()): number {
  if (!useHistory || !env) return 0;
  if (!layersInstalled && typeof window !== "undefined") {
    layersInstalled = true;
    window.addEventListener("popstate", onLayerPop);
  }
  writeUnwritten();
  const n = ++layerSeq;
  layers.push({ n, close });
  env.history.pushState({ ...(env.history.state ?? {}), tnLayer: n }, "", env.location.hash || formatRoute(routeStore.get()));
  return n;
}

// Closed by other means: the layer goes and the history steps back once, keeping the address.
export function closeLayer(n: number): void {
  const i = layers.findIndex((l) => l.n === n);
  if (i < 0 || !env) return;
  writeUnwritten();
  layers.splice(i, 1);
  if (Number(env.history.state?.tnLayer ?? 0) !== n) return;
  const fragment = formatRoute(routeStore.get());
  const e = env;
  backPending = new Promise<void>((resolve) => {
    const done = () => {
      if (typeof window !== "undefined") window.removeEventListener("popstate", done);
      backPending = null;
      if (e.location.hash !== fragment) e.history.replaceState(e.history.state, "", fragment);
      resolve();
    };
    if (typeof window !== "undefined") {
      window.addEventListener("popstate", done);
      setTimeout(done, 500);
    }
    e.history.back();
    if (typeof window === "undefined") done();
  });
}

// Test seam: what the back button does to the layers.
export const layerPopped = onLayerPop;
