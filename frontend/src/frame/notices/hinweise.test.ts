import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installMemoryStorage } from "../../test/memoryStorage";
import { onLogLine, resetLog } from "../log";
import {
  activityStore,
  behoben,
  getHinweise,
  grundAusFehler,
  grundAusStatus,
  interruptedActivities,
  melde,
  noteTroubleLine,
  resetActivities,
  resetHinweise,
  startActivity,
  visibleActivities,
} from "./hinweise";

let lines: string[] = [];
let off: () => void;
beforeEach(() => {
  installMemoryStorage();
  vi.useFakeTimers();
  resetLog();
  resetHinweise();
  resetActivities();
  lines = [];
  off = onLogLine((l, level) => lines.push(`${level} ${l}`));
});
afterEach(() => {
  off();
  vi.useRealTimers();
});

describe("classification", () => {
  it.each([
    [null, "offline", "du", true],
    [401, "signin", "du", false],
    [403, "denied", "it", false],
    [410, "gone", "du", false],
    [412, "clash", "du", false],
    [413, "tooBig", "du", false],
    [423, "locked", "kollege", true],
    [429, "busy", "microsoft", true],
    [507, "busy", "microsoft", true],
    [400, "rejected", "app", false],
  ])("status %s → %s", (status, grund, wer, self) => {
    expect(grundAusStatus(status)).toEqual({ grund, wer, vonSelbst: self });
  });

  it.each([
    ["Der Prozess kann nicht auf die Datei zugreifen (os error 32)", "inUse"],
    ["write failed (os error 112)", "diskFull"],
    ["ENOSPC: no space", "diskFull"],
    ["Zugriff verweigert", "denied"],
    ["(os error 2) Das System kann die Datei nicht finden", "notFound"],
    ["Not found.", "notFound"],
    ["Graph 404 Not Found", "gone"],
    ["TypeError: Failed to fetch", "offline"],
    ["read ECONNRESET", "offline"],
    ["Graph antwortete 503", "busy"],
    ["Fehler 4031 beim Lesen", "unknown"],
    ["irgendwas", "unknown"],
  ])("%s → %s", (message, grund) => {
    expect(grundAusFehler(new Error(message)).grund).toBe(grund);
  });

  it("an error object's status wins over its text", () => {
    expect(grundAusFehler(Object.assign(new Error("ENOENT"), { status: 401 })).grund).toBe("signin");
  });
});

describe("notices", () => {
  it("a repeated key keeps its id and first time and counts; the tenth logs again, the ninth not", () => {
    const first = melde({ key: "k", bereich: "mail", was: "Mail nicht gesendet", warum: "Keine Verbindung", wer: "du" });
    for (let i = 2; i <= 10; i++) {
      vi.advanceTimersByTime(10);
      const h = melde({ key: "k", bereich: "mail", was: "Mail nicht gesendet" });
      expect(h.id).toBe(first.id);
      expect(h.seit).toBe(first.seit);
      expect(h.anzahl).toBe(i);
      if (i === 9) expect(lines).toHaveLength(1);
    }
    expect(lines).toEqual([
      "warn [hinweis] mail/k: Mail nicht gesendet – Keine Verbindung [du]",
      "warn [hinweis] mail/k ×10: Mail nicht gesendet",
    ]);
  });

  it("at most 30, newest first; a warning logs as info", () => {
    for (let i = 0; i < 31; i++) melde({ key: `k${i}`, bereich: "app", was: "x", schwere: "warnung" });
    expect(getHinweise()).toHaveLength(30);
    expect(getHinweise()[0].key).toBe("k30");
    expect(lines[0]).toMatch(/^info /);
  });

  it("removing by the prefix ordner:* removes all missing-folder notices", () => {
    for (const k of ["ordner:a", "ordner:b", "speichern"]) melde({ key: k, bereich: "dateien", was: "x" });
    behoben("ordner:*");
    expect(getHinweise().map((h) => h.key)).toEqual(["speichern"]);
    expect(lines.filter((l) => l.includes("behoben"))).toEqual([
      "info [hinweis] behoben: ordner:b",
      "info [hinweis] behoben: ordner:a",
    ]);
  });
});

describe("activities", () => {
  it("without progress for 120 s one stall line is logged, not one per tick", () => {
    noteTroubleLine("index", "Ordner nicht lesbar");
    const a = startActivity({ key: "index:r1", kind: "index", total: 10, logArea: "index" });
    a.progress(4, 10);
    vi.advanceTimersByTime(120000 + 5000 * 6);
    const stalls = lines.filter((l) => l.includes("ohne Fortschritt"));
    expect(stalls).toEqual(["warn [aktivitaet] index:r1 ohne Fortschritt seit 125 s (4/10) – zuletzt: Ordner nicht lesbar"]);
  });

  it("a done activity that never became shown is not shown, unless a failure of its key is listed", () => {
    const quick = startActivity({ key: "a", kind: "scan" });
    quick.done();
    expect(visibleActivities(activityStore.get())).toEqual([]);
    expect(activityStore.get()[0].shown).toBe(false);
    const failing = startActivity({ key: "b", kind: "scan", retry: () => undefined });
    failing.fail(new Error("weg"));
    const again = startActivity({ key: "b", kind: "scan" });
    again.done();
    const b = activityStore.get().filter((x) => x.key === "b");
    expect(b.map((x) => [x.state, x.shown])).toEqual([
      ["done", true],
      ["error", false],
    ]);
  });

  it("progress is published in batches after 250 ms, the first total at once", () => {
    const a = startActivity({ key: "c", kind: "scan" });
    a.progress(1, 100);
    expect(activityStore.get()[0].total).toBe(100);
    a.progress(2);
    expect(activityStore.get()[0].done).toBe(1);
    vi.advanceTimersByTime(250);
    expect(activityStore.get()[0].done).toBe(2);
  });

  it("running ones are recorded for the next start, which reads them once", () => {
    startActivity({ key: "index:r1", kind: "index", scope: "Projekte" });
    startActivity({ key: "sync", kind: "sync" });
    resetActivities();
    expect(interruptedActivities().map((x) => x.key)).toEqual(["index:r1"]);
    expect(interruptedActivities()).toEqual([]);
  });
});

describe("stall lines name the last trouble of their log area", () => {
  it("a warning logged in the area appears after the stall", async () => {
    const { appLog } = await import("../log");
    const a = startActivity({ key: "fulltext", kind: "fulltext", logArea: "volltext", stallMs: 10000 });
    appLog("warn", "volltext", "PDF nicht lesbar: a.pdf");
    appLog("info", "volltext", "ruhig");
    vi.advanceTimersByTime(15000);
    expect(lines.filter((l) => l.includes("ohne Fortschritt"))).toEqual([
      "warn [aktivitaet] fulltext ohne Fortschritt seit 15 s – zuletzt: PDF nicht lesbar: a.pdf",
    ]);
    a.done();
  });
});
