import { describe, expect, it, vi } from "vitest";

import { isGuardedKey, loadStateFrom } from "./boot";
import { takesOverLink } from "./desktop";

describe("link take-over", () => {
  it.each([
    ["https://a.de", "https://a.de/", "_blank", false, true],
    ["https://a.de", "https://a.de/", "", false, false], // in the page
    ["mailto:a@b.de", "mailto:a@b.de", "", false, true],
    ["ms-word:ofe|u|https://x", "ms-word:ofe|u|https://x", "", false, true],
    ["msteams:/l/chat", "msteams:/l/chat", "", false, true],
    ["#/personal/mail", "http://p/#/personal/mail", "", false, false],
    ["/doc.pdf", "http://p/doc.pdf", "_blank", true, false], // a download
    ["javascript:alert(1)", "javascript:alert(1)", "_blank", false, false],
    ["file:///etc/passwd", "file:///etc/passwd", "", false, false],
  ])("%s target %s", (written, resolved, target, download, want) => {
    expect(takesOverLink(written, resolved, target, download)).toBe(want);
  });
});

describe("reload guard", () => {
  const k = (key: string, mods: Partial<KeyboardEvent> = {}) => ({ key, ctrlKey: false, metaKey: false, altKey: false, ...mods });
  it.each([
    [k("F5"), true],
    [k("BrowserRefresh"), true],
    [k("r", { ctrlKey: true }), true],
    [k("R", { metaKey: true }), true],
    [k("r", { ctrlKey: true, altKey: true }), false],
    [k("p", { ctrlKey: true }), true],
    [k("Print"), true],
    [k("r"), false],
    [k("k", { ctrlKey: true }), false],
  ])("%j → %s", (e, want) => {
    expect(isGuardedKey(e)).toBe(want);
  });
});

describe("loading the state at start", () => {
  const journal = (lines: string[] | Error) => ({
    load: async () => {
      if (lines instanceof Error) throw lines;
      return lines;
    },
    append: async () => undefined,
    snapshot: async () => undefined,
  });
  it.each([
    ["desktop", async () => null, journal([]), { kind: "none" }],
    ["desktop", async () => null, journal(['{"seq":1}']), { kind: "loaded", chunks: [], journal: ['{"seq":1}'], from: "journal" }],
    ["desktop", async () => [new Uint8Array([1])], journal(['{"seq":2}']), { kind: "loaded", chunks: [new Uint8Array([1])], journal: ['{"seq":2}'], from: "journal" }],
    ["web", async () => "{}", journal(new Error("not asked")), { kind: "loaded", chunks: ["{}"], journal: [], from: "state" }],
    ["desktop", async () => Promise.reject(new Error("state_load: Datei beschädigt")), journal([]), { kind: "failed", error: "state_load: Datei beschädigt" }],
    ["desktop", async () => null, journal(new Error("Journal nicht lesbar")), { kind: "failed", error: "Journal nicht lesbar" }],
  ])("%s kind, case %#", async (kind, loadState, j, want) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const r = await loadStateFrom({ kind: kind as "desktop" | "web", loadState: loadState as any, journal: j });
    expect(r).toEqual(want);
  });
});
