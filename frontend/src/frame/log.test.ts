import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setTransport } from "./bridge";
import { appLog, errorReport, etagKurz, etagWechsel, flushLog, kurz, logInfo, recentLog, resetLog, scrub } from "./log";

let sent: { lines: { level: string; msg: string }[] }[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  resetLog();
  sent = [];
  setTransport(
    async (url, init) => {
      if (url.endsWith("app_log")) sent.push(JSON.parse(String(init.body)));
      return new Response("null", { headers: { "content-type": "application/json" } });
    },
    () => ({ label: "main", origin: "x", ipc: "http://ipc/" }),
  );
});
afterEach(() => vi.useRealTimers());

describe("scrub", () => {
  it("mail addresses and token-like runs go", () => {
    const token = "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9abcdefghijklmnopqrstuvwxyz0123".slice(0, 64);
    expect(token.length).toBe(64);
    expect(scrub(`an anna.berg+x@firma-a.de mit ${token} fertig`)).toBe("an [mail] mit […] fertig");
  });
  it.each([
    ["a".repeat(39), "a".repeat(39)],
    ["a".repeat(40), "[…]"],
    ["x@y.z", "x@y.z"], // one-letter top-level part
    ["C:/Users/anna/Documents", "C:/Users/anna/Documents"],
  ])("%s", (text, want) => {
    expect(scrub(text)).toBe(want);
  });
  it("cuts to 4000 characters", () => {
    expect(scrub("ab ".repeat(3000))).toHaveLength(4000);
  });
});

describe("batching", () => {
  it("ten info lines within a second go in one call; an error goes at once with the pending ones", async () => {
    for (let i = 0; i < 10; i++) logInfo("start", `Zeile ${i}`);
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(1);
    expect(sent[0].lines).toHaveLength(10);
    expect(sent[0].lines[0]).toEqual({ level: "info", msg: "[start] Zeile 0" });
    logInfo("start", "vorher");
    appLog("error", "window", "kaputt");
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(2);
    expect(sent[1].lines.map((l) => l.level)).toEqual(["info", "error"]);
  });

  it("without the shell nothing is sent and nothing throws", async () => {
    setTransport(async () => new Response(), () => undefined);
    logInfo("start", "x");
    flushLog();
    expect(sent).toHaveLength(0);
  });
});

describe("ring", () => {
  it("the 301st line drops the oldest; the report shows only the last 60", () => {
    for (let i = 0; i < 301; i++) logInfo("t", `L${i}`);
    const ring = recentLog();
    expect(ring).toHaveLength(300);
    expect(ring[0]).toMatch(/^\+\d+\.\ds info \[t\] L1$/);
    const report = errorReport("wurzel", new Error("boom mail@firma.de"), "at A\nat B");
    expect(report).toContain("Ort: wurzel");
    expect(report).toContain("Error: boom [mail]");
    expect(report).toContain("Komponenten:\nat A\nat B");
    const logPart = report.split("Protokoll (diese Sitzung):\n")[1].split("\n");
    expect(logPart).toHaveLength(60);
    expect(logPart.at(-1)).toContain("L300");
  });
});

describe("short hashes", () => {
  it.each([
    ["", "–"],
    ["a", "#e40c29"], // FNV-1a 32 of "a" is e40c292c
  ])("kurz(%s) = %s", (text, want) => {
    expect(kurz(text)).toBe(want);
  });
  it("etag forms", () => {
    const guid = "1D2B3C4D-0000-1111-2222-333344445555";
    expect(etagKurz(`W/"{${guid}},3"`)).toBe(`${kurz(guid.toLowerCase())}.3`);
    expect(etagKurz(`"abc"`)).toBe(kurz("abc"));
    expect(etagWechsel("", `"abc"`)).toBe(kurz("abc"));
    expect(etagWechsel(`"abc"`, `"abc"`)).toBe(kurz("abc"));
    expect(etagWechsel(`"a"`, `"b"`)).toBe(`${kurz("a")}→${kurz("b")}`);
  });
});
