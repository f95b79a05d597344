// The main window's side of the window coordination: the registry of project and area windows,
// the numbered batches of changes sent to all of them, their changes taken over as the main
// window's own, undo and redo for them, their remote calls and showing a route here. The main
// window alone saves and keeps the undo history; everything runs on the page's event loop.
import { diffStates, type Patch } from "../state/patch";
import type { AppState, ForwardedChange, StateStore } from "../state/store";
import { ev, messageOf, type History, type LogFn, type WindowBus } from "./bus";

export const BATCH_MS = 16;

export type RemoteCall = (args: unknown) => unknown;

export type LeaderStore = Pick<
  StateStore,
  "getState" | "getMode" | "onStateChange" | "applyFromWindow" | "undo" | "redo" | "canUndo" | "canRedo" | "undoLabel" | "hold" | "flush"
>;

export interface LeaderDeps {
  bus: WindowBus;
  store: LeaderStore;
  // fenster_liste, fenster_haupt_zeigen and the window's own close
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  log: LogFn;
  hash: { get(): string; set(fragment: string): void };
  onFocus?(cb: (focused: boolean) => void): void;
  calls?: Record<string, RemoteCall>;
}

interface Registered {
  ack: number;
  release: (() => void) | null;
  owner: string;
}

export interface Leader {
  listenForWindows(): Promise<void>;
  hasProjectWindows(): boolean;
  noteMainClosed(): void;
}

export function createLeader(d: LeaderDeps): Leader {
  const windows = new Map<string, Registered>();
  let baseline: AppState | null = null;
  let rev = 0;
  let dirty = false;
  let pendingReset: "reload" | "close" | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let askedToClose = false;
  let listening = false;

  const history = (): History => ({ canUndo: d.store.canUndo(), canRedo: d.store.canRedo(), undoLabel: d.store.undoLabel() });

  function schedule(): void {
    if (windows.size === 0 || timer) return;
    timer = setTimeout(() => {
      timer = null;
      sendBatch();
    }, BATCH_MS);
  }

  function sendBatch(): void {
    if (timer) clearTimeout(timer);
    timer = null;
    if (windows.size === 0 || !dirty) return;
    dirty = false;
    const current = d.store.getState();
    const patches: Patch[] = baseline && !pendingReset ? diffStates(baseline, current) : [];
    baseline = current;
    rev += 1;
    const acks: Record<string, number> = {};
    for (const [label, w] of windows) acks[label] = w.ack;
    const payload: Record<string, unknown> = { rev, patches, acks, history: history() };
    if (pendingReset) payload.reset = pendingReset;
    pendingReset = null;
    d.bus.emitAll(ev("aenderungen"), payload).catch((e) => d.log("warn", "fenster", `Stand nicht verteilt: ${messageOf(e)}`));
  }

  async function hallo(p: { label?: unknown; owner?: unknown }): Promise<void> {
    if (typeof p?.label !== "string") return;
    const label = p.label;
    if (windows.size > 0) sendBatch();
    windows.get(label)?.release?.();
    windows.set(label, { ack: 0, release: d.store.hold(`fenster:${label}`), owner: typeof p.owner === "string" ? p.owner : "" });
    baseline = d.store.getState();
    const at = rev;
    try {
      await d.store.flush();
    } catch (e) {
      d.log("warn", "fenster", `Speichern vor dem Projektfenster: ${messageOf(e)}`);
    }
    await d.bus.emitTo(label, ev("stand"), { rev: at, mode: d.store.getMode(), history: history() }).catch(() => undefined);
  }

  function geladen(p: { label?: unknown }): void {
    const w = typeof p?.label === "string" ? windows.get(p.label) : undefined;
    if (!w) return;
    w.release?.();
    w.release = null;
  }

  function aenderung(p: { label?: unknown; id?: unknown; kind?: unknown; name?: unknown; patches?: unknown; undoable?: unknown }): void {
    const w = typeof p?.label === "string" ? windows.get(p.label) : undefined;
    if (!w) return;
    const change: ForwardedChange = {
      kind: p.kind === "external" ? "external" : "mutate",
      label: typeof p.name === "string" ? p.name : "",
      patches: Array.isArray(p.patches) ? (p.patches as Patch[]) : [],
      undoable: p.undoable !== false,
    };
    try {
      d.store.applyFromWindow(change);
    } catch (e) {
      d.log("error", "fenster", `Änderung aus dem Projektfenster nicht übernommen: ${messageOf(e)}`);
    }
    if (typeof p.id === "number" && p.id > w.ack) w.ack = p.id;
    // The ack travels with the next batch even when the change left the state as it was.
    dirty = true;
    schedule();
  }

  function verlauf(p: { label?: unknown; op?: unknown }): void {
    if (typeof p?.label !== "string" || !windows.has(p.label)) return;
    const op = p.op === "redo" ? "redo" : "undo";
    const label = op === "redo" ? d.store.redo() : d.store.undo();
    sendBatch();
    void d.bus.emitTo(p.label, ev("verlauf-ok"), { op, label }).catch(() => undefined);
  }

  async function aufruf(p: { label?: unknown; id?: unknown; name?: unknown; args?: unknown }): Promise<void> {
    if (typeof p?.label !== "string") return;
    const name = String(p.name);
    const call = d.calls && Object.prototype.hasOwnProperty.call(d.calls, name) ? d.calls[name] : undefined;
    let answer: Record<string, unknown>;
    if (!call) answer = { id: p.id, ok: false, error: String(new Error(`unbekannter Aufruf ${name}`)) };
    else {
      try {
        const value = await call(p.args ?? null);
        answer = { id: p.id, ok: true, value: value ?? null };
      } catch (e) {
        answer = { id: p.id, ok: false, error: String(e) };
      }
    }
    await d.bus.emitTo(p.label, ev("antwort"), answer).catch(() => undefined);
  }

  function hauptfenster(p: { hash?: unknown }): void {
    askedToClose = false;
    if (typeof p?.hash === "string" && p.hash !== d.hash.get()) d.hash.set(p.hash);
    d.invoke("fenster_haupt_zeigen").catch(() => undefined);
  }

  // "tschuess" from the window's close handling or "zu" from the native side: the later finds
  // nothing left to do.
  function gone(label: unknown): void {
    if (typeof label !== "string") return;
    const w = windows.get(label);
    if (!w) return;
    w.release?.();
    windows.delete(label);
    if (windows.size > 0) return;
    baseline = null;
    if (timer) clearTimeout(timer);
    timer = null;
    if (askedToClose) {
      askedToClose = false;
      d.invoke("plugin:window|close").catch(() => undefined);
    }
  }

  async function listenForWindows(): Promise<void> {
    if (listening) return;
    listening = true;
    d.store.onStateChange((_old, next, source) => {
      if (windows.size === 0) return;
      dirty = true;
      if (source === "reset") pendingReset = next.signedIn ? "reload" : "close";
      schedule();
    });
    d.onFocus?.((focused) => {
      if (focused) askedToClose = false;
    });
    const on: [string, (p: any) => unknown][] = [
      ["hallo", hallo],
      ["geladen", geladen],
      ["aenderung", aenderung],
      ["verlauf", verlauf],
      ["aufruf", aufruf],
      ["hauptfenster", hauptfenster],
      ["tschuess", (p) => gone(p?.label)],
      ["zu", gone],
    ];
    for (const [name, fn] of on) await d.bus.listen(ev(name), (p) => void fn(p));
    const open = await d.invoke("fenster_liste").catch(() => []);
    if (Array.isArray(open) && open.length > 0) await d.bus.emitAll(ev("neu-anmelden"), null).catch(() => undefined);
  }

  return {
    listenForWindows,
    hasProjectWindows: () => windows.size > 0,
    noteMainClosed: () => void (askedToClose = true),
  };
}
