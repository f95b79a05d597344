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
});
