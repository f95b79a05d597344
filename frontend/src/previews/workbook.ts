// Workbooks read in the decode worker as the view needs their rows. The file itself may be read
// in ranges: its directory from the tail, then a part's bytes piece by piece as they are unpacked,
// so the first screen of rows comes from the first piece of its sheet. The sheet's XML is unpacked
// into one buffer while an index of where each row lies is built, the rest of it in the background
// between the view's questions; a window of rows is decoded when the view asks for it. The shared
// strings are unpacked only as far as a row shown names them. Whatever a file declares (row and
// column numbers, counts) is held to the caps before anything is made for it.
import { Inflate } from "fflate";
import { Budget, ARCHIVE, DirectoryBefore, Offsets, TABLE_ROWS, localDataStart, packTable, serialDate, xmlText, zipEntries, type Entry, type PackedTable } from "./decoders";

/** The widest a sheet can be (column XFD). */
export const MAX_COLS = 16_384;
/** Rows decoded ahead for the first screen, and the size of each window asked for later. */
export const WINDOW_ROWS = 100;

const MB = 1024 * 1024;
const PIECE = 64 * 1024;
const utf8 = new TextDecoder("utf-8");

/** A file's bytes by range: all at hand, or read from where they lie as they are needed. */
export interface ByteSource {
  size: number;
  read(at: number, length: number): Promise<Uint8Array>;
}
export const bytesSource = (b: Uint8Array): ByteSource => ({ size: b.length, read: async (at, length) => b.subarray(at, at + length) });

// The tail read first: the directory and, as most writers put them last, the small parts.
const TAIL = 64 * 1024 + 22;
// A part's first read: its header and what a first screen of rows takes; later reads are larger.
const FIRST_READ = 256 * 1024;
const READ = 4 * MB;
// a local header's names and extra field beyond what the directory says, read with the header
const HEADER_SLACK = 1024;

// A zip read by ranges: the tail is kept, the rest read when a part's bytes are wanted.
class Zip {
  private constructor(
    private src: ByteSource,
    private tail: Uint8Array,
    private from: number,
    readonly entries: Map<string, Entry>,
  ) {}

  static async open(src: ByteSource): Promise<Zip> {
    let from = Math.max(0, src.size - TAIL);
    let tail = await src.read(from, src.size - from);
    let entries: Entry[];
    try {
      entries = zipEntries(tail, from, src.size);
    } catch (e) {
      if (!(e instanceof DirectoryBefore)) throw e;
      from = e.from;
      tail = await src.read(from, src.size - from);
      entries = zipEntries(tail, from, src.size);
    }
    return new Zip(src, tail, from, new Map(entries.map((e) => [e.name, e])));
  }

  private read(at: number, length: number): Promise<Uint8Array> {
    if (at >= this.from) return Promise.resolve(this.tail.subarray(at - this.from, at - this.from + length));
    return this.src.read(at, length);
  }

  /** The entry's stored bytes piece by piece, the first one small; the next piece is read while
   * the one before is unpacked. */
  async *stored(e: Entry): AsyncGenerator<Uint8Array> {
    const first = Math.min(e.packed, FIRST_READ);
    const guess = 30 + e.name.length * 3 + HEADER_SLACK;
    const head = await this.read(e.offset, guess + first);
    const start = localDataStart(head, 0, e);
    if (start === null) throw new Error("broken zip entry");
    const end = start + e.packed;
    if (end > this.src.size) throw new Error("broken zip entry");
    let at = start;
    const ahead = head.subarray(Math.min(head.length, start - e.offset), Math.max(0, Math.min(head.length, end - e.offset)));
    const next = () => {
      if (at >= end) return null;
      const p = this.read(at, Math.min(at === start ? FIRST_READ : READ, end - at));
      p.catch(() => undefined); // a piece read ahead for a part no longer wanted
      return p;
    };
    if (ahead.length) at += ahead.length;
    let coming = next();
    if (ahead.length) yield ahead;
    while (coming) {
      const piece = await coming;
      if (piece.length === 0) throw new Error("broken zip entry");
      at += piece.length;
      coming = next();
      yield piece;
    }
  }
}

// A zip member unpacked into one buffer of its declared size (grown if the header lied, never
// past `cap`) as its stored bytes come, 64 KB of them a step.
class Unpacking {
  buf: Uint8Array;
  filled = 0;
  private pieces: AsyncGenerator<Uint8Array>;
  private piece = new Uint8Array(0);
  private used = 0;
  private fed = 0;
  private inf: Inflate | null = null;

  constructor(
    zip: Zip,
    private e: Entry,
    private cap = ARCHIVE.member,
  ) {
    if (e.size > cap) throw new Budget("pv.memberTooLarge", { max: `${Math.round(cap / MB)} MB` });
    if (e.method !== 0 && e.method !== 8) throw new Error(`zip method ${e.method}`);
    this.buf = new Uint8Array(Math.max(1024, e.size));
    this.pieces = zip.stored(e);
    if (e.method === 8) this.inf = new Inflate((chunk) => this.take(chunk));
  }

  private take(chunk: Uint8Array) {
    if (this.filled + chunk.length > this.buf.length) {
      if (this.filled + chunk.length > this.cap) throw new Budget("pv.memberTooLarge", { max: `${Math.round(this.cap / MB)} MB` });
      const grown = new Uint8Array(Math.min(this.cap, Math.max(this.buf.length * 2, this.filled + chunk.length)));
      grown.set(this.buf.subarray(0, this.filled));
      this.buf = grown;
    }
    this.buf.set(chunk, this.filled);
    this.filled += chunk.length;
  }

  /** Whether all of it is unpacked. */
  get done() {
    return this.fed >= this.e.packed;
  }

  /** Unpacks the next 64 KB of stored bytes; false once there were none left. */
  async step(): Promise<boolean> {
    if (this.done) return false;
    if (this.used >= this.piece.length) {
      const got = await this.pieces.next();
      if (got.done) throw new Error("broken zip entry");
      this.piece = got.value.subarray(0, this.e.packed - this.fed);
      this.used = 0;
    }
    const sub = this.piece.subarray(this.used, this.used + PIECE);
    this.used += sub.length;
    this.fed += sub.length;
    if (this.inf) this.inf.push(sub, this.done);
    else this.take(sub);
    return true;
  }

  /** Stops reading: what is unpacked stays. */
  stop() {
    void this.pieces.return(undefined);
  }
}

// Lets the worker answer the page's questions between steps of a long unpacking.
const pause = () =>
  new Promise<void>((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(null);
  });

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
  /** Only the file's head was read: the rows of the rest are not known. */
  head?: boolean;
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

  /** What is known so far; before the end, only rows whose element is closed are counted. */
  index(final: boolean): SheetIndex {
    const closed = this.ends.length ? this.rowOf.a[this.ends.length - 1] + 1 : 0;
    return { count: final ? this.count : Math.min(this.count, closed), width: this.width, cut: this.cut };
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

// The shared strings by their index, unpacked as far as a cell names them and each decoded then.
class SharedStrings {
  private starts = new Offsets();
  private unpack: Unpacking | null = null;
  private scanned = 0;
  private ended = true;
  constructor(zip: Zip, e: Entry | undefined) {
    if (!e) return;
    this.unpack = new Unpacking(zip, e);
    this.ended = false;
  }

  private scan(last: boolean) {
    const { buf, filled } = this.unpack!;
    const end = last ? filled : filled - 8;
    let i = this.scanned;
    for (let p = buf.indexOf(LT, i); p >= 0 && p < end; p = buf.indexOf(LT, p + 1)) {
      if (buf[p + 1] === 0x73 && buf[p + 2] === 0x69 && isEnd(buf[p + 3])) this.starts.push(p);
      i = p + 1;
    }
    this.scanned = Math.max(i, Math.min(end, filled));
  }

  /** Whether string `i` is known whole (or never will be). */
  has(i: number): boolean {
    return this.ended || !(i >= 0) || i + 1 < this.starts.length;
  }

  /** Unpacks until string `i` is known whole or the strings end. */
  async reach(i: number): Promise<void> {
    while (!this.has(i)) {
      const more = await this.unpack!.step();
      this.scan(!more);
      if (!more) this.ended = true;
    }
  }

  get(i: number): string {
    if (!(i >= 0 && i < this.starts.length) || !this.has(i)) return "";
    const { buf, filled } = this.unpack!;
    const end = i + 1 < this.starts.length ? this.starts.a[i + 1] : filled;
    return texts(utf8.decode(buf.subarray(this.starts.a[i], end)));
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

export interface Opened {
  index: SheetIndex;
  /** The first window of rows. */
  rows: PackedTable;
  /** All rows are known. */
  done: boolean;
  /** The index once all rows are known (null: another sheet was opened first). */
  complete: Promise<SheetIndex | null>;
}

// how often the index is told while the rest of a sheet is unpacked, and how long a stretch of
// unpacking runs before the worker takes the page's questions
const TELL_MS = 250;
const STRETCH_MS = 16;

/** A workbook held in the worker: its sheets' names, one sheet indexed at a time. */
export class Workbook {
  readonly names: string[] = [];
  private parts: string[] = [];
  private dates = new Set<number>();
  private epoch1904 = false;
  private shared: SharedStrings;
  private sheet: IndexedSheet | null = null;
  private unpacking: Unpacking | null = null;
  private opening = 0;

  private constructor(private zip: Zip) {
    this.shared = new SharedStrings(zip, zip.entries.get("xl/sharedStrings.xml"));
  }

  static async read(src: ByteSource): Promise<Workbook> {
    const zip = await Zip.open(src);
    const book = new Workbook(zip);
    const small = async (n: string) => {
      const e = zip.entries.get(n);
      if (!e) return "";
      const u = new Unpacking(zip, e, 64 * MB);
      while (await u.step());
      return utf8.decode(u.buf.subarray(0, u.filled));
    };
    const [relsXml, bookXml, stylesXml] = await Promise.all(["xl/_rels/workbook.xml.rels", "xl/workbook.xml", "xl/styles.xml"].map(small));
    const rels = new Map<string, string>();
    for (const r of relsXml.matchAll(/<Relationship\b[^>]*>/g)) {
      const id = /Id="([^"]+)"/.exec(r[0])?.[1];
      const target = /Target="([^"]+)"/.exec(r[0])?.[1];
      if (id && target) rels.set(id, target.startsWith("/") ? target.slice(1) : "xl/" + target);
    }
    for (const s of bookXml.matchAll(/<sheet\b[^>]*>/g)) {
      book.names.push(xmlText(/name="([^"]*)"/.exec(s[0])?.[1] ?? ""));
      book.parts.push(rels.get(/r:id="([^"]+)"/.exec(s[0])?.[1] ?? "") ?? "");
    }
    book.epoch1904 = /<workbookPr\b[^>]*\bdate1904="(1|true)"/.test(bookXml);
    book.dates = dateStyles(stylesXml);
    return book;
  }

  /** Indexes sheet `i`, the one before let go: answers with the first screen as soon as its rows
   * are read, then unpacks the rest between the view's questions, telling `grown` the index now
   * and then and once all rows are known. */
  async open(i: number, grown: (index: SheetIndex, done: boolean) => void = () => undefined): Promise<Opened> {
    const opening = ++this.opening;
    this.unpacking?.stop();
    this.unpacking = null;
    this.sheet = null;
    const sheet = new IndexedSheet();
    const e = this.zip.entries.get(this.parts[i] ?? "");
    if (!e) {
      this.sheet = sheet;
      return { index: sheet.index(true), rows: packTable([]), done: true, complete: Promise.resolve(sheet.index(true)) };
    }
    const unpack = new Unpacking(this.zip, e);
    this.unpacking = unpack;
    let shown = false;
    let show = () => undefined as void;
    let answered = false;
    const first = new Promise<void>((resolve) => (show = resolve));
    const complete = (async () => {
      let rested = performance.now();
      let told = rested;
      for (;;) {
        const more = await unpack.step();
        if (opening !== this.opening) return null;
        sheet.scan(unpack.buf, unpack.filled, !more);
        const done = !more || sheet.complete;
        if (!shown && (done || sheet.index(false).count > WINDOW_ROWS)) {
          this.sheet = sheet;
          shown = true;
          show();
        }
        const now = performance.now();
        if (answered && (done || now - told > TELL_MS)) grown(sheet.index(done), done), (told = now);
        if (done) break;
        if (now - rested > STRETCH_MS) await pause(), (rested = performance.now());
      }
      unpack.stop();
      if (this.unpacking === unpack) this.unpacking = null;
      return sheet.index(true);
    })();
    await Promise.race([first, complete]);
    if (opening !== this.opening) return { index: sheet.index(false), rows: packTable([]), done: false, complete };
    this.sheet = sheet;
    const rows = await this.rows(0, WINDOW_ROWS);
    answered = true;
    const done = this.unpacking !== unpack;
    return { index: sheet.index(done), rows, done, complete };
  }

  /** The open sheet's rows `from` to `to` (exclusive), their cells as the sheet shows them. */
  async rows(from: number, to: number): Promise<PackedTable> {
    const xml = this.sheet?.xml(from, to) ?? [];
    for (;;) {
      let wanted = -1;
      const rows = xml.map((x) => this.cells(x, (k) => (wanted = Math.max(wanted, k))));
      if (wanted < 0) return packTable(rows);
      await this.shared.reach(wanted);
    }
  }

  // `missing` hears of a shared string not unpacked yet
  private cells(xml: string, missing: (k: number) => void): string[] {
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
      if (type === "s" && v !== undefined) {
        const k = Number(v);
        if (!this.shared.has(k)) missing(k);
        value = this.shared.get(k);
      } else if (type === "inlineStr") value = texts(body);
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
export async function readWorkbook(src: Uint8Array | ByteSource): Promise<{ name: string; rows: string[][]; cut: boolean }[]> {
  const book = await Workbook.read(src instanceof Uint8Array ? bytesSource(src) : src);
  const out = [];
  for (let i = 0; i < book.names.length; i++) {
    const index = (await (await book.open(i)).complete)!;
    const rows: string[][] = [];
    for (let r = 0; r < index.count; r += WINDOW_ROWS) {
      const w = await book.rows(r, r + WINDOW_ROWS);
      for (let k = 0; k + 1 < w.rows.length; k++) {
        const row: string[] = [];
        for (let j = w.rows[k]; j < w.rows[k + 1]; j++) row.push(w.text.slice(w.starts[j], w.ends[j]));
        rows.push(row);
      }
    }
    while (rows.length && rows[rows.length - 1].length === 0) rows.pop();
    out.push({ name: book.names[i], rows, cut: index.cut });
  }
  return out;
}
