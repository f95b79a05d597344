import { describe, expect, it } from "vitest";

import { alignment, fillWith, fromTemplate, mergeRecipients, refillDraft, refillText } from "./refill";

const values = (v: Record<string, string>) => (p: string) => v[p] ?? null;

describe("refillText", () => {
  const template = "Projekt f{project.number}: Bitte prüfen Sie die Pläne für f{project.name}.\nGruß f{me.name}";
  const old = values({ "project.number": "26-001", "project.name": "Rathaus", "me.name": "Anna" });
  const now = values({ "project.number": "26-017", "project.name": "Rathaus Nord", "me.name": "Anna" });

  it("replaces the new number and keeps the sentence the user rewrote, as one kept spot", () => {
    const current = "Projekt 26-001: Können Sie die Pläne fürs Rathaus bis Freitag prüfen?\nGruß Anna";
    expect(refillText(template, old, current, now)).toEqual({ text: "Projekt 26-017: Können Sie die Pläne fürs Rathaus bis Freitag prüfen?\nGruß Anna", kept: 1, missing: [] });
  });

  it.each<[string, string, string, number]>([
    ["untouched text takes every new value", "Projekt 26-001: Bitte prüfen Sie die Pläne für Rathaus.\nGruß Anna", "Projekt 26-017: Bitte prüfen Sie die Pläne für Rathaus Nord.\nGruß Anna", 0],
    ["text typed right after a value keeps it", "Projekt 26-001a: Bitte prüfen Sie die Pläne für Rathaus.\nGruß Anna", "Projekt 26-001a: Bitte prüfen Sie die Pläne für Rathaus Nord.\nGruß Anna", 1],
    ["a value edited inside stays", "Projekt 26-01: Bitte prüfen Sie die Pläne für Rathaus.\nGruß Anna", "Projekt 26-01: Bitte prüfen Sie die Pläne für Rathaus Nord.\nGruß Anna", 1],
    ["lines added above do not matter", "Hallo Petra,\n\nProjekt 26-001: Bitte prüfen Sie die Pläne für Rathaus.\nGruß Anna", "Hallo Petra,\n\nProjekt 26-017: Bitte prüfen Sie die Pläne für Rathaus Nord.\nGruß Anna", 0],
  ])("%s", (_n, current, want, kept) => {
    expect(refillText(template, old, current, now)).toMatchObject({ text: want, kept });
  });

  it("leaves a placeholder without a value written out and reports it", () => {
    const r = refillText("Tel. f{me.phone}", values({}), "Tel. f{me.phone}", values({}));
    expect(r).toEqual({ text: "Tel. f{me.phone}", kept: 0, missing: ["me.phone"] });
  });

  it("a value the user deleted stays deleted", () => {
    const r = refillText("f{project.number}", old, "x".repeat(50), now);
    expect(r.text).toBe("x".repeat(50));
  });
});

describe("alignment", () => {
  it.each([
    ["", ""],
    ["abc", ""],
    ["", "abc"],
    ["abcabba", "cbabac"],
    ["Projekt 26-001", "Projekt 26-017!"],
  ])("maps %j onto %j as a longest common subsequence", (a, b) => {
    const map = alignment(a, b)!;
    const pairs = [...map].map((j, i) => [i, j]).filter(([, j]) => j >= 0);
    for (let i = 1; i < pairs.length; i++) expect(pairs[i][1]).toBeGreaterThan(pairs[i - 1][1]);
    for (const [i, j] of pairs) expect(a[i]).toBe(b[j]);
    // the longest common subsequence by a table
    const L = Array.from({ length: a.length + 1 }, () => new Array(b.length + 1).fill(0));
    for (let i = a.length - 1; i >= 0; i--) for (let j = b.length - 1; j >= 0; j--) L[i][j] = a[i] === b[j] ? L[i + 1][j + 1] + 1 : Math.max(L[i + 1][j], L[i][j + 1]);
    expect(pairs.length).toBe(L[0][0]);
  });
  it("gives up beyond the edit limit", () => {
    expect(alignment("a".repeat(20), "b".repeat(20), 10)).toBeNull();
  });
});

it("fillWith keeps an escaped placeholder as text", () => {
  expect(fillWith("\\f{project.name} f{project.name}", values({ "project.name": "Rathaus" }))).toEqual({ text: "f{project.name} Rathaus", spots: [{ path: "project.name", start: 16, end: 23 }], missing: [] });
});

it("mergeRecipients keeps the user's and adds the template's once", () => {
  expect(mergeRecipients([{ name: "", email: "A@x.example" }], [{ name: "A", email: "a@x.example" }, { name: "B", email: "b@x.example" }, { name: "B2", email: "B@x.example" }])).toEqual([
    { name: "", email: "A@x.example" },
    { name: "B", email: "b@x.example" },
  ]);
});

describe("a template draft", () => {
  const ctx = (number: string) => ({ project: { name: "Rathaus", number, ownerId: "u1" }, me: { id: "u1", name: "Anna Berg", email: "anna@berg.example" }, lang: "de" as const });
  const tpl = { subject: "f{project.number} Pläne", body: "Projekt f{project.number}: Bitte prüfen.\nTel. f{me.phone}\nGruß f{me.name}", to: [{ name: "", email: "amt@stadt.example" }] };
  it("is filled again after the project number changed, keeping the rewritten sentence", () => {
    const made = fromTemplate(tpl, ctx("26-001"));
    expect(made).toMatchObject({ subject: "26-001 Pläne", missing: ["me.phone"] });
    const edited = { subject: made.subject, body: made.body.replace("Bitte prüfen.", "Bitte bis Freitag prüfen, danke."), to: [{ name: "Petra", email: "petra@stadt.example" }] };
    const r = refillDraft(made.templateSource, edited, ctx("26-017"));
    expect(r).toMatchObject({ subject: "26-017 Pläne", body: "Projekt 26-017: Bitte bis Freitag prüfen, danke.\nTel. f{me.phone}\nGruß Anna Berg", kept: 0, missing: ["me.phone"] });
    expect(r.to.map((a) => a.email)).toEqual(["petra@stadt.example", "amt@stadt.example"]);
    // the next refill starts from the values filled in now
    expect(r.templateSource.filled.values["project.number"]).toBe("26-017");
  });
});
