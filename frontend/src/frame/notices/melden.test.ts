import { beforeEach, describe, expect, it, vi } from "vitest";

import { installMemoryStorage } from "../../test/memoryStorage";
import { resetLog, appLog } from "../log";
import { applyLanguage, setMainCatalogues, translate } from "../texts/texte";
import { getHinweise, melde, resetHinweise } from "./hinweise";

installMemoryStorage();
(globalThis as any).window = { location: { reload: vi.fn() }, addEventListener: () => undefined };
const m = await import("./melden");
const texts = await import("./texts");

beforeEach(async () => {
  resetLog();
  resetHinweise();
  setMainCatalogues({ de: {}, en: {} });
  texts.registerHinweisTexts();
  // setMainCatalogues drops module catalogues: register again
  (await import("../texts/texte")).registerTexts(texts.de, texts.en);
  await applyLanguage("de");
  m.setMeldenContext({ realMode: () => false, admin: () => null, desktop: () => true, version: () => "0.1.21" });
});

describe("reporters", () => {
  it.each([
    ["de", "Teil der App nicht gestartet: Dateien"],
    ["en", "Part of the app didn’t start: Files"],
  ])("a failed start part in %s", async (lang, text) => {
    await applyLanguage(lang as "de" | "en");
    const h = m.meldeStart("dateien", new Error("files_trash_index: kaputt"));
    expect(h).toMatchObject({ key: "start:dateien", bereich: "app", wer: "app", was: text });
    expect(m.auswege(h).map((a) => a.id)).toEqual(["erneut", "bericht"]);
  });

  it("file operations: key by reason, count, first five messages", () => {
    const errs = Array.from({ length: 7 }, (_, i) => new Error(`x${i} (os error 32)`));
    const h = m.meldeDateivorgaenge(errs)!;
    expect(h.key).toBe("dateien:vorgang:inUse");
    expect(h.was).toBe("7 Dateivorgänge nicht ausgeführt");
    expect(h.detail!.split(" | ")).toHaveLength(5);
  });

  it("grundText keeps short prose and hides technical text", () => {
    expect(m.grundText(new Error("Postfach ist voll belegt"))).toBe("Postfach ist voll belegt");
    expect(m.grundText(new Error("TypeError at foo/bar.js"))).toBe(translate("hw.warum.unknown"));
    expect(m.grundText(new Error("ENOENT"))).toBe("Nicht gefunden");
  });
});

describe("ways out", () => {
  it("in order, without duplicates, ending with the report", () => {
    const h = melde({
      key: "x",
      bereich: "mail",
      was: "w",
      aktionen: [{ id: "protokoll" }, { id: "protokoll" }, { id: "unbekannt" }],
      erneut: () => undefined,
      ziel: { art: "mail", pfad: "/tmp/a.eml", webUrl: "https://outlook.office.com/x" },
    });
    expect(m.auswege(h).map((a) => a.id)).toEqual(["protokoll", "erneut", "explorer", "outlook", "bericht"]);
  });

  it("real mode adds reload after the second time and the administrator", () => {
    m.setMeldenContext({ realMode: () => true, admin: () => ({ name: "Eva Roth", email: "e@x.de", isSelf: false }) });
    melde({ key: "s", bereich: "abgleich", was: "w" });
    const h = melde({ key: "s", bereich: "abgleich", was: "w" });
    expect(m.auswege(h).map((a) => a.id)).toEqual(["neuLaden", "verwalter", "bericht"]);
  });
});

describe("report", () => {
  it("lines in order, detail scrubbed, the last warning lines of the log", () => {
    appLog("warn", "graph", "429 von Graph");
    appLog("info", "start", "ruhig");
    m.setMeldenContext({ admin: () => ({ name: "Eva Roth", email: "e@x.de", isSelf: false }) });
    const h = melde({ key: "k", bereich: "mail", was: "Mail nicht gesendet", warum: "Keine Verbindung", wer: "it", detail: "an max@firma.de" });
    const text = m.hinweisBericht(h);
    const lines = text.split("\n");
    expect(lines.slice(0, 4)).toEqual(["Hallo Eva,", "Mail nicht gesendet", "Grund: Keine Verbindung", "Wer kann es beheben: Deine IT kann das beheben"]);
    expect(text).toContain("an [mail]");
    expect(text).not.toContain("max@firma.de");
    expect(text).toContain("Version: 0.1.21");
    expect(text).toMatch(/Protokoll:\n.*\[graph\] 429 von Graph/);
    expect(text).not.toContain("ruhig");
    expect(text).not.toMatch(/\n\n\n/);
  });

  it("the notice text names repetitions", () => {
    melde({ key: "r", bereich: "app", was: "w", warum: "g" });
    const h = melde({ key: "r", bereich: "app", was: "w", warum: "g" });
    expect(m.hinweisText(h)).toBe("w (2×) · g");
    expect(getHinweise()).toHaveLength(1);
  });
});
