import { strToU8, unzipSync, zipSync } from "fflate";
import { beforeAll, describe, expect, it } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import { docxPlaceholders, docxPlainText, fillDocx, minimalDocx } from "./docx";
import { sampleWordTemplates } from "./samples";
import { fillContextOf } from "./placeholders";
import { buildStandard } from "../../samples/standard";
import { seed } from "../../samples/seed";
import "../../samples/index";
import { loadFlavourTexts } from "../../frame/texts/texte";
import { store } from "../../state/store";
import { createFileLayer, type FilesApi } from "../files/sync";
import { projectRootId } from "../projects/records";
import { companyTemplatesFolder, fillWordTemplate, templateFolders, wordFileName, wordTemplates, wordToast } from "./word";

useFixedDate(new Date(2026, 11, 17, 9, 30));

const f = (id: string, parentId: string | null, name: string, kind = "file", extra = {}) => ({ id, rootId: "company", parentId, name, kind, ...extra });
const files = [
  f("d1", null, "Vorlagen", "folder"),
  f("d2", "d1", "Briefe", "folder"),
  f("w1", "d2", "Anschreiben f{projekt.nummer}.docx"),
  f("w2", "d1", "Alt.dotx"),
  f("w3", "d1", "weg.docx", "file", { trashedAt: 5 }),
  f("w4", "d1", "notiz.txt"),
  f("d3", null, "Projekte", "folder"),
  f("d4", "d3", "Firma", "folder"),
  f("w5", "d4", "Rechnung.docx"),
  f("root:p1", null, "x", "folder"),
];
const project = { id: "p1", number: "26/014", name: "Halle", ownerId: "u1", variables: [{ key: "ort", label: "Ort", type: "text", value: "" }], roles: [] };
const state = (setup = {}) =>
  workspace({
    fileRoots: [{ id: "company", kind: "company" }, { id: "root:p1", kind: "project", projectId: "p1" }],
    files,
    doraduza: [project],
    templates: [{ id: "tpl-1", name: "Vermessung", docFolder: "/Vorlagen/" }],
    setup: { doraduzaStorage: { kind: "sharepoint", site: "", library: "", path: "Projekte", url: "" }, ...setup },
  } as never);

describe("Word templates", () => {
  it("lists .docx and .dotx below both folders, once each, grouped; the company path also below the main storage", () => {
    const w = state({ docTemplatesFolder: "Firma" });
    const list = wordTemplates(w.get(), w.get().templates[0]).map((x) => [x.node.name, x.group]);
    expect(list).toEqual([
      ["Anschreiben f{projekt.nummer}.docx", "Vermessung › Briefe"],
      ["Alt.dotx", "Vermessung"],
      ["Rechnung.docx", "Unternehmen"],
    ]);
    expect(wordTemplates(state({ docTemplatesFolder: "vorlagen" }).get(), undefined)).toHaveLength(2);
  });

  it("reads the company folder as a path, also one saved as root and folder", () => {
    expect(companyTemplatesFolder(state({ docTemplatesFolder: "Firma" }).get())).toBe("Firma");
    expect(companyTemplatesFolder(state({ docTemplatesFolder: { rootId: "company", folderId: "d2" } }).get())).toBe("Vorlagen/Briefe");
    expect(companyTemplatesFolder(state({ docTemplatesFolder: { rootId: "company", folderId: "gone" } }).get())).toBe("");
    expect(wordTemplates(state({ docTemplatesFolder: { rootId: "company", folderId: "d4" } }).get(), undefined).map((x) => x.node.name)).toEqual(["Rechnung.docx"]);
  });

  it("offers the standard sample's company templates", () => {
    const s = buildStandard(new Date(2026, 11, 17, 9, 30));
    expect(templateFolders(s, undefined)).toEqual([{ path: "Vorlagen", company: true }]);
    expect(wordTemplates(s, undefined).map((x) => [x.node.name, x.group])).toEqual([
      ["Anschreiben.docx", "Unternehmen"],
      ["Auftragsbestätigung.docx", "Unternehmen"],
    ]);
  });

  it.each([
    ["Anschreiben f{projekt.nummer}.docx", "Anschreiben 26 014.docx"],
    ["\\f{heute}  Brief.dotx", "f{heute} Brief.docx"],
    ["f{variablen.ort}.docx", "f{variablen.ort}.docx"],
    ["  a:b*c .docx", "a b c.docx"],
    ["|||.docx", "Dokument.docx"],
  ])("file name of %s", (name, want) => {
    const w = state();
    expect(wordFileName(name, fillContextOf(w.get(), project as never))).toBe(want);
  });

  it("fills into the project folder with the entered values; counts the placeholders left", async () => {
    const w = state();
    const stored = new Map<string, Uint8Array>();
    const doc = minimalDocx([[{ text: "Nr. f{projekt." }, { text: "nummer}" }], "f{variablen.ort} f{rollen.bauherr.name}"]);
    const r = await fillWordTemplate(w.get(), { projectId: "p1", templateNodeId: "w1", name: "A.docx", rootId: "root:p1", folderId: null, values: { ort: "Pfaffenhofen" } }, { read: async () => doc, put: async (k, b) => void stored.set(k, b), target: w.store });
    expect(r).toMatchObject({ ok: true, name: "A.docx", unfilled: ["rollen.bauherr.name"] });
    expect(wordToast(r)).toBe("Angelegt – 1 Platzhalter ohne Wert");
    const made = w.get().files.find((x) => x.name === "A.docx")!;
    expect(made).toMatchObject({ rootId: "root:p1", parentId: null, kind: "file" });
    expect(docxPlainText(stored.get((made.content as { key: string }).key)!)).toBe("Nr. 26/014\nPfaffenhofen f{rollen.bauherr.name}");
  });

  it.each([
    ["a broken zip", "w1", async () => new Uint8Array([1, 2, 3]), "Vorlage konnte nicht gefüllt werden"],
    ["a read that fails", "w1", async () => Promise.reject(new Error("io")), "Vorlage konnte nicht gefüllt werden"],
    ["a part no reader opens", "w1", async () => zipSync({ ...unzipSync(minimalDocx(["f{heute}"])), "word/document.xml": strToU8("<w:document><w:t>f{heute}</w:document>") }), "Vorlage konnte nicht gefüllt werden"],
    ["a folder", "d1", async () => new Uint8Array(), "Vorlage nicht gefunden"],
    ["a trashed file", "w3", async () => new Uint8Array(), "Vorlage nicht gefunden"],
  ])("%s leaves no file", async (_, id, read, reason) => {
    const w = state();
    const before = w.get().files.length;
    const r = await fillWordTemplate(w.get(), { projectId: "p1", templateNodeId: id, name: "A.docx", rootId: "root:p1", folderId: null }, { read, put: async () => undefined, target: w.store });
    expect(r).toEqual({ ok: false, reason });
    expect(w.get().files).toHaveLength(before);
  });
});

describe("sample Word templates", () => {
  it("twelve files whose split placeholders all fill", () => {
    const list = sampleWordTemplates();
    expect(list.map((x) => x.name).slice(0, 4)).toEqual(["anschreiben.docx", "anschreiben.en.docx", "anschreiben.allgemein.docx", "anschreiben.allgemein.en.docx"]);
    expect(list).toHaveLength(12);
    const w = state();
    const ctx = fillContextOf(w.get(), { ...project, variables: [{ key: "ort", label: "Ort", type: "text", value: "Au" }], roles: [{ key: "auftraggeber", label: "A", contactIds: [], personIds: [] }] } as never);
    for (const x of list) {
      expect(docxPlaceholders(x.bytes).every((p) => !p.includes("}"))).toBe(true);
      const left = fillDocx(x.bytes, ctx).unfilled.filter((p) => !/auftraggeber|lead|telefon|phone/.test(p));
      expect(left, x.name).toEqual([]);
    }
  });
});

describe("the sample's Word templates", () => {
  // the desktop reads a node's bytes through its file layer; the sample's roots have no disk
  const noDisk = new Proxy({}, { get: () => async () => Promise.reject(new Error("no disk")) }) as FilesApi;
  beforeAll(() => Promise.all([loadFlavourTexts("standard", "en"), loadFlavourTexts("allgemein", "de"), loadFlavourTexts("allgemein", "en")]));

  it.each([
    ["standard", "de", "Sehr geehrte Damen und Herren,", "Auftragsbestätigung"],
    ["standard", "en", "Dear Sir or Madam,", "Order confirmation"],
    ["allgemein", "de", "anbei erhalten Sie die Unterlagen zu unserem Auftrag.", "Auftragsbestätigung"],
    ["allgemein", "en", "please find enclosed the documents for our assignment.", "Order confirmation"],
  ])("%s in %s: each one listed fills into a new file of the project", async (flavour, lang, letterLine, confirmation) => {
    store.startReal(seed(flavour, lang as "de" | "en"));
    const s = store.getState();
    const layer = createFileLayer({ store, files: noDisk, info: { deviceId: "d1", platform: "linux" } });
    const p = s.doraduza.find((x) => x.number === "26-014")!;
    const listed = wordTemplates(s, s.templates.find((x) => x.id === p.templateId));
    expect(listed.map((x) => (x.node.content as { key: string }).key).sort()).toEqual(["sample:docx:anschreiben", "sample:docx:auftragsbestaetigung"]);
    const texts: string[] = [];
    for (const { node } of listed) {
      let bytes = new Uint8Array();
      const r = await fillWordTemplate(store.getState(), { projectId: p.id, templateNodeId: node.id, name: "Brief.docx", rootId: projectRootId(p.id), folderId: null }, { read: (n) => layer.readBytes(n), put: async (_, b) => void (bytes = b), target: store });
      expect(r.ok, `${node.name}: ${r.reason}`).toBe(true);
      texts.push(docxPlainText(bytes));
    }
    const all = texts.join("\n");
    for (const want of [letterLine, confirmation, p.name, String(s.company.name)]) expect(all).toContain(want);
    expect(all).not.toMatch(/f\{(projekt|project|unternehmen|company|heute|today)/);
  });
});
