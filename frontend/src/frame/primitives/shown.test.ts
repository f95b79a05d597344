import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { everyWhileShown } from "./shown";

// A document whose visibility the test sets, with the page's event.
function page(state: DocumentVisibilityState) {
  const target = new EventTarget();
  const doc = {
    visibilityState: state,
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
  } as unknown as Document;
  const show = (s: DocumentVisibilityState) => {
    (doc as { visibilityState: DocumentVisibilityState }).visibilityState = s;
    target.dispatchEvent(new Event("visibilitychange"));
  };
  return { doc, show };
}

describe("everyWhileShown", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    // start, then [visibility or "wait ms"] steps, runs expected after each step
    ["shown", [["wait", 5000], ["hidden"], ["wait", 60_000], ["visible"], ["wait", 2000]], [2, 2, 2, 3, 4]],
    ["hidden", [["wait", 60_000], ["visible"], ["wait", 2000], ["hidden"], ["wait", 60_000]], [0, 1, 2, 2, 2]],
    // the event comes again without a change: no second timer, no extra run
    ["visible", [["visible"], ["wait", 2000]], [0, 1]],
  ] as const)("a page started %s", (start, steps, want) => {
    const { doc, show } = page(start === "shown" ? "visible" : start);
    const run = vi.fn();
    const stop = everyWhileShown(run, 2000, doc);
    const got: number[] = [];
    for (const [what, ms] of steps) {
      if (what === "wait") vi.advanceTimersByTime(ms as number);
      else show(what);
      got.push(run.mock.calls.length);
    }
    expect(got).toEqual(want);
    stop();
    show("visible");
    vi.advanceTimersByTime(60_000);
    expect(run.mock.calls.length).toBe(want[want.length - 1]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("asks a changing wait anew before each one: a clock that draws only when its minute turns", () => {
    const { doc, show } = page("visible");
    const at: number[] = [];
    const t0 = Date.now();
    // the shown minute turns 20 s from now, then every minute
    const stop = everyWhileShown(() => at.push(Date.now() - t0), () => 60_000 - ((Date.now() - t0 + 40_000) % 60_000), doc);
    vi.advanceTimersByTime(150_000);
    expect(at).toEqual([20_000, 80_000, 140_000]);
    show("hidden");
    vi.advanceTimersByTime(600_000);
    expect(at).toHaveLength(3);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });
});
