import { describe, expect, it } from "vitest";

import { applyLanguage } from "../../frame/texts/texte";
import { useFixedDate } from "../../test/workspace";
import { canonicalPath, fillPlaceholders, fillReport, shownPlaceholder, type FillContext } from "./placeholders";

useFixedDate(new Date(2026, 11, 17, 9, 0));

const c: FillContext = {
  project: {
    name: "Halle Nord",
    number: "26-014",
    ownerId: "u1",
    variables: [
      { key: "budget", label: "Budget", type: "money", value: "12500,5" },
      { key: "start", label: "Start", type: "date", value: "2027-03-01" },
      { key: "bau", label: "Bau", type: "boolean", value: "true" },
      { key: "ort", label: "Ort", type: "text", value: "Linz" },
      { key: "leer", label: "Leer", type: "text", value: "" },
    ],
    roles: [
      { key: "kunde", label: "Kunde", contactIds: ["k1", "k2"], personIds: [] },
      { key: "bauleitung", label: "Bauleitung", kind: "person", contactIds: [], personIds: ["u2"] },
    ],
  },
  me: { id: "u1", name: "Anna Berg", email: "anna@berg.example", phone: "" },
  companyName: "Berg Bau",
  people: [
    { id: "u1", name: "Anna Berg", email: "anna@berg.example" },
    { id: "u2", name: "Ben Wolf", email: "ben@berg.example" },
  ],
  contacts: [
    { id: "k1", name: "Clara Kunde", organization: "Kunde AG", address: "Ring 1", emails: ["clara@kunde.example", "c2@kunde.example"], phones: [] },
    { id: "k2", name: "Dora Dach", organization: "Dach GmbH", emails: [], phones: ["+43 1 234"] },
  ],
};

describe("filling placeholders", () => {
  it.each([
    ["f{project.name} / f{projekt.nummer}", "Halle Nord / 26-014"],
    ["F{PROJEKT.TITEL}", "F{PROJEKT.TITEL}"],
    ["f{PROJEKT.TITEL}", "Halle Nord"],
    ["f{ich.name} <f{me.email}>", "Anna Berg <anna@berg.example>"],
    ["f{unternehmen.name}", "Berg Bau"],
    ["f{heute}", "17. Dezember 2026"],
    ["f{variablen.budget}", "12.500,50\u00a0€"],
    ["f{variables.start}", "1. März 2027"],
    ["f{variables.bau}", "Ja"],
    ["f{variables.ORT}", "Linz"],
    ["f{rollen.kunde.name}", "Clara Kunde, Dora Dach"],
    ["f{roles.kunde.organisation}", "Kunde AG, Dach GmbH"],
    ["f{rollen.kunde.anschrift}", "Ring 1"],
    ["f{rollen.kunde.email}", "clara@kunde.example"],
    ["f{rollen.kunde.telefon}", "+43 1 234"],
    ["f{roles.lead.email}", "anna@berg.example"],
    ["f{rollen.projektleitung.name}", "Anna Berg"],
    ["f{roles.bauleitung.name}", "Ben Wolf"],
    ["\\f{heute} bleibt", "f{heute} bleibt"],
    ["f{x{y}}", "f{x{y}}"],
  ])("%s → %s", (text, out) => {
    expect(fillPlaceholders(text, c).text).toBe(out);
  });

  it("leaves unknown paths and paths without value in place and reports each once", () => {
    const r = fillPlaceholders("f{projekt.farbe} f{variables.leer} f{me.phone} f{roles.bauleitung.address} f{projekt.farbe}", c);
    expect(r.text).toBe("f{projekt.farbe} f{variables.leer} f{me.phone} f{roles.bauleitung.address} f{projekt.farbe}");
    expect(r.unknown).toEqual(["projekt.farbe", "roles.bauleitung.address"]);
    expect(r.missing).toEqual(["variables.leer", "me.phone"]);
    expect(fillReport(r)).toEqual(["Unbekannt: projekt.farbe", "Unbekannt: roles.bauleitung.address", "Kein Wert: variables.leer", "Kein Wert: me.phone"]);
  });

  it("writes dates, money and booleans in English when the interface is English", async () => {
    await applyLanguage("en");
    expect(fillPlaceholders("f{today} f{variables.budget} f{variables.bau}", { ...c, lang: "en" }).text).toBe("17 December 2026 €12,500.50 Yes");
    expect(fillReport({ text: "", unknown: ["a"], missing: ["b"] })).toEqual(["Unknown: a", "No value: b"]);
  });

  it.each([
    ["projekt.nummer", "project.number"],
    ["Variablen.ort", "variables.ort"],
    ["rollen.kunde.telefon", "roles.kunde.phone"],
    ["heute", "today"],
    ["heute.x", null],
    ["project", null],
    ["roles.kunde", null],
  ])("canonical %s → %s", (path, out) => expect(canonicalPath(path)).toBe(out));
});

describe("placeholders as shown", () => {
  it.each([
    ["project.number", "de", "f{projekt.nummer}"],
    ["variables.number", "de", "f{variablen.number}"],
    ["roles.lead.phone", "de", "f{rollen.lead.telefon}"],
    ["rollen.bauherr.anschrift", "en", "f{roles.bauherr.address}"],
    ["heute", "en", "f{today}"],
    ["nix.da", "de", "f{nix.da}"],
  ] as const)("%s in %s", (path, lang, want) => expect(shownPlaceholder(path, lang)).toBe(want));
});
