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
    ["standard", "de", "Bahnhofstraße 14, 71063 Sindelfingen", "EUR", { country: "DE" }, "Jana Albrecht", "Neubau Sonnenhain"],
    ["standard", "en", "Bahnhofstraße 14, 71063 Sindelfingen", "EUR", { country: "DE" }, "Jana Albrecht", "Sonnenhain new build"],
    ["allgemein", "en", "14 Station Road, Reading RG1 1JX", "GBP", { country: "custom", breaks: [{ afterHours: 6, minutes: 20 }] }, "Emma Clarke", "Sonnenhain new build"],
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
