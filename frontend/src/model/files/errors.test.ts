import { beforeAll, describe, expect, it } from "vitest";

import { registerTexts, setMainCatalogues, withLanguage } from "../../frame/texts/texte";
import { fileErrorText } from "./errors";
import { de, en } from "./texts";

beforeAll(() => {
  setMainCatalogues({ de: {}, en: {} });
  registerTexts(de, en);
});

describe("file error texts", () => {
  it.each([
    [{ code: 2 }, "Nicht gefunden.", "Not found."],
    ["Das System kann die Datei nicht finden. (os error 3)", "Nicht gefunden.", "Not found."],
    ["Im Papierkorb des Systems nicht mehr vorhanden.", "Nicht gefunden.", "Not found."],
    ["No longer in the system trash.", "Nicht gefunden.", "Not found."],
    ["Nicht im Papierkorb.", "Nicht gefunden.", "Not found."],
    ["Not in the trash.", "Nicht gefunden.", "Not found."],
    ["Permission denied (os error 13)", "Keine Berechtigung.", "No permission."],
    ["Zugriff verweigert", "Keine Berechtigung.", "No permission."],
    ["The process cannot access the file because it is being used by another process. (os error 32)", "In einem anderen Programm geöffnet.", "Open in another program."],
    ["No space left on device (os error 28)", "Laufwerk voll.", "Drive full."],
    [{ code: 112 }, "Laufwerk voll.", "Drive full."],
    [new TypeError("Failed to fetch"), "Keine Verbindung.", "No connection."],
    ["Der Ordner ist schreibgeschützt.", "Der Ordner ist schreibgeschützt.", "Der Ordner ist schreibgeschützt."],
    ["TypeError: cannot read properties of undefined (reading 'x')", "Hat nicht geklappt.", "That didn't work."],
    ["invalid_grant: AADSTS700082 the refresh token has expired {trace}", "Hat nicht geklappt. (AADSTS700082)", "That didn't work. (AADSTS700082)"],
    ["x".repeat(201), "Hat nicht geklappt.", "That didn't work."],
  ])("%j", (e, de, en) => {
    expect(withLanguage("de", () => fileErrorText(e))).toBe(de);
    expect(withLanguage("en", () => fileErrorText(e))).toBe(en);
  });
});
