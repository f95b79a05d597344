// The PDF copy of a filled Word document against the mock Graph server: upload, conversion,
// removal of the temporary item, and a failed conversion reported without losing the document.
import { beforeEach, expect, it } from "vitest";

import { useGraphMock } from "../../test/graphMock";
import { workspace } from "../../test/workspace";
import type { GraphHttp } from "../../sync/graph/http";
import { minimalDocx } from "./docx";
import { docxToPdf } from "./pdf";
import { fillWordTemplate } from "./word";

const mock = useGraphMock();
let graph: GraphHttp;
beforeEach(async () => {
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", { users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }] });
  graph = mock.client("anna@firma.test");
});
const tmpItems = async () => {
  const r = await graph.request({ path: "/me/drive/root:/.tolvenar/tmp:/children" });
  return r.status === 404 ? [] : (r.body?.value ?? []);
};

const state = () =>
  workspace({
    fileRoots: [{ id: "root:p1", kind: "project", projectId: "p1" }],
    files: [{ id: "w1", rootId: "root:p1", parentId: null, name: "Brief.docx", kind: "file" }],
    doraduza: [{ id: "p1", number: "26/014", name: "Halle", ownerId: "u1", variables: [], roles: [] }],
  } as never);

it("fills, converts through OneDrive and adds both files; the temporary upload is gone", async () => {
  const w = state();
  const stored = new Map<string, Uint8Array>();
  const doc = minimalDocx(["Projekt f{projekt.name}"]);
  const r = await fillWordTemplate(w.get(), { projectId: "p1", templateNodeId: "w1", name: "Halle.docx", rootId: "root:p1", folderId: null }, { read: async () => doc, put: async (k, b) => void stored.set(k, b), target: w.store, pdf: (b) => docxToPdf(graph, b) });
  expect(r).toMatchObject({ ok: true, name: "Halle.docx" });
  expect(r.pdfError).toBeUndefined();
  const pdf = w.get().files.find((x) => x.name === "Halle.pdf")!;
  const bytes = stored.get((pdf.content as { key: string }).key)!;
  expect(new TextDecoder().decode(bytes.subarray(0, 8))).toBe("%PDF-1.4");
  expect(await tmpItems()).toEqual([]);
});

it("a refused conversion keeps the Word file, names the reason and still removes the upload", async () => {
  await mock.server.control("POST", "script", { method: "GET", path: "*content*", status: 503, times: -1 });
  const w = state();
  const r = await fillWordTemplate(w.get(), { projectId: "p1", templateNodeId: "w1", name: "Halle.docx", rootId: "root:p1", folderId: null }, { read: async () => minimalDocx(["x"]), put: async () => undefined, target: w.store, pdf: (b) => docxToPdf(graph, b) });
  expect(r).toMatchObject({ ok: true, pdfError: "convert 503" });
  expect(w.get().files.map((x) => x.name)).toEqual(["Brief.docx", "Halle.docx"]);
  await mock.server.control("DELETE", "script");
  expect(await tmpItems()).toEqual([]);
});
