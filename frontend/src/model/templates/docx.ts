// Word documents (Office Open XML zips) and placeholders: filling a template into a document,
// the placeholders and plain text a document holds, and a minimal new document.
//
//   package = zip of parts; text parts: word/document.xml, word/header<n>.xml, word/footer<n>.xml,
//             word/footnotes.xml, word/endnotes.xml; other parts are copied unchanged
//   a part's text = its <w:t> elements joined, so a placeholder may span several runs
import { strFromU8, strToU8, unzipSync, zipSync, type Zippable } from "fflate";

import { fillPlaceholders, type FillContext } from "./placeholders";

const TEXT_PART = /^word\/(document|header\d+|footer\d+|footnotes|endnotes)\.xml$/;
const PLACEHOLDER = /(\\?)f\{([^{}]{0,200})\}/g;
const T_ELEMENT = /<w:t(\s[^>]*)?(?:\/>|>([\s\S]*?)<\/w:t>)/g;
const TEMPLATE_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";
const DOCUMENT_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";

const decode = (s: string) =>
  s.replace(/&(#x[0-9a-f]+|#\d+|amp|lt|gt|quot|apos);/gi, (_, e: string) => {
    const k = e.toLowerCase();
    if (k[0] === "#") return String.fromCodePoint(k[1] === "x" ? parseInt(k.slice(2), 16) : parseInt(k.slice(1), 10));
    return { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" }[k]!;
  });
const escape = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

interface Run {
  start: number;
  end: number;
  // where the element sits in the part
  at: number;
  length: number;
  attrs: string;
  text: string;
}

function runsOf(xml: string): { runs: Run[]; joined: string } {
  const runs: Run[] = [];
  let joined = "";
  for (const m of xml.matchAll(T_ELEMENT)) {
    const text = decode(m[2] ?? "");
    runs.push({ start: joined.length, end: joined.length + text.length, at: m.index!, length: m[0].length, attrs: m[1] ?? "", text });
    joined += text;
  }
  return { runs, joined };
}

interface Edit {
  start: number;
  end: number;
  value: string;
}

function t(attrs: string, text: string, changed: boolean): string {
  const a = changed ? (/xml:space=/.test(attrs) ? attrs : `${attrs} xml:space="preserve"`) : attrs;
  return `<w:t${a}>${escape(text)}</w:t>`;
}

// One part with its edits: each replacement goes into the run where its placeholder starts.
// Runs and edits are both in text order and edits never overlap, so one pass over each.
function editPart(xml: string, runs: Run[], edits: Edit[]): string {
  if (!edits.length) return xml;
  let out = "";
  let last = 0;
  let first = 0;
  for (const r of runs) {
    while (first < edits.length && edits[first].end <= r.start) first++;
    let text = "";
    let changed = false;
    let pos = r.start;
    for (let k = first; k < edits.length && edits[k].start < r.end; k++) {
      const e = edits[k];
      if (e.end <= r.start) continue;
      changed = true;
      if (e.start > pos) text += r.text.slice(pos - r.start, e.start - r.start);
      if (e.start >= r.start) text += e.value;
      pos = Math.min(r.end, e.end);
    }
    if (!changed) continue;
    text += r.text.slice(pos - r.start);
    const lines = text.split(/\r\n|\r|\n/);
    out += xml.slice(last, r.at) + lines.map((l) => t(r.attrs, l, true)).join("<w:br/>");
    last = r.at + r.length;
  }
  return out + xml.slice(last);
}

export interface DocxFill {
  bytes: Uint8Array;
  // placeholders left in the document (unknown or without value)
  unfilled: string[];
}

// Fills every text part; a template's content type becomes a document's. Throws on a broken zip.
export function fillDocx(bytes: Uint8Array, ctx: FillContext): DocxFill {
  const files = unzipSync(bytes);
  const unfilled: string[] = [];
  const out: Zippable = {};
  for (const [name, data] of Object.entries(files)) {
    if (TEXT_PART.test(name)) {
      const xml = strFromU8(data);
      const { runs, joined } = runsOf(xml);
      const edits: Edit[] = [];
      for (const m of joined.matchAll(PLACEHOLDER)) {
        const whole = m[0];
        if (m[1]) {
          edits.push({ start: m.index!, end: m.index! + whole.length, value: whole.slice(1) });
          continue;
        }
        const f = fillPlaceholders(whole, ctx);
        if (f.unknown.length || f.missing.length) {
          if (!unfilled.includes(m[2])) unfilled.push(m[2]);
          continue;
        }
        edits.push({ start: m.index!, end: m.index! + whole.length, value: f.text });
      }
      out[name] = strToU8(editPart(xml, runs, edits));
    } else if (name === "[Content_Types].xml") {
      out[name] = strToU8(strFromU8(data).split(TEMPLATE_TYPE).join(DOCUMENT_TYPE));
    } else out[name] = data;
  }
  return { bytes: zipSync(out), unfilled };
}

const partOrder = (a: string, b: string) => {
  const rank = (n: string) => (n === "word/document.xml" ? 0 : /header/.test(n) ? 1 : /footer/.test(n) ? 2 : 3);
  return rank(a) - rank(b) || a.localeCompare(b, "en", { numeric: true });
};

// The placeholders a document uses, each once, in part order.
export function docxPlaceholders(bytes: Uint8Array): string[] {
  const files = unzipSync(bytes, { filter: (f) => TEXT_PART.test(f.name) });
  const out: string[] = [];
  for (const name of Object.keys(files).sort(partOrder))
    for (const m of runsOf(strFromU8(files[name])).joined.matchAll(PLACEHOLDER)) if (!m[1] && !out.includes(m[2])) out.push(m[2]);
  return out;
}

// Paragraphs of the main part with their runs' text, breaks as new lines, empty ones dropped.
export function docxPlainText(bytes: Uint8Array): string {
  const files = unzipSync(bytes, { filter: (f) => f.name === "word/document.xml" });
  const xml = files["word/document.xml"] ? strFromU8(files["word/document.xml"]) : "";
  const paragraphs: string[] = [];
  for (const p of xml.matchAll(/<w:p[\s>][\s\S]*?<\/w:p>/g)) {
    let text = "";
    for (const m of p[0].matchAll(/<w:t(?:\s[^>]*)?(?:\/>|>([\s\S]*?)<\/w:t>)|<w:br\s*\/?>/g)) text += m[0].startsWith("<w:br") ? "\n" : decode(m[1] ?? "");
    if (text.trim()) paragraphs.push(text);
  }
  return paragraphs.join("\n");
}

export type Paragraph = { text: string; bold?: boolean }[] | string;
// A minimal document: content types, the package relationship and the main part.
export function minimalDocx(paragraphs: Paragraph[], template = false): Uint8Array {
  const run = (r: { text: string; bold?: boolean }) => `<w:r>${r.bold ? "<w:rPr><w:b/></w:rPr>" : ""}<w:t xml:space="preserve">${escape(r.text)}</w:t></w:r>`;
  const body = paragraphs.map((p) => `<w:p>${(typeof p === "string" ? [{ text: p }] : p).map(run).join("")}</w:p>`).join("");
  return zipSync({
    "[Content_Types].xml": strToU8(
      `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="${template ? TEMPLATE_TYPE : DOCUMENT_TYPE}"/></Types>`,
    ),
    "_rels/.rels": strToU8(
      `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>`,
    ),
    "word/document.xml": strToU8(`<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${body}</w:body></w:document>`),
  });
}
