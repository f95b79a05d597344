import { beforeEach, describe, expect, it } from "vitest";

import { crashText } from "./FaultScreen";
import de from "./texts/de";
import en from "./texts/en";
import { applyLanguage, setMainCatalogues } from "./texts/texte";

beforeEach(() => setMainCatalogues({ de, en }));

describe("the lost web process in the page's language", () => {
  it.each([
    ["en", "Fenster-Prozess (Renderer) beendet (ProcessFailed 1)", "The window process ended (ProcessFailed 1)"],
    ["en", "Fenster-Prozess (Renderer) antwortet nicht (ProcessFailed 2)", "The window process stopped responding (ProcessFailed 2)"],
    ["de", "WebView2-Hilfsprozess beendet (ProcessFailed 6)", "Ein Hilfsprozess der Anzeige wurde beendet (ProcessFailed 6)"],
    ["en", "something else", "something else"],
  ] as const)("%s: %s", async (lang, note, shown) => {
    await applyLanguage(lang);
    expect(crashText(note)).toBe(shown);
  });
});
