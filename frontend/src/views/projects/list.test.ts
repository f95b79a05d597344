import { describe, expect, it } from "vitest";

import { compareByNumber, fold, matchesSearch, natural, nextSelection, nextSort, pickEntries, queryWords, rankHits, sortRows } from "./list";
import { keyOf, uniqueKey } from "./keys";

describe("folding", () => {
  it.each([
    ["Müller-Straße", "mullerstrasse"],
    ["Mueller Strasse", "muller strasse"],
    ["Café", "cafe"],
    ["26/014", "26014"],
    ["A.B_C\\D", "abcd"],
  ])("%s → %s", (a, b) => expect(fold(a)).toBe(b));
  it("every word must occur in name, number or a property value", () => {
    const p = { name: "Umbau Gärtnerei", number: "26-014", variables: [{ value: "Köln" }] };
    expect(matchesSearch(p, queryWords("gartnerei 26014"))).toBe(true);
    expect(matchesSearch(p, queryWords("koeln umbau"))).toBe(true);
    expect(matchesSearch(p, queryWords("umbau berlin"))).toBe(false);
  });
});

describe("sorting", () => {
  const rows = [
    { id: "a", name: "Zeta", number: "" },
    { id: "b", name: "Alpha", number: "26-10" },
    { id: "c", name: "Beta", number: "" },
    { id: "d", name: "Gamma", number: "26-9" },
  ];
  it("by number puts projects without number last, by name, in both directions", () => {
    expect(sortRows(rows, { key: "number", dir: "asc" }, () => 0).map((r) => r.id)).toEqual(["d", "b", "c", "a"]);
    expect(sortRows(rows, { key: "number", dir: "desc" }, () => 0).map((r) => r.id)).toEqual(["b", "d", "a", "c"]);
    expect(compareByNumber(rows[0], rows[2], 1)).toBeGreaterThan(0);
  });
  it("the same header flips the direction, another starts ascending", () => {
    expect(nextSort({ key: "name", dir: "asc" }, "name")).toEqual({ key: "name", dir: "desc" });
    expect(nextSort({ key: "name", dir: "desc" }, "due")).toEqual({ key: "due", dir: "asc" });
  });
});

describe("picker", () => {
  const ps = [
    { id: "1", name: "Neubau Halle", number: "26-001" },
    { id: "2", name: "Halle Sanierung", number: "26-002" },
    { id: "3", name: "Schulhalle", number: "25-100" },
  ];
  it("ranks word starts first, then the recent list", () => {
    expect(rankHits(ps, "halle", []).map((p) => p.id)).toEqual(["2", "1", "3"]);
    expect(rankHits(ps, "halle", ["1"]).map((p) => p.id)).toEqual(["1", "2", "3"]);
    expect(rankHits(ps, "26", []).map((p) => p.id)).toEqual(["2", "1"]);
  });
  it("without search: suggestion unless current, clear, four recent, all", () => {
    const e = pickEntries(ps, { current: null, suggestion: { id: "3" }, recent: ["2", "x", "1"], clear: true });
    expect(e.map((x) => x.kind + (x.kind === "clear" ? "" : ":" + x.project.id))).toEqual(["suggestion:3", "clear", "recent:2", "recent:1", "all:2", "all:1", "all:3"]);
    expect(pickEntries(ps, { current: "3", suggestion: { id: "3" }, recent: [], clear: false })[0].kind).toBe("all");
  });
});

describe("selection", () => {
  const ids = ["a", "b", "c", "d"];
  it("toggles and extends from the anchor", () => {
    expect([...nextSelection(ids, new Set(["a"]), "a", "c", "toggle")]).toEqual(["a", "c"]);
    expect([...nextSelection(ids, new Set(["a", "c"]), "c", "c", "toggle")]).toEqual(["a"]);
    expect([...nextSelection(ids, new Set(), "b", "d", "extend")].sort()).toEqual(["b", "c", "d"]);
  });
});

describe("property and role keys", () => {
  it("are made unique with _2, _3 and kept on a rename to a taken key", () => {
    expect(uniqueKey("eigenschaft", [])).toBe("eigenschaft");
    expect(uniqueKey("eigenschaft", ["eigenschaft", "eigenschaft_2"])).toBe("eigenschaft_3");
    expect(uniqueKey("Bauherr", ["bauherr"], "rolle")).toBe("rolle");
    expect(uniqueKey("Straße Nr.", ["x"], "eigenschaft")).toBe("strasse_nr");
    expect(keyOf("Größe (m²)")).toBe("groesse_m");
  });
});

describe("natural order", () => {
  it.each([
    ["26-9", "26-10", -1],
    ["26-010", "26-10", 0],
    ["Halle 2", "halle 10", -1],
    ["abc", "abd", -1],
    ["Zebra", "Äpfel", 1],
    ["Bau", "Bau 1", -1],
  ])("%s vs %s", (a, b, want) => expect(Math.sign(natural(a, b))).toBe(want));
});
