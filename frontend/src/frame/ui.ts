// The page's UI state record (dialog, toasts, palette, drawer, properties panel, update state)
// and the shared services on it: dialogs, confirmations, toasts.
import { boundText } from "./bound";
import { createStore, useSelector } from "./primitives/store";
import { prefs } from "./prefs";

export interface ToastAction {
  label: string;
  run: () => void;
}
export interface Toast {
  id: number;
  text: string;
  action?: ToastAction | null;
  second?: ToastAction | null;
  // an error is shown as one, and read out at once
  level?: "error";
}
export interface DialogRequest {
  type: string;
  [arg: string]: unknown;
}
export interface AppUpdate {
  phase: string;
  version?: string;
  current?: string;
  channel?: string;
}
export interface UIState {
  dialog: DialogRequest | null;
  toasts: Toast[];
  palette: boolean;
  drawer: boolean;
  propsPeek: boolean;
  appUpdate: AppUpdate;
  reveal: SidebarReveal | null;
}
// A project, or a project group of a base, to show in the sidebar; `seq` tells repeats apart.
export type RevealTarget = { projectId: string } | { baseId: string; groupId: string | null };
export type SidebarReveal = RevealTarget & { seq: number };

const initial = (): UIState => ({
  dialog: null,
  toasts: [],
  palette: false,
  drawer: false,
  propsPeek: prefs().get("tolvenar:props-peek") === true,
  appUpdate: { phase: "idle" },
  reveal: null,
});

export const uiStore = createStore<UIState>(initial());
const patch = (p: Partial<UIState>) => uiStore.set((s) => ({ ...s, ...p }));

export const getUI = () => uiStore.get();
export const useUI = () => useSelector(uiStore, (s) => s);
export const useUIValue = <K extends keyof UIState>(k: K): UIState[K] => useSelector(uiStore, (s) => s[k]);

export function openDialog(request: DialogRequest): void {
  patch({ dialog: request, drawer: false, palette: false });
}
export const closeDialog = () => patch({ dialog: null });
export const setPalette = (open: boolean) => patch({ palette: open });
export const setDrawer = (open: boolean) => patch({ drawer: open });
let revealSeq = 0;
export const revealInSidebar = (target: RevealTarget) => patch({ reveal: { ...target, seq: ++revealSeq } });
export const setAppUpdate = (u: AppUpdate) => patch({ appUpdate: u });
export function setPropsPeek(open: boolean): void {
  prefs().set("tolvenar:props-peek", open);
  patch({ propsPeek: open, drawer: false });
}

export interface ConfirmOptions {
  body?: string;
  // code the person reads before saying yes, in a box that scrolls
  code?: string;
  items?: string[];
  danger?: boolean;
  cancel?: string;
  onCancel?: () => void;
}

// A confirmation stacked on the open dialog, which it returns to.
export function confirmAction(title: string, confirm: string, onConfirm: () => void, o: ConfirmOptions = {}): void {
  const open = uiStore.get().dialog;
  const parent = open && open.type !== "confirm" ? open : ((open?.parent as DialogRequest | null) ?? null);
  openDialog({ type: "confirm", title, confirm, onConfirm, ...o, cancel: o.cancel ?? "common.cancel", parent });
}
export function closeConfirm(): void {
  const d = uiStore.get().dialog;
  patch({ dialog: d?.type === "confirm" ? ((d.parent as DialogRequest | null) ?? null) : d });
}

// --- toasts ---------------------------------------------------------------------------------
const VISIBLE = 3;
const timers = new Map<number, { due: number; handle: ReturnType<typeof setTimeout> }>();
let nextId = 1;
let held = false;

function expire(id: number): void {
  const t = timers.get(id);
  if (!t) return;
  if (held) {
    t.due = Date.now() + 1000;
    t.handle = setTimeout(() => expire(id), 1000);
    return;
  }
  dismissToast(id);
}

export function toast(text: string, action?: ToastAction | null, second?: ToastAction | null, level?: "error"): number {
  return show(text, action, second, level, action || second ? 6000 : 3200, 0);
}

// `replaces`: a toast whose place the new one takes (when it still shows), as the result of work
// takes the place of the toast that said it was under way.
// A toast says a sentence or two: an outside text in it (an error, a client's name) is cut.
export const TOAST_CHARS = 300;
function show(text: string, action: ToastAction | null | undefined, second: ToastAction | null | undefined, level: "error" | undefined, ms: number, replaces: number): number {
  const id = nextId++;
  timers.set(id, { due: Date.now() + ms, handle: setTimeout(() => expire(id), ms) });
  const entry = { id, text: boundText(text, TOAST_CHARS), action: action ?? null, second: second ?? null, ...(level ? { level } : {}) };
  const shown = uiStore.get().toasts;
  const at = replaces ? shown.findIndex((x) => x.id === replaces) : -1;
  if (at >= 0) {
    const t = timers.get(replaces);
    if (t) clearTimeout(t.handle);
    timers.delete(replaces);
  }
  const list = at >= 0 ? shown.map((x, i) => (i === at ? entry : x)) : [...shown, entry];
  for (const old of list.slice(0, Math.max(0, list.length - VISIBLE))) {
    const t = timers.get(old.id);
    if (t) clearTimeout(t.handle);
    timers.delete(old.id);
  }
  patch({ toasts: list.slice(-VISIBLE) });
  return id;
}

// A toast for work under way. It stays while the work runs (at most two minutes); a new step of it
// (`update`) and what came of it (`done`) take its place instead of standing beside it, and
// `drop` removes it when the outcome is told elsewhere (a notice, another view).
export interface ProgressToast {
  update(text: string): void;
  done(text: string, action?: ToastAction | null, second?: ToastAction | null, level?: "error"): number;
  drop(): void;
}
const PROGRESS_MS = 120_000;
export function progressToast(text: string): ProgressToast {
  let id = show(text, null, null, undefined, PROGRESS_MS, 0);
  return {
    update: (next) => void (id = show(next, null, null, undefined, PROGRESS_MS, id)),
    done: (result, action, second, level) => show(result, action, second, level, action || second ? 6000 : 3200, id),
    drop: () => dismissToast(id),
  };
}

export function dismissToast(id: number): void {
  const t = timers.get(id);
  if (t) clearTimeout(t.handle);
  timers.delete(id);
  patch({ toasts: uiStore.get().toasts.filter((x) => x.id !== id) });
}

export function runToastAction(id: number, a: ToastAction): void {
  dismissToast(id);
  a.run();
}

// While the pointer or focus is inside the toast area, expiry waits in steps of 1000 ms.
export function holdToasts(hold: boolean): void {
  held = hold;
}

// Test seam.
export function resetUI(): void {
  for (const t of timers.values()) clearTimeout(t.handle);
  timers.clear();
  held = false;
  uiStore.set(initial());
}
