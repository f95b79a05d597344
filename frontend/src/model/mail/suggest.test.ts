import { describe, expect, it } from "vitest";

import { MEMORY_LIMIT, remember, scoreOf, suggestRecipients, type Candidate } from "./suggest";

const NOW = new Date("2026-03-10T09:00:00Z");
const days = (n: number) => new Date(NOW.getTime() - n * 86400_000).toISOString();

describe("scoreOf", () => {
  it.each<[string, Partial<Candidate>, number]>([
    ["never used", {}, 0],
    ["used 3 times, 2 days ago", { count: 3, last: days(2) }, 2 + 2],
    ["used once, 20 days ago", { count: 1, last: days(20) }, 1 + 1],
    ["used 7 times, 40 days ago", { count: 7, last: days(40) }, 3],
    ["a project contact", { rank: 0 }, 2.5],
    ["the project's team", { rank: 1 }, 1.5],
  ])("%s", (_n, c, want) => {
    expect(scoreOf(c, NOW)).toBeCloseTo(want);
  });
});

describe("suggestRecipients", () => {
  const people: Candidate[] = [
    { name: "Anna Berg", email: "anna.berg@berg.example" },
    { name: "Bernd Anders", email: "b.anders@kunde.example", hint: "Kunde" },
    { name: "Zora Albers", email: "zora@annaberg.example" },
    { name: "Andrea Ast", email: "ast@x.example", rank: 0 },
  ];
  it("orders by tier, then score, rank and name", () => {
    expect(suggestRecipients("an", people, {}, NOW).map((c) => c.name)).toEqual(["Andrea Ast", "Anna Berg", "Bernd Anders", "Zora Albers"]);
  });
  it("needs every word, and starts of name or local part rank first", () => {
    expect(suggestRecipients("anna berg", people, {}, NOW).map((c) => c.name)).toEqual(["Anna Berg", "Zora Albers"]);
    expect(suggestRecipients("kunde", people, {}, NOW).map((c) => c.name)).toEqual(["Bernd Anders"]);
  });
  it("lifts often and lately used addresses from the memory within a tier", () => {
    const memory = { "b.anders@kunde.example": [5, days(1), "Bernd Anders"] as [number, string, string] };
    expect(suggestRecipients("a", people, memory, NOW)[0].name).toBe("Bernd Anders");
  });
  it("adds up one address's uses from sent mails and the memory, keeping its best rank", () => {
    const r = suggestRecipients("ast", [{ name: "", email: "AST@x.example", count: 2, last: days(40) }, people[3]], { "ast@x.example": [1, days(3), "Andrea"] }, NOW);
    expect(r).toEqual([{ name: "Andrea Ast", email: "AST@x.example", hint: undefined, count: 3, last: days(3), rank: 0 }]);
  });
  it("offers remembered addresses nobody else knows, at most eight", () => {
    const memory = Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`a${i}@x.example`, [1, days(50), ""] as [number, string, string]]));
    expect(suggestRecipients("a", [], memory, NOW)).toHaveLength(8);
  });
});

describe("remember", () => {
  it("counts uses and keeps the 150 best", () => {
    let m = remember({}, [{ name: "Anna", email: "Anna@Berg.example" }], NOW);
    m = remember(m, [{ name: "", email: "anna@berg.example" }], NOW);
    expect(m["anna@berg.example"]).toEqual([2, NOW.toISOString(), "Anna"]);
    const many = Object.fromEntries(Array.from({ length: MEMORY_LIMIT }, (_, i) => [`old${i}@x.example`, [1, days(100), ""] as [number, string, string]]));
    const next = remember(many, [{ name: "", email: "new@x.example" }], NOW);
    expect(Object.keys(next)).toHaveLength(MEMORY_LIMIT);
    expect(next["new@x.example"]).toBeDefined();
  });
});
