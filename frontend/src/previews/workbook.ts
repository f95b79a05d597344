// Workbooks read in the decode worker as the view needs their rows: a sheet's XML is unpacked
// into one buffer while an index of where each row lies is built; a window of rows is decoded when
// the view asks for it. The shared strings are indexed the same way. Whatever a file declares (row
// and column numbers, counts) is held to the caps before anything is made for it.
import { Inflate } from "fflate";
import { Budget, ARCHIVE, Offsets, TABLE_ROWS, packTable, serialDate, xmlText, zipEntries, zipMember, type Entry, type PackedTable } from "./decoders";

/** The widest a sheet can be (column XFD). */
export const MAX_COLS = 16_384;
/** Rows decoded ahead for the first screen, and the size of each window asked for later. */
export const WINDOW_ROWS = 100;

const MB = 1024 * 1024;
const PIECE = 64 * 1024;
const utf8 = new TextDecoder("utf-8");

// A zip member unpacked into one buffer of its declared size (grown if the header lied), piece by
// piece; `after` sees how far the bytes are filled after each piece and answers true to stop.
function unpackInto(b: Uint8Array, e: Entry, after: (buf: Uint8Array, filled: number) => boolean | void, cap = ARCHIVE.member): { buf: Uint8Array; filled: number } {
  if (e.size > cap) throw new Budget("pv.memberTooLarge", { max: `${Math.round(cap / MB)} MB` });
  if (e.method === 0) {
    const data = zipMember(b, e, cap);
    after(data, data.length);
    return { buf: data, filled: data.length };
  }
  let buf = new Uint8Array(Math.max(1024, e.size));
  let filled = 0;
  const inf = new Inflate((chunk) => {
    if (filled + chunk.length > buf.length) {
      if (filled + chunk.length > cap) throw new Budget("pv.memberTooLarge", { max: `${Math.round(cap / MB)} MB` });
      const grown = new Uint8Array(Math.min(cap, Math.max(buf.length * 2, filled + chunk.length)));
      grown.set(buf.subarray(0, filled));
      buf = grown;
    }
    buf.set(chunk, filled);
    filled += chunk.length;
  });
  const whole = zipMember(b, { ...e, method: 0, size: e.packed }, Infinity);
  for (let i = 0; i < whole.length; i += PIECE) {
    inf.push(whole.subarray(i, i + PIECE), i + PIECE >= whole.length);
    if (after(buf, filled)) break;
  }
  return { buf, filled };
}

const LT = 0x3c;
// bytes kept back at the end of what is unpacked so far: a tag cut there is read with the next piece
const TAG = 1024;
const SHEET_DATA = [..."sheetData>"].map((c) => c.charCodeAt(0));
const isSheetDataEnd = (buf: Uint8Array, at: number) => SHEET_DATA.every((c, i) => buf[at + i] === c);
const isEnd = (c: number) => c === 0x20 || c === 0x3e || c === 0x2f || c === 0x09 || c === 0x0a || c === 0x0d;

// The value of attribute `name` (one letter) inside the tag from `at` to `end`, as bytes' text.
function attr(buf: Uint8Array, at: number, end: number, name: number): string | null {
  for (let i = at; i + 3 < end; i++) {
    if (buf[i] === name && buf[i + 1] === 0x3d && buf[i + 2] === 0x22 && (buf[i - 1] === 0x20 || buf[i - 1] === 0x09 || buf[i - 1] === 0x0a || buf[i - 1] === 0x0d)) {
      let j = i + 3;
      while (j < end && buf[j] !== 0x22) j++;
      let s = "";
      for (let k = i + 3; k < j && k - i < 40; k++) s += String.fromCharCode(buf[k]);
      return s;
    }
  }
  return null;
}

/** A column's index from the letters of a cell reference; -1 beyond the widest sheet. */
export function colIndex(ref: string): number {
  let n = 0;
  for (const ch of ref) {
    const c = ch.charCodeAt(0);
    if (c < 65 || c > 90) break;
    n = n * 26 + (c - 64);
    if (n > MAX_COLS) return -1;
  }
  return n - 1;
}

export interface SheetIndex {
  /** Rows the sheet shows (to its last row with an element, within the cap). */
  count: number;
  /** Columns of its widest row. */
  width: number;
  /** Rows past the cap were left out. */
  cut: boolean;
}

/** A sheet's rows by where they lie in its unpacked XML. */
class IndexedSheet implements SheetIndex {
  count = 0;
  width = 0;
  cut = false;
  // the k-th row element: its row, where it starts and ends
  private rowOf = new Offsets();
  private starts = new Offsets();
  private ends = new Offsets();
  private buf = new Uint8Array(0);
  private scanned = 0;
  private open = -1; // start of the row element being read
  private row = -1;
  private next = 0; // the row an element without a number stands for
  private lastCol = -1;
  private over = false; // past the cap: only a cell with a value there is looked for
  private done = false;

  /** Reads the bytes up to `filled` (all when `last`), leaving a tag cut at the end for later. */
  scan(buf: Uint8Array, filled: number, last: boolean) {
    this.buf = buf;
    const end = last ? filled : filled - TAG;
    let i = this.scanned;
    while (!this.done && i < end) {
      const p = buf.indexOf(LT, i);
      if (p < 0 || p >= end) {
        i = end;
        break;
      }
      i = p + 1;
      const a = buf[p + 1];
      if (a === 0x72 && buf[p + 2] === 0x6f && buf[p + 3] === 0x77 && isEnd(buf[p + 4])) {
        // <row
        this.closeRow(p);
        const close = buf.indexOf(0x3e, p);
        const tagEnd = close < 0 || close > filled ? filled : close;
        const r = attr(buf, p + 4, tagEnd, 0x72);
        const row = Math.max(r !== null && /^\d{1,10}$/.test(r) ? Number(r) - 1 : -1, this.next);
        this.lastCol = -1;
        this.next = row + 1;
        if (row >= TABLE_ROWS) {
          this.over = true;
          continue;
        }
        this.rowOf.push(row);
        this.starts.push(p);
        this.open = p;
        this.row = row;
        if (buf[tagEnd - 1] === 0x2f) this.closeRow(tagEnd + 1);
      } else if (a === 0x63 && isEnd(buf[p + 2])) {
        // <c
        const close = buf.indexOf(0x3e, p);
        const tagEnd = close < 0 || close > filled ? filled : close;
        const ref = attr(buf, p + 2, tagEnd, 0x72);
        const col = ref !== null ? colIndex(ref) : this.lastCol + 1;
        // a cell without a value (formatted only) widens and lengthens nothing
        if (col < 0 || col >= MAX_COLS || buf[tagEnd - 1] === 0x2f) continue;
        this.lastCol = col;
        if (this.over) {
          this.cut = true;
          this.done = true;
        } else if (this.open >= 0) {
          this.width = Math.max(this.width, col + 1);
          this.count = this.row + 1;
        }
      } else if (a === 0x2f && buf[p + 2] === 0x72 && buf[p + 3] === 0x6f && buf[p + 4] === 0x77 && buf[p + 5] === 0x3e) {
        // </row>
        this.closeRow(p + 6);
      } else if (a === 0x2f && isSheetDataEnd(buf, p + 2)) {
        this.closeRow(p);
        this.done = true;
      }
    }
    this.scanned = i;
    if (last) this.closeRow(filled);
  }

  /** Whether the unpacking can stop: the sheet's rows are all known. */
  get complete() {
    return this.done;
  }

  private closeRow(at: number) {
    if (this.open < 0) return;
    this.ends.push(at);
    this.open = -1;
  }

  /** The rows `from` to `to` (exclusive) as their cells' XML, row by row; rows without an element are "". */
  xml(from: number, to: number): string[] {
    const out: string[] = Array.from({ length: Math.max(0, Math.min(to, this.count) - from) }, () => "");
    // the first row element at or after `from`
    let lo = 0;
    let hi = this.ends.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.rowOf.a[mid] < from) lo = mid + 1;
      else hi = mid;
    }
    for (let k = lo; k < this.ends.length && this.rowOf.a[k] < Math.min(to, this.count); k++) out[this.rowOf.a[k] - from] = utf8.decode(this.buf.subarray(this.starts.a[k], this.ends.a[k]));
    return out;
  }
}

// The shared strings by their index, each decoded when a cell names it.
class SharedStrings {
  private starts = new Offsets();
  private buf = new Uint8Array(0);
  private filled = 0;
  constructor(b: Uint8Array, e: Entry | undefined) {
    if (!e) return;
    let scanned = 0;
    const scan = (buf: Uint8Array, filled: number, last: boolean) => {
      const end = last ? filled : filled - 8;
      let i = scanned;
      for (let p = buf.indexOf(LT, i); p >= 0 && p < end; p = buf.indexOf(LT, p + 1)) {
        if (buf[p + 1] === 0x73 && buf[p + 2] === 0x69 && isEnd(buf[p + 3])) this.starts.push(p);
        i = p + 1;
      }
      scanned = Math.max(i, Math.min(end, filled));
    };
    const got = unpackInto(b, e, (buf, filled) => scan(buf, filled, false));
    scan(got.buf, got.filled, true);
    this.buf = got.buf;
    this.filled = got.filled;
  }
  get(i: number): string {
    if (!(i >= 0 && i < this.starts.length)) return "";
    const end = i + 1 < this.starts.length ? this.starts.a[i + 1] : this.filled;
    return texts(utf8.decode(this.buf.subarray(this.starts.a[i], end)));
  }
}

const texts = (xml: string) => xmlText([...xml.matchAll(/<t(?:\s[^>]*)?>([\s\S]*?)<\/t>/g)].map((m) => m[1]).join(""));

// The cell formats (by index) that show a date or time: the built-in date formats and own formats
// whose code has day, month, year or hour parts outside quotes and brackets.
const DATE_FORMATS = new Set([14, 15, 16, 17, 18, 19, 20, 21, 22, 27, 30, 36, 45, 46, 47, 50, 57]);
function dateStyles(xml: string): Set<number> {
  const own = new Map<number, string>();
  for (const f of xml.matchAll(/<numFmt\b[^>]*>/g)) {
    const id = /numFmtId="(\d+)"/.exec(f[0])?.[1];
    const code = /formatCode="([^"]*)"/.exec(f[0])?.[1];
    if (id && code !== undefined) own.set(Number(id), xmlText(code));
  }
  const isDate = (id: number) => {
    const code = own.get(id);
    if (code === undefined) return DATE_FORMATS.has(id);
    return /[dmyhs]/i.test(code.replace(/"[^"]*"|\[[^\]]*\]|\\./g, ""));
  };
  const out = new Set<number>();
  const xfs = /<cellXfs\b[^>]*>([\s\S]*?)<\/cellXfs>/.exec(xml)?.[1] ?? "";
  [...xfs.matchAll(/<xf\b[^>]*>/g)].forEach((x, i) => isDate(Number(/numFmtId="(\d+)"/.exec(x[0])?.[1] ?? 0)) && out.add(i));
  return out;
}

export interface BookInfo {
  names: string[];
}

/** A workbook held in the worker: its sheets' names, one sheet indexed at a time. */
export class Workbook {
  readonly names: string[] = [];
  private parts: string[] = [];
  private entries: Map<string, Entry>;
  private shared: SharedStrings;
  private dates: Set<number>;
  private epoch1904: boolean;
  private sheet: IndexedSheet | null = null;

  constructor(private b: Uint8Array) {
    this.entries = new Map(zipEntries(b).map((e) => [e.name, e]));
    const small = (n: string) => {
      const e = this.entries.get(n);
      return e ? utf8.decode(zipMember(b, e, 64 * MB)) : "";
    };
    const rels = new Map<string, string>();
    for (const r of small("xl/_rels/workbook.xml.rels").matchAll(/<Relationship\b[^>]*>/g)) {
      const id = /Id="([^"]+)"/.exec(r[0])?.[1];
      const target = /Target="([^"]+)"/.exec(r[0])?.[1];
      if (id && target) rels.set(id, target.startsWith("/") ? target.slice(1) : "xl/" + target);
    }
    const book = small("xl/workbook.xml");
    for (const s of book.matchAll(/<sheet\b[^>]*>/g)) {
      this.names.push(xmlText(/name="([^"]*)"/.exec(s[0])?.[1] ?? ""));
      this.parts.push(rels.get(/r:id="([^"]+)"/.exec(s[0])?.[1] ?? "") ?? "");
    }
    this.epoch1904 = /<workbookPr\b[^>]*\bdate1904="(1|true)"/.test(book);
    this.dates = dateStyles(small("xl/styles.xml"));
    this.shared = new SharedStrings(b, this.entries.get("xl/sharedStrings.xml"));
  }

  /** Indexes sheet `i` (the one before is let go); `first` gets the first screen as soon as its
   * rows are read, before the rest of the sheet is unpacked. */
  open(i: number, first?: (rows: PackedTable, index: SheetIndex) => void): SheetIndex {
    this.sheet = null;
    const sheet = new IndexedSheet();
    const e = this.entries.get(this.parts[i] ?? "");
    if (e) {
      let told = !first;
      const got = unpackInto(this.b, e, (buf, filled) => {
        sheet.scan(buf, filled, false);
        if (!told && sheet.count > WINDOW_ROWS) {
          told = true;
          this.sheet = sheet;
          first!(this.rows(0, WINDOW_ROWS), { count: sheet.count, width: sheet.width, cut: false });
        }
        return sheet.complete;
      });
      sheet.scan(got.buf, got.filled, true);
    }
    this.sheet = sheet;
    return { count: sheet.count, width: sheet.width, cut: sheet.cut };
  }

  /** The open sheet's rows `from` to `to` (exclusive), their cells as the sheet shows them. */
  rows(from: number, to: number): PackedTable {
    const rows = (this.sheet?.xml(from, to) ?? []).map((xml) => this.cells(xml));
    return packTable(rows);
  }

  private cells(xml: string): string[] {
    const row: string[] = [];
    let next = 0;
    for (const c of xml.matchAll(/<c\b([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)) {
      const ref = /\br="([A-Z]+)\d*"/.exec(c[1])?.[1];
      const col = ref ? colIndex(ref) : next;
      if (col < 0 || col >= MAX_COLS) continue;
      next = col + 1;
      const type = /\bt="(\w+)"/.exec(c[1])?.[1];
      const body = c[2] ?? "";
      const v = /<v>([\s\S]*?)<\/v>/.exec(body)?.[1];
      let value = "";
      if (type === "s" && v !== undefined) value = this.shared.get(Number(v));
      else if (type === "inlineStr") value = texts(body);
      else if (v !== undefined) {
        const style = Number(/\bs="(\d+)"/.exec(c[1])?.[1] ?? -1);
        value = !type || type === "n" ? (this.dates.has(style) ? (serialDate(Number(v), this.epoch1904) ?? v) : v) : xmlText(v);
      }
      // a formatted cell without a value widens nothing
      if (value === "") continue;
      while (row.length < col) row.push("");
      row[col] = value;
    }
    return row;
  }
}

/** Every row of every sheet at once, for small workbooks and tests. */
export function readWorkbook(b: Uint8Array): { name: string; rows: string[][]; cut: boolean }[] {
  const book = new Workbook(b);
  return book.names.map((name, i) => {
    const index = book.open(i);
    const rows: string[][] = [];
    for (let r = 0; r < index.count; r += WINDOW_ROWS) {
      const w = book.rows(r, r + WINDOW_ROWS);
      for (let k = 0; k + 1 < w.rows.length; k++) {
        const row: string[] = [];
        for (let j = w.rows[k]; j < w.rows[k + 1]; j++) row.push(w.text.slice(w.starts[j], w.ends[j]));
        rows.push(row);
      }
    }
    while (rows.length && rows[rows.length - 1].length === 0) rows.pop();
    return { name, rows, cut: index.cut };
  });
}
