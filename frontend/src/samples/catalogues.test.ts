import { beforeAll, describe, expect, it, vi } from "vitest";

import { loadFlavourTexts } from "../frame/texts/texte";
import "./index";
import { harmonizedFolders, seed } from "./seed";
import { withCatalogue } from "./text";

const now = new Date(2026, 11, 17, 10);
const folderNames = (list: { name: string; children?: { name: string }[] }[]): string[] => list.flatMap((f) => [f.name, ...folderNames(f.children ?? [])]);

describe("sample catalogues", () => {
  beforeAll(async () => {
    await Promise.all([loadFlavourTexts("standard", "en"), loadFlavourTexts("allgemein", "de"), loadFlavourTexts("allgemein", "en")]);
  });

  it.each([
    ["standard", "de", { street: "Bahnhofstraße 14", postalCode: "71063", city: "Sindelfingen", state: "", country: "DE" }, "EUR", { country: "DE" }, "Jana Albrecht", "Neubau Sonnenhain"],
    ["standard", "en", { street: "Bahnhofstraße 14", postalCode: "71063", city: "Sindelfingen", state: "", country: "DE" }, "EUR", { country: "DE" }, "Jana Albrecht", "Sonnenhain new build"],
    ["allgemein", "en", { street: "14 Station Road", postalCode: "", city: "Reading RG1 1JX", state: "", country: "GB" }, "GBP", { country: "custom", breaks: [{ afterHours: 6, minutes: 20 }] }, "Emma Clarke", "Sonnenhain new build"],
  ])("%s in %s: address, currency, region and names", (flavour, lang, address, currency, region, lead, project) => {
    const s = seed(flavour, lang as "de" | "en", now);
    expect([s.company.address, (s.setup as any).currency, (s.setup as any).region, s.people[0].name, s.doraduza[0].name]).toEqual([address, currency, region, lead, project]);
    expect([s.demoFlavor, s.demoLang]).toEqual([flavour === "standard" ? undefined : flavour, lang === "de" ? undefined : lang]);
  });

  it("a folder the catalogue removes leaves templates, projects and the file tree", () => {
    const s = seed("allgemein", "de", now);
    const tplFolders = s.templates.flatMap((t) => folderNames(t.folders));
    for (const gone of ["09_Software", "12_KI", "Messprotokolle"]) {
      expect(tplFolders).not.toContain(gone);
      expect(s.files.filter((f) => f.kind === "folder").map((f) => f.name)).not.toContain(gone);
    }
    // the files that lay in removed folders are gone with them; the rest stays
    expect(s.files.some((f) => f.name === "Messprotokoll Festpunkte.pdf")).toBe(false);
    expect(s.files.some((f) => f.name === "Baufeld Nord.jpg")).toBe(true);
    expect(tplFolders).toContain("03_Arbeitsunterlagen");
  });

  it.each([
    ["de", ["Messprotokoll 2027-03-04.pdf", "Fahrtenbuch März.xlsx", "Kalibrierung 2027.pdf", "Urlaubsplan 2028.xlsx"], ["Newsletter März: Neues zur Liegenschaftsvermessung", "Urlaubsplanung April"], "Bitte denkt an die Stundenzettel für Februar."],
    ["en", ["Survey log 2027-03-04.pdf", "Vehicle log March.xlsx", "Calibration 2027.pdf", "Holiday plan 2028.xlsx"], ["March newsletter: news on cadastral surveying", "Holiday planning April"], "Please remember your February timesheets."],
  ])("names with a date, a month or a year follow the day of the sample (%s)", (lang, files, subjects, chat) => {
    const s = seed("standard", lang as "de" | "en", new Date(2027, 2, 10, 10));
    const names = s.files.map((f) => f.name);
    for (const f of files) expect(names).toContain(f);
    for (const x of subjects) expect(s.mails.map((m) => m.subject)).toContain(x);
    expect(s.chat.map((m) => m.text)).toContain(chat);
    const texts = [...names, ...s.mails.flatMap((m) => [m.subject, m.body]), ...s.chat.map((m) => m.text)];
    expect(texts.filter((x) => /\{\w+\}|2026-12-03|Dezember|December/.test(String(x)))).toEqual([]);
  });

  it("looks texts up by tag, and keeps a text without an entry", () => {
    const names = withCatalogue({ "folder|12_KI": "-", "folder|07_Bilder": "07_Fotos" }, () => folderNames(harmonizedFolders()));
    expect(names).toContain("07_Fotos");
    expect(names).not.toContain("12_KI");
    expect(names).toContain("01_Eingang");
  });
});

describe("a catalogue not loaded yet", () => {
  it("gives the German standard sample", async () => {
    vi.resetModules();
    const fresh = await import("./seed");
    const s = fresh.seed("allgemein", "en", now);
    expect([s.demoFlavor, s.demoLang, s.people[0].name, s.doraduza[0].name]).toEqual([undefined, undefined, "Jana Albrecht", "Neubau Sonnenhain"]);
  });
});
