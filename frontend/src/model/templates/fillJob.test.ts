import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { docxPlainText, fillDocx, minimalDocx } from "./docx";
import { docxPlaceholdersOffPage, fillDocxOffPage } from "./fillJob";
import type { FillContext } from "./placeholders";

// A worker in this process: messages cross by structured clone, moved buffers come away from the
// sender, as between the page and a real worker.
let scope: { onmessage?: (e: { data: unknown }) => void; postMessage: (m: unknown, t?: Transferable[]) => void };
class CloningWorker {
  onmessage?: (e: { data: unknown }) => void;
  onerror?: (e: unknown) => void;
  constructor() {
    scope.postMessage = (m, transfer = []) => {
      const data = structuredClone(m, { transfer });
      setTimeout(() => this.onmessage?.({ data }));
    };
  }
  postMessage(m: unknown, transfer: Transferable[] = []) {
    const data = structuredClone(m, { transfer });
    setTimeout(() => scope.onmessage?.({ data }));
  }
  terminate() {}
}
beforeAll(async () => {
  scope = { postMessage: () => undefined };
  Object.assign(globalThis, { self: scope, Worker: CloningWorker });
  await import("./fill.worker");
});
afterAll(() => {
  delete (globalThis as Record<string, unknown>).Worker;
  delete (globalThis as Record<string, unknown>).self;
});

const people = [{ id: "u1", name: "Anna Berg", email: "anna@berg.example" }, { id: "u2", name: "Bernd Kolb", phones: ["+49 30 1"] }, ...Array.from({ length: 500 }, (_, i) => ({ id: `x${i}`, name: `X${i}` }))];
const ctx: FillContext = {
  project: {
    name: "Halle Nord",
    number: "26-007",
    ownerId: "u1",
    variables: (
      [
        ["ort", "text", "Ulm"],
        ["frei", "boolean", "true"],
        ["summe", "money", "1200,5"],
      ] as const
    ).map(([key, type, value]) => ({ key, label: key, type, value })),
    roles: [{ key: "bau", label: "Bau", kind: "person", personIds: ["u2"], contactIds: [] }, { key: "statik", label: "Statik", personIds: [], contactIds: ["c1"] }],
  },
  me: { id: "u1", name: "Anna Berg", email: "anna@berg.example", avatar: "data:image/png;base64,AAAA" },
  companyName: "Berg Bau",
  currency: "EUR",
  people,
  contacts: [{ id: "c1", name: "Statik Süd", address: "Weg 1, Ulm" }, { id: "c2", name: "Andere" }],
  today: new Date(2026, 11, 17),
};
const text = ["f{projekt.nummer} f{variablen.ort} f{variablen.frei} f{variablen.summe}", "f{ich.name} f{ich.email} f{unternehmen.name} f{heute}", "f{rollen.projektleitung.email} f{rollen.bau.telefon} f{rollen.statik.anschrift} f{rollen.statik.name}", "f{variablen.fehlt} \\f{x}"];

describe("filling a Word template in a worker", () => {
  it("fills with the same values as on this thread and leaves the caller's bytes as they were", async () => {
    const doc = minimalDocx(text);
    const copy = doc.slice();
    const off = await fillDocxOffPage(doc, ctx);
    const here = fillDocx(copy, ctx);
    expect(docxPlainText(off.bytes)).toBe(docxPlainText(here.bytes));
    expect(off.unfilled).toEqual(["variablen.fehlt"]);
    expect(doc).toEqual(copy);
    expect(await docxPlaceholdersOffPage(doc)).toContain("rollen.statik.anschrift");
  });

  it("answers a broken package with an error", async () => {
    await expect(fillDocxOffPage(new TextEncoder().encode("kein zip"), ctx)).rejects.toThrow();
  });
});
