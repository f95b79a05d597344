// The steward's reading of proposals: rows from this build's labels, keys never carried over left out.
import { expect, it } from "vitest";

import "../register";
import { maySettle, proposalRows, proposalsOf } from "./proposals";

const doc = {
  format: 1,
  proposals: {
    "b@x.test": { by: { name: "Ben" }, at: "2026-12-16", values: { "setup.numberScheme": "B", "setup.steward": { id: "ben" }, "templates.t1": { id: "t1", name: "Gutachten" } }, labels: ["<img src=x onerror=alert(1)>"] },
    "a@x.test": { by: { name: "Anna" }, at: "2026-12-15", values: { "setup.currency": "CHF" } },
    broken: "nope",
  },
};

it("entries come oldest first, malformed ones skipped", () => {
  expect(proposalsOf(doc).map((p) => p.key)).toEqual(["a@x.test", "b@x.test"]);
  expect(proposalsOf({ format: 1 })).toEqual([]);
});

it("rows are labelled from the own table; the steward key is never offered", () => {
  const ben = proposalsOf(doc)[1];
  expect(proposalRows(ben, { numberScheme: "A", templates: [{ id: "x", name: "gutachten " }] })).toEqual([
    { path: "setup.numberScheme", label: "Projektnummern", proposed: "B", current: "A" },
    { path: "templates.t1", label: "Vorlage „Gutachten“", proposed: "geändert", current: "vorhanden" },
  ]);
});

it.each<[string, Record<string, unknown> | null, { id: string; email: string }, boolean]>([
  ["the steward by id", { steward: { id: "u1" } }, { id: "u1", email: "" }, true],
  ["a co-steward by address, case aside", { steward: { id: "u9" }, coStewards: [{ email: "Anna@X.test" }] }, { id: "u1", email: "anna@x.test" }, true],
  ["anyone else", { steward: { id: "u9" } }, { id: "u1", email: "anna@x.test" }, false],
  ["without a setup", null, { id: "u1", email: "" }, false],
])("settling: %s", (_n, setup, me, ok) => expect(maySettle(setup, me)).toBe(ok));
