// The exports of ended segments: one row form for CSV and JSON ("tolvenar.time" 2). A text cell
// that a spreadsheet would run as a formula gets a leading "'" in CSV; JSON keeps raw values.
import { currentLanguage, translate } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { billingOf, costCenterOf, isoTime, localDay, pricedSpan, pricingParts, type Activity, type SegmentFilter } from "./records";
import "./texts";

export const COLUMNS = ["date", "start", "end", "hours", "person", "email", "projectNumber", "project", "task", "service", "serviceCode", "title", "billable", "rate", "amount", "costRate", "cost", "costCenter", "status", "invoice", "source", "id"] as const;
type Column = (typeof COLUMNS)[number];
// the classes of the columns: numbers take the decimal mark of the locale, texts are kept from formulas
export const NUMBERS: ReadonlySet<Column> = new Set<Column>(["hours", "rate", "amount", "costRate", "cost"]);
export const TEXTS: ReadonlySet<Column> = new Set<Column>(["person", "email", "projectNumber", "project", "task", "service", "serviceCode", "title", "costCenter", "invoice"]);

export type Row = Record<Column, string | number | boolean | null>;

const round2 = (v: number) => Math.round(v * 100) / 100;
const pad2 = (n: number) => String(n).padStart(2, "0");
const CLOCK = Array.from({ length: 1440 }, (_, m) => `${pad2(Math.floor(m / 60))}:${pad2(m % 60)}`);
const QUARTER = 900_000;

// Local day and minute of the day of times, read through the quarter hour they fall in: every
// zone's offset and every change of it falls on a quarter hour, so within one the local day and
// the minute's distance from its start are fixed. An export's times fall in a few thousand quarters.
interface Quarter {
  q: number;
  day: string;
  minute: number;
}
function localClock() {
  const quarters = new Map<number, Quarter>();
  const quarter = (t: number): Quarter => {
    const q = Math.floor(t / QUARTER);
    let at = quarters.get(q);
    if (!at) {
      const d = new Date(q * QUARTER);
      quarters.set(q, (at = { q, day: localDay(d), minute: d.getHours() * 60 + d.getMinutes() }));
    }
    return at;
  };
  const minute = (t: number, at: Quarter) => at.minute + Math.floor((t - at.q * QUARTER) / 60_000);
  return { quarter, minute, clock: (t: number) => CLOCK[minute(t, quarter(t))] };
}

export function exportRows(s: AppState, segments: Activity[], now = new Date()): Row[] {
  const rows: Row[] = [];
  eachRow(s, segments, (r) => rows.push(r));
  return rows;
}

// What every row reads: the ended segments by start with their start times, the lookups built
// once for all rows, and the cost centre by service, then project.
function rowBasis(s: AppState, segments: Activity[]) {
  const { list: ended, times } = byStart(segments.filter((a) => a.end));
  const centres = new Map<string, Map<string, string>>();
  const centre = (a: Activity) => {
    let bySvc = centres.get(a.serviceTypeId ?? "");
    if (!bySvc) centres.set(a.serviceTypeId ?? "", (bySvc = new Map()));
    let c = bySvc.get(a.projectId);
    if (c === undefined) bySvc.set(a.projectId, (c = costCenterOf(s, a) ?? ""));
    return c;
  };
  return { ended, times, projects: byId(s.doraduza), tasks: byId(s.tasks), people: byId(s.people), services: byId(billingOf(s).serviceTypes), centre, ...localClock() };
}

function eachRow(s: AppState, segments: Activity[], take: (r: Row) => void): void {
  const { ended, times, projects, tasks, people, services, centre, quarter, clock } = rowBasis(s, segments);
  for (let k = 0; k < ended.length; k++) {
    const a = ended[k];
    const p = projects.get(a.projectId);
    const task = a.taskId ? tasks.get(a.taskId) : undefined;
    const person = people.get(a.userId);
    const svc = a.serviceTypeId ? services.get(a.serviceTypeId) : undefined;
    const t0 = times[k];
    const t1 = isoTime(a.end!);
    const pr = pricedSpan(s, a, t0, t1);
    take({
      date: quarter(t0).day,
      start: clock(t0),
      end: clock(t1),
      hours: round2(pr.hours),
      person: String(person?.name ?? ""),
      email: String(person?.email ?? ""),
      projectNumber: String(p?.number ?? ""),
      project: String(p?.name ?? ""),
      task: String(task?.title ?? ""),
      service: svc?.name ?? "",
      serviceCode: svc?.code ?? "",
      title: a.title ?? "",
      billable: pr.billable,
      rate: pr.rate,
      // only billable segments with a rate carry an amount
      amount: pr.billable && pr.rate !== null ? pr.amount : null,
      costRate: pr.costRate,
      cost: pr.cost,
      costCenter: centre(a),
      status: a.billing?.status === "billed" ? "billed" : "open",
      invoice: a.billing?.invoice ?? "",
      source: a.source ?? "clock",
      id: a.id,
    });
  }
}

// The CSV file of the segments, written straight from them: the cells of a person, a project, a
// task, a service, a start minute, a span with its price and the cells after the title are made
// once and their bytes copied after; the same bytes as the rows' file (the tests hold it to that).
export function exportCsv(s: AppState, segments: Activity[], locale: string, say: Say = translate): Uint8Array {
  // room for rows of about the usual length from the start: no copies while the buffer grows
  const w = csvWriter(locale, say, true, Math.min(segments.length * 128, 1 << 28));
  const { out } = w;
  const { ended, times, projects, tasks, people, services, quarter, minute } = rowBasis(s, segments);
  const pricing = pricingParts(s);
  const starts = new Map<number, Uint8Array>();
  const byPerson = new Map<string, Uint8Array>();
  const byProject = new Map<string, Uint8Array>();
  const byTask = new Map<string, Uint8Array>();
  const byService = new Map<string, Uint8Array>();
  const ends = CLOCK.map(() => null as Uint8Array | null);
  // by span: the hours' cell and, by billable rule and rates, the cells from "billable" to "cost"
  interface Span {
    hours: Uint8Array;
    priced: (Uint8Array | undefined)[];
  }
  const spans = new Map<number, Span>();
  const costs = pricing.rates.cost + 1;
  // by service, then project: the cost centre, and the cells from it to "source" of a segment not
  // billed, by its source
  interface Tail {
    centre: string;
    open: (Uint8Array | undefined)[];
  }
  const tails = new Map<string, Map<string, Tail>>();
  const sourceAt = (v: string) => (v === "clock" ? 0 : v === "outlook" ? 1 : v === "manual" ? 2 : -1);
  const texts = (...vs: string[]) => {
    for (const v of vs) if (v === "") out.skip();
    else out.cell(defuse(v));
  };
  for (let k = 0; k < ended.length; k++) {
    const a = ended[k];
    const t0 = times[k];
    const t1 = isoTime(a.end!);
    let at = out.at;
    const m0 = Math.floor(t0 / 60_000);
    if (!out.again(starts, m0)) {
      const q = quarter(t0);
      out.cell(q.day);
      out.cell(CLOCK[minute(t0, q)]);
      if (starts.size >= 1 << 16) starts.clear();
      out.keep(starts, m0, at);
    }
    const m1 = minute(t1, quarter(t1));
    const end = ends[m1];
    if (end) out.put(end);
    else {
      at = out.at;
      out.cell(CLOCK[m1]);
      ends[m1] = out.since(at);
    }
    const billable = pricing.billable(a);
    const priceKey = ((pricing.rate(a, "sell", t0) + 1) * costs + pricing.rate(a, "cost", t0) + 1) * 2 + (billable ? 1 : 0);
    let span = spans.get(t1 - t0);
    if (span) out.put(span.hours);
    else {
      at = out.at;
      w.number(round2(pricedSpan(s, a, t0, t1).hours));
      if (spans.size >= 4096) spans.clear();
      spans.set(t1 - t0, (span = { hours: out.since(at)!, priced: [] }));
    }
    at = out.at;
    if (!out.again(byPerson, a.userId)) {
      const person = people.get(a.userId);
      texts(String(person?.name ?? ""), String(person?.email ?? ""));
      out.keep(byPerson, a.userId, at);
    }
    at = out.at;
    if (!out.again(byProject, a.projectId)) {
      const p = projects.get(a.projectId);
      texts(String(p?.number ?? ""), String(p?.name ?? ""));
      out.keep(byProject, a.projectId, at);
    }
    const taskId = a.taskId ?? "";
    at = out.at;
    if (!out.again(byTask, taskId)) {
      texts(String((taskId ? tasks.get(taskId) : undefined)?.title ?? ""));
      out.keep(byTask, taskId, at);
    }
    const serviceId = a.serviceTypeId ?? "";
    at = out.at;
    if (!out.again(byService, serviceId)) {
      const svc = serviceId ? services.get(serviceId) : undefined;
      texts(svc?.name ?? "", svc?.code ?? "");
      out.keep(byService, serviceId, at);
    }
    if (a.title) out.cell(defuse(a.title));
    else out.skip();
    const priced = span.priced[priceKey];
    if (priced) out.put(priced);
    else {
      at = out.at;
      const pr = pricedSpan(s, a, t0, t1);
      w.billable(pr.billable);
      w.number(pr.rate);
      // only billable segments with a rate carry an amount
      w.number(pr.billable && pr.rate !== null ? pr.amount : null);
      w.number(pr.costRate);
      w.number(pr.cost);
      span.priced[priceKey] = out.since(at)!;
    }
    let byProjectTail = tails.get(serviceId);
    if (!byProjectTail) tails.set(serviceId, (byProjectTail = new Map()));
    let tail = byProjectTail.get(a.projectId);
    if (!tail) byProjectTail.set(a.projectId, (tail = { centre: costCenterOf(s, a) ?? "", open: [] }));
    const source = a.source ?? "clock";
    // kept only for a segment without billing marks: open, no invoice
    const kept = a.billing === undefined ? sourceAt(source) : -1;
    const stretch = kept < 0 ? undefined : tail.open[kept];
    if (stretch) out.put(stretch);
    else {
      at = out.at;
      w.oftenText(tail.centre);
      w.status(a.billing?.status === "billed" ? "billed" : "open");
      w.oftenText(a.billing?.invoice ?? "");
      w.source(source);
      if (kept >= 0) tail.open[kept] = out.since(at)!;
    }
    out.cell(String(a.id));
    out.end();
  }
  return out.bytes();
}

// Segments by their start, equal starts in their order: a list already in order or in reverse
// order (as the page lists them) is taken as it is, else sorted by the times read once; with the
// start times in the same order.
function byStart(list: Activity[]): { list: Activity[]; times: Float64Array } {
  const t = startTimes(list);
  const order = orderOf(t);
  if (!order) return { list, times: t };
  const n = list.length;
  const out = new Array<Activity>(n);
  const times = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    out[i] = list[order[i]];
    times[i] = t[order[i]];
  }
  return { list: out, times };
}

function startTimes(list: Activity[]): Float64Array {
  const t = new Float64Array(list.length);
  for (let i = 0; i < list.length; i++) t[i] = isoTime(list[i].start);
  return t;
}

// The positions in the order of the times, equal times in their order; null for times in order.
function orderOf(t: Float64Array): ArrayLike<number> | null {
  const n = t.length;
  let up = true;
  let down = true;
  for (let i = 1; i < n; i++) {
    if (t[i] < t[i - 1]) up = false;
    if (t[i] > t[i - 1]) down = false;
  }
  if (up) return null;
  const out = new Uint32Array(n);
  if (down) {
    // backwards, each run of equal starts kept in its order
    for (let i = n - 1, k = 0; i >= 0; ) {
      let j = i;
      while (j > 0 && t[j - 1] === t[i]) j--;
      for (let x = j; x <= i; x++) out[k++] = x;
      i = j - 1;
    }
    return out;
  }
  // time since the first start and the position packed into one double where both fit (a year
  // of milliseconds beside a million positions do), else sorted by a comparison
  let min = Infinity;
  let max = -Infinity;
  for (let i = 0; i < n; i++) {
    min = Math.min(min, t[i]);
    max = Math.max(max, t[i]);
  }
  const room = 2 ** Math.ceil(Math.log2(n + 1));
  if (Number.isFinite(max - min) && (max - min + 1) * room <= Number.MAX_SAFE_INTEGER) {
    const keys = new Float64Array(n);
    for (let i = 0; i < n; i++) keys[i] = (t[i] - min) * room + i;
    keys.sort();
    for (let i = 0; i < n; i++) out[i] = keys[i] % room;
    return out;
  }
  return Array.from({ length: n }, (_, i) => i).sort((a, b) => t[a] - t[b] || a - b);
}

const byId = <T extends { id?: unknown }>(list: readonly T[]) => {
  const m = new Map<string, T>();
  for (const x of list) if (!m.has(String(x.id))) m.set(String(x.id), x);
  return m;
};

// A text that starts like a formula ("=", "+", "-", "@", tab, carriage return) is kept as text.
const FORMULA = new Set(["=", "+", "-", "@", "\t", "\r"]);
export const defuse = (v: string) => (FORMULA.has(v[0]) ? `'${v}` : v);

const QUOTE = 34;
const CR = 13;
const LF = 10;
const fromUtf8 = new TextDecoder("utf-8", { ignoreBOM: true });
const BOM = [0xef, 0xbb, 0xbf];

// The CSV text built as UTF-8 in one growing buffer and decoded once: no string per cell or line,
// and the quoting check runs while copying. A text with a lone surrogate has no UTF-8 form; it goes
// in as a string between two decoded stretches, so the result is exactly the joined cells.
class CsvText {
  private buf: Uint8Array;
  private n = 0;
  // bytes wanted: a lone surrogate goes in as U+FFFD, as the UTF-8 encoder writes it
  private readonly lossy: boolean;
  private mark = 0;
  private readonly parts: string[] = [];
  private readonly sep: number;
  private readonly special: RegExp;

  constructor(sep: ";" | ",", lossy: boolean, room = 0) {
    this.buf = new Uint8Array(Math.max(1 << 16, room));
    this.lossy = lossy;
    if (lossy) {
      this.buf.set(BOM);
      this.n = BOM.length;
    }
    this.sep = sep.charCodeAt(0);
    this.special = new RegExp(`["\r\n${sep}]`);
  }

  // Every call leaves 32 bytes of room, enough for the separators and line end that follow unchecked.
  private room(k: number) {
    if (this.n + k + 32 <= this.buf.length) return;
    const next = new Uint8Array(Math.max(this.buf.length * 2, this.n + k + 32));
    next.set(this.buf.subarray(0, this.n));
    this.buf = next;
  }

  // Writes the cell and its separator; a cell with the separator, a quote or a line break is quoted.
  cell(v: string) {
    // at most 3 bytes per UTF-16 unit (a doubled quote takes 2), and the two quotes
    this.room(3 * v.length + 3);
    if (!this.copy(v, false) && !this.copy(v, true)) {
      this.parts.push(fromUtf8.decode(this.buf.subarray(this.mark, this.n)), this.special.test(v) ? `"${v.replace(/"/g, '""')}"` : v);
      this.mark = this.n;
    }
    this.buf[this.n++] = this.sep;
  }

  skip() {
    this.buf[this.n++] = this.sep;
  }

  // A cell whose text comes again and again (a person, a project, a day, a figure): its bytes,
  // separator included, made once and copied after.
  private readonly made = new Map<string, Uint8Array>();
  repeated(v: string) {
    if (this.again(this.made, v)) return;
    const at = this.n;
    this.cell(v);
    if (this.made.size >= 4096) this.made.clear();
    // not kept when the cell went in as a string
    this.keep(this.made, v, at);
  }

  // The end of what is written so far, for a stretch to be kept with `keep`.
  get at(): number {
    return this.n;
  }

  // The bytes written since `at`; none when a cell went in as a string since (never when lossy).
  since(at: number): Uint8Array | null {
    return this.parts.length && this.mark >= at ? null : this.buf.slice(at, this.n);
  }

  keep<K>(cache: Map<K, Uint8Array>, key: K, at: number) {
    const b = this.since(at);
    if (b) cache.set(key, b);
  }

  // Writes the stretch kept under the key, if there is one.
  again<K>(cache: Map<K, Uint8Array>, key: K): boolean {
    const b = cache.get(key);
    if (b === undefined) return false;
    this.put(b);
    return true;
  }

  // Takes back what was written since `at`.
  drop(at: number) {
    this.n = at;
  }

  put(b: Uint8Array) {
    this.room(b.length);
    if (b.length > 32) this.buf.set(b, this.n);
    else for (let i = 0, buf = this.buf, n = this.n; i < b.length; i++) buf[n + i] = b[i];
    this.n += b.length;
  }

  // Ends the line in place of the last separator.
  end() {
    this.buf[this.n - 1] = CR;
    this.buf[this.n++] = LF;
    this.room(0);
  }

  bytes(): Uint8Array {
    return this.buf.subarray(0, this.n);
  }

  text(): string {
    this.parts.push(fromUtf8.decode(this.buf.subarray(this.mark, this.n)));
    return this.parts.join("");
  }

  // False, with nothing written, for a lone surrogate or, unquoted, for a character that needs quotes.
  private copy(v: string, quoted: boolean): boolean {
    const buf = this.buf;
    const sep = this.sep;
    let n = this.n;
    if (quoted) buf[n++] = QUOTE;
    for (let i = 0; i < v.length; i++) {
      const c = v.charCodeAt(i);
      if (c < 0x80) {
        if (c === QUOTE || c === sep || c === CR || c === LF) {
          if (!quoted) return false;
          if (c === QUOTE) buf[n++] = QUOTE;
        }
        buf[n++] = c;
      } else if (c < 0x800) {
        buf[n++] = 0xc0 | (c >> 6);
        buf[n++] = 0x80 | (c & 0x3f);
      } else if (c < 0xd800 || c > 0xdfff) {
        buf[n++] = 0xe0 | (c >> 12);
        buf[n++] = 0x80 | ((c >> 6) & 0x3f);
        buf[n++] = 0x80 | (c & 0x3f);
      } else {
        const d = v.charCodeAt(i + 1);
        if (c > 0xdbff || !(d >= 0xdc00 && d <= 0xdfff)) {
          if (!this.lossy) return false;
          buf[n++] = 0xef;
          buf[n++] = 0xbf;
          buf[n++] = 0xbd;
          continue;
        }
        const p = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
        buf[n++] = 0xf0 | (p >> 18);
        buf[n++] = 0x80 | ((p >> 12) & 0x3f);
        buf[n++] = 0x80 | ((p >> 6) & 0x3f);
        buf[n++] = 0x80 | (p & 0x3f);
        i++;
      }
    }
    if (quoted) buf[n++] = QUOTE;
    this.n = n;
    return true;
  }
}

export const toCsv = (rows: Row[], locale: string, say: Say = translate): string => "\uFEFF" + writeCsv(rows, locale, say, false).text();

// The same text as UTF-8, as a file holds it (what encoding the text gives, without the text).
export const toCsvBytes = (rows: Row[], locale: string, say: Say = translate): Uint8Array => writeCsv(rows, locale, say, true).bytes();

export type Say = (key: string) => string;

// The header written, and the writers of the cells whose values repeat across rows.
function csvWriter(locale: string, say: Say, lossy: boolean, room = 0) {
  const comma = new Intl.NumberFormat(locale).format(1.5).includes(",");
  const out = new CsvText(comma ? ";" : ",", lossy, room);
  for (const c of COLUMNS) out.cell(say(`tm.col.${c}`));
  out.end();
  type Value = Row[Column];
  // few distinct amounts and hours in an export: each formatted once
  const numbers = new Map<number, string>();
  const decimal = (v: Value) => (comma ? String(v).replace(".", ",") : String(v));
  const number = (v: Value) => {
    if (v === null || v === undefined) return out.skip();
    if (typeof v !== "number") return out.cell(decimal(v));
    let t = numbers.get(v);
    if (t === undefined) {
      if (numbers.size >= 4096) numbers.clear();
      numbers.set(v, (t = decimal(v)));
    }
    out.repeated(t);
  };
  // the fixed words translated once per export, by value and column
  const words = (key: (v: Value) => string) => {
    const seen = new Map<Value, string>();
    return (v: Value) => {
      if (v === null || v === undefined) return out.skip();
      let w = seen.get(v);
      if (w === undefined) seen.set(v, (w = say(key(v))));
      out.repeated(w);
    };
  };
  return {
    out,
    number,
    often: (v: Value) => (v === null || v === undefined ? out.skip() : out.repeated(String(v))),
    oftenText: (v: Value) => (v === null || v === undefined || v === "" ? out.skip() : out.repeated(defuse(String(v)))),
    billable: words((v) => (v ? "tm.yes" : "tm.no")),
    status: words((v) => (v === "billed" ? "tm.status.billed" : "tm.status.open")),
    source: words((v) => `tm.source.${v}`),
  };
}

function writeCsv(rows: Row[], locale: string, say: Say, lossy: boolean): CsvText {
  const { out, number, often, oftenText, billable, status, source } = csvWriter(locale, say, lossy);
  type Value = Row[Column];
  const plain = (v: Value) => (v === null || v === undefined ? out.skip() : out.cell(String(v)));
  const text = (v: Value) => (v === null || v === undefined || v === "" ? out.skip() : out.cell(defuse(String(v))));
  // written out column by column, in the order of COLUMNS, which the tests hold it to
  for (const r of rows) {
    often(r.date);
    often(r.start);
    often(r.end);
    number(r.hours);
    oftenText(r.person);
    oftenText(r.email);
    oftenText(r.projectNumber);
    oftenText(r.project);
    oftenText(r.task);
    oftenText(r.service);
    oftenText(r.serviceCode);
    text(r.title);
    billable(r.billable);
    number(r.rate);
    number(r.amount);
    number(r.costRate);
    number(r.cost);
    oftenText(r.costCenter);
    status(r.status);
    oftenText(r.invoice);
    source(r.source);
    plain(r.id);
    out.end();
  }
  return out;
}

export interface JsonExport {
  format: "tolvenar.time";
  version: 2;
  company: string;
  exportedAt: string;
  from: string;
  to: string;
  filter: SegmentFilter;
  currency: string;
  serviceTypes: { id: string; name: string; code?: string; billable?: boolean; costCenter?: string }[];
  rows: Row[];
}
export function toJson(s: AppState, rows: Row[], from: string, to: string, filter: SegmentFilter, now = new Date()): string {
  const doc: JsonExport = {
    format: "tolvenar.time",
    version: 2,
    company: s.company.name,
    exportedAt: now.toISOString(),
    from,
    to,
    filter,
    currency: String((s.setup as { currency?: string } | undefined)?.currency ?? s.company.currency ?? "EUR"),
    serviceTypes: billingOf(s).serviceTypes.map(({ id, name, code, billable, costCenter }) => ({ id, name, code, billable, costCenter })),
    rows,
  };
  return JSON.stringify(doc, null, 2);
}

export const exportName = (name: string, from: string, to: string) =>
  translate("tm.exportName", { name, from, to }).replace(/[\\/:*?"<>|]/g, " ").replace(/\s+/g, " ").trim();

export const exportLocale = () => (currentLanguage() === "en" ? "en-GB" : "de-DE");
