import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createStateStore, emptyState, type AppState, type LoadResult, type Persistence, type StateStore } from "../state/store";
import { snapshotChunks } from "../state/snapshot";
import type { Handler, WindowBus } from "./bus";
import { createFollower, type Follower, type Geometry } from "./follower";
import { createLeader, type Leader } from "./leader";

// The shell's events between pages: JSON on the way, delivered on a later turn, in the order sent.
class Net {
  pages = new Map<string, Map<string, Set<Handler>>>();
  // "from→event": sends that fail
  failing = new Set<string>();
  bus(label: string): WindowBus {
    const deliver = (to: string, event: string, payload: unknown) => {
      const text = JSON.stringify(payload ?? null);
      for (const h of this.pages.get(to)?.get(event) ?? []) queueMicrotask(() => h(JSON.parse(text)));
    };
    const check = (event: string) => {
      if (this.failing.has(`${label}→${event}`)) throw new Error("Verbindung getrennt");
    };
    return {
      label,
      emitTo: async (to, event, payload) => {
        check(event);
        deliver(to, event, payload);
      },
      emitAll: async (event, payload) => {
        check(event);
        for (const to of this.pages.keys()) deliver(to, event, payload);
      },
      listen: async (event, h) => {
        if (!this.pages.has(label)) this.pages.set(label, new Map());
        const m = this.pages.get(label)!;
        if (!m.has(event)) m.set(event, new Set());
        m.get(event)!.add(h);
        return () => void m.get(event)!.delete(h);
      },
    };
  }
  gone(label: string) {
    this.pages.delete(label);
  }
}

const task = (id: string, title = id) => ({ id, title });
const base = (): AppState => ({
  ...emptyState(),
  doraduza: [{ id: "p1", name: "Bau Nord" }],
  tasks: [task("t1"), task("t2")],
});

async function textOf(state: AppState): Promise<string> {
  return (await snapshotChunks(state, { mode: "demo", known: [], seq: 0, digest: { v: 1 } })).join("");
}

interface MainPage {
  s: StateStore;
  leader: Leader;
  logs: string[];
  invoked: string[];
  hash: { value: string };
  focus: (f: boolean) => void;
  open: string[];
}

let net: Net;
let disk: string;

async function mainPage(state = base(), open: string[] = []): Promise<MainPage> {
  disk = await textOf(state);
  const s = createStateStore({ saveDelay: 5 });
  const persistence = {
    kind: "desktop",
    saveState: async (text: string | string[] | Uint8Array) => void (disk = typeof text === "string" ? text : text instanceof Uint8Array ? new TextDecoder().decode(text) : text.join("")),
    journal: undefined,
  } as unknown as Persistence;
  s.startWith({ kind: "loaded", chunks: [disk], journal: [] }, persistence);
  const logs: string[] = [];
  const invoked: string[] = [];
  const hash = { value: "#/personal/mail" };
  let focus: (f: boolean) => void = () => undefined;
  const page: MainPage = { s, leader: null as any, logs, invoked, hash, focus: (f) => focus(f), open };
  page.leader = createLeader({
    bus: net.bus("main"),
    store: s,
    invoke: async (c) => {
      invoked.push(c);
      return c === "fenster_liste" ? page.open : null;
    },
    log: (level, area, text) => logs.push(`${level} ${area} ${text}`),
    hash: { get: () => hash.value, set: (h) => void (hash.value = h) },
    onFocus: (cb) => void (focus = cb),
    calls: {
      "graph.rebuild": () => "offline",
      "mail.sendPending": (id) => `gesendet ${id}`,
      "graph.syncNow": () => {
        throw new Error("keine Verbindung");
      },
    },
  });
  await page.leader.listenForWindows();
  return page;
}

interface WindowPage {
  f: Follower;
  s: StateStore;
  reloads: number;
  closes: number;
  toasts: string[];
  logs: string[];
  titles: string[];
  invoked: string[];
  geometry: Map<string, Geometry>;
  place: { pos: { x: number; y: number }; size: { width: number; height: number }; maximized: boolean; minimized: boolean };
  events: { moved?: () => void; close?: () => Promise<boolean> | boolean };
}

function windowPage(label: string, owner: string): WindowPage {
  const s = createStateStore({ saveDelay: 5 });
  const w: WindowPage = {
    f: null as any,
    s,
    reloads: 0,
    closes: 0,
    toasts: [],
    logs: [],
    titles: [],
    invoked: [],
    geometry: new Map(),
    place: { pos: { x: 10, y: 20 }, size: { width: 1100, height: 800 }, maximized: false, minimized: false },
    events: {},
  };
  w.f = createFollower({
    bus: net.bus(label),
    store: s,
    owner,
    invoke: async (c) => {
      w.invoked.push(c);
      const answers: Record<string, unknown> = {
        "plugin:window|outer_position": w.place.pos,
        "plugin:window|inner_size": w.place.size,
        "plugin:window|is_maximized": w.place.maximized,
        "plugin:window|is_minimized": w.place.minimized,
      };
      return answers[c] ?? null;
    },
    log: (level, area, text) => w.logs.push(`${level} ${area} ${text}`),
    reload: () => void w.reloads++,
    closeWindow: () => void w.closes++,
    toast: (key, l) => void w.toasts.push(`${key} ${l}`),
    placeName: (st) => st.doraduza.find((p) => p.id === owner)?.name ?? "",
    setTitle: (text) => void w.titles.push(text),
    window: {
      onMoved: (cb) => void (w.events.moved = cb),
      onResized: () => undefined,
      onCloseRequested: (cb) => void (w.events.close = cb),
    },
    geometry: { get: (k) => w.geometry.get(k) ?? null, set: (k, g) => void w.geometry.set(k, g) },
  });
  return w;
}

const settle = () => vi.advanceTimersByTimeAsync(20);

// Registration, loading from what the main window saved, attaching: a page start.
async function openWindow(label: string, owner = "p1"): Promise<WindowPage> {
  const w = windowPage(label, owner);
  const shake = w.f.handshake();
  await settle();
  await shake;
  const load: LoadResult = { kind: "loaded", chunks: [disk], journal: [] };
  w.s.startWith(load, null);
  await w.f.attach();
  await settle();
  return w;
}

const titles = (s: StateStore) => s.getState().tasks.map((t) => t.title);

beforeEach(() => {
  vi.useFakeTimers();
  net = new Net();
});
afterEach(() => vi.useRealTimers());

describe("changes between windows", () => {
  it("a window's change shows at once, reaches the main window and the other window, and leaves nothing pending", async () => {
    const main = await mainPage();
    const a = await openWindow("fenster-a");
    const b = await openWindow("fenster-b", "bereich:company");
    a.s.mutate("Umbenennen", (d) => void (d.tasks[0].title = "von a"));
    expect(titles(a.s)).toEqual(["von a", "t2"]);
    await settle();
    for (const s of [main.s, a.s, b.s]) expect(s.getState().tasks).toEqual(main.s.getState().tasks);
    expect(titles(main.s)).toEqual(["von a", "t2"]);
    expect(main.s.undoLabel()).toBe("Umbenennen");
    expect(a.s.canSave()).toBe(false);

    // Two windows at the same moment, different records: both survive everywhere.
    a.s.mutate("A", (d) => void (d.tasks[0].title = "a2"));
    b.s.mutate("B", (d) => void (d.tasks[1].title = "b2"));
    main.s.mutate("M", (d) => void d.tasks.push(task("t3")));
    await settle();
    for (const s of [main.s, a.s, b.s]) expect(titles(s)).toEqual(["a2", "b2", "t3"]);
    // an ack that arrives later drops exactly the confirmed changes
    a.s.mutate("A3", (d) => void (d.tasks[2].title = "a3"));
    await settle();
    expect(titles(b.s)).toEqual(["a2", "b2", "a3"]);
  });

  it("a batch from an older, the same, the next or a later number", async () => {
    const cases: { rev: number; reset?: string; want: "applied" | "ignored" | "reload" | "close" }[] = [
      { rev: 0, want: "ignored" },
      { rev: 1, want: "applied" },
      { rev: 2, want: "reload" },
      { rev: 1, reset: "close", want: "close" },
      { rev: 1, reset: "reload", want: "reload" },
    ];
    for (const c of cases) {
      net = new Net();
      await mainPage();
      const w = await openWindow("fenster-a");
      const patches = [{ op: "set", path: ["tasks", { id: "t1" }, "title"], value: "neu" }];
      await net.bus("main").emitAll("tn-fenster:aenderungen", {
        rev: c.rev,
        patches,
        acks: {},
        history: { canUndo: true, canRedo: false, undoLabel: "X" },
        ...(c.reset ? { reset: c.reset } : {}),
      });
      await settle();
      const got = w.closes ? "close" : w.reloads ? "reload" : titles(w.s)[0] === "neu" ? "applied" : "ignored";
      expect(got, JSON.stringify(c)).toBe(c.want);
      expect(w.reloads + w.closes).toBeLessThanOrEqual(1);
      if (c.want === "reload" && !c.reset) expect(w.logs).toEqual(["warn fenster Schub fehlt (0 → 2), Projektfenster lädt neu"]);
      if (c.want === "applied") expect(w.s.undoLabel()).toBe("X");
    }
  });

  it("batch 7 after batch 5 reloads the window", async () => {
    const main = await mainPage();
    const w = await openWindow("fenster-a");
    for (let i = 0; i < 5; i++) {
      main.s.mutate(`M${i}`, (d) => void (d.tasks[0].title = `m${i}`));
      await settle();
    }
    expect(titles(w.s)[0]).toBe("m4");
    await net.bus("main").emitAll("tn-fenster:aenderungen", { rev: 7, patches: [], acks: {}, history: {} });
    await settle();
    expect(w.reloads).toBe(1);
    expect(w.logs).toEqual(["warn fenster Schub fehlt (5 → 7), Projektfenster lädt neu"]);
  });

  it("batches that arrive before attaching wait, then apply in order", async () => {
    const main = await mainPage();
    const w = windowPage("fenster-a", "p1");
    const shake = w.f.handshake();
    await settle();
    await shake;
    w.s.startWith({ kind: "loaded", chunks: [disk], journal: [] }, null);
    main.s.mutate("M1", (d) => void (d.tasks[0].title = "eins"));
    await settle();
    main.s.mutate("M2", (d) => void (d.tasks[1].title = "zwei"));
    await settle();
    expect(titles(w.s)).toEqual(["t1", "t2"]);
    await w.f.attach();
    expect(titles(w.s)).toEqual(["eins", "zwei"]);
    expect(w.reloads).toBe(0);
  });

  it("a change the window cannot send reloads it; one the main window cannot apply still drops", async () => {
    const main = await mainPage();
    const w = await openWindow("fenster-a");
    net.failing.add("fenster-a→tn-fenster:aenderung");
    w.s.mutate("X", (d) => void (d.tasks[0].title = "x"));
    await settle();
    expect(w.logs).toEqual(["error fenster Änderung nicht ans Hauptfenster: Verbindung getrennt"]);
    expect(w.reloads).toBe(1);

    net.failing.clear();
    const other = await openWindow("fenster-b");
    const apply = main.s.applyFromWindow;
    main.s.applyFromWindow = () => {
      throw new Error("kaputt");
    };
    other.s.mutate("Y", (d) => void (d.tasks[1].title = "y"));
    await settle();
    main.s.applyFromWindow = apply;
    expect(main.logs).toContain("error fenster Änderung aus dem Projektfenster nicht übernommen: kaputt");
    // the ack advanced: the window's own change is dropped, the main window's state holds
    expect(titles(other.s)).toEqual(["t1", "t2"]);
  });

  it("messages from windows that never registered are ignored", async () => {
    const main = await mainPage();
    const stranger = net.bus("fenster-x");
    await stranger.listen("tn-fenster:verlauf-ok", () => undefined);
    await stranger.emitTo("main", "tn-fenster:aenderung", {
      label: "fenster-x",
      id: 1,
      kind: "mutate",
      name: "X",
      patches: [{ op: "set", path: ["tasks", { id: "t1" }, "title"], value: "x" }],
      undoable: true,
    });
    await settle();
    expect(titles(main.s)).toEqual(["t1", "t2"]);
    expect(main.leader.hasProjectWindows()).toBe(false);
  });

  it("a reset of the main store closes the windows when signed out and reloads them when signed in", async () => {
    for (const [signedIn, want] of [
      [false, "close"],
      [true, "reload"],
    ] as const) {
      net = new Net();
      const main = await mainPage();
      const w = await openWindow("fenster-a");
      if (signedIn) main.s.startReal({ ...base(), signedIn: true });
      else main.s.resetSignedOut();
      await settle();
      expect([w.closes, w.reloads]).toEqual(want === "close" ? [1, 0] : [0, 1]);
    }
  });
});

describe("undo, remote calls and registration", () => {
  it("undo in a window undoes the application's newest change and shows its label", async () => {
    const main = await mainPage();
    const w = await openWindow("fenster-a");
    main.s.mutate("Im Hauptfenster", (d) => void (d.tasks[1].title = "m"));
    await settle();
    w.s.mutate("Im Projektfenster", (d) => void (d.tasks[0].title = "w"));
    await settle();
    expect(w.s.undoLabel()).toBe("Im Projektfenster");
    w.s.undo();
    await settle();
    expect(w.toasts).toEqual(["shell.undone Im Projektfenster"]);
    expect(titles(w.s)).toEqual(["t1", "m"]);
    expect(titles(main.s)).toEqual(["t1", "m"]);
    w.s.redo();
    await settle();
    expect(w.toasts.at(-1)).toBe("shell.redone Im Projektfenster");
    expect(titles(w.s)).toEqual(["w", "m"]);
  });

  it("remote calls answer their value, their error or the unknown-call text", async () => {
    await mainPage();
    const w = await openWindow("fenster-a");
    const cases: [string, unknown, { value?: unknown; error?: string }][] = [
      ["graph.rebuild", null, { value: "offline" }],
      ["mail.sendPending", "m-1", { value: "gesendet m-1" }],
      ["graph.syncNow", null, { error: "Error: keine Verbindung" }],
      ["graph.nichts", null, { error: "Error: unbekannter Aufruf graph.nichts" }],
      ["toString", null, { error: "Error: unbekannter Aufruf toString" }],
    ];
    for (const [name, args, want] of cases) {
      const p = w.f.callLeader(name, args).then(
        (value) => ({ value }),
        (e: Error) => ({ error: e.message }),
      );
      await settle();
      expect(await p, name).toEqual(want);
    }
  });

  it("a silent main window fails the handshake after 15 s and a call after 60 s; a failed send at once", async () => {
    const w = windowPage("fenster-a", "p1");
    const shake = w.f.handshake().catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(14_999);
    await vi.advanceTimersByTimeAsync(1);
    expect(await shake).toBe("Hauptfenster antwortet nicht");

    const call = w.f.callLeader("graph.flush").catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await call).toBe("Hauptfenster antwortet nicht (graph.flush)");
    net.failing.add("fenster-a→tn-fenster:aufruf");
    const failed = w.f.callLeader("graph.flush").catch((e: Error) => e.message);
    await Promise.resolve();
    expect(await failed).toBe("Verbindung getrennt");
  });

  it("a reloaded main page asks the open windows to register again", async () => {
    const main = await mainPage();
    const w = await openWindow("fenster-a");
    expect(main.invoked).toEqual(["fenster_liste"]);
    net.gone("main");
    await mainPage(base(), ["fenster-a"]);
    await settle();
    expect(w.reloads).toBe(1);
  });

  it("the registration holds the store's housekeeping until the window has loaded", async () => {
    const main = await mainPage();
    const holds: string[] = [];
    const hold = main.s.hold;
    main.s.hold = (name) => {
      holds.push(name);
      const release = hold(name);
      return () => {
        holds.push(`-${name}`);
        release();
      };
    };
    const w = await openWindow("fenster-a");
    expect(holds).toEqual(["fenster:fenster-a", "-fenster:fenster-a"]);
    expect(w.f.announced()).toEqual({ rev: 0, mode: "demo", history: { canUndo: false, canRedo: false, undoLabel: null } });
  });
});

describe("closing and showing the main window", () => {
  it("a main window asked to close while windows are open closes when the last one goes, unless focused between", async () => {
    for (const focusBetween of [false, true]) {
      net = new Net();
      const main = await mainPage();
      const a = await openWindow("fenster-a");
      await openWindow("fenster-b");
      expect(main.leader.hasProjectWindows()).toBe(true);
      main.leader.noteMainClosed();
      await a.f.startProjectWindow();
      await a.events.close!();
      await settle();
      expect(main.invoked).not.toContain("plugin:window|close");
      if (focusBetween) main.focus(true);
      // the native side reports the other one; its own goodbye would come later and find nothing
      await net.bus("native").emitTo("main", "tn-fenster:zu", "fenster-b");
      await net.bus("native").emitTo("main", "tn-fenster:zu", "fenster-b");
      await settle();
      expect(main.leader.hasProjectWindows()).toBe(false);
      expect(main.invoked.filter((c) => c === "plugin:window|close")).toHaveLength(focusBetween ? 0 : 1);
    }
  });

  it("showing a route in the main window sets its fragment, brings it forward and cancels a pending close", async () => {
    const main = await mainPage();
    const w = await openWindow("fenster-a");
    main.leader.noteMainClosed();
    w.f.showInMain("#/project/p1/tasks");
    await settle();
    expect(main.hash.value).toBe("#/project/p1/tasks");
    expect(main.invoked).toContain("fenster_haupt_zeigen");
    await net.bus("native").emitTo("main", "tn-fenster:zu", "fenster-a");
    await settle();
    expect(main.invoked).not.toContain("plugin:window|close");
  });
});

describe("the project window's own start", () => {
  it("sets its title, shows itself and follows renames of its project", async () => {
    const main = await mainPage();
    const w = await openWindow("fenster-a");
    await w.f.startProjectWindow();
    expect(w.invoked).toContain("fenster_zeigen");
    main.s.mutate("Umbenennen", (d) => void (d.doraduza[0].name = "Bau Süd"));
    await settle();
    main.s.mutate("Aufgabe", (d) => void (d.tasks[0].title = "x"));
    await settle();
    expect(w.titles).toEqual(["Bau Nord – Tolvenar Doraduza", "Bau Süd – Tolvenar Doraduza"]);
    main.s.mutate("Weg", (d) => void (d.doraduza = []));
    await settle();
    expect(w.titles.at(-1)).toBe("Tolvenar Doraduza");
  });

  it("records its placement 400 ms after things settle: normal, maximized over an earlier record, minimized not", async () => {
    const earlier: Geometry = { x: 5, y: 6, width: 900, height: 700, maximized: false };
    const cases: { maximized: boolean; minimized: boolean; before: Geometry | null; want: Geometry | null }[] = [
      { maximized: false, minimized: false, before: null, want: { x: 10, y: 20, width: 1100, height: 800, maximized: false } },
      { maximized: true, minimized: false, before: earlier, want: { ...earlier, maximized: true } },
      { maximized: true, minimized: false, before: null, want: { x: 10, y: 20, width: 1100, height: 800, maximized: true } },
      { maximized: false, minimized: true, before: earlier, want: earlier },
    ];
    for (const c of cases) {
      net = new Net();
      await mainPage();
      const w = await openWindow("fenster-a");
      Object.assign(w.place, { maximized: c.maximized, minimized: c.minimized });
      if (c.before) w.geometry.set("p1", c.before);
      await w.f.startProjectWindow();
      await vi.advanceTimersByTimeAsync(300);
      w.events.moved!();
      await vi.advanceTimersByTimeAsync(399);
      expect(w.invoked.filter((x) => x === "plugin:window|outer_position")).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(w.geometry.get("p1") ?? null, JSON.stringify(c)).toEqual(c.want);
    }
  });
});
