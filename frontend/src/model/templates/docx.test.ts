import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import fc from "fast-check";
import { strFromU8, unzipSync } from "fflate";
import { describe, expect, it } from "vitest";

import { docxPlaceholders, docxPlainText, fillDocx, minimalDocx, type Paragraph } from "./docx";
import { fillPlaceholders, type FillContext } from "./placeholders";
import { toPlaceholders } from "./reverse";

const ctx: FillContext = {
  project: { name: "Halle <Nord> & Co", number: "26-007", ownerId: "u1", variables: [{ key: "ort", label: "Ort", type: "text", value: "Ulm\nDonau" }], roles: [] },
  me: { id: "u1", name: "Anna Berg" },
  companyName: "Berg Bau",
  today: new Date(2026, 11, 17),
  lang: "de",
};
const main = (bytes: Uint8Array) => strFromU8(unzipSync(bytes)["word/document.xml"]);
const runs = (...texts: string[]): Paragraph => texts.map((text) => ({ text }));

describe("filling a Word document", () => {
  it("fills a placeholder split over two runs into the first and empties the second", () => {
    const doc = minimalDocx([runs("Nr. f{projekt.", "nummer} fertig")]);
    const xml = main(fillDocx(doc, ctx).bytes);
    expect(xml).toContain('<w:t xml:space="preserve">Nr. 26-007</w:t></w:r><w:r><w:t xml:space="preserve"> fertig</w:t>');
  });
  it.each([
    ["\\f{heute} bleibt", "f{heute} bleibt", []],
    ["f{unbekannt.feld} und f{variablen.fehlt}", "f{unbekannt.feld} und f{variablen.fehlt}", ["unbekannt.feld", "variablen.fehlt"]],
    ["f{project.name}", "Halle <Nord> & Co", []],
    ["Ort: f{variablen.ort}!", "Ort: Ulm\nDonau!", []],
    ["f{ich.name}, f{unternehmen.name}, f{heute}", "Anna Berg, Berg Bau, 17. Dezember 2026", []],
  ])("%j → %j", (text, want, unfilled) => {
    const r = fillDocx(minimalDocx([runs(text)]), ctx);
    expect(docxPlainText(r.bytes)).toBe(want);
    expect(r.unfilled).toEqual(unfilled);
  });
  it("fills placeholders several to a run, spanning three runs and next to empty runs", () => {
    const doc = minimalDocx([runs("f{projekt.nummer} f{ich.name} f{pro", "jekt.", "name}", "", "-f{projekt.nummer}"), runs("\\f{heute}", "f{unternehmen.name}"), runs("ohne")]);
    const r = fillDocx(doc, ctx);
    expect(docxPlainText(r.bytes)).toBe("26-007 Anna Berg Halle <Nord> & Co-26-007\nf{heute}Berg Bau\nohne");
    expect(r.unfilled).toEqual([]);
  });
  it("escapes values and writes line breaks as breaks", () => {
    const xml = main(fillDocx(minimalDocx([runs("f{project.name} in f{variables.ort}")]), ctx).bytes);
    expect(xml).toContain("Halle &lt;Nord&gt; &amp; Co in Ulm</w:t><w:br/><w:t xml:space=\"preserve\">Donau");
  });
  it("turns a template's content type into a document's and copies other parts", () => {
    const r = fillDocx(minimalDocx(["x"], true), ctx);
    const types = strFromU8(unzipSync(r.bytes)["[Content_Types].xml"]);
    expect(types).toContain("wordprocessingml.document.main+xml");
    expect(types).not.toContain("template.main");
    expect(strFromU8(unzipSync(r.bytes)["_rels/.rels"])).toContain("officeDocument");
  });
  it("lists the placeholders of a document once, in order, without escaped ones", () => {
    expect(docxPlaceholders(minimalDocx([runs("f{a.b} f{proj", "ekt.name}"), runs("\\f{heute} f{a.b} f{heute}")]))).toEqual(["a.b", "projekt.name", "heute"]);
  });
  it("fails on bytes that are no zip", () => {
    expect(() => fillDocx(new TextEncoder().encode("kein zip"), ctx)).toThrow();
  });
  it("fills any split of a text like the same text in one piece", () => {
    const piece = fc.constantFrom("f{projekt.nummer}", "f{heute}", "\\f{heute}", "f{x.y}", " & ", "<", "text", "f{", "}", "ä");
    fc.assert(
      fc.property(fc.array(fc.array(piece, { maxLength: 4 }).map((a) => a.join("")), { minLength: 1, maxLength: 6 }), (parts) => {
        const joined = parts.join("");
        const got = docxPlainText(fillDocx(minimalDocx([runs(...parts)]), ctx).bytes);
        expect(got).toBe(joined.trim() ? fillPlaceholders(joined, ctx).text : "");
      }),
      { numRuns: 200 },
    );
  });
});

describe("turning a project's texts into placeholders", () => {
  const p = { name: "Halle", number: "26-007", variables: [{ key: "ort", value: "Ulm Nord" }, { key: "kurz", value: "AB" }, { key: "leer", value: "" }] };
  it.each([
    ["Angebot 26-007 Halle in Ulm Nord", "Angebot f{project.number} f{project.name} in f{variables.ort}"],
    ["AB bleibt", "AB bleibt"],
    ["f{projekt.nummer} wird kanonisch, \\f{heute} bleibt", "f{project.number} wird kanonisch, \\f{heute} bleibt"],
  ])("%j → %j", (text, want) => expect(toPlaceholders(text, p)).toBe(want));
  it("skips an empty name or number instead of filling every gap", () => {
    expect(toPlaceholders("abc", { name: "", number: "" })).toBe("abc");
  });
});

describe("a real reader", () => {
  it("python3-docx opens the document filled from a .dotx", () => {
    const dir = mkdtempSync(join(tmpdir(), "tolvenar-docx-"));
    try {
      const filled = fillDocx(minimalDocx([runs("Auftrag f{projekt.", "nummer}"), [{ text: "für ", bold: false }, { text: "f{project.name}", bold: true }]], true), ctx);
      writeFileSync(join(dir, "a.docx"), filled.bytes);
      const out = execFileSync("/usr/bin/python3", ["-c", "import docx,sys; d=docx.Document(sys.argv[1]); print('|'.join(p.text for p in d.paragraphs))", join(dir, "a.docx")], { encoding: "utf8" });
      expect(out.trim()).toBe("Auftrag 26-007|für Halle <Nord> & Co");
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
