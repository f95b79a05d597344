// Word documents (Office Open XML zips) and placeholders: filling a template into a document,
// the placeholders and plain text a document holds, and a minimal new document.
//
//   package = zip of parts; text parts: word/document.xml, word/header<n>.xml, word/footer<n>.xml,
//             word/footnotes.xml, word/endnotes.xml; other parts are copied unchanged
//   a part's text = its <w:t> elements joined, so a placeholder may span several runs
import { strFromU8, strToU8, unzipSync, zipSync } from "fflate";

import type { CommandRequest } from "../../frame/bridge";
import { canonicalPath, fillPlaceholders, type FillContext } from "./placeholders";
import { replaceParts } from "./repack";
import { decodeXmlText, escapeXmlText, scanXml, XmlError, type XmlTag } from "./xml";
import { collator } from "../../frame/dates/format";

const TEXT_PART = /^word\/(document|header\d+|footer\d+|footnotes|endnotes)\.xml$/;
const PLACEHOLDER = /(\\?)f\{([^{}]{0,200})\}/g;
const TEMPLATE_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";
const DOCUMENT_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
const WORDML = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The prefix the part's root binds to the WordprocessingML namespace ("w" in every known writer).
function prefixOf(tags: XmlTag[]): string {
  const root = tags.find((x) => x.kind !== "close");
  for (const m of (root?.attrs ?? "").matchAll(/xmlns(?::([-\w.]+))?\s*=\s*(["'])(.*?)\2/g)) if (m[3] === WORDML) return m[1] ? `${m[1]}:` : "";
  return "w:";
}

interface Run {
  start: number;
  end: number;
  // where the element sits in the part
  at: number;
  length: number;
  attrs: string;
  text: string;
}

interface Part {
  runs: Run[];
  joined: string;
  tags: XmlTag[];
  prefix: string;
}

// The tags the text of a part needs: text, paragraphs, breaks and fallback copies.
const textTag = (n: string) => n.endsWith("t") || n.endsWith("p") || n.endsWith("br") || n === "mc:Fallback";

function runsOf(xml: string): Part {
  const tags = scanXml(xml, textTag);
  const prefix = prefixOf(tags);
  const tName = `${prefix}t`;
  const runs: Run[] = [];
  let joined = "";
  for (let k = 0; k < tags.length; k++) {
    const g = tags[k];
    if (g.name !== tName || g.kind === "close") continue;
    let text = "";
    let endAt = g.end;
    if (g.kind === "open") {
      // a text element holds text only; the scan already paired it with its end tag
      const close = tags[k + 1];
      if (close?.kind !== "close" || close.name !== tName) throw new XmlError(`<${tName}> holds an element at ${g.at}`);
      text = decodeXmlText(xml.slice(g.end, close.at));
      endAt = close.end;
      k++;
    }
    runs.push({ start: joined.length, end: joined.length + text.length, at: g.at, length: endAt - g.at, attrs: g.attrs, text });
    joined += text;
  }
  return { runs, joined, tags, prefix };
}

interface Edit {
  start: number;
  end: number;
  value: string;
}

function t(prefix: string, attrs: string, text: string): string {
  const a = /xml:space\s*=/.test(attrs) ? attrs.replace(/xml:space\s*=\s*(["']).*?\1/, 'xml:space="preserve"') : `${attrs} xml:space="preserve"`;
  return `<${prefix}t${a}>${escapeXmlText(text)}</${prefix}t>`;
}

// One part with its edits: each replacement goes into the run where its placeholder starts.
// Runs and edits are both in text order and edits never overlap, so one pass over each.
function editPart(xml: string, { runs, prefix }: Part, edits: Edit[]): string {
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
    out += xml.slice(last, r.at) + lines.map((l) => t(prefix, r.attrs, l)).join(`<${prefix}br/>`);
    last = r.at + r.length;
  }
  return out + xml.slice(last);
}

export interface DocxFill {
  bytes: Uint8Array;
  // placeholders left in the document (unknown or without value)
  unfilled: string[];
}

// What the page and the filling's worker say to each other.
// The template's bytes, or the request that reads them; `unread`: the worker could not make it.
export type FillSource = { bytes: Uint8Array } | { request: CommandRequest };
export type ToFill = { task: "fill"; source: FillSource; ctx: FillContext } | { task: "placeholders"; source: FillSource };
export type FromFill = { ok: true; value: DocxFill | string[] } | { ok: false; error: string; unread?: boolean };

// Fills every text part; a template's content type becomes a document's. Throws on a broken zip.
// Parts left as they were are copied as stored.
export function fillDocx(bytes: Uint8Array, ctx: FillContext): DocxFill {
  const files = unzipSync(bytes, { filter: (f) => TEXT_PART.test(f.name) || f.name === "[Content_Types].xml" });
  const unfilled: string[] = [];
  const seen = new Set<string>();
  const changed: Record<string, Uint8Array> = {};
  for (const [name, data] of Object.entries(files)) {
    if (TEXT_PART.test(name)) {
      const xml = strFromU8(data);
      const part = runsOf(xml);
      const { joined } = part;
      const edits: Edit[] = [];
      for (const m of joined.matchAll(PLACEHOLDER)) {
        const whole = m[0];
        if (m[1]) {
          edits.push({ start: m.index!, end: m.index! + whole.length, value: whole.slice(1) });
          continue;
        }
        const f = fillPlaceholders(whole, ctx);
        if (f.unknown.length || f.missing.length) {
          addOnce(unfilled, seen, m[2]);
          continue;
        }
        edits.push({ start: m.index!, end: m.index! + whole.length, value: f.text });
      }
      if (!edits.length) continue;
      const written = editPart(xml, part, edits);
      // a part a reader would refuse is never written
      scanXml(written, () => false);
      changed[name] = strToU8(written);
    } else {
      const types = strFromU8(data);
      if (types.includes(TEMPLATE_TYPE)) changed[name] = strToU8(types.split(TEMPLATE_TYPE).join(DOCUMENT_TYPE));
    }
  }
  return { bytes: replaceParts(bytes, changed) ?? zipSync({ ...unzipSync(bytes), ...changed }), unfilled };
}

const partNames = collator("en", { numeric: true });
const partOrder = (a: string, b: string) => {
  const rank = (n: string) => (n === "word/document.xml" ? 0 : /header/.test(n) ? 1 : /footer/.test(n) ? 2 : 3);
  return rank(a) - rank(b) || partNames.compare(a, b);
};

// A placeholder's identity: its canonical path without case, so "f{Projekt.Name}" and
// "f{project.name}" are one.
const samePlaceholder = (path: string) => (canonicalPath(path) ?? path.trim()).toLowerCase();
const addOnce = (list: string[], seen: Set<string>, path: string) => {
  const k = samePlaceholder(path);
  if (!seen.has(k)) seen.add(k), list.push(path);
};

// The placeholders a document uses, each once (in its first spelling), in part order.
export function docxPlaceholders(bytes: Uint8Array): string[] {
  const files = unzipSync(bytes, { filter: (f) => TEXT_PART.test(f.name) });
  const out: string[] = [];
  const seen = new Set<string>();
  for (const name of Object.keys(files).sort(partOrder)) for (const m of runsOf(strFromU8(files[name])).joined.matchAll(PLACEHOLDER)) if (!m[1]) addOnce(out, seen, m[2]);
  return out;
}

// Paragraphs of the main part with their runs' text, breaks as new lines, empty ones dropped.
// A text box's paragraphs come before the paragraph holding it; a fallback copy is skipped.
export function docxPlainText(bytes: Uint8Array): string {
  const files = unzipSync(bytes, { filter: (f) => f.name === "word/document.xml" });
  if (!files["word/document.xml"]) return "";
  const xml = strFromU8(files["word/document.xml"]);
  const { tags, prefix } = runsOf(xml);
  const paragraphs: string[] = [];
  const open: string[] = [];
  let fallback = 0;
  for (let k = 0; k < tags.length; k++) {
    const g = tags[k];
    if (g.name === "mc:Fallback" && g.kind !== "empty") fallback += g.kind === "open" ? 1 : -1;
    if (fallback) continue;
    if (g.name === `${prefix}p`) {
      if (g.kind === "open") open.push("");
      else if (g.kind === "close") {
        const text = open.pop() ?? "";
        if (text.trim()) paragraphs.push(text);
      }
    } else if (!open.length) continue;
    else if (g.name === `${prefix}br` && g.kind !== "close") open[open.length - 1] += "\n";
    else if (g.name === `${prefix}t` && g.kind === "open") open[open.length - 1] += decodeXmlText(xml.slice(g.end, tags[k + 1].at));
  }
  return paragraphs.join("\n");
}

export type Paragraph = { text: string; bold?: boolean }[] | string;
// A minimal document: content types, the package relationship and the main part.
export function minimalDocx(paragraphs: Paragraph[], template = false): Uint8Array {
  const run = (r: { text: string; bold?: boolean }) => `<w:r>${r.bold ? "<w:rPr><w:b/></w:rPr>" : ""}<w:t xml:space="preserve">${escapeXmlText(r.text)}</w:t></w:r>`;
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
