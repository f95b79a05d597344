// Decoders that run in the decode worker (no DOM): archive listings and members, tables, text
// windows, highlighting, mail files, the Word structure check. Each stays within its budgets and
// throws `Budget` (shown as "too large", with the reason) when a file would exceed them.
import { Inflate, Gunzip, zipSync } from "fflate";
import { Decompress as Unzstd } from "fzstd";

import { unicodeMark } from "../frame/unicodemark";

export class Budget extends Error {
  constructor(
    public key: string,
    public args: Record<string, unknown> = {},
  ) {
    super(key);
  }
}

const MB = 1024 * 1024;
export const ARCHIVE = { entries: 20_000, total: 4096 * MB, ratio: 200, ratioFrom: 64 * MB, member: 256 * MB };
export const TABLE_ROWS = 1_000_000;
// Compressed bytes fed to an unpacker at a time: deflate hands out what one push unpacks in one
// piece, up to about a thousand times its size, before any cap can look at it.
const PIECE = 64 * 1024;

const mb = (n: number) => `${Math.round(n / MB)} MB`;

export interface Entry {
  name: string;
  size: number;
  packed: number;
  dir: boolean;
  offset: number; // zip: local header; tar: data start
  method?: number;
}

// ---- zip ----

function u16(b: Uint8Array, i: number) {
  return b[i] | (b[i + 1] << 8);
}
function u32(b: Uint8Array, i: number) {
  return (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)) + b[i + 3] * 0x1000000;
}
function u64(b: Uint8Array, i: number) {
  return u32(b, i) + u32(b, i + 4) * 0x100000000;
}
const latin = new TextDecoder("latin1");
const utf8 = new TextDecoder("utf-8");

/** The directory starts before the bytes at hand (`from`: where it starts). */
export class DirectoryBefore extends Error {
  constructor(public from: number) {
    super("zip directory before the bytes read");
  }
}

/** The bytes at a zip's end that hold its directory's end, with a comment as long as one can be. */
export const ZIP_TAIL = 22 + 65535 + 20;

function directoryEnd(b: Uint8Array): number {
  for (let i = b.length - 22; i >= Math.max(0, b.length - 22 - 65535); i--) if (b[i] === 0x50 && b[i + 1] === 0x4b && b[i + 2] === 5 && b[i + 3] === 6) return i;
  return -1;
}

/** The entries a zip declares, from its tail (the last `ZIP_TAIL` bytes or all of a shorter file;
 * `base`: where the tail starts): null where the tail holds no directory end, or its zip64 record
 * lies before the tail. */
export function declaredEntries(tail: Uint8Array, base: number): number | null {
  const eocd = directoryEnd(tail);
  if (eocd < 0) return null;
  const loc = eocd - 20;
  if (loc >= 0 && u32(tail, loc) === 0x07064b50) {
    const z = u64(tail, loc + 8) - base;
    return z >= 0 && z + 40 <= tail.length && u32(tail, z) === 0x06064b50 ? u64(tail, z + 32) : null;
  }
  return u16(tail, eocd + 10);
}

// `b` holds the file's bytes from `base` to its end (`fileSize`): its tail is enough when the
// directory lies in it, else `DirectoryBefore` says where to read from.
export function zipEntries(b: Uint8Array, base = 0, fileSize = b.length): Entry[] {
  const eocd = directoryEnd(b);
  if (eocd < 0) throw new Error("no zip directory");
  let count = u16(b, eocd + 10);
  let at = u32(b, eocd + 16);
  const loc = eocd - 20;
  if (loc >= 0 && u32(b, loc) === 0x07064b50) {
    const z = u64(b, loc + 8) - base;
    if (z < 0) throw new DirectoryBefore(z + base);
    if (u32(b, z) === 0x06064b50) {
      count = u64(b, z + 32);
      at = u64(b, z + 48);
    }
  }
  if (count > ARCHIVE.entries) throw new Budget("pv.bombEntries", { max: ARCHIVE.entries });
  if (at < base && count > 0) {
    if (at > fileSize) throw new Error("broken zip directory");
    throw new DirectoryBefore(at);
  }
  at -= base;
  const out: Entry[] = [];
  let total = 0;
  for (let n = 0; n < count; n++) {
    if (u32(b, at) !== 0x02014b50) throw new Error("broken zip directory");
    const flags = u16(b, at + 8);
    const method = u16(b, at + 10);
    let packed = u32(b, at + 20);
    let size = u32(b, at + 24);
    const nameLen = u16(b, at + 28);
    const extraLen = u16(b, at + 30);
    const commentLen = u16(b, at + 32);
    let offset = u32(b, at + 42);
    const raw = b.subarray(at + 46, at + 46 + nameLen);
    const name = (flags & 0x800 ? utf8 : latin).decode(raw);
    // zip64: the sizes and offset that were saturated follow in order in the extra field
    let e = at + 46 + nameLen;
    const end = e + extraLen;
    while (e + 4 <= end) {
      const id = u16(b, e);
      const len = u16(b, e + 2);
      if (id === 1) {
        let p = e + 4;
        if (size === 0xffffffff) (size = u64(b, p)), (p += 8);
        if (packed === 0xffffffff) (packed = u64(b, p)), (p += 8);
        if (offset === 0xffffffff) offset = u64(b, p);
      }
      e += 4 + len;
    }
    total += size;
    out.push({ name, size, packed, dir: name.endsWith("/"), offset, method });
    at = end + commentLen;
  }
  checkTotals(total, fileSize);
  return out;
}

/** Where an entry's data starts, from the bytes of its local header at `at` (the header and its
 * names in `b`); null when `b` is too short to tell. */
export function localDataStart(b: Uint8Array, at: number, e: Entry): number | null {
  if (at + 30 > b.length) return null;
  if (u32(b, at) !== 0x04034b50) throw new Error("broken zip entry");
  return e.offset + 30 + u16(b, at + 26) + u16(b, at + 28);
}

function checkTotals(total: number, packed: number) {
  if (total > ARCHIVE.total) throw new Budget("pv.bombSize", { max: mb(ARCHIVE.total) });
  if (total > ARCHIVE.ratioFrom && total / Math.max(1, packed) > ARCHIVE.ratio)
    throw new Budget("pv.bombRatio", { ratio: Math.round(total / Math.max(1, packed)) });
}

// Collects a stream's output, refusing more than `cap` bytes whatever the headers said.
function collector(cap: number) {
  const parts: Uint8Array[] = [];
  let total = 0;
  return {
    push(chunk: Uint8Array) {
      total += chunk.length;
      if (total > cap) throw new Budget("pv.memberTooLarge", { max: mb(cap) });
      parts.push(chunk);
    },
    done(): Uint8Array {
      const out = new Uint8Array(total);
      let at = 0;
      for (const p of parts) out.set(p, at), (at += p.length);
      return out;
    },
  };
}

function feed(push: (chunk: Uint8Array, last: boolean) => void, data: Uint8Array) {
  const step = PIECE;
  if (data.length === 0) return push(data, true);
  for (let i = 0; i < data.length; i += step) push(data.subarray(i, i + step), i + step >= data.length);
}

export function zipMember(b: Uint8Array, entry: Entry, cap = ARCHIVE.member): Uint8Array {
  if (entry.size > cap) throw new Budget("pv.memberTooLarge", { max: mb(cap) });
  const start = dataStarts(b, [entry]).get(entry) ?? entry.offset;
  const data = b.subarray(start, start + entry.packed);
  if (entry.method === 0) {
    if (data.length > cap) throw new Budget("pv.memberTooLarge", { max: mb(cap) });
    return data;
  }
  if (entry.method !== 8) throw new Error(`zip method ${entry.method}`);
  const out = collector(cap);
  const inf = new Inflate((chunk) => out.push(chunk));
  feed((c, last) => inf.push(c, last), data);
  return out.done();
}

// Start of each entry's data; entries whose stored bytes overlap (one stream counted many times)
// are refused before anything is inflated.
function dataStarts(b: Uint8Array, entries: Entry[]): Map<Entry, number> {
  const starts = new Map<Entry, number>();
  for (const e of entries) {
    if (e.dir && e.packed === 0) continue;
    const start = localDataStart(b, e.offset, e);
    if (start === null) throw new Error("broken zip entry");
    starts.set(e, start);
  }
  const spans = [...starts].map(([e, s]) => [e.offset, s + e.packed] as const).sort((x, y) => x[0] - y[0]);
  for (let i = 1; i < spans.length; i++) if (spans[i][0] < spans[i - 1][1]) throw new Budget("pv.overlapping");
  return starts;
}

export interface Member {
  path: string;
  data: Uint8Array;
}

// The archive's files by path for extracting; a path with an empty, "." or ".." segment is left
// out. The bytes actually inflated count against the budgets, not what the headers declare.
export function unpackZip(b: Uint8Array, progress?: (done: number, total: number) => void): { files: Member[]; dropped: string[] } {
  const entries = zipEntries(b);
  dataStarts(b, entries);
  const declared = entries.reduce((n, e) => n + e.size, 0);
  const files: Member[] = [];
  const dropped: string[] = [];
  let total = 0;
  for (const e of entries) {
    if (e.dir) continue;
    const parts = e.name.split(/[/\\]/);
    if (parts.some((p) => p === ".." || p === ".") || parts.slice(0, -1).some((p) => p === "") || !parts[parts.length - 1]) {
      dropped.push(e.name);
      continue;
    }
    let data: Uint8Array;
    try {
      data = zipMember(b, e, Math.min(ARCHIVE.member, ARCHIVE.total - total));
    } catch (err) {
      if (err instanceof Budget && ARCHIVE.total - total < ARCHIVE.member) throw new Budget("pv.bombSize", { max: mb(ARCHIVE.total) });
      throw err;
    }
    total += data.length;
    checkTotals(total, b.length);
    // a stored member is a view into the archive: its own copy, so handing it over moves only it
    files.push({ path: parts.filter(Boolean).join("/"), data: data.buffer === b.buffer ? data.slice() : data });
    progress?.(total, declared);
  }
  return { files, dropped };
}

export function zipFiles(b: Uint8Array, want: (name: string) => boolean, cap: number): Map<string, Uint8Array> {
  const files = new Map<string, Uint8Array>();
  const entries = zipEntries(b);
  dataStarts(b, entries);
  for (const e of entries) if (!e.dir && want(e.name)) files.set(e.name, zipMember(b, e, cap));
  return files;
}

// ---- tar, tar.gz, tar.zst ----

// The unpacked bytes of a plain, gzip or zstd stream, piece by piece as they come, until `take`
// answers false; no more than `cap` bytes, nor more than the packing ratio allows.
export function unpacked(b: Uint8Array, take: (piece: Uint8Array) => boolean, cap = ARCHIVE.total): void {
  const gz = b[0] === 0x1f && b[1] === 0x8b;
  const zst = b[0] === 0x28 && b[1] === 0xb5 && b[2] === 0x2f && b[3] === 0xfd;
  let total = 0;
  let stop = false;
  const on = (piece: Uint8Array) => {
    if (stop || !piece.length) return;
    total += piece.length;
    // a reader that has what it came for is not refused for the rest of the piece
    if ((stop = !take(piece))) return;
    if (total > cap) throw new Budget("pv.bombSize", { max: mb(cap) });
    if (total > ARCHIVE.ratioFrom && total / b.length > ARCHIVE.ratio) throw new Budget("pv.bombRatio", { ratio: Math.round(total / b.length) });
  };
  if (!gz && !zst) {
    for (let i = 0; i < b.length && !stop; i += MB) on(b.subarray(i, i + MB));
    return;
  }
  const s = gz ? new Gunzip(on) : new Unzstd(on);
  for (let i = 0; i < b.length && !stop; i += PIECE) s.push(b.subarray(i, i + PIECE), i + PIECE >= b.length);
}

function octal(b: Uint8Array, at: number, len: number): number {
  // GNU base-256 for large sizes
  if (b[at] & 0x80) {
    let v = 0;
    for (let i = at + 1; i < at + len; i++) v = v * 256 + b[i];
    return v;
  }
  const s = latin.decode(b.subarray(at, at + len)).replace(/\0.*$/s, "").trim();
  return s ? parseInt(s, 8) : 0;
}
const cstr = (b: Uint8Array, at: number, len: number) => {
  const s = b.subarray(at, at + len);
  const z = s.indexOf(0);
  return utf8.decode(z < 0 ? s : s.subarray(0, z));
};
const LONG_NAME = 64 * 1024;

type Visit = (e: Entry) => "skip" | "data" | "stop";

// A tar read piece by piece as it is unpacked, holding one header at a time: each entry goes to
// `visit`, which answers whether it wants the entry's bytes (handed to `data` in pieces) or to stop.
// The reader answers false once the archive ends or `visit` stopped. `packed`: the archive's size.
export function tarReader(packed: number, visit: Visit, data: (piece: Uint8Array) => void = () => undefined): (piece: Uint8Array) => boolean {
  const head = new Uint8Array(512);
  let have = 0;
  let pos = 0; // in the unpacked stream
  let left = 0; // bytes of the entry's data still to come, then its padding
  let pad = 0;
  let sink: ((piece: Uint8Array) => void) | null = null;
  let stopAfter = false;
  let longName: Uint8Array[] | null = null;
  let name: string | null = null;
  let count = 0;
  let declared = 0;
  return (piece) => {
    let i = 0;
    while (i < piece.length) {
      if (left > 0 || pad > 0) {
        const n = Math.min(left + pad, piece.length - i);
        const d = Math.min(n, left);
        if (d && sink) sink(piece.subarray(i, i + d));
        left -= d;
        pad -= n - d;
        i += n;
        pos += n;
        if (left === 0 && stopAfter) return false;
        continue;
      }
      const n = Math.min(512 - have, piece.length - i);
      head.set(piece.subarray(i, i + n), have);
      have += n;
      i += n;
      pos += n;
      if (have < 512) break;
      have = 0;
      if (head.every((v) => v === 0)) return false;
      const size = octal(head, 124, 12);
      if (!Number.isFinite(size) || size < 0) return false;
      const type = String.fromCharCode(head[156] || 48);
      left = size;
      pad = Math.ceil(size / 512) * 512 - size;
      sink = null;
      if (type === "L") {
        const parts: Uint8Array[] = [];
        let kept = 0;
        longName = parts;
        sink = (p) => {
          if (kept < LONG_NAME) parts.push(p.slice(0, LONG_NAME - kept)), (kept += p.length);
        };
        continue;
      }
      if (type === "x" || type === "g") continue;
      if (longName) {
        const all = new Uint8Array(longName.reduce((k, p) => k + p.length, 0));
        longName.reduce((at, p) => (all.set(p, at), at + p.length), 0);
        name = cstr(all, 0, all.length);
        longName = null;
      }
      const prefix = latin.decode(head.subarray(257, 262)) === "ustar" ? cstr(head, 345, 155) : "";
      const full = name ?? (prefix ? prefix + "/" : "") + cstr(head, 0, 100);
      name = null;
      const dir = type === "5" || full.endsWith("/");
      const e: Entry = { name: full, size: type === "5" ? 0 : size, packed: size, dir, offset: pos };
      if (++count > ARCHIVE.entries) throw new Budget("pv.bombEntries", { max: ARCHIVE.entries });
      checkTotals((declared += e.size), packed);
      const want = visit(e);
      if (want === "stop") return false;
      if (want === "data") {
        sink = data;
        stopAfter = true;
        if (left === 0) return false;
      }
    }
    return true;
  };
}

const walkTar = (b: Uint8Array, visit: Visit, data?: (piece: Uint8Array) => void) => unpacked(b, tarReader(b.length, visit, data));

/** The entries of a tar, tar.gz or tar.zst, read while it is unpacked. */
export function tarEntries(b: Uint8Array): Entry[] {
  const out: Entry[] = [];
  walkTar(b, (e) => (out.push(e), "skip"));
  return out;
}

/** The bytes of the first entry named `name`, unpacked up to it and no further. */
export function tarMember(b: Uint8Array, name: string, cap = ARCHIVE.member): Uint8Array {
  const out = collector(cap);
  let found = false;
  walkTar(
    b,
    (e) => {
      if (e.name !== name || e.dir) return "skip";
      if (e.size > cap) throw new Budget("pv.memberTooLarge", { max: mb(cap) });
      found = true;
      return "data";
    },
    (p) => out.push(p),
  );
  if (!found) throw new Error("no such entry");
  return out.done();
}

// ---- text ----

// The highlighter's output as the page may take it without a sanitiser: it writes escaped text and
// spans with classes only, so any other "<" is text (and escaped here).
export function spansOnly(html: string): string {
  return html.replace(/<(?!\/span>|span class="[\w -]*">)/g, "&lt;");
}

/** Lines of a window in blocks, each laid out only near the view: a window's text at once held the
 * page for hundreds of milliseconds. In highlighted text (`spans`) the spans open at a block's end
 * are closed there and opened again at the next block's start. */
export const BLOCK_LINES = 200;
export function lineBlocks(text: string, spans = false, lines = BLOCK_LINES): string[] {
  const out: string[] = [];
  const open: string[] = [];
  const re = spans ? /<span class="[\w -]*">|<\/span>|\n/g : /\n/g;
  let from = 0;
  let n = 0;
  let prefix = "";
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[0] === "</span>") open.pop();
    else if (m[0] !== "\n") open.push(m[0]);
    else if (++n === lines) {
      const end = m.index + 1;
      out.push(prefix + text.slice(from, end) + "</span>".repeat(open.length));
      prefix = open.join("");
      from = end;
      n = 0;
    }
  }
  if (from < text.length || !out.length) out.push(prefix + text.slice(from) + "</span>".repeat(open.length));
  return out;
}

// `more`: the bytes are a window that the file continues after (a character may be cut there).
export function decodeText(b: Uint8Array, more = false): { text: string; encoding: string } {
  const mark = unicodeMark(b);
  if (mark) return { text: new TextDecoder(mark.encoding).decode(b.subarray(mark.skip), { stream: more }), encoding: mark.encoding.toUpperCase() };
  try {
    return { text: new TextDecoder("utf-8", { fatal: true }).decode(b, { stream: more }), encoding: "UTF-8" };
  } catch {
    return { text: new TextDecoder("windows-1252").decode(b), encoding: "windows-1252" };
  }
}

// ---- tables ----

export function delimiterOf(firstLine: string, ext: string): string {
  if (ext === "tsv") return "\t";
  const counts = [";", ",", "\t", "|"].map((d) => [d, firstLine.split(d).length] as const);
  counts.sort((a, b) => b[1] - a[1]);
  return counts[0][1] > 1 ? counts[0][0] : ",";
}

// Offsets of unknown count, grown by doubling.
export class Offsets {
  a = new Uint32Array(1024);
  length = 0;
  push(v: number) {
    if (this.length === this.a.length) {
      const b = new Uint32Array(this.a.length * 2);
      b.set(this.a);
      this.a = b;
    }
    this.a[this.length++] = v;
  }
  done(): Uint32Array {
    return this.a.slice(0, this.length);
  }
}

// The table of a CSV text, packed: a field taken as written is a range of the text itself, one
// whose quotes had to be undone is appended after it. No string per cell is made here.
export function parseCsvTable(text: string, delim: string, maxRows = TABLE_ROWS): { rows: PackedTable; cut: boolean } {
  const n = text.length;
  const d = delim.charCodeAt(0);
  const starts = new Offsets();
  const ends = new Offsets();
  const rows = new Offsets();
  const extra: string[] = [];
  let extraAt = n;
  let width = 0;
  let rowFrom = 0;
  let cut = false;
  const endOfField = (k: number) => {
    for (; k < n; k++) {
      const c = text.charCodeAt(k);
      if (c === d || c === 10 || c === 13) break;
    }
    return k;
  };
  const endRow = () => {
    rows.push(rowFrom);
    width = Math.max(width, starts.length - rowFrom);
    rowFrom = starts.length;
  };
  let i = 0;
  while (i < n) {
    if (text.charCodeAt(i) === 34) {
      // quoted: to the closing quote, a doubled quote standing for one; what follows it up to the
      // delimiter belongs to the field too
      let j = i + 1;
      let doubled = false;
      for (;;) {
        const q = text.indexOf('"', j);
        if (q < 0) {
          j = n;
          break;
        }
        if (text.charCodeAt(q + 1) === 34) (doubled = true), (j = q + 2);
        else {
          j = q;
          break;
        }
      }
      const after = Math.min(j + 1, n);
      const k = endOfField(after);
      if (!doubled && k === after) starts.push(i + 1), ends.push(j);
      else {
        const v = (doubled ? text.slice(i + 1, j).replace(/""/g, '"') : text.slice(i + 1, j)) + text.slice(after, k);
        starts.push(extraAt);
        extra.push(v);
        extraAt += v.length;
        ends.push(extraAt);
      }
      i = k;
    } else {
      const k = endOfField(i);
      starts.push(i);
      ends.push(k);
      i = k;
    }
    if (i >= n) {
      endRow();
      break;
    }
    const c = text.charCodeAt(i);
    if (c === d) {
      // a delimiter at the very end leaves an empty last field
      if (++i >= n) starts.push(n), ends.push(n), endRow();
      continue;
    }
    i += c === 13 && text.charCodeAt(i + 1) === 10 ? 2 : 1;
    endRow();
    if (rows.length >= maxRows) {
      cut = i < n;
      break;
    }
  }
  rows.push(starts.length);
  return { rows: { text: extra.length ? text + extra.join("") : text, starts: starts.done(), ends: ends.done(), rows: rows.done(), width }, cut };
}

// The table of a file's head: the line the head ends in is left out, as it may be cut.
export function headTable(text: string, delim: string, maxRows = TABLE_ROWS): { rows: PackedTable; cut: boolean } {
  const end = Math.max(text.lastIndexOf("\n"), text.lastIndexOf("\r"));
  const { rows } = parseCsvTable(end < 0 ? text : text.slice(0, end + 1), delim, maxRows);
  return { rows, cut: true };
}

export function parseCsv(text: string, delim: string, maxRows = TABLE_ROWS): { rows: string[][]; cut: boolean } {
  const { rows, cut } = parseCsvTable(text, delim, maxRows);
  return { rows: unpackTable(rows), cut };
}

export interface Sheet {
  name: string;
  rows: string[][];
  cut: boolean;
}

// A table packed for the way to the page: one text and where each cell starts and ends in it.
// Cloning hundreds of thousands of small strings into the page holds it for as long; one text and
// three arrays do not.
export interface PackedTable {
  text: string;
  starts: Uint32Array;
  ends: Uint32Array;
  /** The first cell of each row, and one past the last row's last cell. */
  rows: Uint32Array;
  /** Cells of the widest row. */
  width: number;
}
export type Table = string[][] | PackedTable;

export function packTable(table: string[][]): PackedTable {
  let cells = 0;
  let width = 0;
  for (const r of table) (cells += r.length), (width = Math.max(width, r.length));
  const starts = new Uint32Array(cells);
  const ends = new Uint32Array(cells);
  const rows = new Uint32Array(table.length + 1);
  const parts: string[] = [];
  let at = 0;
  let k = 0;
  table.forEach((r, i) => {
    rows[i] = k;
    for (const c of r) (starts[k] = at), (at += c.length), (ends[k++] = at), parts.push(c);
  });
  rows[table.length] = k;
  return { text: parts.join(""), starts, ends, rows, width };
}

export function unpackTable(t: PackedTable): string[][] {
  const out: string[][] = [];
  for (let r = 0; r + 1 < t.rows.length; r++) {
    const row: string[] = [];
    for (let k = t.rows[r]; k < t.rows[r + 1]; k++) row.push(t.text.slice(t.starts[k], t.ends[k]));
    out.push(row);
  }
  return out;
}

/** Rows `from` to `to` (exclusive) of a packed table, packed on their own. */
export function sliceTable(t: PackedTable, from: number, to: number): PackedTable {
  const rows: string[][] = [];
  for (let r = from; r < Math.min(to, t.rows.length - 1); r++) {
    const row: string[] = [];
    for (let k = t.rows[r]; k < t.rows[r + 1]; k++) row.push(t.text.slice(t.starts[k], t.ends[k]));
    rows.push(row);
  }
  return packTable(rows);
}

export const rowCount = (t: Table): number => (Array.isArray(t) ? t.length : t.rows.length - 1);
export function tableWidth(t: Table): number {
  if (!Array.isArray(t)) return t.width;
  let w = 0;
  for (const r of t) w = Math.max(w, r.length);
  return w;
}
export function cellOf(t: Table, row: number, col: number): string {
  if (Array.isArray(t)) return t[row]?.[col] ?? "";
  if (row < 0 || row >= t.rows.length - 1) return "";
  const k = t.rows[row] + col;
  if (col < 0 || k >= t.rows[row + 1]) return "";
  return t.text.slice(t.starts[k], t.ends[k]);
}

export const xmlText = (s: string) =>
  s.replace(/&(#x[0-9a-f]+|#\d+|lt|gt|amp|quot|apos);/gi, (_m, e: string) => {
    const l = e.toLowerCase();
    if (l[0] === "#") return String.fromCodePoint(l[1] === "x" ? parseInt(l.slice(2), 16) : parseInt(l.slice(1), 10));
    return ({ lt: "<", gt: ">", amp: "&", quot: '"', apos: "'" } as Record<string, string>)[l];
  });

// A serial day number as an ISO date, with the time when it has one.
export function serialDate(n: number, epoch1904 = false): string | null {
  if (!Number.isFinite(n) || n < 0 || n > 2_958_465) return null;
  // day 60 is the 29 February 1900 that never was: serials after it are one day ahead
  const days = epoch1904 ? n + 1462 : n >= 60 ? n : n + 1;
  const ms = Math.round((days - 25569) * 86_400_000);
  const iso = new Date(ms).toISOString();
  const time = iso.slice(11, 16);
  return n % 1 === 0 || time === "00:00" ? iso.slice(0, 10) : `${iso.slice(0, 10)} ${time}`;
}

// ---- Word ----

export const MAX_XML_DEPTH = 400;

// Elements nested deeper than a document needs are refused before the renderer recurses into them.
export function xmlDepth(xml: string): number {
  let depth = 0;
  let max = 0;
  const re = /<(\/?)[A-Za-z_][^>]*?(\/?)>/g;
  for (let m = re.exec(xml); m; m = re.exec(xml)) {
    if (m[1]) depth--;
    else if (!m[2]) max = Math.max(max, ++depth);
  }
  return max;
}

export const DOCX_TOTAL = 512 * MB;
/** Paragraphs handed to the renderer, which lays out on the page. A table counts the paragraphs of
 * its rows (each cell holds one at least), so one long table is cut at a row as a long text is
 * at a paragraph. */
export const DOCX_BLOCKS = 1500;
/** Paragraphs of the first package (about the first two pages), then of each further one, and the
 * body text a further package holds at most: each is laid out in one short task on the page. A
 * long table goes over several packages by rows, each part a table of its own with the table's
 * properties and columns. */
export const DOCX_SLICE = { first: 60, blocks: 100, bytes: 48 * 1024 };
/** `unit`: the weight past which one unit is cut to its head (a further slice's by default). */
type SliceSize = { first: number; blocks: number; bytes: number; unit?: number };

// What a unit weighs in paragraphs: its paragraphs, or its runs, cells or bytes where these weigh
// more; one paragraph of 200,000 runs or one 40 MB run is no lighter to lay out than a thousand.
const RUNS_PER_PARAGRAPH = 20;
const CELLS_PER_PARAGRAPH = 4;
const BYTES_PER_PARAGRAPH = 4096;
const weighed = (paragraphs: number, runs: number, cells: number, bytes: number) =>
  Math.max(1, paragraphs, Math.ceil(runs / RUNS_PER_PARAGRAPH), Math.ceil(cells / CELLS_PER_PARAGRAPH), Math.ceil(bytes / BYTES_PER_PARAGRAPH));

/** The head of the element at `from` (ending at `to`) within `bound`: whole children while they
 * fit, a text cut inside, and the elements left open closed in `closes` (innermost first). */
export function xmlHead(xml: string, from: number, to: number, bound: { weight: number; bytes: number }): { text: string; closes: string[]; cut: boolean } {
  const re = /<(\/?)([A-Za-z_][\w:.-]*)[^>]*?(\/?)>/g;
  re.lastIndex = from;
  const stack: string[] = [];
  let paragraphs = 0;
  let runs = 0;
  let cells = 0;
  let after = from; // the end of the tag before
  const cutAt = (at: number) => ({ text: xml.slice(from, at), closes: stack.reverse().map((n) => `</${n}>`), cut: true });
  for (let m = re.exec(xml); m && m.index < to; m = re.exec(xml)) {
    const [tag, closing, name, selfClosing] = m;
    const end = m.index + tag.length;
    if (end - from > bound.bytes) {
      // a text that passes the bound is cut inside, not inside an entity or a character's pair
      let at = from + bound.bytes;
      if (at <= m.index && at > after && stack[stack.length - 1] === "w:t") {
        const amp = xml.lastIndexOf("&", at);
        if (amp >= after && xml.indexOf(";", amp) >= at) at = amp;
        const c = xml.charCodeAt(at - 1);
        if (c >= 0xd800 && c < 0xdc00) at--;
        return cutAt(at);
      }
      return cutAt(m.index);
    }
    if (!closing) {
      if (name === "w:p") paragraphs++;
      else if (name === "w:r") runs++;
      else if (name === "w:tc" || name === "w:gridCol") cells++;
      if (stack.length && weighed(paragraphs, runs, cells, 0) > bound.weight) return cutAt(m.index);
      if (!selfClosing) stack.push(name);
    } else if (stack[stack.length - 1] === name) stack.pop();
    after = end;
  }
  return { text: xml.slice(from, to), closes: [], cut: false };
}

export interface BodySlices {
  /** The document before the body's blocks, and after them (closing section properties on). */
  head: string;
  tail: string;
  /** The blocks shown, in slices; each holds at least one block or table row. */
  slices: string[];
  /** Top-level blocks (paragraphs, tables) shown or begun, of how many the body has. */
  shown: number;
  total: number;
  /** Where the cut fell inside a table: its rows shown, of how many. */
  rows?: { shown: number; total: number };
  /** Paragraphs and table rows too heavy for one slice, shown only as far as one holds. */
  long?: { paragraphs: number; rows: number };
}

// Content controls and custom markup around blocks: their blocks are cut as if they stood in the
// body themselves; the wrappers and their properties are left out.
const WRAPPERS = new Set(["w:sdt", "w:sdtContent", "w:customXml"]);
const WRAPPER_PROPS = new Set(["w:sdtPr", "w:sdtEndPr", "w:customXmlPr"]);
const TABLE_HEAD = new Set(["w:tblPr", "w:tblGrid", "w:tblPrEx"]);

// The body's blocks and table rows up to `max` paragraphs, cut into slices.
export function bodySlices(xml: string, max = DOCX_BLOCKS, size: SliceSize = DOCX_SLICE): BodySlices {
  const open = /<w:body\b[^>]*>/.exec(xml);
  const close = xml.lastIndexOf("</w:body>");
  if (!open || close < 0) return { head: xml, tail: "", slices: [], shown: 0, total: 0 };
  const start = open.index + open[0].length;
  const re = /<(\/?)([A-Za-z_][\w:.-]*)[^>]*?(\/?)>/g;
  re.lastIndex = start;
  // each open element: a wrapper of blocks, left out, a table, a unit (a block or a row), inside one
  type Role = "wrap" | "skip" | "table" | "unit" | "in";
  const stack: Role[] = ["wrap"];
  const slices: string[] = [];
  let slice = "";
  let weight = 0; // paragraphs of the slice
  let used = 0; // paragraphs of all slices
  let cut = false;
  let total = 0;
  let shown = 0;
  let unit = { from: 0, paragraphs: 0, runs: 0, cells: 0, row: false };
  let table: { from: number; head: string | null; open: boolean; begun: boolean; rows: number; shown: number; cut: boolean } | null = null;
  let rows: BodySlices["rows"];
  const long = { paragraphs: 0, rows: 0 };
  const bound = () => (slices.length ? size.blocks : size.first);
  // a table's properties and grid go with each of its parts: a grid of thousands of columns is cut
  const headOfTable = (from: number, to: number) => {
    const h = xmlHead(xml, from, to, { weight: size.blocks, bytes: size.bytes / 4 });
    return h.text + h.closes.slice(0, -1).join("");
  };
  let last = { name: "", from: start };
  const flush = () => {
    if (table?.open) (slice += "</w:tbl>"), (table.open = false);
    if (slice) slices.push(slice);
    slice = "";
    weight = 0;
  };
  const full = () => weight >= bound() || slice.length >= size.bytes;
  const add = (from: number, to: number, w: number, row: boolean) => {
    if (row && table) table.rows++;
    if (cut) return;
    let text = xml.slice(from, to);
    // a unit heavier than a slice goes in alone, as far as a slice holds (at most what the cap leaves)
    if (w > (size.unit ?? DOCX_SLICE.blocks) || to - from > size.bytes) {
      if (slice) flush();
      const left = Math.min(bound(), max - used);
      const h = left > 0 ? xmlHead(xml, from, to, { weight: left, bytes: size.bytes }) : null;
      if (!h?.text) {
        cut = true;
        if (row && table) table.cut = true;
        return;
      }
      text = h.text + h.closes.join("");
      w = Math.min(w, left);
      if (h.cut) long[row ? "rows" : "paragraphs"]++;
    } else if (used + w > max) {
      cut = true;
      if (row && table) table.cut = true;
      return;
    } else if (slice && slice.length + (to - from) > size.bytes) flush();
    if (row && table) {
      table.shown++;
      if (!table.begun) (table.begun = true), shown++;
      if (!table.open) (slice += table.head), (table.open = true);
    } else shown++;
    slice += text;
    weight += w;
    used += w;
    if (full()) flush();
  };
  for (let m = re.exec(xml); m && m.index < close; m = re.exec(xml)) {
    const [tag, closing, name, selfClosing] = m;
    const end = m.index + tag.length;
    let role: Role | undefined;
    if (!closing) {
      const parent = stack[stack.length - 1];
      if (parent === "wrap") role = WRAPPER_PROPS.has(name) ? "skip" : WRAPPERS.has(name) ? "wrap" : name === "w:tbl" ? "table" : "unit";
      else if (parent === "table") role = TABLE_HEAD.has(name) ? "in" : "unit";
      else role = "in";
      const body = stack.length === 1;
      if (role === "table") {
        table = { from: m.index, head: null, open: false, begun: false, rows: 0, shown: 0, cut: false };
        total++;
      } else if (role === "unit") {
        const row = parent === "table" && table !== null;
        unit = { from: m.index, paragraphs: 0, runs: 0, cells: 0, row };
        if (row) table!.head ??= headOfTable(table!.from, m.index);
        else if (name !== "w:sectPr") total++;
      }
      if (body) last = { name, from: m.index };
      if (role === "unit" || role === "in") {
        if (name === "w:p") unit.paragraphs++;
        else if (name === "w:r") unit.runs++;
        else if (name === "w:tc") unit.cells++;
      }
      if (!selfClosing) {
        stack.push(role);
        continue;
      }
    } else role = stack.length > 1 ? stack.pop() : undefined;
    // an element ends: a unit goes into the slice, a table's part in it is closed
    if (role === "unit") {
      if (!(stack.length === 1 && last.name === "w:sectPr" && last.from === unit.from)) add(unit.from, end, weighed(unit.paragraphs, unit.runs, unit.cells, end - unit.from), unit.row);
    } else if (role === "table" && table) {
      if (table.head === null) {
        // a table without rows is one block
        add(table.from, end, 1, false);
      } else if (table.open) {
        slice += "</w:tbl>";
        table.open = false;
        if (full()) flush();
      }
      if (table.cut) rows = { shown: table.shown, total: table.rows };
      table = null;
    }
  }
  flush();
  const sect = last.name === "w:sectPr" ? xml.slice(last.from, close) : "";
  return { head: xml.slice(0, start), tail: sect + xml.slice(close), slices, shown, total, ...(rows ? { rows } : {}), ...(long.paragraphs || long.rows ? { long } : {}) };
}

// The styles part cut to the styles the shown parts name (with those they build on) and the
// defaults: a template's hundreds of unused styles and its latent list cost the page the longest
// parse of all. `named`: the parts' texts.
export function usedStyles(xml: string, named: string[]): string {
  const styles = [...xml.matchAll(/<w:style\b[^>]*>[\s\S]*?<\/w:style>|<w:style\b[^>]*\/>/g)];
  if (!styles.length) return xml;
  const idOf = (tag: string) => /\bw:styleId="([^"]*)"/.exec(tag)?.[1] ?? "";
  const byId = new Map(styles.map((m) => [idOf(m[0]), m[0]]));
  const wanted = new Set<string>();
  for (const text of named) for (const m of text.matchAll(/\bw:val="([^"]*)"/g)) if (byId.has(m[1])) wanted.add(m[1]);
  for (const [id, s] of byId) if (/^<w:style\b[^>]*\bw:default="(1|true|on)"/.test(s)) wanted.add(id);
  const queue = [...wanted];
  while (queue.length) {
    const s = byId.get(queue.pop()!) ?? "";
    for (const m of s.matchAll(/<w:(?:basedOn|link)\b[^>]*\bw:val="([^"]*)"/g)) if (byId.has(m[1]) && !wanted.has(m[1])) wanted.add(m[1]), queue.push(m[1]);
  }
  let out = "";
  let at = 0;
  for (const m of styles) {
    out += xml.slice(at, m.index);
    if (wanted.has(idOf(m[0]))) out += m[0];
    at = m.index! + m[0].length;
  }
  return (out + xml.slice(at)).replace(/<w:latentStyles\b[\s\S]*?<\/w:latentStyles>/, "");
}

const MEDIA = /^word\/(media|embeddings)\//;
const SAME_IN_EACH = /^(\[Content_Types\]\.xml|_rels\/\.rels|word\/_rels\/document\.xml\.rels)$/;
// parts the renderer never reads: neither inflated nor handed on
const UNREAD = /^(customXml\/|word\/stylesWithEffects\.xml$)/;

type Counts = Pick<BodySlices, "shown" | "total" | "rows" | "long">;

// Checks the document's structure and unpacks it here, off the page, into packages of the body's
// slices in order, their parts stored without compression (the renderer only copies them). The
// first is the whole document with its first slice; each further one holds its slice, the headers
// and footers, and the pictures these show: it is laid out with the first one's styles, lists,
// notes and settings, so they are read once. A picture is inflated when a package needs it, and
// the first package goes to `first` before the others are made: the first page waits for nothing
// else.
export function unpackDocx(
  b: Uint8Array,
  maxBlocks = DOCX_BLOCKS,
  size: SliceSize = DOCX_SLICE,
  first?: (pkg: Uint8Array, counts: Counts) => void,
): { packages: Uint8Array[] } & Counts {
  const entries = zipEntries(b).filter((e) => !e.dir && !UNREAD.test(e.name));
  dataStarts(b, entries);
  if (entries.reduce((n, e) => n + e.size, 0) > DOCX_TOTAL) throw new Budget("pv.bombSize", { max: mb(DOCX_TOTAL) });
  const parts: Record<string, Uint8Array> = {};
  const media = new Map<string, Entry>();
  const xmls: Record<string, string> = {};
  let total = 0;
  const inflate = (e: Entry) => {
    const bytes = zipMember(b, e, 256 * MB);
    if ((total += bytes.length) > DOCX_TOTAL) throw new Budget("pv.bombSize", { max: mb(DOCX_TOTAL) });
    return bytes;
  };
  for (const e of entries) {
    if (MEDIA.test(e.name)) {
      media.set(e.name, e);
      continue;
    }
    const bytes = inflate(e);
    if (e.name.endsWith(".xml") || e.name.endsWith(".rels")) {
      const xml = utf8.decode(bytes);
      if (xmlDepth(xml) > MAX_XML_DEPTH) throw new Error("nested too deeply");
      if (e.name.endsWith(".rels")) xmls[e.name] = xml;
      if (e.name === "word/document.xml") {
        xmls[e.name] = xml;
        continue;
      }
    }
    parts[e.name] = bytes;
  }
  const doc = xmls["word/document.xml"];
  if (doc === undefined) throw new Error("no word/document.xml");
  const cut = bodySlices(doc, maxBlocks, size);
  const rels = (name: string) =>
    [...(xmls[name] ?? "").matchAll(/<Relationship\b[^>]*>/g)].map((r) => ({ id: /\bId="([^"]*)"/.exec(r[0])?.[1] ?? "", type: /\bType="([^"]*)"/.exec(r[0])?.[1] ?? "", target: /\bTarget="([^"]*)"/.exec(r[0])?.[1] ?? "" }));
  const partOf = (target: string) => (target.startsWith("/") ? target.slice(1) : `word/${target}`).replace(/\/\.\//g, "/");
  const body = new Map(rels("word/_rels/document.xml.rels").map((r) => [r.id, partOf(r.target)]));
  // headers and footers, and every picture a part other than the body shows
  const edges = rels("word/_rels/document.xml.rels").filter((r) => /\/(header|footer)$/.test(r.type)).map((r) => partOf(r.target));
  const always = new Set<string>();
  for (const name of Object.keys(xmls)) if (name.endsWith(".rels") && name !== "word/_rels/document.xml.rels") for (const r of rels(name)) always.add(partOf(r.target));
  const further = new Set([...edges, ...edges.map((e) => e.replace(/([^/]+)$/, "_rels/$1.rels"))]);
  const slices = cut.slices.length ? cut.slices : [""];
  const inflated = new Map<string, Uint8Array>();
  const picture = (name: string) => inflated.get(name) ?? inflated.set(name, inflate(media.get(name)!)).get(name)!;
  const packageOf = (slice: string, i: number) => {
    const used = new Set([...slice.matchAll(/="([^"]+)"/g)].map((m) => body.get(m[1])).filter((t): t is string => t !== undefined));
    const own: Record<string, Uint8Array> = {};
    for (const name of media.keys()) if (used.has(name) || always.has(name)) own[name] = picture(name);
    for (const [name, bytes] of Object.entries(parts)) if (i === 0 || SAME_IN_EACH.test(name) || further.has(name)) own[name] = bytes;
    own["word/document.xml"] = new TextEncoder().encode(cut.head + slice + cut.tail);
    // the first package's styles serve every package: cut to what any of them names
    const styles = parts["word/styles.xml"];
    if (i === 0 && styles) {
      const named = [...cut.slices];
      for (const n of ["word/numbering.xml", "word/footnotes.xml", "word/endnotes.xml", ...edges]) if (parts[n]) named.push(utf8.decode(parts[n]));
      own["word/styles.xml"] = new TextEncoder().encode(usedStyles(utf8.decode(styles), named));
    }
    return zipSync(own, { level: 0 });
  };
  const packages = [packageOf(slices[0], 0)];
  const counts: Counts = { shown: cut.shown, total: cut.total, ...(cut.rows ? { rows: cut.rows } : {}), ...(cut.long ? { long: cut.long } : {}) };
  first?.(packages[0], counts);
  for (let i = 1; i < slices.length; i++) packages.push(packageOf(slices[i], i));
  return { packages, ...counts };
}

// ---- mail ----

/** Parts a saved mail may have: its body, pictures and attachments. */
export const MAIL_PARTS = 1000;

/** The parts a mail's bytes declare, by their content type lines (each part has one at most). */
export function mailParts(b: Uint8Array, most = Infinity): number {
  return mailPartsCounter(most)(b);
}

const CONTENT_TYPE = Uint8Array.from([..."content-type:"].map((c) => c.charCodeAt(0)));
const CT = CONTENT_TYPE.length;

// content type lines starting past the newlines at `from` up to `to`, each with its 13 bytes in
// `b`; once past `most` the rest is not looked at
function contentTypesIn(b: Uint8Array, from: number, to: number, most: number): number {
  let n = 0;
  for (let i = b.indexOf(0x0a, from); i >= 0 && i < to && i < b.length - CT && n <= most; i = b.indexOf(0x0a, i + 1)) {
    let j = 0;
    // letters in either case, the dash and the colon as they are
    while (j < CT && (j === 7 || j === 12 ? b[i + 1 + j] : b[i + 1 + j] | 0x20) === CONTENT_TYPE[j]) j++;
    if (j === CT) n++;
  }
  return n;
}

/** Counts a mail's parts piece by piece as it is read, so a mail of too many is refused before
 * the rest is read; a line cut between two pieces counts once. Answers the count so far; once it
 * is past `most` the pieces are no longer looked at. */
export function mailPartsCounter(most = Infinity): (piece: Uint8Array) => number {
  let n = 0;
  // the last bytes read (13 at most) whose newlines wait for the bytes after them
  let tail = new Uint8Array(0);
  return (piece) => {
    if (n > most) return n;
    if (piece.length < CT) {
      const b = new Uint8Array(tail.length + piece.length);
      b.set(tail);
      b.set(piece, tail.length);
      n += contentTypesIn(b, 0, b.length - CT, most - n);
      tail = b.slice(Math.max(0, b.length - CT));
      return n;
    }
    if (tail.length) {
      const joint = new Uint8Array(tail.length + CT);
      joint.set(tail);
      joint.set(piece.subarray(0, CT), tail.length);
      n += contentTypesIn(joint, 0, tail.length, most - n);
    }
    n += contentTypesIn(piece, 0, piece.length - CT, most - n);
    tail = piece.slice(piece.length - CT);
    return n;
  };
}

// An Outlook message's attachments are storages of its compound file, each named by this prefix
// in its directory: counted there, before the message is read.
const MSG_ATTACHMENT = Uint8Array.from([..."__attach_version1.0_#"].flatMap((c) => [c.charCodeAt(0), 0]));

/** The parts a saved Outlook message holds: its body and its attachments. */
export function msgParts(b: Uint8Array): number {
  let n = 1;
  const [first] = MSG_ATTACHMENT;
  for (let i = b.indexOf(first); i >= 0 && i <= b.length - MSG_ATTACHMENT.length; i = b.indexOf(first, i + 1)) {
    let j = 1;
    while (j < MSG_ATTACHMENT.length && b[i + j] === MSG_ATTACHMENT[j]) j++;
    if (j === MSG_ATTACHMENT.length) n++;
  }
  return n;
}

// ---- office documents ----

// The picture of the first page an office package carries (OpenDocument, the Office formats).
const PICTURES: [string, string][] = [
  ["Thumbnails/thumbnail.png", "image/png"],
  ["docProps/thumbnail.jpeg", "image/jpeg"],
  ["docProps/thumbnail.jpg", "image/jpeg"],
  ["docProps/thumbnail.png", "image/png"],
];
export function embeddedPicture(b: Uint8Array): { type: string; bytes: Uint8Array } | null {
  if (b[0] !== 0x50 || b[1] !== 0x4b) return null;
  const entries = zipEntries(b);
  for (const [name, type] of PICTURES) {
    const e = entries.find((x) => x.name === name);
    if (e) return { type, bytes: zipMember(b, e, 32 * MB).slice() };
  }
  return null;
}
