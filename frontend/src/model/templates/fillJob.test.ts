import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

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

describe("a template on disk is read by the worker", () => {
  const request = { url: "ipc://localhost/files_read", body: JSON.stringify({ path: "/v/Groß.docx", download: true }) };
  const doc = minimalDocx(text);
  const serve = (answer: () => Response | Promise<Response>) => {
    const fetch = vi.fn(async () => answer());
    vi.stubGlobal("fetch", fetch);
    return fetch;
  };
  const bytes = () => new Response(doc.slice(), { status: 200, headers: { "content-type": "application/octet-stream" } });
  afterEach(() => void vi.unstubAllGlobals());

  it("makes the page's request itself, so the page receives no bytes, and fills as on this thread", async () => {
    const fetch = serve(bytes);
    const read = vi.fn(async () => doc.slice());
    expect(await docxPlaceholdersOffPage({ request, read })).toContain("rollen.statik.anschrift");
    const off = await fillDocxOffPage({ request, read }, ctx);
    expect(docxPlainText(off.bytes)).toBe(docxPlainText(fillDocx(doc.slice(), ctx).bytes));
    expect(read).not.toHaveBeenCalled();
    expect(fetch.mock.calls).toEqual([0, 1].map(() => [request.url, expect.objectContaining({ method: "POST", body: request.body })]));
  });

  it("answers with the command's own error, not reading it again on the page", async () => {
    serve(() => new Response(JSON.stringify("Datei nicht gefunden / file not found"), { status: 500 }));
    const read = vi.fn(async () => doc.slice());
    await expect(docxPlaceholdersOffPage({ request, read })).rejects.toThrow("Datei nicht gefunden / file not found");
    expect(read).not.toHaveBeenCalled();
  });

  it.each([
    ["refuses the worker", () => new Response(JSON.stringify("IPC refused: unknown web view"), { status: 403 })],
    ["cannot be reached from the worker", () => Promise.reject(new TypeError("Failed to fetch"))],
  ])("where the endpoint %s, the page reads, and reads from then on", async (_, answer) => {
    vi.resetModules();
    const job = await import("./fillJob");
    const fetch = serve(answer);
    const read = vi.fn(async () => doc.slice());
    expect(await job.docxPlaceholdersOffPage({ request, read })).toContain("rollen.statik.anschrift");
    expect(docxPlainText((await job.fillDocxOffPage({ request, read }, ctx)).bytes)).toBe(docxPlainText(fillDocx(doc.slice(), ctx).bytes));
    expect([fetch.mock.calls.length, read.mock.calls.length]).toEqual([1, 2]);
  });
});
