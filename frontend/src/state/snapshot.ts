// The stored forms of the state: the snapshot text (envelope line and section lines of the long
// lists, loaded lazily) and the journal entry, both read and written here.
import { Utf8Out } from "../frame/utf8";
import { applyPatches, defineLazy, lazyOf, type LazyHolder, type Patch } from "./patch";
import { sealList } from "./seal";

export const SECTION_LISTS = ["mails", "activities", "events", "chat", "pages", "files", "work", "contacts"] as const;
export type SectionName = (typeof SECTION_LISTS)[number];
const SECTION_SET: ReadonlySet<string> = new Set(SECTION_LISTS);
export const SECTION_FROM = 500;
export const LINE_LIMIT = 1_000_000;
const SLICE = 200;
const SLICE_CHARS = 256 * 1024;

export type Digest = Record<string, unknown> & { v?: number };
export type Mode = "demo" | "real" | "local";
export const isMode = (m: unknown): m is Mode => m === "demo" || m === "real" || m === "local";

export interface Envelope {
  format: 1;
  mode: Mode;
  state: Record<string, unknown>;
  known?: string[];
  savedAt?: string;
  seq?: number;
  digest?: Digest;
}

export interface JournalEntry {
  seq: number;
  patches?: Patch[];
  mode?: Mode;
  digest?: Digest;
  known?: string[];
  knownAdd?: string[];
  knownDel?: string[];
}

// Cooperative work: `pause` yields to the page after 8 ms of work.
export type Pause = () => Promise<void> | void;
export function slicer(budget = 8): Pause {
  let started = performance.now();
  return () => {
    if (performance.now() - started < budget) return;
    return nextTurn().then(() => void (started = performance.now()));
  };
}

// The next task of the event loop: a message hop (timers would be clamped to several milliseconds).
export function nextTurn(): Promise<void> {
  return new Promise<void>((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      ch.port1.close();
      resolve();
    };
    ch.port2.postMessage(0);
  });
}

// A stored line: text, or the bytes as loaded (decoded only when the line is read).
export type Line = string | Uint8Array;
// A line's text. The window's engine keeps a text holding any character past Latin-1 at two
// bytes a character, and so every string parsed from it: one dash in a line of a million
// characters doubled the memory of all its records. Where such characters are rare they go in
// as JSON escapes (in JSON they stand only inside strings; their UTF-8 starts with a byte from
// 0xC4), so the line and its strings keep one byte a character.
const decoder = new TextDecoder();
const RARE = 1000; // bytes per character past Latin-1 at least
const cont = (b: number | undefined) => b !== undefined && (b & 0xc0) === 0x80;
const LEAST = [0, 0, 0x100, 0x800, 0x10000]; // the least character of a sequence of n bytes
function lineText(l: Line): string {
  if (typeof l === "string") return l;
  let wide = 0;
  for (let i = 0; i < l.length; i++) if (l[i] >= 0xc4) wide++;
  if (wide === 0 || wide * RARE > l.length) return decoder.decode(l);
  let text = "";
  let from = l[0] === 0xef && l[1] === 0xbb && l[2] === 0xbf ? 3 : 0;
  for (let i = from; i < l.length; i++) {
    const b = l[i];
    if (b < 0xc4) continue;
    const n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    let cp = b & (0xff >> (n + 1));
    for (let k = 1; k < n; k++) {
      if (!cont(l[i + k])) return decoder.decode(l);
      cp = (cp << 6) | (l[i + k] & 0x3f);
    }
    // what is not UTF-8 is decoded as before, with its replacement characters
    if (cp < LEAST[n] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return decoder.decode(l);
    const c = String.fromCodePoint(cp);
    let esc = "";
    for (let k = 0; k < c.length; k++) esc += `\\u${c.charCodeAt(k).toString(16).padStart(4, "0")}`;
    text += decoder.decode(l.subarray(from, i)) + esc;
    from = i + n;
    i = from - 1;
  }
  return text + decoder.decode(l.subarray(from));
}

// A section list read from its lines one line at a time; patches aimed at it before it is read
// are held and applied once it is.
export class Section implements LazyHolder {
  private parts: unknown[][] = [];
  private value: unknown[] | null = null;
  readonly held: Patch[] = [];
  constructor(
    readonly name: string,
    // until the list is read: they are views of the snapshot's bytes as loaded, which go once
    // every section has been read
    public lines: Line[],
  ) {}
  get loaded(): boolean {
    return this.value !== null;
  }
  get pending(): number {
    return this.lines.length - this.parts.length;
  }
  // Reads one more line; true when the list is complete.
  step(): boolean {
    if (this.value) return true;
    if (this.parts.length < this.lines.length) this.parts.push(readSectionLine(this.lines[this.parts.length]));
    if (this.parts.length === this.lines.length) this.finish();
    return this.loaded;
  }
  load(): unknown[] {
    while (!this.step());
    return this.value!;
  }
  private finish(): void {
    let list: unknown[] = this.parts.length === 1 ? this.parts[0] : this.parts.flat();
    this.parts = [];
    this.lines = [];
    if (this.held.length) {
      const r = applyPatches({ [this.name]: list } as Record<string, unknown>, this.held);
      list = Array.isArray(r[this.name]) ? (r[this.name] as unknown[]) : [];
      this.held.length = 0;
    }
    // as a list made by a change: sealed, so what is kept per list (the views' indexes) applies
    this.value = sealList(list);
  }
}

function readSectionLine(line: Line): unknown[] {
  const o = JSON.parse(lineText(line));
  return Array.isArray(o?.v) ? o.v : [];
}

const SECTION_HEAD = /^\{"k":("(?:[^"\\]|\\.)*"),"v":\[/;

export function sectionName(line: Line): string | null {
  const head = typeof line === "string" ? line.slice(0, 80) : new TextDecoder().decode(line.subarray(0, 80));
  const m = SECTION_HEAD.exec(head);
  if (!m) return null;
  const name = JSON.parse(m[1]);
  return SECTION_SET.has(name) ? name : null;
}

export interface Loaded {
  envelope: Envelope;
  sections: Section[];
  singleLine: boolean;
}

function isState(o: unknown): o is Record<string, unknown> {
  const v = (o as { version?: unknown } | null)?.version;
  return typeof o === "object" && o !== null && !Array.isArray(o) && (v === 2 || v === 3);
}

// Lines of the loaded snapshot. Bytes stay bytes: only the envelope is decoded before the first
// screen, each section line when it is read.
function splitLines(chunks: (Uint8Array | string)[]): Line[] {
  if (chunks.every((c) => typeof c === "string")) return chunks.join("").split("\n");
  let bytes: Uint8Array;
  if (chunks.length === 1) bytes = chunks[0] as Uint8Array;
  else {
    const parts = chunks.map((c) => (typeof c === "string" ? new TextEncoder().encode(c) : c));
    bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      bytes.set(p, at);
      at += p.length;
    }
  }
  const out: Line[] = [];
  let at = 0;
  while (at <= bytes.length) {
    let end = bytes.indexOf(10, at);
    if (end < 0) end = bytes.length;
    out.push(bytes.subarray(at, end));
    at = end + 1;
  }
  return out;
}

const blank = (l: Line) => (typeof l === "string" ? l.trim() === "" : l.every((b) => b === 32 || b === 9 || b === 13));

export function isEmptySnapshot(chunks: (Uint8Array | string)[]): boolean {
  return chunks.every((c) => (typeof c === "string" ? c.trim() === "" : blank(c)));
}

// The format of a snapshot that a newer version wrote ({"format":N with N above 1), else null.
export function newerFormat(chunks: (Uint8Array | string)[]): number | null {
  const c = chunks[0];
  const head = c === undefined ? "" : typeof c === "string" ? c.slice(0, 32) : new TextDecoder().decode(c.subarray(0, 32));
  const m = /^\{"format":(\d+)[,}]/.exec(head);
  const n = m ? Number(m[1]) : 0;
  return Number.isSafeInteger(n) && n > 1 ? n : null;
}

// The snapshot read: the envelope, and the section lines as lazy members of its state. Null
// when it is unreadable.
export function readSnapshot(input: string | (Uint8Array | string)[]): Loaded | null {
  const lines = splitLines(typeof input === "string" ? [input] : input);
  let first: any;
  const head = lineText(lines[0] ?? "");
  try {
    first = JSON.parse(head);
  } catch {
    return null;
  }
  let envelope: Envelope;
  if (first && typeof first === "object" && first.format === 1 && isState(first.state)) envelope = first;
  else if (first && typeof first === "object" && first.format === undefined && isState(first)) envelope = { format: 1, mode: "demo", state: first };
  else return null;
  const byName = new Map<string, Line[]>();
  for (let i = 1; i < lines.length; i++) {
    const line = lines[i];
    if (line.length < 80 && blank(line)) continue;
    const name = sectionName(line);
    if (!name || name in envelope.state) return null;
    (byName.get(name) ?? byName.set(name, []).get(name)!).push(line);
  }
  const sections = [...byName].map(([name, ls]) => new Section(name, ls));
  for (const s of sections) defineLazy(envelope.state, s.name, s);
  return { envelope, sections, singleLine: sections.length === 0 };
}

// Where the snapshot's text goes: kept as chunks, or encoded as it is made (`snapshotBytes`).
interface Out {
  push(...text: string[]): unknown;
}

// Elements of a list as JSON text, in slices of 200 or of about SLICE_CHARS characters, yielding
// between slices: a few mails of megabytes written in one go held the page, and so did the
// collection of the text after it.
async function writeElements(list: unknown[], out: Out, pause: Pause, newLine: (() => void) | null): Promise<void> {
  let lineChars = 0;
  let firstInLine = true;
  for (let i = 0; i < list.length; ) {
    const parts: string[] = [];
    for (let chars = 0; i < list.length && parts.length < SLICE && chars < SLICE_CHARS; i++) {
      const one = JSON.stringify(list[i]) ?? "null";
      parts.push(one);
      chars += one.length + 1;
    }
    const body = parts.join(",");
    if (newLine && lineChars >= LINE_LIMIT) {
      newLine();
      lineChars = 0;
      firstInLine = true;
    }
    if (!firstInLine) out.push(",");
    out.push(body);
    firstInLine = false;
    lineChars += body.length;
    await pause();
  }
}

export const isSectioned = (name: string, list: unknown): boolean =>
  SECTION_SET.has(name) && Array.isArray(list) && list.length >= SECTION_FROM;

export interface SnapshotMeta {
  mode: Mode;
  known: string[];
  seq: number;
  digest: Digest;
  savedAt?: string;
}

// The snapshot text in chunks: the envelope line, then the section lines of the long lists.
export async function snapshotChunks(state: Record<string, unknown>, meta: SnapshotMeta, pause: Pause = () => undefined): Promise<string[]> {
  const out: string[] = [];
  await writeSnapshot(state, meta, pause, out);
  return out;
}

// The same text as UTF-8, encoded as it is made; `sizeHint` is about its length in bytes. Chunks
// kept until the last one is made hold a whole state's worth of strings (tens of megabytes)
// through the save, long enough for the collector to move them to its old generation, which the
// window's engine collects rarely once the page is quiet.
export async function snapshotBytes(state: Record<string, unknown>, meta: SnapshotMeta, pause: Pause, sizeHint: number): Promise<Uint8Array> {
  const out = new Utf8Out(sizeHint * 1.1);
  await writeSnapshot(state, meta, pause, out);
  return out.bytes();
}

// The same bytes handed to `write` about a megabyte at a time as they are made: the whole text kept
// until its end lies in the heap as garbage once stored, and the full collection it brings on
// comes while the person clicks.
export const PIECE_BYTES = 1 << 20;
export async function snapshotPieces(state: Record<string, unknown>, meta: SnapshotMeta, pause: Pause, write: (piece: Uint8Array) => void): Promise<void> {
  const out = new Utf8Out(PIECE_BYTES, write);
  await writeSnapshot(state, meta, pause, out);
  out.flush();
}

async function writeSnapshot(state: Record<string, unknown>, meta: SnapshotMeta, pause: Pause, out: Out): Promise<void> {
  const sections: string[] = [];
  const raw: Section[] = [];
  out.push(`{"format":1,"mode":${JSON.stringify(meta.mode)},"state":{`);
  let first = true;
  for (const k of Object.keys(state)) {
    const lazy = lazyOf(state, k);
    if (lazy instanceof Section && !lazy.loaded && lazy.held.length === 0) {
      // not read since the load: its lines as they were
      raw.push(lazy);
      continue;
    }
    const v = state[k];
    if (v === undefined) continue;
    if (isSectioned(k, v)) {
      sections.push(k);
      continue;
    }
    out.push(`${first ? "" : ","}${JSON.stringify(k)}:`);
    first = false;
    if (Array.isArray(v)) {
      out.push("[");
      await writeElements(v, out, pause, null);
      out.push("]");
    } else out.push(JSON.stringify(v) ?? "null");
    await pause();
  }
  out.push(
    `},"known":${JSON.stringify(meta.known)},"savedAt":${JSON.stringify(meta.savedAt ?? new Date().toISOString())},"seq":${meta.seq},"digest":${JSON.stringify(meta.digest)}}`,
  );
  // a line as loaded is decoded only here, up to a million characters each: one at a time
  for (const sec of raw)
    for (const l of sec.lines) {
      out.push("\n");
      if (out instanceof Utf8Out && typeof l !== "string") out.pushBytes(l);
      else out.push(lineText(l));
      await pause();
    }
  for (const k of sections) {
    const open = `\n{"k":${JSON.stringify(k)},"v":[`;
    out.push(open);
    await writeElements(state[k] as unknown[], out, pause, () => out.push("]}", open));
    out.push("]}");
  }
}

// One journal line read; null when it is unreadable.
export function readEntry(line: string): JournalEntry | null {
  let o: any;
  try {
    o = JSON.parse(line);
  } catch {
    return null;
  }
  if (!o || typeof o !== "object" || Array.isArray(o) || !Number.isSafeInteger(o.seq) || o.seq < 0) return null;
  if (o.patches !== undefined && !Array.isArray(o.patches)) return null;
  return o as JournalEntry;
}

export interface Replay {
  entries: JournalEntry[];
  // the highest seq of every readable line, damaged ones and those after them included
  maxSeq: number;
  // the replay stopped at an unreadable line, left readable lines out or met a number twice
  damaged: boolean;
  chars: number;
  // the native side found the journal damaged and set it aside under this name
  setAside?: string;
  // the native side could not use the saved state and says what it did instead
  replaced?: Replaced;
}

// The line the native side ends the journal with after it replaced a damaged or missing state:
// {"zustandErsetzt": {datei, groesse, journal, kopie}}; the names are files of the data folder
// ("kopie" in its backups), null where there is none.
export interface Replaced {
  datei: string | null;
  groesse: number;
  journal: string | null;
  kopie: string | null;
}

export function readJournal(lines: string[], baseSeq: number): Replay {
  let maxSeq = baseSeq;
  let stopped = -1;
  let chars = 0;
  const entries: JournalEntry[] = [];
  let unapplied = false;
  let setAside: string | undefined;
  let replaced: Replaced | undefined;
  const seen = new Set<number>();
  lines.forEach((line, i) => {
    if (line.trim() === "") return;
    const e = readEntry(line);
    if (e) maxSeq = Math.max(maxSeq, e.seq);
    if (!e) replaced ??= replacedNote(line);
    if (stopped >= 0) {
      if (e) unapplied = true;
      return;
    }
    if (!e) {
      stopped = i;
      setAside = damageNote(line);
      return;
    }
    chars += line.length + 1;
    // a number twice mixes lines of two runs: applied in order, then set right by a snapshot
    if (seen.has(e.seq)) unapplied = true;
    seen.add(e.seq);
    if (e.seq > baseSeq) entries.push(e);
    else unapplied = true;
  });
  entries.sort((a, b) => a.seq - b.seq);
  return { entries, maxSeq, damaged: stopped >= 0 || unapplied, chars, setAside, replaced };
}

function replacedNote(line: string): Replaced | undefined {
  try {
    const o = JSON.parse(line)?.zustandErsetzt;
    if (!o || typeof o !== "object") return undefined;
    const name = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
    return { datei: name(o.datei), groesse: Number.isSafeInteger(o.groesse) ? o.groesse : 0, journal: name(o.journal), kopie: name(o.kopie) };
  } catch {
    return undefined;
  }
}

// The line the native side ends a damaged journal with: {"journalBeschaedigt": name}.
function damageNote(line: string): string | undefined {
  try {
    const o = JSON.parse(line);
    return o && typeof o === "object" && typeof o.journalBeschaedigt === "string" ? o.journalBeschaedigt : undefined;
  } catch {
    return undefined;
  }
}

// The changed summary keys: a removed key as null, the whole summary when its version changed.
export function digestChanges(before: Digest, after: Digest): Digest | null {
  if (before.v !== after.v) return { ...after };
  const out: Digest = {};
  let any = false;
  for (const k in after) {
    if (JSON.stringify(after[k]) !== JSON.stringify(before[k])) {
      out[k] = after[k];
      any = true;
    }
  }
  for (const k in before) {
    if (!(k in after)) {
      out[k] = null;
      any = true;
    }
  }
  return any ? out : null;
}

export function applyDigest(base: Digest, change: Digest): Digest {
  if (change.v !== undefined && change.v !== base.v) return { ...change };
  const out = { ...base };
  for (const k in change) {
    if (change[k] === null) delete out[k];
    else out[k] = change[k];
  }
  return out;
}

// The change of the known ids: the whole list when the added and removed ids are more than half
// of the new list.
export function knownChange(before: string[], after: string[]): Pick<JournalEntry, "known" | "knownAdd" | "knownDel"> | null {
  if (before === after) return null;
  const b = new Set(before);
  const a = new Set(after);
  const add = after.filter((id) => !b.has(id));
  const del = before.filter((id) => !a.has(id));
  if (add.length === 0 && del.length === 0) return null;
  if (add.length + del.length > after.length / 2) return { known: after };
  return { ...(add.length ? { knownAdd: add } : {}), ...(del.length ? { knownDel: del } : {}) };
}

export function applyKnown(known: string[], e: JournalEntry): string[] {
  if (e.known) return e.known;
  if (!e.knownAdd && !e.knownDel) return known;
  const del = new Set(e.knownDel ?? []);
  const out = known.filter((id) => !del.has(id));
  const have = new Set(out);
  for (const id of e.knownAdd ?? []) if (!have.has(id)) out.push(id);
  return out;
}
