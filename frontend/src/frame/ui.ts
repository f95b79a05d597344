// The page's UI state record (dialog, toasts, palette, drawer, properties panel, update state)
// and the shared services on it: dialogs, confirmations, toasts.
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
  const id = nextId++;
  const ms = action || second ? 6000 : 3200;
  timers.set(id, { due: Date.now() + ms, handle: setTimeout(() => expire(id), ms) });
  const list = [...uiStore.get().toasts, { id, text, action: action ?? null, second: second ?? null, ...(level ? { level } : {}) }];
  for (const old of list.slice(0, Math.max(0, list.length - VISIBLE))) {
    const t = timers.get(old.id);
    if (t) clearTimeout(t.handle);
    timers.delete(old.id);
  }
  patch({ toasts: list.slice(-VISIBLE) });
  return id;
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
