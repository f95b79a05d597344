import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installMemoryStorage } from "../../test/memoryStorage";

installMemoryStorage();
let selected = "";
let focused: any = null;
(globalThis as any).window = { addEventListener: () => undefined, getSelection: () => ({ isCollapsed: selected === "", toString: () => selected }), location: { origin: "https://app", pathname: "/" } };
(globalThis as any).document = { get activeElement() { return focused; }, querySelector: () => null };
(globalThis as any).navigator = {};

const clip = await import("./index");
const ui = await import("../ui");

// A focusable item: closest() finds it for its own attributes.
const item = (kind: string, id: string) => ({ closest: () => ({ getAttribute: (a: string) => (a === "data-clip-kind" ? kind : id) }) });
const key = (k: string, o: Partial<KeyboardEvent> = {}) =>
  ({ key: k, ctrlKey: true, metaKey: false, altKey: false, shiftKey: false, target: null, preventDefault: vi.fn(), ...o }) as unknown as KeyboardEvent;

function tasksTarget(selection: string[] = []) {
  const pasted: any[] = [];
  const off = clip.registerClipTarget({
    kinds: ["task"],
    selection: () => (selection.length ? { kind: "task", ids: selection } : null),
    describe: (_k, ids) => ({ label: ids.length > 1 ? `${ids.length} Aufgaben` : `„${ids[0]}“`, text: ids.map((i) => `${i}: https://app/#/x`).join("\n") }),
    paste: (c, f) => (pasted.push(c ? { clip: c.ids, mode: c.mode } : { foreign: f.text }), true),
  });
  return { pasted, off };
}

beforeEach(() => {
  vi.useFakeTimers();
  ui.resetUI();
  clip.setClip(null);
  selected = "";
  focused = null;
});
afterEach(() => vi.useRealTimers());

describe("markup", () => {
  it("escapes the token, the text and link addresses", () => {
    const span = clip.clipSpan('c"1', clip.html.text('<img src=x onerror="alert(1)">\nzwei'));
    expect(span).toBe('<span data-tolvenar-clip="c&quot;1">&lt;img src=x onerror=&quot;alert(1)&quot;&gt;<br>zwei</span>');
    expect(clip.html.link('javascript:alert(1)', "a&b").safeHtml).toBe("a&amp;b");
    expect(clip.html.link('https://x/?a="1"', "Haus").safeHtml).toBe('<a href="https://x/?a=&quot;1&quot;">Haus</a>');
  });
});

describe("what the keys copy", () => {
  it.each([
    ["focused item inside a larger selection", ["a", "b"], "b", ["a", "b"]],
    ["focused item outside the selection", ["a", "b"], "c", ["c"]],
    ["selection of one", ["a"], "b", ["b"]],
    ["no focus: the selection", ["a", "b"], null, ["a", "b"]],
  ])("%s", (_n, selection, focus, ids) => {
    const t = tasksTarget(selection);
    focused = focus ? item("task", focus) : null;
    expect(clip.chooseCopy()?.ids).toEqual(ids);
    t.off();
  });

  it("Ctrl+C with text selected leaves it to the browser", () => {
    const t = tasksTarget(["a"]);
    selected = "ein Satz";
    clip.onClipKey(key("c"));
    expect(clip.currentClip()).toBe(null);
    t.off();
  });

  it("Ctrl+C makes the clip, toasts, and the copy event writes text and the token span", () => {
    const t = tasksTarget(["Angebot"]);
    clip.onClipKey(key("c"));
    const c = clip.currentClip()!;
    expect(c.mode).toBe("copy");
    expect(ui.getUI().toasts.map((x) => x.text)).toEqual(["„Angebot“ kopiert"]);
    const data = new Map<string, string>();
    const ev = { clipboardData: { setData: (k: string, v: string) => data.set(k, v) }, preventDefault: vi.fn() } as any;
    clip.onCopyEvent(ev);
    expect(data.get("text/plain")).toBe("Angebot: https://app/#/x");
    expect(data.get("text/html")).toBe(`<span data-tolvenar-clip="${c.token}">Angebot: https://app/#/x</span>`);
    expect(ev.preventDefault).toHaveBeenCalled();
    t.off();
  });

  it("Ctrl+X then Ctrl+V without a paste event pastes the clip after 80 ms and ends the cut", () => {
    const t = tasksTarget(["a"]);
    clip.onClipKey(key("x"));
    expect(clip.isCut("task", "a")).toBe(true);
    expect(ui.getUI().toasts[0].text).toBe("„a“ ausgeschnitten");
    clip.onClipKey(key("v"));
    vi.advanceTimersByTime(79);
    expect(t.pasted).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(t.pasted).toEqual([{ clip: ["a"], mode: "cut" }]);
    expect(clip.isCut("task", "a")).toBe(false);
    t.off();
  });

  it("keys do nothing while typing or with Alt", () => {
    const t = tasksTarget(["a"]);
    clip.onClipKey(key("c", { target: { tagName: "INPUT" } as any }));
    clip.onClipKey(key("c", { altKey: true }));
    expect(clip.currentClip()).toBe(null);
    t.off();
  });

  it("the clip's own text without its markup (a refused rich write) pastes the clip", () => {
    const t = tasksTarget(["a"]);
    clip.onClipKey(key("x"));
    const ev = { clipboardData: { files: [], getData: (k: string) => (k === "text/plain" ? "a: https://app/#/x" : "") }, preventDefault: vi.fn(), target: null } as any;
    clip.onPasteEvent(ev);
    expect(t.pasted).toEqual([{ clip: ["a"], mode: "cut" }]);
    t.off();
  });

  it("foreign text on the clipboard goes to the target as text", () => {
    const t = tasksTarget();
    clip.onClipKey(key("v"));
    const ev = { clipboardData: { files: [], getData: (k: string) => (k === "text/plain" ? "Zeile eins" : "") }, preventDefault: vi.fn(), target: null } as any;
    clip.onPasteEvent(ev);
    vi.advanceTimersByTime(100);
    expect(t.pasted).toEqual([{ foreign: "Zeile eins" }]);
    expect(ev.preventDefault).toHaveBeenCalled();
    t.off();
  });
});

describe("markup of another program", () => {
  const paste = (markup: string, text: string) => {
    const ev = { clipboardData: { files: [], getData: (k: string) => (k === "text/html" ? markup : k === "text/plain" ? text : "") }, preventDefault: vi.fn(), target: null } as any;
    clip.onPasteEvent(ev);
    return ev;
  };
  afterEach(() => clip.cleanPastedWith(null));

  it("goes through the workspace's cleaner, never whole onto the page's thread", async () => {
    const seen: string[] = [];
    clip.cleanPastedWith(async (markup, text) => (seen.push(markup), { text: text || "aus dem Markup", html: "<p>sauber</p>" }));
    const t = tasksTarget();
    const ev = paste('<p onclick="x()">Zeile <b>eins</b></p>', "");
    expect(ev.preventDefault).toHaveBeenCalled();
    await vi.runAllTimersAsync();
    expect(seen).toEqual(['<p onclick="x()">Zeile <b>eins</b></p>']);
    expect(t.pasted).toEqual([{ foreign: "aus dem Markup" }]);
    t.off();
  });

  it.each([
    ["no cleaner", null],
    ["a cleaner that fails", async () => Promise.reject(new Error("zu groß"))],
  ])("with %s, only the clipboard's text goes on", async (_what, cleaner) => {
    const got: any[] = [];
    clip.cleanPastedWith(cleaner);
    const off = clip.registerClipTarget({ kinds: ["task"], paste: (_c, f) => (got.push(f), true) });
    paste("<div><script>x()</script>Zeile eins</div>", "Zeile eins");
    await vi.runAllTimersAsync();
    expect(got).toEqual([{ text: "Zeile eins", html: "" }]);
    off();
  });
});

describe("texts for other programs", () => {
  it("items as title and link, projects as name and link below, apart by a blank line", () => {
    const state = { tasks: [{ id: "t1", projectId: "p1" }] };
    expect(clip.itemLinkText(state, { kind: "task", items: [{ kind: "task", id: "t1", title: "Angebot" }] })).toBe("Angebot: https://app/#/project/p1/tasks?item=t1");
    expect(
      clip.itemLinkText(state, { kind: "project", items: [{ kind: "project", id: "p1", title: "Haus" }, { kind: "project", id: "p2", title: "Hof" }] }),
    ).toBe("Haus\nhttps://app/#/project/p1/files\n\nHof\nhttps://app/#/project/p2/files");
  });
});
