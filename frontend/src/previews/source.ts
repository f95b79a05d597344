// What a preview is given: a file by name with a way to read its bytes (a local path through the
// native side, bytes in memory for archive members and attachments, or a sample descriptor).
import { platform } from "../frame/platform";

export interface Generated {
  type: "generated";
  preview: "pdf" | "plan" | "photo" | "sheet" | "doc" | "cad" | "points";
  seed: number;
  title?: string;
}

export interface PreviewFile {
  /** Stable identity (a file node's id, or the path); a change re-renders the preview. */
  key: string;
  name: string;
  size?: number;
  modifiedAt?: number;
  /** Local path, for the native previews and "open with its program". */
  path?: string | null;
  /** Bytes held in memory (archive members, attachments, sample text). */
  bytes?: Uint8Array;
  /** Bytes read once on first use (stored in the page's database). */
  load?: () => Promise<Uint8Array>;
  generated?: Generated;
}

/** Where to show a file: a content-search hit's page and words (the match bar asks for them). */
export interface Spot {
  page?: number;
  words?: string[];
}

export const HEAD = 64 * 1024;

// Whether a reported modification time is the one a preview already shows: an unknown time is no
// new one, and a time in whole seconds (as services and some file systems give it) is the same as
// a finer one within that second.
export function sameFileTime(shown: number | undefined, reported: number | undefined): boolean {
  if (shown === reported || shown === undefined || reported === undefined) return true;
  const whole = shown % 1000 === 0 || reported % 1000 === 0;
  return whole && Math.floor(shown / 1000) === Math.floor(reported / 1000);
}

/** The last time reported for a preview's file, and how often its bytes changed (`n`). */
export interface Seen {
  time: number | undefined;
  n: number;
}
export function seenTime(seen: Seen, reported: number | undefined): Seen {
  if (reported === undefined || reported === seen.time) return seen;
  return { time: reported, n: sameFileTime(seen.time, reported) ? seen.n : seen.n + 1 };
}

export class TooLarge extends Error {
  constructor(public detail = "") {
    super(detail || "too large");
  }
}

export function fileOfBytes(name: string, bytes: Uint8Array, key = name): PreviewFile {
  return { key, name, bytes, size: bytes.length };
}

export function extOf(name: string): string {
  const base = name.toLowerCase();
  for (const two of [".tar.gz", ".tar.zst", ".tar.zstd"]) if (base.endsWith(two)) return two.slice(1);
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(dot + 1) : "";
}

// The last few loaded files, by key and time: the head and the whole file are one read.
const LOADED = 4;
const loaded = new Map<string, Promise<Uint8Array>>();
const loadKey = (f: PreviewFile) => `${f.key}@${f.modifiedAt ?? ""}`;
function keep(k: string, p: Promise<Uint8Array>): Promise<Uint8Array> {
  p.catch(() => loaded.delete(k));
  loaded.set(k, p);
  if (loaded.size > LOADED) loaded.delete(loaded.keys().next().value!);
  return p;
}
function bytesOf(f: PreviewFile): Promise<Uint8Array> | null {
  if (f.bytes) return Promise.resolve(f.bytes);
  const k = loadKey(f);
  const p = loaded.get(k);
  if (p || !f.load) return p ?? null;
  return keep(k, f.load());
}

export async function readRange(f: PreviewFile, offset: number, length: number): Promise<Uint8Array> {
  const held = bytesOf(f);
  if (held) {
    const b = await held;
    return b.subarray(Math.min(offset, b.length), Math.min(offset + length, b.length));
  }
  const read = platform.files?.readRange;
  if (!f.path || !read) return new Uint8Array();
  return read(f.path, offset, length) as Promise<Uint8Array>;
}

/** A range of the file in bytes of its own, which the caller may hand on (to a worker). */
export async function readOwnRange(f: PreviewFile, offset: number, length: number): Promise<Uint8Array> {
  const b = await readRange(f, offset, length);
  return bytesOf(f) || b.byteLength !== b.buffer.byteLength ? b.slice() : b;
}

/** Whether the file comes whole in one read (held already, or small): a reader by ranges would
 * only take more reads. */
export const readInOne = (f: PreviewFile): boolean => !f.path || !!f.bytes || !!f.load || (f.size ?? 0) <= CHUNK;

// a read's answer is taken in on the page's thread: one of 11 MB took it 36 ms
const CHUNK = 4 * 1024 * 1024;

// The first bytes for the kind's sniffing. A file on disk that its preview reads whole anyway
// (`whole`, its size known and within one read) comes in one read, kept for its `readAll`.
export function readHead(f: PreviewFile, whole = false): Promise<Uint8Array> {
  const small = f.path && !f.bytes && !f.load && f.size !== undefined && f.size <= CHUNK;
  // one byte more than a read holds: a file that grew since its listing is read again in parts
  if (whole && small && !loaded.has(loadKey(f))) keep(loadKey(f), readRange(f, 0, CHUNK + 1));
  return readRange(f, 0, HEAD);
}

// Bytes read from disk for one reader only, which may hand them on (to a worker) without a copy.
const own = new WeakSet<ArrayBufferLike>();
export const isOwn = (b: Uint8Array): boolean => own.has(b.buffer);

// The whole file, refused above the kind's cap before a byte is read. Once `signal` aborts (the
// view moved on) no further piece is read; nor once `look`, shown each piece as it comes, throws.
export async function readAll(f: PreviewFile, cap: number, signal?: AbortSignal, look?: (piece: Uint8Array) => void): Promise<Uint8Array> {
  const b = await readWhole(f, cap, false, signal, look);
  if (f.path && !f.bytes && !f.load) own.add(b.buffer);
  return b;
}

// The file's first `n` bytes, and whether it goes on after them; read fresh like `readAll`.
export async function readStart(f: PreviewFile, n: number, signal?: AbortSignal): Promise<{ bytes: Uint8Array; more: boolean }> {
  const b = await readWhole(f, n + 1, true, signal);
  if (f.path && !f.bytes && !f.load) own.add(b.buffer);
  return b.length > n ? { bytes: b.subarray(0, n), more: true } : { bytes: b, more: false };
}

// The file piece by piece as it is read, each handed to `each` (bytes held whole as one piece);
// `own` pieces were read for this reader alone and may move on without a copy.
export function readEach(f: PreviewFile, cap: number, each: (piece: Uint8Array, own: boolean) => void, signal?: AbortSignal): Promise<void> {
  return eachPiece(f, cap, false, signal, each);
}

// `cut`: a file above the cap is read up to it, not refused.
async function eachPiece(f: PreviewFile, cap: number, cut: boolean, signal: AbortSignal | undefined, each: (piece: Uint8Array, own: boolean) => void): Promise<void> {
  if ((f.size ?? 0) > cap && !cut) throw new TooLarge();
  const held = bytesOf(f);
  if (held) {
    const b = await held;
    const disk = f.path && !f.bytes && !f.load;
    if (b.length > cap && cut && !disk) return each(b.subarray(0, cap), false);
    if (b.length > cap && !cut) throw new TooLarge();
    if (!disk) return each(b, false);
    // a disk file's bytes are handed over once: opened again, it is read again
    loaded.delete(loadKey(f));
    if (b.length <= CHUNK) return each(b, true);
  }
  let total = 0;
  for (;;) {
    const want = cut ? Math.min(CHUNK, cap - total) : CHUNK;
    signal?.throwIfAborted();
    const piece = await readRange(f, total, want);
    // counted before it is handed on: a piece that moves to a worker is empty here after
    const n = piece.length;
    if (n === 0) break;
    if (total + n > cap) throw new TooLarge();
    each(piece, true);
    total += n;
    if (n < want || (cut && total === cap)) break;
  }
}

async function readWhole(f: PreviewFile, cap: number, cut = false, signal?: AbortSignal, look?: (piece: Uint8Array) => void): Promise<Uint8Array> {
  // each piece is copied as it comes: the pieces of hundreds of megabytes put together at the end
  // held the page in one task. A file of one piece is that piece.
  let out: Uint8Array | null = null;
  let total = 0;
  await eachPiece(f, cap, cut, signal, (piece) => {
    look?.(piece);
    if (!out) return void ((out = piece), (total = piece.length));
    if (total + piece.length > out.length) {
      const grown = new Uint8Array(Math.min(cap, Math.max(f.size ?? 0, 2 * out.length, total + piece.length)));
      grown.set(out.subarray(0, total));
      out = grown;
    }
    out.set(piece, total);
    total += piece.length;
  });
  const b: Uint8Array = out ?? new Uint8Array(0);
  return total === b.length ? b : b.subarray(0, total);
}
