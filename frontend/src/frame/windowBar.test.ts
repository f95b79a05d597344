import { afterEach, describe, expect, it, vi } from "vitest";

import { barHandlers } from "./windowBar";

// A press on the bar as React hands it over: on an element of the bar, or on a button in it.
function press(on: "empty" | "button", button = 0) {
  const target = { closest: (sel: string) => (on === "button" && sel.includes("button") ? {} : null) };
  return { button, target, clientX: 100, clientY: 20, preventDefault: vi.fn() };
}

afterEach(() => vi.unstubAllGlobals());

describe("the title bar's empty places", () => {
  it("a left press there keeps the web view from starting a drag of its own, and a move past the threshold moves the window", () => {
    const listeners = new Map<string, (e: unknown) => void>();
    vi.stubGlobal("window", { addEventListener: (k: string, f: (e: unknown) => void) => listeners.set(k, f), removeEventListener: (k: string) => listeners.delete(k) });
    const w = { startDragging: vi.fn(() => Promise.resolve()) };
    const e = press("empty");
    barHandlers(w).onMouseDown(e as never);
    expect(e.preventDefault).toHaveBeenCalled();
    listeners.get("mousemove")!({ buttons: 1, clientX: 110, clientY: 20 });
    expect(w.startDragging).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a press on a button", press("button"), true],
    ["a right press", press("empty", 2), true],
    ["a press without a native window", press("empty"), false],
  ])("%s keeps its own default", (_name, e, withWindow) => {
    vi.stubGlobal("window", { addEventListener: vi.fn(), removeEventListener: vi.fn() });
    const w = { startDragging: vi.fn(() => Promise.resolve()) };
    barHandlers(withWindow ? w : undefined).onMouseDown(e as never);
    expect(e.preventDefault).not.toHaveBeenCalled();
    expect(w.startDragging).not.toHaveBeenCalled();
  });
});
