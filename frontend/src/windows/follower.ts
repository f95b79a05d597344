// A project or area window's side of the window coordination: it registers with the main
// window, starts from the saved state, forwards each of its own changes to the main window and
// applies the main window's numbered batches on top of its confirmed state. It never saves.
import { applyPatches, type Patch } from "../state/patch";
import type { AppState, ForwardedChange, StateStore } from "../state/store";
import { ev, messageOf, type Handler, type History, type LogFn, type WindowBus } from "./bus";

export const HANDSHAKE_MS = 15_000;
export const CALL_MS = 60_000;
export const SETTLE_MS = 400;

export const NO_ANSWER = "Hauptfenster antwortet nicht";

export interface Announced {
  rev: number;
  mode: string;
  history: History;
}

export interface Geometry {
  x: number;
  y: number;
  width: number;
  height: number;
  maximized: boolean;
}

export type FollowerStore = Pick<StateStore, "getState" | "setReplica" | "adoptLeaderState" | "onStateChange" | "historyChanged">;

export interface FollowerDeps {
  bus: WindowBus;
  store: FollowerStore;
  // the project id, "bereich:" + scope, or "main"
  owner: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  log: LogFn;
  reload(): void;
  closeWindow(): void;
  toast(key: "shell.undone" | "shell.redone", label: string): void;
  // the place's name in this state ("" when unknown)
  placeName(state: AppState): string;
  setTitle(text: string): void;
  window?: {
    onMoved(cb: () => void): unknown;
    onResized(cb: () => void): unknown;
    onCloseRequested(cb: () => Promise<boolean> | boolean): void;
  };
  geometry: { get(key: string): Geometry | null; set(key: string, g: Geometry): void };
}

interface Pending {
  id: number;
  patches: Patch[];
}

export interface Follower {
  readonly label: string;
  handshake(): Promise<Announced>;
  announced(): Announced | null;
  connect(handler: (event: string, payload: any) => void): void;
  callLeader(name: string, args?: unknown): Promise<unknown>;
  showInMain(fragment: string): void;
  attach(): Promise<void>;
  startProjectWindow(): Promise<void>;
}

const QUEUED = ["aenderungen", "neu-anmelden", "verlauf-ok"];

export function createFollower(d: FollowerDeps): Follower {
  const label = d.bus.label;
  let announced: Announced | null = null;
  let history: History = { canUndo: false, canRedo: false, undoLabel: null };
  let sync: { confirmed: AppState; rev: number; pending: Pending[]; lastId: number } | null = null;
  let handler: ((event: string, payload: any) => void) | null = null;
  const queue: [string, unknown][] = [];
  let standArrived: ((a: Announced) => void) | null = null;
  const calls = new Map<number, { resolve(v: unknown): void; reject(e: Error): void; timer: ReturnType<typeof setTimeout> }>();
  let callId = 0;
  let reloading = false;

  const reload = () => {
    if (reloading) return;
    reloading = true;
    d.reload();
  };

  function arrive(event: string, payload: unknown): void {
    if (handler) handler(event, payload);
    else queue.push([event, payload]);
  }

  function answer(p: { id?: unknown; ok?: unknown; value?: unknown; error?: unknown }): void {
    const c = typeof p?.id === "number" ? calls.get(p.id) : undefined;
    if (!c) return;
    calls.delete(p.id as number);
    clearTimeout(c.timer);
    if (p.ok === true) c.resolve(p.value ?? null);
    else c.reject(new Error(String(p.error)));
  }

  async function handshake(): Promise<Announced> {
    const stand = new Promise<Announced>((resolve) => (standArrived = resolve));
    await d.bus.listen(ev("stand"), (p) => standArrived?.(p as Announced));
    for (const name of QUEUED) await d.bus.listen(ev(name), (p) => arrive(name, p));
    await d.bus.listen(ev("antwort"), answer as Handler);
    await d.bus.emitTo("main", ev("hallo"), { label, owner: d.owner });
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<never>((_, reject) => (timer = setTimeout(() => reject(new Error(NO_ANSWER)), HANDSHAKE_MS)));
    try {
      announced = await Promise.race([stand, late]);
    } finally {
      clearTimeout(timer);
      standArrived = null;
    }
    history = announced.history ?? history;
    return announced;
  }

  function connect(h: (event: string, payload: any) => void): void {
    handler = h;
    for (const [event, payload] of queue.splice(0)) h(event, payload);
  }

  function forward(c: ForwardedChange): void {
    const s = sync!;
    const id = ++s.lastId;
    s.pending.push({ id, patches: c.patches });
    const msg = { label, id, kind: c.kind, name: c.label, patches: c.patches, undoable: c.undoable };
    d.bus.emitTo("main", ev("aenderung"), msg).catch((e) => {
      d.log("error", "fenster", `Änderung nicht ans Hauptfenster: ${messageOf(e)}`);
      reload();
    });
  }

  function applyBatch(b: { rev?: unknown; patches?: unknown; acks?: Record<string, number>; history?: History; reset?: unknown }): void {
    const s = sync!;
    if (b.reset === "close") return d.closeWindow();
    if (b.reset === "reload") return reload();
    if (typeof b.rev !== "number" || b.rev <= s.rev) return;
    if (b.rev > s.rev + 1) {
      d.log("warn", "fenster", `Schub fehlt (${s.rev} → ${b.rev}), Projektfenster lädt neu`);
      return reload();
    }
    s.rev = b.rev;
    s.confirmed = applyPatches(s.confirmed, Array.isArray(b.patches) ? (b.patches as Patch[]) : []);
    const ack = b.acks?.[label] ?? 0;
    s.pending = s.pending.filter((p) => p.id > ack);
    let state = s.confirmed;
    for (const p of s.pending) state = applyPatches(state, p.patches);
    d.store.adoptLeaderState(state);
    if (b.history) history = b.history;
    d.store.historyChanged();
  }

  function onMessage(event: string, payload: any): void {
    if (event === "aenderungen") applyBatch(payload ?? {});
    else if (event === "neu-anmelden") reload();
    else if (event === "verlauf-ok" && typeof payload?.label === "string")
      d.toast(payload.op === "redo" ? "shell.redone" : "shell.undone", payload.label);
  }

  async function attach(): Promise<void> {
    sync = { confirmed: d.store.getState(), rev: announced?.rev ?? 0, pending: [], lastId: 0 };
    history = announced?.history ?? history;
    const ask = (op: "undo" | "redo") => void d.bus.emitTo("main", ev("verlauf"), { label, op }).catch(() => undefined);
    d.store.setReplica({ forward, undo: () => ask("undo"), redo: () => ask("redo"), history: () => history });
    connect(onMessage);
    await d.bus.emitTo("main", ev("geladen"), { label }).catch(() => undefined);
  }

  function callLeader(name: string, args?: unknown): Promise<unknown> {
    const id = ++callId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        calls.delete(id);
        reject(new Error(`${NO_ANSWER} (${name})`));
      }, CALL_MS);
      calls.set(id, { resolve, reject, timer });
      d.bus.emitTo("main", ev("aufruf"), { label, id, name, args: args ?? null }).catch((e) => {
        calls.delete(id);
        clearTimeout(timer);
        reject(e instanceof Error ? e : new Error(String(e)));
      });
    });
  }

  function showInMain(fragment: string): void {
    void d.bus.emitTo("main", ev("hauptfenster"), { hash: fragment }).catch(() => undefined);
  }

  // The window's placement, once things have settled for 400 ms; all values physical pixels.
  let settle: ReturnType<typeof setTimeout> | null = null;
  async function recordPlacement(): Promise<void> {
    try {
      const [pos, size, maximized, minimized] = (await Promise.all([
        d.invoke("plugin:window|outer_position"),
        d.invoke("plugin:window|inner_size"),
        d.invoke("plugin:window|is_maximized"),
        d.invoke("plugin:window|is_minimized"),
      ])) as [{ x: number; y: number } | null, { width: number; height: number } | null, boolean, boolean];
      if (minimized) return;
      const before = d.geometry.get(d.owner);
      if (maximized && before) return d.geometry.set(d.owner, { ...before, maximized: true });
      if (!pos || !size) return;
      d.geometry.set(d.owner, { x: pos.x, y: pos.y, width: size.width, height: size.height, maximized: !!maximized });
    } catch {
      // a window that cannot say where it is keeps its last record
    }
  }
  function placementChanged(): void {
    if (settle) clearTimeout(settle);
    settle = setTimeout(() => {
      settle = null;
      void recordPlacement();
    }, SETTLE_MS);
  }

  async function startProjectWindow(): Promise<void> {
    let last: string | null = null;
    const retitle = (state: AppState) => {
      const name = d.placeName(state);
      const text = name ? `${name} – Tolvenar Doraduza` : "Tolvenar Doraduza";
      if (text === last) return;
      last = text;
      d.setTitle(text);
    };
    retitle(d.store.getState());
    d.store.onStateChange((old, next) => {
      if (old.doraduza !== next.doraduza || old.company !== next.company || old.people !== next.people) retitle(next);
    });
    await d.invoke("fenster_zeigen").catch(() => undefined);
    d.window?.onMoved(placementChanged);
    d.window?.onResized(placementChanged);
    placementChanged();
    d.window?.onCloseRequested(async () => {
      if (settle) clearTimeout(settle);
      settle = null;
      await d.bus.emitAll(ev("tschuess"), { label }).catch(() => undefined);
      return false;
    });
  }

  return {
    label,
    handshake,
    announced: () => announced,
    connect,
    callLeader,
    showInMain,
    attach,
    startProjectWindow,
  };
}
