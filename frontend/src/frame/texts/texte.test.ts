import { beforeEach, describe, expect, it } from "vitest";

import {
  applyLanguage,
  keyOfText,
  localeTagFor,
  registerTexts,
  resolveLanguage,
  setMainCatalogues,
  systemLanguage,
  translate,
  translateSafe,
  withLanguage,
} from "./texte";

const de = {
  "naming.renamed": { zero: "Nichts umbenannt", one: "{count} Name angeglichen", other: "{count} Namen angeglichen" },
  "common.files2": { one: "{count} Datei", other: "{count} Dateien" },
  "shell.undone": "Rückgängig: {l}",
  "only.de": "Nur deutsch",
  "plain.count": "Erste {count} Zeilen",
  "long.text": "Änderungen auf diesem Gerät nicht gespeichert",
  "with.ph": "Ordner „{name}“ nicht gefunden",
};
const en = {
  "naming.renamed": { zero: "Nothing renamed", one: "{count} name aligned", other: "{count} names aligned" },
  "common.files2": { one: "{count} file", other: "{count} files" },
  "shell.undone": "Undone: {l}",
  "long.text": "Changes not saved on this device",
  "with.ph": "Folder “{name}” not found",
};

beforeEach(async () => {
  setMainCatalogues({ de, en });
  await applyLanguage("de");
});

describe("language choice", () => {
  it.each([
    [["fr-FR", "de-CH", "en-US"], "de", "de-CH"],
    [["fr-FR", "it-IT"], "en", "en-US"],
    [["en_GB", "de-DE"], "en", "en-GB"],
    [["DE"], "de", "de-DE"],
    [[], "en", "en-US"],
  ])("list %j gives %s with the tag %s", (list, lang, tag) => {
    expect(systemLanguage(list)).toBe(lang);
    expect(localeTagFor(lang as "de" | "en", list)).toBe(tag);
  });

  it.each([
    ["en", "de", "en", true],
    [null, "de", "de", false],
    [null, "xx", "de", false], // unknown preference: the system list decides
    ["fr", undefined, "de", false],
  ])("parameter %s over preference %s gives %s", (param, pref, lang, fixed) => {
    const r = resolveLanguage(param, pref, ["de-AT"]);
    expect(r.lang).toBe(lang);
    expect(r.fixed).toBe(fixed);
  });
});

describe("lookup", () => {
  it.each([
    ["de", "naming.renamed", { count: 0 }, "Nichts umbenannt"],
    ["de", "naming.renamed", { count: 1 }, "1 Name angeglichen"],
    ["de", "naming.renamed", { count: 3 }, "3 Namen angeglichen"],
    ["en", "naming.renamed", { count: 0 }, "Nothing renamed"],
    ["en", "naming.renamed", { count: 1 }, "1 name aligned"],
    ["de", "common.files2", { count: 0 }, "0 Dateien"], // no zero form
    ["de", "common.files2", {}, "0 Dateien"],
    ["de", "common.files2", { count: 1500 }, "1.500 Dateien"], // the count is written in the language's digits
    ["de", "common.files2", { count: 1_048_576 }, "1.048.576 Dateien"],
    ["en", "common.files2", { count: 1500 }, "1,500 files"],
    ["de", "plain.count", { count: 1_000_000 }, "Erste 1.000.000 Zeilen"],
    ["en", "shell.undone", { l: "Umbenennen" }, "Undone: Umbenennen"],
    ["en", "shell.undone", {}, "Undone: {l}"], // a missing placeholder keeps its braces
    ["en", "only.de", {}, "Nur deutsch"],
    ["en", "no.such.key", {}, "no.such.key"],
  ])("%s %s %j → %s", async (lang, key, args, want) => {
    await applyLanguage(lang as "de" | "en");
    expect(translate(key, args)).toBe(want);
  });

  it("a key only in a module's German catalogue shows German in English", async () => {
    registerTexts({ "mod.x": "Modultext", "mod.y": "Y de" }, { "mod.y": "Y en" });
    await applyLanguage("en");
    expect(translate("mod.x")).toBe("Modultext");
    expect(translate("mod.y")).toBe("Y en");
  });

  it("placeholder values are text, never markup", () => {
    expect(translate("shell.undone", { l: "<b>x</b>" })).toBe("Rückgängig: <b>x</b>");
  });

  it("a count is a number: one already written as text does not compile", async () => {
    await applyLanguage("de");
    const shown = (1500).toLocaleString("de-DE");
    // @ts-expect-error the plural would read "1.500" back as 1.5
    expect(() => translate("common.files2", { count: shown })).not.toThrow();
    expect(translate("common.files2", { count: 1500 })).toBe("1.500 Dateien");
  });

  it("translateSafe gives the key when the lookup throws", () => {
    setMainCatalogues({ de: { bad: { one: "x", other: "y" } } as any });
    expect(translateSafe("bad", { count: Symbol("s") as any })).toBe("bad");
  });

  it("withLanguage uses the other catalogue and restores", () => {
    expect(withLanguage("en", () => translate("common.files2", { count: 1 }))).toBe("1 file");
    expect(translate("common.files2", { count: 1 })).toBe("1 Datei");
  });
});

describe("keyOfText", () => {
  it.each([
    ["Änderungen auf diesem Gerät nicht gespeichert", "long.text"],
    ["Ordner „Projekte 2024“ nicht gefunden", "with.ph"],
    ["Nur deutsch", "only.de"],
    ["Ordner", null],
  ])("%s → %s", (text, key) => {
    expect(keyOfText(text)).toBe(key);
  });
});

describe("sample-data catalogues", () => {
  it("only the three named exist; a failed load is retried on the next request", async () => {
    const { registerFlavourLoader, loadFlavourTexts, flavourTexts } = await import("./texte");
    let tries = 0;
    registerFlavourLoader("allgemein.en", async () => {
      if (++tries === 1) throw new Error("offline");
      return { "Angebot schreiben": "Write the offer" };
    });
    registerFlavourLoader("agentur.en", async () => ({ x: "y" }));
    await loadFlavourTexts("allgemein", "en");
    expect(flavourTexts("allgemein", "en")).toBeUndefined();
    await loadFlavourTexts("allgemein", "en");
    expect(flavourTexts("allgemein", "en")).toEqual({ "Angebot schreiben": "Write the offer" });
    await loadFlavourTexts("agentur", "en");
    expect(flavourTexts("agentur", "en")).toBeUndefined();
  });
});
