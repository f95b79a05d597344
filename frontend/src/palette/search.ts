// The in-memory search over the workspace state: folding, query words, and the hits per kind in
// their fixed order, with per-kind and total limits. Folded texts are kept per record object, so
// an unchanged record is folded once.
import { listRead, type AppState, type Rec } from "../state/store";
import { keptWith } from "../frame/kept";
import { currentLocaleTag } from "../frame/texts/texte";
import { localeText } from "../frame/dates/format";

export type Kind = "project" | "task" | "mail" | "file" | "contact" | "person" | "note" | "event";
export const KINDS: Kind[] = ["project", "task", "mail", "file", "contact", "person", "note", "event"];
// The tab a kind lives on; a hidden tab hides its kind.
export const KIND_TAB: Record<Kind, string> = {
  project: "files",
  task: "tasks",
  mail: "mail",
  file: "files",
  contact: "contacts",
  person: "people",
  note: "notes",
  event: "calendar",
};

export function fold(s: string): string {
  let t = s.toLowerCase();
  if (/[^\x00-\x7f]/.test(t)) {
    t = t.replace(/ä/g, "a").replace(/ö/g, "o").replace(/ü/g, "u").replace(/ß/g, "ss");
    if (/[^\x00-\x7f]/.test(t)) t = t.normalize("NFD").replace(/[\u0300-\u036f]/g, "");
  }
  return t.replace(/([aou])e/g, "$1").replace(/[-_./\\]+/g, "");
}

export const queryWords = (q: string): string[] => q.split(/\s+/).map(fold).filter(Boolean);

export interface Hit {
  kind: Kind;
  id: string;
  title: string;
  hint?: string;
  projectId?: string | null;
  // the place of an item without project
  scope?: "personal" | "company";
  folder?: boolean;
  rec: Rec;
}

export interface SearchOptions {
  kinds?: Kind[];
  limit?: number;
  perKind?: number;
  // kinds whose module is on (tasks and notes need theirs)
  enabled?: (kind: Kind) => boolean;
  // only the items of this project
  projectId?: string | null;
}

const str = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const list = (s: AppState, k: string): Rec[] => (Array.isArray(s[k]) ? (s[k] as Rec[]) : []);

// Records folded one by one: those of lists not joined yet. A warm-up run that has joined every
// list starts this table afresh; a weak table of a quarter million records made each of the
// collector's full pauses longer by 25-110 ms of marking its entries.
let folded = new WeakMap<object, string>();
function textOf(r: Rec, fields: (r: Rec) => unknown[]): string {
  let t = folded.get(r);
  if (t === undefined) {
    t = fields(r).map((v) => fold(str(v))).join("\0");
    folded.set(r, t);
  }
  return t;
}
const matches = (r: Rec, fields: (r: Rec) => unknown[], words: string[]) => {
  if (!words.length) return true;
  const t = textOf(r, fields);
  return words.every((w) => t.includes(w));
};

// A list whose items are all folded: their texts joined, each item's start offset kept. The
// longest word is looked for once in the joined text; each place maps back to its item.
interface Joined {
  text: string;
  starts: number[];
}
const joinedLists = new WeakMap<object, Joined>();
// Per searched fields, the list last joined: the next version of it takes the texts of the records
// it still holds from that join instead of folding them again.
const lastJoined = new WeakMap<object, WeakRef<readonly Rec[]>>();
const allFolded = (items: readonly Rec[]) => items.every((r) => folded.has(r));
// Item `i`'s text in a joined text.
const textAt = (j: Joined, i: number) => j.text.slice(j.starts[i], i + 1 < j.starts.length ? j.starts[i + 1] - 1 : j.text.length);
// How far ahead in the older version a record is looked for: records taken out since.
const LOOK_AHEAD = 8;
// The texts of a new version of a list from the older version's join, read in list order: a record
// at its old place, or a few places on (records taken out before it), takes its old text; one not
// found there (put in or replaced) has none.
function reuseFrom(items: readonly Rec[], fields: object): (i: number) => string | undefined {
  const older = lastJoined.get(fields)?.deref();
  const j = older && older !== items ? joinedLists.get(older) : undefined;
  const begun = lastBegun.get(fields);
  const was = begun?.items.deref();
  const fromJoin = older && j ? reuseIn(items, older, (k) => textAt(j, k)) : null;
  const fromBegun = was && was !== items ? reuseIn(items, was, (k) => begun!.texts[k]) : null;
  return (i) => fromBegun?.(i) ?? fromJoin?.(i);
}
function reuseIn(items: readonly Rec[], older: readonly Rec[], textOfOld: (k: number) => string | undefined): (i: number) => string | undefined {
  // items[i] is older[i + shift] while the versions agree
  let shift = 0;
  return (i) => {
    const r = items[i];
    for (let k = 0; k <= LOOK_AHEAD && i + shift + k < older.length; k++)
      if (older[i + shift + k] === r) {
        shift += k;
        return textOfOld(i + shift);
      }
    // put in before the older one at this place: the next record is that one
    if (i + 1 < items.length && older[i + shift] === items[i + 1]) shift--;
    return undefined;
  };
}
// Per searched fields, the list whose join was begun last and is not done, with the texts folded
// so far: a change in the middle of a warm-up leaves them to the next one. They are not put into
// `folded`: growing a weak table to 200,000 records held the page 30-90 ms at each of its doublings.
const lastBegun = new WeakMap<object, { items: WeakRef<readonly Rec[]>; texts: string[] }>();
export function joinedOf(items: readonly Rec[], fields: (r: Rec) => unknown[]): Joined {
  let j = joinedLists.get(items);
  if (!j) {
    const starts: number[] = [];
    let at = 0;
    const parts = items.map((r) => {
      const t = textOf(r, fields);
      starts.push(at);
      at += t.length + 1;
      return t;
    });
    j = { text: parts.join("\u0001"), starts };
    joinedLists.set(items, j);
    lastJoined.set(fields, new WeakRef(items));
  }
  return j;
}
// A record's folded text (as `textOf` makes it), long texts folded about 64 KB at a time with a
// pause after each piece: the gross sample's largest mail took 50 ms to fold in one go. Pieces end
// after a white space, which neither folding nor lower-casing reads across.
const PIECE = 65_536;
function* foldInPieces(r: Rec, fields: (r: Rec) => unknown[]): Generator<void, string> {
  const parts: string[] = [];
  for (const v of fields(r)) {
    const s = str(v);
    if (s.length <= PIECE) {
      parts.push(fold(s));
      continue;
    }
    let out = "";
    for (let from = 0; from < s.length; ) {
      let to = Math.min(s.length, from + PIECE);
      while (to < s.length && !/\s/.test(s[to - 1])) to++;
      out += fold(s.slice(from, to));
      from = to;
      if (from < s.length) yield;
    }
    parts.push(out);
  }
  return parts.join("\0");
}

// The joined text of a list made a piece at a time, the same as `joinedOf` makes at once: each
// call folds items until `end` (a `performance.now()` time) has passed and says whether the list
// is done. Joining 200,000 file names in one go held the page for about 100 ms.
export function joinedInSlices(items: readonly Rec[], fields: (r: Rec) => unknown[]): (end: number) => boolean {
  const starts: number[] = [];
  const pieces: string[] = [];
  let part: string[] = [];
  let at = 0;
  let i = 0;
  let folding: Generator<void, string> | null = null;
  const reused = reuseFrom(items, fields);
  const texts: string[] = [];
  lastBegun.set(fields, { items: new WeakRef(items), texts });
  let was: string | undefined;
  return (end) => {
    if (joinedLists.has(items)) return true;
    while (i < items.length) {
      const r = items[i];
      if (!folding) was = reused(i);
      let t = was ?? folded.get(r);
      if (t === undefined) {
        folding ??= foldInPieces(r, fields);
        for (let step = folding.next(); ; step = folding.next()) {
          if (step.done) {
            t = step.value;
            break;
          }
          if (performance.now() >= end) return false;
        }
        folding = null;
      }
      texts.push(t);
      i++;
      starts.push(at);
      at += t.length + 1;
      part.push(t);
      if (part.length === 2000 || i === items.length) (pieces.push(part.join("\u0001")), (part = []));
      // the clock is read every few items
      if ((i & 7) === 0 && i < items.length && performance.now() >= end) return false;
    }
    joinedLists.set(items, { text: pieces.join("\u0001"), starts });
    lastJoined.set(fields, new WeakRef(items));
    if (lastBegun.get(fields)?.texts === texts) lastBegun.delete(fields);
    return true;
  };
}
// The item holding a place of the joined text: the last start at or before it.
function itemAt(starts: readonly number[], pos: number): number {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= pos) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}
// The last search of each list: its words, the places of the items it found and how far it read
// (every match before `next` is in `found`). A query whose words each hold one of those words (the
// text grew by a key) matches only items among those, then reads on from `next`: a key then reads
// no part of a list twice, where it read all of a large list again for a query with few hits.
interface Scan {
  fields: object;
  words: string[];
  found: number[];
  next: number;
}
const scans = new WeakMap<object, Scan>();
const refines = (words: string[], older: string[]) => older.length > 0 && older.every((o) => words.some((w) => w.includes(o)));
// Items of a list that match every word, in list order; found through the joined text when the
// list was prepared, else item by item.
export function* matching(items: readonly Rec[], fields: (r: Rec) => unknown[], words: string[]): Generator<Rec> {
  if (!words.length) {
    yield* items;
    return;
  }
  const prev = scans.get(items);
  const scan: Scan = { fields, words, found: [], next: 0 };
  scans.set(items, scan);
  const hit = (i: number) => (scan.found.push(i), (scan.next = i + 1), items[i]);
  const joined = joinedLists.has(items) || allFolded(items);
  const j = joined ? joinedOf(items, fields) : null;
  // the item's text as the join holds it: its records' own may be gone from `folded`
  const all = (i: number) => (j ? words.every((w) => textAt(j, i).includes(w)) : matches(items[i], fields, words));
  if (prev && prev.fields === fields && refines(words, prev.words)) {
    for (const i of prev.found) if (all(i)) yield hit(i);
    scan.next = prev.next;
  }
  if (!j) {
    for (let i = scan.next; i < items.length; i++) if (matches(items[i], fields, words)) yield hit(i);
    scan.next = items.length;
    return;
  }
  const { text, starts } = j;
  const longest = words.reduce((a, b) => (b.length > a.length ? b : a));
  for (let pos = scan.next < starts.length ? text.indexOf(longest, starts[scan.next]) : -1; pos >= 0; ) {
    const i = itemAt(starts, pos);
    if (words.every((w) => textAt(j, i).includes(w))) yield hit(i);
    const next = starts[i + 1];
    if (next === undefined) break;
    pos = text.indexOf(longest, next);
  }
  scan.next = items.length;
}

const addressesOf = (c: Rec): unknown[] => {
  const out: unknown[] = [];
  for (const k of ["emails", "phones", "addresses"]) {
    const v = c[k];
    if (Array.isArray(v)) for (const x of v) out.push(typeof x === "object" && x ? Object.values(x).map(str).join(" ") : x);
  }
  out.push(c.email, c.phone, c.address);
  return out;
};

const fromName = (m: Rec) => {
  const f = m.from as Rec | string | undefined;
  return typeof f === "object" && f ? str(f.name) || str(f.address) : str(f);
};
// The searched fields of each kind, and the state list it comes from.
const FIELDS: Record<Kind, [string, (r: Rec) => unknown[]]> = {
  project: ["doraduza", (p) => [p.name, p.number]],
  task: ["tasks", (t) => [t.title, t.notes]],
  mail: ["mails", (m) => [m.subject, fromName(m), m.body ?? m.preview]],
  file: ["files", (f) => [f.name]],
  contact: ["contacts", (c) => [c.name ?? c.displayName, c.organization, ...addressesOf(c)]],
  person: ["people", (p) => [p.name, p.title]],
  note: ["pages", (p) => [p.title, ...(Array.isArray(p.blocks) ? (p.blocks as Rec[]).map((b) => b?.text) : [])]],
  event: ["events", (e) => [e.title ?? e.subject, e.location]],
};

// Mailboxes the person may read: their own, one they were given, or a shared one.
function readableMailboxes(s: AppState): Set<string> {
  const ids = new Set<string>();
  for (const b of list(s, "mailboxes")) {
    const readers = Array.isArray(b.readerIds) ? (b.readerIds as string[]) : Array.isArray(b.memberIds) ? (b.memberIds as string[]) : [];
    if (b.ownerId === s.me || readers.includes(s.me) || b.kind === "shared" || b.shared === true) ids.add(str(b.id));
  }
  return ids;
}

const day = (v: unknown): string => {
  const d = new Date(str(v));
  return Number.isNaN(d.getTime()) ? "" : localeText(d, currentLocaleTag(), {}, "date");
};

// A file node as a hit: hinted with its project's name or its root's label.
export function fileHit(s: AppState, f: Rec): Omit<Hit, "kind" | "rec"> {
  const root = list(s, "fileRoots").find((r) => r.id === f.rootId);
  const projectId = str(root?.projectId) || null;
  const project = projectId ? list(s, "doraduza").find((p) => p.id === projectId) : undefined;
  return {
    id: str(f.id),
    title: str(f.name),
    hint: (projectId ? str(project?.name) : str(root?.label)) || undefined,
    projectId,
    scope: projectId ? undefined : root?.kind === "company" ? "company" : "personal",
    folder: f.kind === "folder",
  };
}

export function searchState(s: AppState, query: string, o: SearchOptions = {}): Hit[] {
  const words = queryWords(query);
  const limit = o.limit ?? 60;
  const perKind = o.perKind ?? limit;
  const wanted = (k: Kind) => (!o.kinds || o.kinds.includes(k)) && (o.enabled?.(k) ?? true);
  const out: Hit[] = [];
  // by id, once per version of its list: made at every keystroke they were most of what it left
  const byId = (k: string) => keptWith(list(s, k), "palette.byId", [], () => new Map(list(s, k).map((x) => [str(x.id), x])));
  const projects = byId("doraduza");
  const pname = (id: unknown) => str(projects.get(str(id))?.name);
  const kind = (k: Kind, items: Rec[], make: (r: Rec) => Omit<Hit, "kind" | "rec">, keep?: (r: Rec) => boolean) => {
    if (!wanted(k)) return;
    const fields = FIELDS[k][1];
    let n = 0;
    for (const r of matching(items, fields, words)) {
      if (out.length >= limit || n >= perKind) return;
      if (keep && !keep(r)) continue;
      const hit: Hit = { kind: k, rec: r, ...make(r) };
      if (o.projectId && hit.projectId !== o.projectId) continue;
      out.push(hit);
      n++;
    }
  };
  kind("project", list(s, "doraduza"), (p) => ({
    id: str(p.id),
    title: str(p.name),
    hint: str(p.number) || undefined,
    projectId: str(p.id),
  }));
  // without a query only projects are listed
  if (!words.length && !o.kinds) return out;
  kind("task", list(s, "tasks"), (t) => ({
    id: str(t.id),
    title: str(t.title),
    hint: pname(t.projectId) || undefined,
    projectId: str(t.projectId) || null,
    scope: t.projectId ? undefined : (str(t.scope) as Hit["scope"]) || "personal",
  }), (t) => !t.deleted);
  const boxes = readableMailboxes(s);
  const shared = new Set(list(s, "mailboxes").filter((b) => b.kind === "shared" || b.shared === true).map((b) => str(b.id)));
  kind(
    "mail",
    list(s, "mails"),
    (m) => ({
      id: str(m.id),
      title: str(m.subject),
      hint: [fromName(m), day(m.receivedAt ?? m.date)].filter(Boolean).join(" · ") || undefined,
      projectId: str(m.projectId) || null,
      scope: m.projectId ? undefined : shared.has(str(m.mailboxId)) ? "company" : "personal",
    }),
    (m) => boxes.has(str(m.mailboxId)) || (Array.isArray(m.visibleTo) && (m.visibleTo as string[]).includes(s.me)),
  );
  kind("file", list(s, "files"), (f) => fileHit(s, f), (f) => !f.trashedAt);
  kind("contact", list(s, "contacts"), (c) => ({
    id: str(c.id),
    title: str(c.name ?? c.displayName),
    hint: str(c.organization) || undefined,
  }));
  kind("person", list(s, "people"), (p) => ({ id: str(p.id), title: str(p.name), hint: str(p.title) || undefined }));
  const sections = byId("sections");
  const notebooks = byId("notebooks");
  kind(
    "note",
    list(s, "pages"),
    (p) => {
      const nb = notebooks.get(str(sections.get(str(p.sectionId))?.notebookId));
      return {
        id: str(p.id),
        title: str(p.title),
        hint: str(nb?.name) || undefined,
        projectId: str(nb?.projectId) || null,
        scope: nb?.projectId ? undefined : nb?.scope === "personal" ? "personal" : "company",
      };
    },
    (p) => !p.deleted,
  );
  const mine = (e: Rec) =>
    e.ownerId === undefined ? true : e.ownerId === s.me || (Array.isArray(e.attendeeIds) && (e.attendeeIds as string[]).includes(s.me));
  kind("event", list(s, "events"), (e) => ({
    id: str(e.id),
    title: str(e.title ?? e.subject),
    hint: day(e.start) || undefined,
    projectId: str(e.projectId) || null,
  }), mine);
  return out;
}

// Folds and joins the texts of the larger lists ahead of the first search: at most 8 ms per turn,
// idle time between turns; again 1500 ms after the state last changed. A run that became stale
// stops.
const WARM: Kind[] = ["task", "mail", "file", "contact", "note", "event"];
export function startSearchWarm(get: () => AppState, subscribe: (cb: () => void) => () => void): () => void {
  let run = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const idle = (fn: () => void) => {
    const ric = (globalThis as { requestIdleCallback?: (f: () => void, o: { timeout: number }) => void }).requestIdleCallback;
    if (ric) ric(fn, { timeout: 1000 });
    else setTimeout(fn, 16);
  };
  const start = () => {
    const me = ++run;
    const s = get();
    // the hints' date formatter made ahead: made at the first mail hit it held that key 12 ms
    day(new Date().toISOString());
    // a list the start has not read yet is left to it: asked for here it is read in one piece
    const queue = WARM.filter((k) => listRead(s, FIELDS[k][0])).map((k) => () => joinedInSlices(list(s, FIELDS[k][0]), FIELDS[k][1]));
    if (!queue.length) return;
    let q = 0;
    let step = queue[0]();
    const turn = () => {
      if (me !== run) return;
      const end = performance.now() + 8;
      while (q < queue.length && performance.now() < end) if (step(end) && ++q < queue.length) step = queue[q]();
      if (q < queue.length) idle(turn);
      // every list joined: the records folded one by one are read from the joins now
      else folded = new WeakMap();
    };
    idle(turn);
  };
  start();
  const off = subscribe(() => {
    run++;
    if (timer) clearTimeout(timer);
    timer = setTimeout(start, 1500);
  });
  return () => {
    run++;
    if (timer) clearTimeout(timer);
    off();
  };
}
