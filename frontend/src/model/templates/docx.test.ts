import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import fc from "fast-check";
import { strFromU8, strToU8, unzipSync, zipSync } from "fflate";
import { describe, expect, it } from "vitest";

import { docxPlaceholders, docxPlainText, fillDocx, minimalDocx, type Paragraph } from "./docx";
import { fillPlaceholders, type FillContext } from "./placeholders";
import { toPlaceholders } from "./reverse";
import { scanXml } from "./xml";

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
    expect(docxPlaceholders(minimalDocx([runs("f{projekt.name} f{Projekt.Name} f{project.name} f{variablen.Ort} f{variables.ort}")]))).toEqual(["projekt.name", "variablen.Ort"]);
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

// python-docx reads every document in one run; returns each one's paragraphs (body, tables,
// headers) or the reader's error.
function readBack(docs: Uint8Array[]): string[] {
  const dir = mkdtempSync(join(tmpdir(), "tolvenar-docx-"));
  try {
    const paths = docs.map((d, k) => {
      const at = join(dir, `${k}.docx`);
      writeFileSync(at, d);
      return at;
    });
    const script = `
import docx, sys, json
out = []
for p in sys.argv[1:]:
    try:
        d = docx.Document(p)
        parts = [x.text for x in d.paragraphs]
        parts += [c.text for t in d.tables for r in t.rows for c in r.cells]
        parts += [x.text for s in d.sections for x in s.header.paragraphs + s.footer.paragraphs]
        out.append("|".join(parts))
    except Exception as e:
        out.append("ERROR " + type(e).__name__)
print(json.dumps(out))`;
    return JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, ...paths], { encoding: "utf8" }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A document with a hand-written body; the rest as in a minimal one.
const withBody = (body: string) => {
  const files = unzipSync(minimalDocx(["x"]));
  files["word/document.xml"] = strToU8(
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><w:body>${body}</w:body></w:document>`,
  );
  return zipSync(files);
};

describe("a real reader", () => {
  it("python3-docx opens the document filled from a .dotx", () => {
    const filled = fillDocx(minimalDocx([runs("Auftrag f{projekt.", "nummer}"), [{ text: "für ", bold: false }, { text: "f{project.name}", bold: true }]], true), ctx);
    expect(readBack([filled.bytes])).toEqual(["Auftrag 26-007|für Halle <Nord> & Co"]);
  });
  it("copies the parts it leaves as they are stored, in a package Python wrote with data descriptors", () => {
    const dir = mkdtempSync(join(tmpdir(), "tolvenar-docx-"));
    try {
      // written to a pipe, so every entry carries a data descriptor; the image stays stored
      const write = `
import docx, io, sys, zipfile
d = docx.Document()
d.add_paragraph("Nr. f{projekt.nummer}")
buf = io.BytesIO()
d.save(buf)
src = zipfile.ZipFile(buf)
out = zipfile.ZipFile(sys.stdout.buffer, "w", zipfile.ZIP_DEFLATED)
for i in src.infolist():
    out.writestr(i.filename, src.read(i.filename))
out.writestr(zipfile.ZipInfo("word/media/image1.png"), bytes(range(256)) * 40, zipfile.ZIP_STORED)
out.comment = b"Kommentar"
out.close()`;
      const doc = new Uint8Array(execFileSync("/usr/bin/python3", ["-c", write], { stdio: ["ignore", "pipe", "pipe"] }));
      const path = join(dir, "filled.docx");
      writeFileSync(path, fillDocx(doc, ctx).bytes);
      const check = `
import docx, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
i = z.getinfo("word/media/image1.png")
print(z.testzip(), i.compress_type == zipfile.ZIP_STORED and z.read(i) == bytes(range(256)) * 40, docx.Document(sys.argv[1]).paragraphs[0].text)`;
      expect(execFileSync("/usr/bin/python3", ["-c", check, path], { encoding: "utf8" }).trim()).toBe("None True Nr. 26-007");
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("Word's own forms of a text part", () => {
  it("python-docx reads back what was filled into a document python-docx wrote with emptied runs, a table, a header", () => {
    const dir = mkdtempSync(join(tmpdir(), "tolvenar-docx-"));
    try {
      const script = `
import docx, sys
from docx.oxml.ns import qn
d = docx.Document()
p = d.add_paragraph()
p.add_run("Nr. f{projekt.")
t = p.add_run()._r.add_t("")
t.set(qn("xml:space"), "preserve")
t.text = None
p.add_run("nummer} <fertig> & ")
p.add_run("")
p.add_run("f{project.name}")
d.add_table(rows=1, cols=1).cell(0, 0).text = "Ort f{variablen.ort}"
d.sections[0].header.paragraphs[0].text = "Kopf f{ich.name}"
d.save(sys.argv[1])`;
      execFileSync("/usr/bin/python3", ["-c", script, join(dir, "t.docx")]);
      const doc = new Uint8Array(readFileSync(join(dir, "t.docx")));
      expect(strFromU8(unzipSync(doc)["word/document.xml"])).toContain('<w:t xml:space="preserve"/>');
      const filled = fillDocx(doc, ctx).bytes;
      expect(readBack([filled])).toEqual(["Nr. 26-007 <fertig> & Halle <Nord> & Co|Ort Ulm\nDonau|Kopf Anna Berg|"]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it.each([
    ["self-closing runs", '<w:p><w:r><w:t xml:space="preserve"/></w:r><w:r><w:t>f{projekt.</w:t></w:r><w:r><w:t/></w:r><w:r><w:t>nummer}</w:t></w:r><w:r><w:t xml:space="preserve"> x</w:t></w:r></w:p>', "26-007 x"],
    ["a bookmark splitting the placeholder", '<w:p><w:r><w:t>f{pro</w:t></w:r><w:bookmarkStart w:id="0" w:name="a"/><w:r><w:t>jekt.nummer}</w:t></w:r><w:bookmarkEnd w:id="0"/></w:p>', "26-007"],
    ["a field around it", '<w:p><w:fldSimple w:instr=" DATE "><w:r><w:t>f{heute}</w:t></w:r></w:fldSimple><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>', "17. Dezember 2026"],
    ["a text box in alternate content", '<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><w:txbxContent><w:p><w:r><w:t>In f{projekt.nummer}</w:t></w:r></w:p></w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent><w:p><w:r><w:t>In f{projekt.nummer}</w:t></w:r></w:p></w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r><w:r><w:t>Außen</w:t></w:r></w:p>', "In 26-007\nAußen"],
    ["entities, a comment, a tab, a quote in an attribute", '<w:p w:x="a&gt;b"><!-- c --><w:r><w:t>&#x41;&amp;f{projekt.nummer}</w:t><w:tab/><w:t>\u00e4</w:t></w:r></w:p>', "A&26-007ä"],
  ])("%s", (_, body, want) => {
    const filled = fillDocx(withBody(body), ctx).bytes;
    expect(() => scanXml(main(filled))).not.toThrow();
    expect(docxPlainText(filled)).toBe(want);
    expect(main(filled)).not.toContain("f{projekt.nummer}");
  });

  it.each([
    ["unclosed text", "<w:p><w:r><w:t>f{heute}</w:r></w:p>"],
    ["a stray ampersand", "<w:p><w:r><w:t>a & b f{heute}</w:t></w:r></w:p>"],
    ["a second root", "<w:p/></w:body></w:document><x/><w:document><w:body>"],
  ])("refuses a part that is not well-formed: %s", (_, body) => {
    expect(() => fillDocx(withBody(body), ctx)).toThrow();
  });

  it("every mix of runs, empty runs and Word's other elements fills into a part python-docx opens", () => {
    const text = fc.constantFrom("f{projekt.nummer}", "f{heute}", "\\f{heute}", "f{x.y}", " & ", "<", "text", "f{", "}", "ä", "f{projekt.", "name}", "");
    const piece = fc.oneof(
      text.map((x) => ({ xml: `<w:r><w:t xml:space="preserve">${x.replace(/&/g, "&amp;").replace(/</g, "&lt;")}</w:t></w:r>`, text: x })),
      fc.constantFrom('<w:r><w:t xml:space="preserve"/></w:r>', "<w:r><w:t/></w:r>", "<w:r/>", '<w:bookmarkStart w:id="1" w:name="b"/>', '<w:bookmarkEnd w:id="1"/>', "<w:proofErr w:type=\"spellStart\"/>", "<!-- x -->").map((xml) => ({ xml, text: "" })),
    );
    const docs: Uint8Array[] = [];
    const wants: string[] = [];
    fc.assert(
      fc.property(fc.array(piece, { minLength: 1, maxLength: 10 }), (pieces) => {
        const joined = pieces.map((p) => p.text).join("");
        const filled = fillDocx(withBody(`<w:p>${pieces.map((p) => p.xml).join("")}</w:p>`), ctx).bytes;
        expect(() => scanXml(main(filled))).not.toThrow();
        const want = joined.trim() ? fillPlaceholders(joined, ctx).text : "";
        expect(docxPlainText(filled)).toBe(want);
        if (docs.length < 40) {
          docs.push(filled);
          wants.push(want);
        }
      }),
      { numRuns: 300 },
    );
    expect(readBack(docs)).toEqual(wants);
  });
});
