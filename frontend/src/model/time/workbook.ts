// The time export as a minimal SpreadsheetML workbook: one sheet ("Zeiten" / "Time"), a bold,
// frozen header row, an auto filter over all rows, widths from the first 200 values, numbers with
// thousands separators. Texts are shared strings, never formulas.
//
//   package = [Content_Types].xml, _rels/.rels, xl/workbook.xml, xl/_rels/workbook.xml.rels,
//             xl/styles.xml (0 plain, 1 bold, 2 "#,##0.00"), xl/sharedStrings.xml, xl/worksheets/sheet1.xml
import { strToU8, zipSync } from "fflate";

import { translate } from "../../frame/texts/texte";
import { COLUMNS, type Row } from "./export";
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
function text(c: (typeof COLUMNS)[number], v: Row[keyof Row]): string {
  if (v === null || v === undefined) return "";
  if (c === "billable") return translate(v ? "tm.yes" : "tm.no");
  if (c === "status") return translate(v === "billed" ? "tm.status.billed" : "tm.status.open");
  if (c === "source") return translate(`tm.source.${v}`);
  return String(v);
}

export function toWorkbook(rows: Row[]): Uint8Array {
  const strings: string[] = [];
  const index = new Map<string, number>();
  const shared = (s: string) => {
    let i = index.get(s);
    if (i === undefined) index.set(s, (i = strings.push(s) - 1));
    return i;
  };
  const heads = COLUMNS.map((c) => translate(`tm.col.${c}`));
  const widths = heads.map((h) => h.length);
  const letters = COLUMNS.map((_, i) => column(i));
  const numeric = COLUMNS.map((c) => NUMBERS.has(c));
  // the words of a column's value, translated once per value
  const words = COLUMNS.map(() => new Map<Row[keyof Row], string>());
  const lines = [`<row r="1">${heads.map((h, i) => `<c r="${letters[i]}1" t="s" s="1"><v>${shared(h)}</v></c>`).join("")}</row>`];
  for (let k = 0; k < rows.length; k++) {
    const row = rows[k];
    const r = k + 2;
    let line = `<row r="${r}">`;
    for (let i = 0; i < COLUMNS.length; i++) {
      const raw = row[COLUMNS[i]];
      let v: string | number;
      if (numeric[i] && typeof raw === "number") v = raw;
      else if (raw === null || raw === undefined) v = "";
      else if (typeof raw === "string" && !(i in WORDS)) v = raw;
      else {
        const seen = words[i];
        let w = seen.get(raw);
        if (w === undefined) seen.set(raw, (w = text(COLUMNS[i], raw)));
        v = w;
      }
      if (k < WIDTH_ROWS) widths[i] = Math.max(widths[i], String(v).length);
      if (typeof v === "number") line += `<c r="${letters[i]}${r}" s="2"><v>${v}</v></c>`;
      else if (v !== "") line += `<c r="${letters[i]}${r}" t="s"><v>${shared(v)}</v></c>`;
    }
    lines.push(line + "</row>");
  }
  const last = `${column(COLUMNS.length - 1)}${rows.length + 1}`;
  const cols = widths.map((w, i) => `<col min="${i + 1}" max="${i + 1}" width="${Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, w + 2))}" customWidth="1"/>`).join("");
  const sheet =
    `${HEAD}<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">` +
    `<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>` +
    `<cols>${cols}</cols><sheetData>${lines.join("")}</sheetData><autoFilter ref="A1:${last}"/></worksheet>`;
  const name = translate("tm.sheet");
  return zipSync({
    "[Content_Types].xml": strToU8(
      `${HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>` +
        `<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>` +
        `<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>`,
    ),
    "_rels/.rels": strToU8(`${HEAD}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>`),
    "xl/workbook.xml": strToU8(
      `${HEAD}<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="${xml(name)}" sheetId="1" r:id="rId1"/></sheets>` +
        `<definedNames><definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">'${xml(name)}'!$A$1:$${column(COLUMNS.length - 1)}$${rows.length + 1}</definedName></definedNames></workbook>`,
    ),
    "xl/_rels/workbook.xml.rels": strToU8(
      `${HEAD}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>` +
        `<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>`,
    ),
    "xl/styles.xml": strToU8(
      `${HEAD}<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>` +
        `<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>` +
        `<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>` +
        `<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/><xf numFmtId="4" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs></styleSheet>`,
    ),
    // the two large parts at the fastest level: a tenth larger, a third of the time
    "xl/sharedStrings.xml": [strToU8(
      `${HEAD}<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="${strings.length}" uniqueCount="${strings.length}">${strings.map((s) => `<si><t xml:space="preserve">${xml(s)}</t></si>`).join("")}</sst>`,
      ),
      { level: 1 },
    ],
    "xl/worksheets/sheet1.xml": [strToU8(sheet), { level: 1 }],
  });
}
