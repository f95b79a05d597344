import { beforeEach, describe, expect, it } from "vitest";

import { installMemoryStorage } from "../test/memoryStorage";
import { categoryOf, createPrefStore, PREFS_KEY, paneWidth, setPaneWidth } from "./prefs";

let storage: Map<string, string>;
beforeEach(() => {
  storage = installMemoryStorage();
});

describe("preference store", () => {
  it.each([
    ["lang", "lang"],
    ["theme", "theme"],
    ["mail.images.a@b.de", "mailImages"],
    ["tabs.project", "tabs"],
    ["chat.read.c1", "chat"],
    ["tolvenar:projects-view", "views"],
  ])("%s is in the category %s", (key, cat) => {
    expect(categoryOf(key)).toBe(cat);
  });

  it("setting the value it already has marks nothing dirty", () => {
    const p = createPrefStore(() => 1000);
    p.set("theme", "light");
    p.clean("ansichten", p.stamp("ansichten"));
    p.set("theme", "light");
    expect(p.dirty()).toEqual([]);
    p.set("cal:side", { open: true });
    p.clean("ansichten", p.stamp("ansichten"));
    p.set("cal:side", { open: true });
    expect(p.dirty()).toEqual([]);
  });

  it("two changes in the same millisecond get increasing times", () => {
    const p = createPrefStore(() => 5000);
    p.set("theme", "light");
    p.set("lang", "en");
    const all = p.fields().all;
    expect(all.theme.at < all.lang.at).toBe(true);
    expect(new Date(all.lang.at).getTime() - new Date(all.theme.at).getTime()).toBe(1);
  });

  it("views only on this device leave ansichten clean; the theme marks it", () => {
    const p = createPrefStore();
    p.setLocalOnly("views", true);
    p.set("tolvenar:projects-view", "board");
    expect(p.dirty()).toEqual([]);
    p.set("theme", "light");
    expect(p.dirty()).toEqual(["ansichten"]);
    p.set("chat.read.c1", 3);
    expect(p.dirty()).toEqual(["ansichten", "chat"]);
  });

  it("a counter that moved on keeps the name dirty", () => {
    const p = createPrefStore();
    p.set("theme", "light");
    const n = p.stamp("ansichten");
    p.set("theme", "dark");
    p.clean("ansichten", n);
    expect(p.dirty()).toEqual(["ansichten"]);
  });

  it("a record changed in another tab is adopted and subscribers hear it", () => {
    const p = createPrefStore();
    let heard = 0;
    p.subscribe(() => heard++);
    const other = createPrefStore();
    other.set("lang", "en");
    p.external(storage.get(PREFS_KEY)!);
    expect(p.get("lang")).toBe("en");
    expect(heard).toBe(1);
  });

  it("a late record of another window keeps what changed here since, and its dirty names are told", () => {
    // both windows start from the same record; the other one writes before it heard of this change
    const here = createPrefStore(() => Date.parse("2026-03-02T10:00:01.000Z"));
    const other = createPrefStore(() => Date.parse("2026-03-02T10:00:00.000Z"));
    const told: string[] = [];
    here.onDirty((n) => told.push(n));
    here.set("chat.read.ch-gen", "2026-03-02T09:59:00.000Z");
    other.set("chat.read.ch-jonas", "2026-03-02T09:58:00.000Z");
    other.set("theme", "light");
    here.external(storage.get(PREFS_KEY)!);
    expect([here.get("chat.read.ch-gen"), here.get("chat.read.ch-jonas"), here.get("theme")]).toEqual(["2026-03-02T09:59:00.000Z", "2026-03-02T09:58:00.000Z", "light"]);
    // the storage holds both changes again, so the other window hears the one made here
    other.external(storage.get(PREFS_KEY)!);
    expect(other.get("chat.read.ch-gen")).toBe("2026-03-02T09:59:00.000Z");
    expect(told).toEqual(["chat", "ansichten"]);
    expect(here.dirty().sort()).toEqual(["ansichten", "chat"]);
    // an older value written over there later still loses to the newer one here
    here.set("chat.read.ch-gen", "2026-03-02T10:30:00.000Z");
    const stale = JSON.parse(storage.get(PREFS_KEY)!);
    stale.e.all["chat.read.ch-gen"] = { v: "2026-03-02T09:00:00.000Z", at: "2026-03-02T10:00:00.500Z" };
    here.external(JSON.stringify(stale));
    expect(here.get("chat.read.ch-gen")).toBe("2026-03-02T10:30:00.000Z");
  });

  it("migration never overwrites a key that has a value", async () => {
    storage.set(PREFS_KEY, JSON.stringify({ e: { all: { theme: { v: "light", at: "2026-01-01T00:00:00.000Z" } } } }));
    storage.set("theme", JSON.stringify("dark"));
    storage.set("lang", JSON.stringify("en"));
    const p = createPrefStore();
    await p.ready;
    expect(p.get("theme")).toBe("light");
    expect(p.get("lang")).toBe("en");
  });

  it("removal writes a deletion; group lists live keys without the prefix", () => {
    const p = createPrefStore();
    p.set("tasks:mode:a", "list");
    p.set("tasks:mode:b", "board");
    expect(p.group("tasks:mode:")).toEqual({ a: "list", b: "board" });
    p.remove("tasks:mode:a");
    expect(p.get("tasks:mode:a")).toBeUndefined();
    expect(p.group("tasks:mode:")).toEqual({ b: "board" });
    expect(p.fields().desktop["tasks:mode:a"].del).toBe(1);
  });

  it("older entries from another device do not replace newer ones", () => {
    const p = createPrefStore(() => Date.parse("2026-06-01T00:00:00Z"));
    p.set("theme", "light");
    p.adopt([["all", "theme", { v: "dark", at: "2026-01-01T00:00:00.000Z" }]], true);
    expect(p.get("theme")).toBe("light");
    p.adopt([["all", "theme", { v: "dark", at: "2027-01-01T00:00:00.000Z" }]], true);
    expect(p.get("theme")).toBe("dark");
  });

  it("unreadable stored JSON counts as empty; refused writes keep working in memory", () => {
    storage.set(PREFS_KEY, "{broken");
    const p = createPrefStore();
    expect(p.get("lang")).toBeUndefined();
    (globalThis as any).localStorage.setItem = () => {
      throw new Error("QuotaExceededError");
    };
    p.set("lang", "de");
    expect(p.get("lang")).toBe("de");
  });
});

describe("pane widths", () => {
  it.each([
    [null, 280],
    ["100", 220],
    ["999", 440],
    ["300", 300],
    ["x", 280],
  ])("stored %s gives %i", (raw, want) => {
    if (raw !== null) storage.set("pane:sidebar", raw);
    expect(paneWidth("sidebar")).toBe(want);
  });

  it("reset stores the default", () => {
    expect(setPaneWidth("props-peek", 9999)).toBe(640);
    expect(setPaneWidth("props-peek", null)).toBe(360);
  });
});
