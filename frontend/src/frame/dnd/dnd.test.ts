import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installMemoryStorage } from "../../test/memoryStorage";

installMemoryStorage();

// Just enough of a page: elements with attributes and parents, a window that takes events.
class El {
  attrs = new Map<string, string>();
  dataset: Record<string, string> = {};
  constructor(public parentElement: El | null = null) {}
  setAttribute(k: string, v: string) {
    this.attrs.set(k, v);
  }
  removeAttribute(k: string) {
    this.attrs.delete(k);
  }
  getAttribute(k: string) {
    return this.attrs.get(k) ?? null;
  }
  closest() {
    return null;
  }
  contains() {
    return false;
  }
  getBoundingClientRect() {
    return { left: 0, top: 0, bottom: 30, height: 30, width: 80, right: 80 };
  }
}
// Node's own EventTarget keeps capture listeners after their removal.
class Target {
  listeners = new Map<string, Set<(e: Event) => void>>();
  addEventListener(type: string, fn: (e: Event) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(fn);
  }
  removeEventListener(type: string, fn: (e: Event) => void) {
    this.listeners.get(type)?.delete(fn);
  }
  dispatchEvent(e: Event) {
    for (const fn of [...(this.listeners.get(e.type) ?? [])]) fn(e);
  }
}
const win = Object.assign(new Target(), { innerWidth: 1000, innerHeight: 800, devicePixelRatio: 2 });
let under: El | null = null;
const classes = new Set<string>();
(globalThis as any).window = win;
(globalThis as any).document = {
  body: { classList: { add: (c: string) => classes.add(c), remove: (c: string) => classes.delete(c), contains: (c: string) => classes.has(c) }, dataset: {} },
  elementFromPoint: () => under,
  documentElement: { dataset: {}, style: { setProperty: () => undefined } },
};

const dnd = await import("./index");

function fire(type: string, props: Record<string, unknown>) {
  win.dispatchEvent(Object.assign(new Event(type), { clientX: 0, clientY: 0, screenX: 0, screenY: 0, ctrlKey: false, metaKey: false, altKey: false, ...props }));
}
const press = (x: number, y: number) =>
  ({ button: 0, clientX: x, clientY: y, pointerType: "mouse", pointerId: 1, target: null, currentTarget: null }) as const;
const task = () => ({ kind: "task", items: [{ kind: "task", id: "t1", title: "Angebot" }], copy: false });

beforeEach(() => {
  vi.useFakeTimers();
  dnd.resetDnd();
  classes.clear();
});
afterEach(() => vi.useRealTimers());

describe("pointer drags", () => {
  it("a move of less than 5 pixels is a click; 5 starts the drag", () => {
    const started = vi.fn();
    dnd.startPointerDrag(press(100, 100), task, { onStart: started });
    fire("pointermove", { clientX: 103, clientY: 103 });
    expect(started).not.toHaveBeenCalled();
    fire("pointermove", { clientX: 105, clientY: 100 });
    expect(started).toHaveBeenCalledOnce();
    expect(classes.has("app-dnd-active")).toBe(true);
    fire("pointerup", { clientX: 105, clientY: 100 });
    expect(classes.has("app-dnd-active")).toBe(false);
  });

  it("release over an offer runs it with the copy flag of Ctrl", () => {
    const target = new El();
    under = new El(target);
    const run = vi.fn();
    const off = dnd.registerDropTarget(target as any, { resolve: () => ({ key: "k", label: "Hier", run }) });
    dnd.startPointerDrag(press(10, 10), task);
    fire("pointermove", { clientX: 40, clientY: 10 });
    expect(target.getAttribute("data-drop-over")).toBe("");
    fire("pointerup", { clientX: 40, clientY: 10, ctrlKey: true });
    expect(run).toHaveBeenCalledWith(expect.objectContaining({ kind: "task", copy: true }));
    expect(target.getAttribute("data-drop-over")).toBe(null);
    off();
  });

  it("project drags reach only targets that accept projects", () => {
    const plain = new El();
    const rows = new El(plain);
    under = new El(rows);
    const offRows = dnd.registerDropTarget(rows as any, { resolve: () => ({ key: "r", label: "Zeile", run: () => undefined }) });
    const offPlain = dnd.registerDropTarget(plain as any, { doraduza: true, resolve: () => ({ key: "p", label: "Projekte", run: () => undefined }) });
    const project = { kind: "project", items: [{ kind: "project", id: "p1", title: "Haus" }], copy: false };
    expect(dnd.resolveOffer(under as any, project, { x: 0, y: 0 })?.key).toBe("p");
    expect(dnd.resolveOffer(under as any, task(), { x: 0, y: 0 })?.key).toBe("r");
    offRows();
    offPlain();
  });

  it("release outside the window hands a task to the other windows, a project to onOutside", () => {
    const drop = vi.fn();
    dnd.setCrossWindowHooks({ started: vi.fn(), ended: vi.fn(), hover: vi.fn(), drop });
    dnd.startPointerDrag(press(10, 10), task);
    fire("pointermove", { clientX: 1200, clientY: 10, screenX: 1300, screenY: 60 });
    fire("pointerup", { clientX: 1200, clientY: 10, screenX: 1300, screenY: 60 });
    expect(drop).toHaveBeenCalledWith(expect.objectContaining({ kind: "task" }), { x: 2600, y: 120 });
    const outside = vi.fn();
    dnd.startPointerDrag(press(10, 10), () => ({ kind: "project", items: [{ kind: "project", id: "p", title: "P" }], copy: false }), { onOutside: outside });
    fire("pointermove", { clientX: -20, clientY: 10, screenX: 5, screenY: 6 });
    fire("pointerup", { clientX: -20, clientY: 10, screenX: 5, screenY: 6 });
    expect(outside).toHaveBeenCalledWith({ x: 10, y: 12 }, expect.objectContaining({ kind: "project" }));
    dnd.setCrossWindowHooks(null);
  });

  it("Escape aborts without running the offer", () => {
    const target = new El();
    under = target;
    const run = vi.fn();
    const off = dnd.registerDropTarget(target as any, { resolve: () => ({ key: "k", label: "Hier", run }) });
    const ended = vi.fn();
    dnd.startPointerDrag(press(10, 10), task, { onEnd: ended });
    fire("pointermove", { clientX: 40, clientY: 10 });
    fire("keydown", { key: "Escape" });
    fire("pointerup", { clientX: 40, clientY: 10 });
    expect(run).not.toHaveBeenCalled();
    expect(ended).toHaveBeenCalledWith(false);
    off();
  });
});

describe("drops from the operating system", () => {
  // an OS drag over the page: what the frame says and runs, and what it leaves to a view
  const osEvent = (type: string, prevented = false, allowed = "all") => {
    const e = {
      type, clientX: 5, clientY: 5, ctrlKey: false, altKey: false,
      dataTransfer: { types: ["Files"], effectAllowed: allowed, dropEffect: "copy", files: [] },
      defaultPrevented: prevented, preventDefault: vi.fn(),
    };
    return e as unknown as DragEvent & { preventDefault: ReturnType<typeof vi.fn> };
  };
  it.each([
    { offer: true, prevented: false, effect: "copy", ran: true },
    { offer: false, prevented: false, effect: "none", ran: false },
    // the files view's own drop: the frame neither refuses nor runs a second upload
    { offer: false, prevented: true, effect: "copy", ran: false },
    { offer: true, prevented: true, effect: "copy", ran: false },
  ])("offer $offer, handled by a view $prevented: effect $effect, ran $ran", ({ offer, prevented, effect, ran }) => {
    const target = new El();
    under = new El(target);
    const run = vi.fn();
    const off = offer ? dnd.registerDropTarget(target as any, { resolve: (_u, d) => (d.kind === "os" ? { key: "up", label: "Hochladen", run } : null) }) : () => undefined;
    const over = osEvent("dragover", prevented);
    dnd.onNativeDragOver(over);
    expect(over.dataTransfer!.dropEffect).toBe(effect);
    dnd.onNativeDrop(osEvent("drop", prevented));
    expect(run.mock.calls.length > 0).toBe(ran);
    off();
  });
  it("installed twice, a drop runs once; the last uninstall stops it", () => {
    const target = new El();
    under = new El(target);
    const run = vi.fn();
    const off = dnd.registerDropTarget(target as any, { resolve: () => ({ key: "up", label: "Hochladen", run }) });
    const a = dnd.installNativeDrops();
    const b = dnd.installNativeDrops();
    win.dispatchEvent(osEvent("drop") as unknown as Event);
    expect(run).toHaveBeenCalledOnce();
    a();
    a();
    win.dispatchEvent(osEvent("drop") as unknown as Event);
    expect(run).toHaveBeenCalledTimes(2);
    b();
    win.dispatchEvent(osEvent("drop") as unknown as Event);
    expect(run).toHaveBeenCalledTimes(2);
    off();
  });
});

describe("spring-loading", () => {
  const offer = (key: string, spring: () => void, el = new El()) => ({ key, label: key, spring, el: el as any });

  it("springs after 1 s of hovering and not again while the pointer stays", () => {
    const open = vi.fn();
    const o = offer("tab:tasks", open);
    const again = vi.fn(() => dnd.springStep(o, { x: 10, y: 10 }, again));
    dnd.springStep(o, { x: 10, y: 10 }, again);
    expect(o.el.getAttribute("data-drop-arming")).toBe("");
    vi.advanceTimersByTime(999);
    expect(open).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(open).toHaveBeenCalledOnce();
    expect(o.el.getAttribute("data-drop-sprung")).toBe("");
    vi.advanceTimersByTime(400);
    expect(o.el.getAttribute("data-drop-sprung")).toBe(null);
    expect(again).toHaveBeenCalled();
    for (const x of [10, 12, 20, 30]) dnd.springStep(o, { x, y: 10 }, again);
    vi.advanceTimersByTime(3000);
    expect(open).toHaveBeenCalledOnce();
  });

  it("moving more than 8 pixels re-arms the timer", () => {
    const open = vi.fn();
    const o = offer("tab:files", open);
    dnd.springStep(o, { x: 0, y: 0 }, () => undefined);
    vi.advanceTimersByTime(700);
    dnd.springStep(o, { x: 6, y: 0 }, () => undefined);
    vi.advanceTimersByTime(200);
    dnd.springStep(o, { x: 9, y: 0 }, () => undefined);
    vi.advanceTimersByTime(900);
    expect(open).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(open).toHaveBeenCalledOnce();
  });

  it("after a spring another key arms only once the pointer moved away", () => {
    const a = vi.fn();
    const b = vi.fn();
    const oa = offer("tab:a", a);
    const ob = offer("tab:b", b);
    dnd.springStep(oa, { x: 0, y: 0 }, () => undefined);
    vi.advanceTimersByTime(1000);
    dnd.springStep(ob, { x: 4, y: 0 }, () => undefined);
    vi.advanceTimersByTime(1500);
    expect(b).not.toHaveBeenCalled();
    dnd.springStep(ob, { x: 20, y: 0 }, () => undefined);
    vi.advanceTimersByTime(1000);
    expect(b).toHaveBeenCalledOnce();
  });

  it("leaving the offer before 1 s springs nothing", () => {
    const open = vi.fn();
    dnd.springStep(offer("tab:x", open), { x: 0, y: 0 }, () => undefined);
    vi.advanceTimersByTime(500);
    dnd.springStep(null, { x: 0, y: 0 }, () => undefined);
    vi.advanceTimersByTime(2000);
    expect(open).not.toHaveBeenCalled();
  });
});

describe("label pill", () => {
  it.each([
    [{ left: 0, top: 100, bottom: 130, height: 30 }, true],
    [{ left: 0, top: 100, bottom: 400, height: 300 }, false],
  ])("%o below: %s", (box, below) => {
    expect(dnd.pillPlace(box, { x: 50, y: 120 }).below).toBe(below);
  });
});

describe("tab drops and the send-to menu", async () => {
  const tabs = await import("./tabs");
  await (await import("../texts/texte")).applyLanguage("de");
  const drag = { kind: "task", items: [{ kind: "task", id: "t1", title: "Angebot" }], copy: false };

  it("a tab with a rule offers it and springs; without one it only springs; projects get nothing", () => {
    const run = vi.fn();
    const off = tabs.registerTabDrop("calendar", (d) => (d.kind === "task" ? { label: "Als Termin", run } : null));
    const el = new El() as any;
    const own = tabs.tabOffer("calendar", el, drag, { scope: "personal", projectId: null })!;
    expect([own.key, own.label, !!own.run, !!own.spring]).toEqual(["tab:calendar", "Als Termin", true, true]);
    const plain = tabs.tabOffer("files", el, drag, { scope: "personal", projectId: null })!;
    expect([!!plain.run, !!plain.spring]).toEqual([false, true]);
    expect(tabs.tabOffer("calendar", el, { ...drag, kind: "project" }, { scope: "company", projectId: null })).toBe(null);
    const menu = tabs.sendToMenu(drag, { place: { scope: "personal", projectId: null } });
    expect(menu.items!.map((i) => i.label)).toEqual(["Kalender: Als Termin"]);
    menu.items![0].run!();
    expect(run).toHaveBeenCalledWith(drag);
    off();
    expect(tabs.sendToMenu(drag, { place: { scope: "personal", projectId: null } }).disabled).toBe(true);
  });

  it.each([
    [{ scope: "personal", projectId: null }, null],
    [{ scope: "company", projectId: null }, "Öffne zuerst ein Projekt"],
    [{ scope: "company", projectId: "p1" }, null],
    [{ scope: "company", projectId: "p2" }, "Dieses Projekt hat keine Ablage"],
    [{ scope: "company", projectId: "p3" }, "Dieses Projekt hat keine Ablage"],
  ] as const)("the files tab at %o refuses with %s", (place, label) => {
    const state = { fileRoots: [{ kind: "project", projectId: "p1", storage: { kind: "network", url: "/x" } }, { kind: "project", projectId: "p2" }] };
    expect(tabs.filesTabRefusal(state, place)?.label ?? null).toBe(label);
  });

  it.each([
    ["the routed project", "p9", null, "p9"],
    ["a task's project", null, null, "p1"],
    ["the picker", null, "p3", "p3"],
  ])("the project for a drop: %s", async (_n, routed, picked, want) => {
    const state = { tasks: [{ id: "t1", projectId: "p1" }] };
    tabs.setProjectPicker(async () => picked);
    const d = picked ? { ...drag, items: [{ kind: "task", id: "zz", title: "x" }] } : drag;
    expect(await tabs.projectForDrop(state, d, routed)).toBe(want);
    tabs.setProjectPicker(null);
  });
});
