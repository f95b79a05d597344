import { describe, expect, it } from "vitest";

import { uniqueKey } from "./keys";

describe("keys of new properties and roles", () => {
  it.each([
    ["Neue Eigenschaft", [], undefined, "neue_eigenschaft"],
    ["eigenschaft", ["eigenschaft"], undefined, "eigenschaft_2"],
    ["eigenschaft", ["eigenschaft", "eigenschaft_2"], undefined, "eigenschaft_3"],
    ["rolle", ["rolle", "rolle_3"], undefined, "rolle_2"],
    ["Größe über Straße", [], undefined, "groesse_ueber_strasse"],
    ["Café  Nr. 1", [], undefined, "cafe_nr_1"],
    ["!!!", [], undefined, "eigenschaft"],
    // a rename takes the derived key only when it is free
    ["Bauherr", ["abgabe"], "kunde", "bauherr"],
    ["Abgabe", ["abgabe"], "kunde", "kunde"],
  ] as [string, string[], string | undefined, string][])("%s with %j (now %s) → %s", (label, taken, current, want) => {
    expect(uniqueKey(label, taken, current)).toBe(want);
  });
});
