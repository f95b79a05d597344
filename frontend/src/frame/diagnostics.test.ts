import { describe, expect, it } from "vitest";

import { createStateStore, emptyState } from "../state/store";
import { snapshotChunks } from "../state/snapshot";
import { currentDiagnostics, diagnosticsFromStore, diagnosticsSummary } from "./diagnostics";

describe("diagnostics summary", () => {
  it("counts and flags only; texts scrubbed", () => {
    const s = diagnosticsSummary({
      mode: "real",
      fault: "TypeError bei anna@firma.de",
      state: {
        signedIn: true,
        doraduza: [{ id: "p1", name: "Geheimprojekt", number: "24-001" }, { id: "p2", archived: true }],
        fileRoots: [{ kind: "onedrive", path: "/x" }, { kind: "local" }],
        mails: [{ id: "m", subject: "Vertraulich", graph: { id: "g" } }],
        graph: { tenantId: "t", error: "401 für max@firma.de" },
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
      zuordnungInM365: { mails: 1, doraduza: 0 },
      warteschlange: { gesamt: 2, mitFehler: 1, maxVersuche: 3, arten: { "task.create": 2 } },
    });
    expect((s.anzahl as Record<string, number>).doraduza).toBe(2);
    expect((s.microsoft365 as { fehler: string }).fehler).toBe("401 für [mail]");
  });

  it("a failure while building gives the short form", () => {
    const state = { get doraduza() {
      throw new Error("kaputt bei x@y.de");
    } };
    const s = diagnosticsSummary({ state, fault: "f" });
    expect(Object.keys(s).sort()).toEqual(["erstellt", "fehlerseite", "uebersichtFehlt"]);
    expect(String(s.uebersichtFehlt)).toContain("kaputt bei [mail]");
  });

  it("reads the page's store: its mode and the counts of its lists, a list kept as a section too", async () => {
    const state = {
      ...emptyState(),
      signedIn: true,
      doraduza: [{ id: "p1", number: "1" }, { id: "p2" }, { id: "p3", archived: true }],
      tasks: [{ id: "t1" }],
      mails: Array.from({ length: 600 }, (_, i) => ({ id: `m${i}` })),
      sync: [{ id: "s1", direction: "provision" }],
    };
    const text = (await snapshotChunks(state, { mode: "real", known: [], seq: 0, digest: { v: 1 } })).join("");
    expect(text.split("\n").length).toBeGreaterThan(1);
    const store = createStateStore();
    store.startWith({ kind: "loaded", chunks: [text], journal: [JSON.stringify({ seq: 1 })] }, null);
    diagnosticsFromStore(store);
    const s = currentDiagnostics();
    expect(s).toMatchObject({
      modus: "real",
      angemeldet: true,
      projekte: { status: { active: 2, archived: 1 }, mitNummer: 1 },
      abgleichsprotokoll: { provision: 1 },
    });
    expect(s.anzahl).toMatchObject({ doraduza: 3, tasks: 1, mails: 600, people: 0 });
  });
});
