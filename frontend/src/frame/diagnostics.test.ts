import { describe, expect, it } from "vitest";

import { diagnosticsSummary } from "./diagnostics";

describe("diagnostics summary", () => {
  it("counts and flags only; texts scrubbed", () => {
    const s = diagnosticsSummary({
      mode: "real",
      fault: "TypeError bei anna@firma.de",
      state: {
        signedIn: true,
        projects: [{ id: "p1", name: "Geheimprojekt", number: "24-001" }, { id: "p2", archived: true }],
        fileRoots: [{ kind: "onedrive", path: "/x" }, { kind: "local" }],
        mails: [{ id: "m", subject: "Vertraulich", graph: { id: "g" } }],
        microsoft365: { tenantId: "t", error: "401 für max@firma.de" },
      },
      queue: [{ kind: "task.create", error: "429", tries: 3 }, { kind: "task.create" }],
    });
    const text = JSON.stringify(s);
    expect(text).not.toMatch(/Geheimprojekt|Vertraulich|@firma/);
    expect(s).toMatchObject({
      modus: "real",
      fehlerseite: "TypeError bei [mail]",
      angemeldet: true,
      projekte: { status: { active: 1, archived: 1 }, mitNummer: 1 },
      ablagen: { onedrive: 1, "local:leer": 1 },
      zuordnungInM365: { mails: 1, projects: 0 },
      warteschlange: { gesamt: 2, mitFehler: 1, maxVersuche: 3, arten: { "task.create": 2 } },
    });
    expect((s.anzahl as Record<string, number>).projects).toBe(2);
    expect((s.microsoft365 as { fehler: string }).fehler).toBe("401 für [mail]");
  });

  it("a failure while building gives the short form", () => {
    const state = { get projects() {
      throw new Error("kaputt bei x@y.de");
    } };
    const s = diagnosticsSummary({ state, fault: "f" });
    expect(Object.keys(s).sort()).toEqual(["erstellt", "fehlerseite", "uebersichtFehlt"]);
    expect(String(s.uebersichtFehlt)).toContain("kaputt bei [mail]");
  });
});
