import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const got = vi.hoisted(() => ({ hover: [] as unknown[], drop: [] as unknown[], started: [] as unknown[], take: true }));
vi.mock("../frame/dnd", () => ({
  setCrossWindowHooks: () => undefined,
  foreignDragStarted: (d: unknown) => got.started.push(d),
  foreignDragEnded: () => undefined,
  foreignHover: (d: unknown, at: unknown) => got.hover.push([d, at]),
  foreignDrop: (d: unknown, at: unknown) => (got.drop.push([d, at]), got.take),
}));
const { createCrossWindowDrag, QUERY_GAP_MS } = await import("./drag");

// Windows on one bus: what each emits reaches the others' listeners.
function buses(labels: string[]) {
  const sent: { from: string; to: string; event: string; payload: any }[] = [];
  const listeners = new Map<string, Map<string, ((p: any) => void)[]>>();
  const bus = (label: string) => ({
    label,
    emitTo: async (to: string, event: string, payload: unknown) => {
      sent.push({ from: label, to, event, payload });
      for (const h of listeners.get(to)?.get(event) ?? []) h(payload);
    },
    emitAll: async (event: string, payload: unknown) => {
      for (const l of labels) {
        sent.push({ from: label, to: l, event, payload });
        for (const h of listeners.get(l)?.get(event) ?? []) h(payload);
      }
    },
    listen: async (event: string, h: (p: any) => void) => {
      if (!listeners.has(label)) listeners.set(label, new Map());
      const m = listeners.get(label)!;
      m.set(event, [...(m.get(event) ?? []), h]);
      return () => undefined;
    },
  });
  return { sent, bus };
}

const drag = { kind: "task", items: [{ kind: "task", id: "t1", title: "Angebot" }], copy: false };

beforeEach(() => {
  vi.useFakeTimers();
  got.hover = [];
  got.drop = [];
  got.started = [];
});
afterEach(() => vi.useRealTimers());

describe("dragging between windows", () => {
  it("a task dragged out of a project window hovers over the main window, drops there and focuses it", async () => {
    const { sent, bus } = buses(["main", "fenster-1"]);
    const under = vi.fn(async (p: { x: number; y: number }) => (p.x > 1000 ? "main" : null));
    const focus = vi.fn();
    const from = createCrossWindowDrag({ bus: bus("fenster-1"), under, frame: async () => ({ x: 0, y: 0, scale: 1 }), focus: () => undefined });
    const main = createCrossWindowDrag({ bus: bus("main"), under, frame: async () => ({ x: 1000, y: 100, scale: 2 }), focus });
    await main.listen();
    from.hooks.hover(drag, { x: 1400.5, y: 500.5 });
    await vi.advanceTimersByTimeAsync(0);
    expect(under).toHaveBeenCalledWith({ x: 1401, y: 501 });
    expect(got.hover).toEqual([[drag, { x: 200.25, y: 200.25 }]]);
    // positions between two queries: only the latest one is asked after the gap
    from.hooks.hover(drag, { x: 1100, y: 300 });
    from.hooks.hover(drag, { x: 1200, y: 300 });
    await vi.advanceTimersByTimeAsync(QUERY_GAP_MS);
    expect(under.mock.calls.map((c) => c[0].x)).toEqual([1401, 1200]);
    // back over no window: the old target gets the empty hover
    from.hooks.hover(drag, { x: 10, y: 10 });
    await vi.advanceTimersByTimeAsync(QUERY_GAP_MS * 2);
    expect(sent.filter((m) => m.to === "main" && m.event === "tn-fenster:zeiger").at(-1)!.payload).toEqual({ from: "fenster-1", payload: null, screen: { x: 0, y: 0 } });
    from.hooks.drop(drag, { x: 1300, y: 300 });
    await vi.advanceTimersByTimeAsync(0);
    expect(got.drop).toEqual([[drag, { x: 150, y: 100 }]]);
    expect(focus).toHaveBeenCalledOnce();
  });

  it("an answer that comes after the hover ended targets nothing", async () => {
    const { sent, bus } = buses(["main", "fenster-1"]);
    let answer!: (l: string) => void;
    const under = () => new Promise<string | null>((r) => (answer = r));
    const from = createCrossWindowDrag({ bus: bus("fenster-1"), under, frame: async () => ({ x: 0, y: 0, scale: 1 }), focus: () => undefined });
    from.hooks.hover(drag, { x: 5, y: 5 });
    from.hooks.hover(null, null);
    answer("main");
    await vi.advanceTimersByTimeAsync(QUERY_GAP_MS);
    expect(sent.filter((m) => m.event === "tn-fenster:zeiger" && m.payload.payload)).toEqual([]);
  });

  it("a drop released over this window itself or the desktop is sent nowhere", async () => {
    const { sent, bus } = buses(["main"]);
    const me = createCrossWindowDrag({ bus: bus("main"), under: async (p) => (p.x > 0 ? "main" : null), frame: async () => ({ x: 0, y: 0, scale: 1 }), focus: () => undefined });
    me.hooks.drop(drag, { x: 5, y: 5 });
    me.hooks.drop(drag, { x: -5, y: 5 });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.filter((m) => m.event === "tn-fenster:ablegen")).toEqual([]);
  });
});
