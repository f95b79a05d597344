import { beforeEach, afterEach, describe, expect, it, vi } from "vitest";

import { installMemoryStorage } from "../test/memoryStorage";

installMemoryStorage();
const ui = await import("./ui");

beforeEach(() => {
  vi.useFakeTimers();
  ui.resetUI();
});
afterEach(() => vi.useRealTimers());

const texts = () => ui.getUI().toasts.map((t) => t.text);

describe("toasts", () => {
  it("four in quick succession leave the newest three", () => {
    for (const x of ["a", "b", "c", "d"]) ui.toast(x);
    expect(texts()).toEqual(["b", "c", "d"]);
  });

  it.each([
    [false, 3199, 3200],
    [true, 5999, 6000],
  ])("with action %s it stays until %i and is gone at %i", (withAction, before, at) => {
    ui.toast("x", withAction ? { label: "Rückgängig", run: () => undefined } : null);
    vi.advanceTimersByTime(before);
    expect(texts()).toEqual(["x"]);
    vi.advanceTimersByTime(at - before);
    expect(texts()).toEqual([]);
  });

  it("holding postpones expiry in steps of a second", () => {
    ui.toast("x");
    ui.holdToasts(true);
    vi.advanceTimersByTime(10000);
    expect(texts()).toEqual(["x"]);
    ui.holdToasts(false);
    vi.advanceTimersByTime(1000);
    expect(texts()).toEqual([]);
  });

  it.each<[string, (p: ReturnType<typeof ui.progressToast>) => void, string[]]>([
    ["its result takes its place", (p) => p.done("saved"), ["a", "saved", "b"]],
    ["a further step takes its place", (p) => p.update("50 %"), ["a", "50 %", "b"]],
    ["dropped, it goes", (p) => p.drop(), ["a", "b"]],
  ])("a toast of work under way: %s", (_name, then, want) => {
    ui.toast("a");
    const p = ui.progressToast("saving …");
    ui.toast("b");
    vi.advanceTimersByTime(3000);
    then(p);
    expect(texts()).toEqual(want);
  });

  it("a result that comes after its toast went still shows; the work's toast outlives a short one", () => {
    const p = ui.progressToast("saving …");
    vi.advanceTimersByTime(10_000);
    expect(texts()).toEqual(["saving …"]);
    p.drop();
    p.done("saved");
    expect(texts()).toEqual(["saved"]);
    vi.advanceTimersByTime(3200);
    expect(texts()).toEqual([]);
  });

  it("holds a sentence or two of an outside text, however long it came, the cut shown", () => {
    ui.toast(`Fehler: ${"E".repeat(2000)}`);
    ui.progressToast("läuft").done("x".repeat(4 * 2 ** 20));
    const [error, done] = texts();
    expect([error.length, error.endsWith("…"), done.length, done.endsWith("…")]).toEqual([ui.TOAST_CHARS, true, ui.TOAST_CHARS, true]);
  });

  it("a button runs and removes its toast", () => {
    const run = vi.fn();
    const id = ui.toast("x", { label: "a", run });
    ui.runToastAction(id, ui.getUI().toasts[0].action!);
    expect(run).toHaveBeenCalledOnce();
    expect(texts()).toEqual([]);
  });
});

describe("dialogs", () => {
  it("a confirmation opened from a dialog returns to it when cancelled", () => {
    ui.openDialog({ type: "project-settings", projectId: "p-1" });
    ui.confirmAction("Löschen?", "Löschen", () => undefined, { danger: true });
    expect(ui.getUI().dialog).toMatchObject({ type: "confirm", cancel: "common.cancel", parent: { type: "project-settings" } });
    ui.closeConfirm();
    expect(ui.getUI().dialog).toEqual({ type: "project-settings", projectId: "p-1" });
  });

  it("opening a dialog closes the drawer and the palette; the panel is a preference", () => {
    ui.setDrawer(true);
    ui.setPalette(true);
    ui.openDialog({ type: "about" });
    expect(ui.getUI()).toMatchObject({ drawer: false, palette: false });
    ui.setPropsPeek(true);
    expect(JSON.parse(localStorage.getItem("tolvenar-projects:prefs")!).e.desktop["tolvenar:props-peek"].v).toBe(true);
  });
});
