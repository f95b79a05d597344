// The time export as a minimal SpreadsheetML workbook: one sheet ("Zeiten" / "Time"), a bold,
// frozen header row, an auto filter over all rows, widths from the first 200 values, numbers with
// thousands separators. Texts are shared strings, never formulas.
//
//   package = [Content_Types].xml, _rels/.rels, xl/workbook.xml, xl/_rels/workbook.xml.rels,
//             xl/styles.xml (0 plain, 1 bold, 2 "#,##0.00"), xl/sharedStrings.xml, xl/worksheets/sheet1.xml
import { Deflate } from "fflate";

import { translate } from "../../frame/texts/texte";
import { COLUMNS, type Row, type Say } from "./export";
import "./texts";

const NUMBERS = new Set(["hours", "rate", "amount", "costRate", "cost"]);
// the columns whose values are written as words
const WORDS: Record<number, true> = Object.fromEntries(COLUMNS.flatMap((c, i) => (c === "billable" || c === "status" || c === "source" ? [[i, true]] : [])));
const MIN_WIDTH = 10;
const MAX_WIDTH = 36;
const WIDTH_ROWS = 200;

const MARKUP = /[&<>"\u0000-\u0008\u000b\u000c\u000e-\u001f]/;
const xml = (s: string) => (!MARKUP.test(s) ? s : s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/g, ""));
const HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';

function column(n: number): string {
  let s = "";
  for (let i = n + 1; i > 0; i = Math.floor((i - 1) / 26)) s = String.fromCharCode(65 + ((i - 1) % 26)) + s;
  return s;
}

// The cell text of a row's value, as the CSV writes it (booleans, status and source in words).
function text(c: (typeof COLUMNS)[number], v: Row[keyof Row], say: Say): string {
  if (v === null || v === undefined) return "";
  if (c === "billable") return say(v ? "tm.yes" : "tm.no");
  if (c === "status") return say(v === "billed" ? "tm.status.billed" : "tm.status.open");
  if (c === "source") return say(`tm.source.${v}`);
  return String(v);
}

// The sheet's XML goes to the deflater in pieces of about this many bytes, never as one string.
const PIECE = 1 << 20;

export async function toWorkbook(rows: Row[], say: Say = translate): Promise<Uint8Array> {
  const strings: string[] = [];
  const index = new Map<string, number>();
  const shared = (s: string) => {
    let i = index.get(s);
    if (i === undefined) index.set(s, (i = strings.push(s) - 1));
    return i;
  };
  const heads = COLUMNS.map((c) => say(`tm.col.${c}`));
  const widths = heads.map((h) => h.length);
  const letters = COLUMNS.map((_, i) => column(i));
  const numeric = COLUMNS.map((c) => NUMBERS.has(c));
  // the words of a column's value, translated once per value
  const words = COLUMNS.map(() => new Map<Row[keyof Row], string>());
  const head = `<row r="1">${heads.map((h, i) => `<c r="${letters[i]}1" t="s" s="1"><v>${shared(h)}</v></c>`).join("")}</row>`;
  // the widths come from the first rows, and stand before the rows in the sheet
  const line = (k: number) => {
    const row = rows[k];
    const r = k + 2;
    let line = `<row r="${r}">`;
    // a cell names its place only after an empty one: else it is the next column
    let gap = false;
    for (let i = 0; i < COLUMNS.length; i++) {
      const raw = row[COLUMNS[i]];
      let v: string | number;
      if (numeric[i] && typeof raw === "number") v = raw;
      else if (raw === null || raw === undefined) v = "";
      else if (typeof raw === "string" && !(i in WORDS)) v = raw;
      else {
        const seen = words[i];
        let w = seen.get(raw);
        if (w === undefined) seen.set(raw, (w = text(COLUMNS[i], raw, say)));
        v = w;
      }
      if (k < WIDTH_ROWS) widths[i] = Math.max(widths[i], String(v).length);
      const at = gap ? ` r="${letters[i]}${r}"` : "";
      gap = false;
      if (typeof v === "number") line += `<c${at} s="2"><v>${v}</v></c>`;
      else if (v !== "") line += `<c${at} t="s"><v>${shared(v)}</v></c>`;
      else gap = true;
    }
    return line + "</row>";
  };
  const first = Array.from({ length: Math.min(rows.length, WIDTH_ROWS) }, (_, k) => line(k));
  const last = `${column(COLUMNS.length - 1)}${rows.length + 1}`;
  const cols = widths.map((w, i) => `<col min="${i + 1}" max="${i + 1}" width="${Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, w + 2))}" customWidth="1"/>`).join("");
  const sheet = packer();
  sheet.add(
    `${HEAD}<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">` +
      `<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>` +
      `<cols>${cols}</cols><sheetData>${head}${first.join("")}`,
  );
  let piece = "";
  for (let k = first.length; k < rows.length; k++) {
    piece += line(k);
    if (piece.length >= PIECE) {
      await sheet.add(piece);
      piece = "";
    }
  }
  sheet.add(`${piece}</sheetData><autoFilter ref="A1:${last}"/></worksheet>`);
  const sst = packer();
  sst.add(`${HEAD}<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="${strings.length}" uniqueCount="${strings.length}">`);
  for (let i = 0; i < strings.length; i += 4096) await sst.add(strings.slice(i, i + 4096).map((s) => `<si><t xml:space="preserve">${xml(s)}</t></si>`).join(""));
  sst.add("</sst>");
  const name = say("tm.sheet");
  const small = (text: string) => {
    const p = packer();
    p.add(text);
    return p;
  };
  return zip([
    ["[Content_Types].xml", small(
      `${HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>` +
        `<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>` +
        `<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>`,
    )],
    ["_rels/.rels", small(`${HEAD}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>`)],
    ["xl/workbook.xml", small(
      `${HEAD}<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="${xml(name)}" sheetId="1" r:id="rId1"/></sheets>` +
        `<definedNames><definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">'${xml(name)}'!$A$1:$${column(COLUMNS.length - 1)}$${rows.length + 1}</definedName></definedNames></workbook>`,
    )],
    ["xl/_rels/workbook.xml.rels", small(
      `${HEAD}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>` +
        `<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>`,
    )],
    ["xl/styles.xml", small(
      `${HEAD}<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>` +
        `<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>` +
        `<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>` +
        `<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/><xf numFmtId="4" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs></styleSheet>`,
    )],
    ["xl/sharedStrings.xml", sst],
    ["xl/worksheets/sheet1.xml", sheet],
  ]);
}

// ---- the package ------------------------------------------------------------------------------

// CRC-32 (the zip's), eight bytes a step
const CRC = (() => {
  const t = new Int32Array(256 * 8);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c;
  }
  for (let n = 0; n < 256; n++) for (let k = 1; k < 8; k++) t[k * 256 + n] = (t[(k - 1) * 256 + n] >>> 8) ^ t[t[(k - 1) * 256 + n] & 0xff];
  return t;
})();
function crc32(crc: number, b: Uint8Array): number {
  let c = ~crc;
  let i = 0;
  const t = CRC;
  for (const n8 = b.length & ~7; i < n8; i += 8) {
    const lo = c ^ (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24));
    c =
      t[1792 + (lo & 0xff)] ^ t[1536 + ((lo >>> 8) & 0xff)] ^ t[1280 + ((lo >>> 16) & 0xff)] ^ t[1024 + (lo >>> 24)] ^
      t[768 + b[i + 4]] ^ t[512 + b[i + 5]] ^ t[256 + b[i + 6]] ^ t[b[i + 7]];
  }
  for (; i < b.length; i++) c = t[(c ^ b[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

interface Packed {
  crc: number;
  size: number;
  data: Uint8Array;
}
interface Packer {
  // the text as UTF-8 into the deflater; awaited, the deflater has caught up
  add(text: string): Promise<void>;
  done(): Promise<Packed>;
}

const utf8 = new TextEncoder();
const nativeRaw = (() => {
  try {
    new CompressionStream("deflate-raw" as CompressionFormat);
    return true;
  } catch {
    return false;
  }
})();

// A part's deflater: the platform's where it has one for raw deflate, else this code's own.
function packer(): Packer {
  let crc = 0;
  let size = 0;
  if (nativeRaw) {
    const stream = new CompressionStream("deflate-raw" as CompressionFormat);
    const writer = stream.writable.getWriter();
    const out = new Response(stream.readable).arrayBuffer();
    return {
      add(text) {
        const b = utf8.encode(text);
        crc = crc32(crc, b);
        size += b.length;
        void writer.write(b);
        return writer.ready;
      },
      async done() {
        await writer.close();
        return { crc, size, data: new Uint8Array(await out) };
      },
    };
  }
  const chunks: Uint8Array[] = [];
  const deflate = new Deflate({ level: 1 }, (c) => chunks.push(c));
  return {
    add(text) {
      const b = utf8.encode(text);
      crc = crc32(crc, b);
      size += b.length;
      deflate.push(b);
      return Promise.resolve();
    },
    async done() {
      deflate.push(new Uint8Array(0), true);
      const data = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
      chunks.reduce((at, c) => (data.set(c, at), at + c.length), 0);
      return { crc, size, data };
    },
  };
}

// A zip of deflated parts, names in ASCII, stamped 1 January 1980.
async function zip(parts: [string, Packer][]): Promise<Uint8Array> {
  const done = await Promise.all(parts.map(([, p]) => p.done()));
  const names = parts.map(([n]) => utf8.encode(n));
  const total = done.reduce((n, d, i) => n + 30 + names[i].length + d.data.length + 46 + names[i].length, 22);
  const out = new Uint8Array(total);
  const v = new DataView(out.buffer);
  let at = 0;
  const offsets: number[] = [];
  const fields = (o: number, d: Packed, name: Uint8Array) => {
    v.setUint16(o, 20, true); // version needed
    v.setUint16(o + 2, 0, true); // flags
    v.setUint16(o + 4, 8, true); // deflated
    v.setUint16(o + 6, 0, true); // time
    v.setUint16(o + 8, 0x21, true); // date: 1980-01-01
    v.setUint32(o + 10, d.crc, true);
    v.setUint32(o + 14, d.data.length, true);
    v.setUint32(o + 18, d.size, true);
    v.setUint16(o + 22, name.length, true);
    v.setUint16(o + 24, 0, true); // extra
  };
  done.forEach((d, i) => {
    offsets.push(at);
    v.setUint32(at, 0x04034b50, true);
    fields(at + 4, d, names[i]);
    out.set(names[i], at + 30);
    out.set(d.data, at + 30 + names[i].length);
    at += 30 + names[i].length + d.data.length;
  });
  const dir = at;
  done.forEach((d, i) => {
    v.setUint32(at, 0x02014b50, true);
    v.setUint16(at + 4, 20, true); // made by
    fields(at + 6, d, names[i]);
    // comment length, disk, internal and external attributes: none
    v.setUint32(at + 42, offsets[i], true);
    out.set(names[i], at + 46);
    at += 46 + names[i].length;
  });
  v.setUint32(at, 0x06054b50, true);
  v.setUint16(at + 8, done.length, true);
  v.setUint16(at + 10, done.length, true);
  v.setUint32(at + 12, at - dir, true);
  v.setUint32(at + 16, dir, true);
  return out;
}
