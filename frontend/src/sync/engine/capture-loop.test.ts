import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createStateStore, emptyState } from "../../state/store";
import { startCapture, unlinkThrough } from "./capture-loop";
import type { NewOperation } from "./queue";

function setup(mode: "real" | "demo" | "local" = "real") {
  const store = createStateStore();
  const start = { ...emptyState(), tasks: [{ id: "t1", title: "A", graph: { id: "g1" } }] };
  if (mode === "real") store.startReal(start);
  if (mode === "local") store.startLocal(start);
  const queued: NewOperation[][] = [];
  const push = vi.fn();
  const loop = startCapture({
    getState: store.getState,
    onStateChange: store.onStateChange,
    getMode: store.getMode,
    unlink: unlinkThrough(store.mutate),
    enqueue: async (ops) => void queued.push(ops),
    push,
  });
  return { store, queued, push, loop };
}

const rename = (title: string) => (d: any) => void (d.tasks[0].title = title);

describe("capturing local changes", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("changes settle for 250 ms into one patch; the push follows 400 ms later", async () => {
    const { store, queued, push } = setup();
    store.mutate("a", rename("B"));
    await vi.advanceTimersByTimeAsync(200);
    store.mutate("b", rename("C"));
    await vi.advanceTimersByTimeAsync(249);
    expect(queued).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(queued).toMatchObject([[{ kind: "task.patch", ref: "t1", fields: { title: "C" }, base: { title: "A" } }]]);
    await vi.advanceTimersByTimeAsync(399);
    expect(push).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(push).toHaveBeenCalledOnce();
  });

  it("a pull's change ends the pending comparison and is not written back", async () => {
    const { store, queued, loop } = setup();
    store.mutate("a", rename("B"));
    store.applyExternal((d) => void (d.tasks[0].notes = "from Planner"));
    await loop.settled();
    expect(queued).toMatchObject([[{ kind: "task.patch", fields: { title: "B" } }]]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(queued).toHaveLength(1);
  });

  it("what a change from outside decided on its own is sent, the rest is not; undo does not see it", async () => {
    const { store, queued } = setup();
    store.mutate("add", (d) => void d.tasks.push({ id: "t2", title: "Z", graph: { id: "g2" } }));
    await vi.advanceTimersByTimeAsync(1000);
    queued.length = 0;
    store.applyExternal((d, decide) => {
      d.tasks[0].notes = "from Planner";
      d.tasks[1].title = "made longer";
      decide("tasks", "t2");
      d.tasks.push({ id: "t3", title: "new here" });
      decide("tasks", "t3");
    });
    await vi.advanceTimersByTimeAsync(1000);
    expect(queued.flat().map((o) => ("kind" in o ? [o.kind, o.ref, o.fields] : [o.cancel]))).toEqual([
      ["task.patch", "t2", { title: "made longer" }],
      ["task.create", "t3", undefined],
    ]);
    expect(store.getState().tasks.map((t) => t.notes ?? t.title)).toEqual(["from Planner", "made longer", "new here"]);
    expect(store.undoLabel()).toBe("add");
  });

  it("an undo is a local change too", async () => {
    const { store, queued } = setup();
    store.mutate("a", rename("B"));
    await vi.advanceTimersByTimeAsync(250);
    store.undo();
    await vi.advanceTimersByTimeAsync(250);
    expect(queued.map((ops) => (ops[0] as { fields?: object }).fields)).toEqual([{ title: "B" }, { title: "A" }]);
  });

  it("a copy loses its remote link and is created", async () => {
    const { store, queued } = setup();
    store.mutate("copy", (d) => void d.tasks.push({ ...d.tasks[0], id: "t2" }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(queued).toMatchObject([[{ kind: "task.create", ref: "t2" }]]);
    expect(store.getState().tasks.map((t) => t.graph?.id)).toEqual(["g1", undefined]);
  });

  it.each(["demo", "local"] as const)("in %s mode nothing is captured", async (mode) => {
    const { store, queued } = setup(mode);
    store.mutate("a", (d) => void d.tasks.push({ id: "t9", title: "X" }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(queued).toEqual([]);
  });
});
