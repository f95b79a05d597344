// The calendar and time benchmark, each case against a peer on the same input in the same run,
// ratios printed: series expansion against dateutil's rrule, the company insights page (40 people,
// about 100,000 segments) against one reduce over the same array, the CSV export against Python's
// csv writer, and filling a Word document against unzip and re-zip of the same package.
import { spawn, spawnSync } from "node:child_process";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { strToU8, unzipSync, zipSync } from "fflate";

import { addDays } from "../frontend/src/frame/dates";
import { expandSeries, type CalendarEvent } from "../frontend/src/model/calendar/records";
import { fillDocx, minimalDocx, type Paragraph } from "../frontend/src/model/templates/docx";
import type { FillContext } from "../frontend/src/model/templates/placeholders";
import { exportCsv, exportRows, toCsv } from "../frontend/src/model/time/export";
import { toWorkbook } from "../frontend/src/model/time/workbook";
import { groupsOf, totalsOf } from "../frontend/src/model/time/insights";
import { segmentsIn, type Activity } from "../frontend/src/model/time/records";
import { warmTimeFigures } from "../frontend/src/model/time/warm";
import { figuresOf, type FigureAsk } from "../frontend/src/model/time/figures";
import { emptyState, type AppState } from "../frontend/src/state/store";
import { randomRecurrence } from "../frontend/src/test/recurrences";

let seed = 4711;
const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;

// every tenth segment has a note as Outlook subjects give them: umlauts, separators, quotes, a
// line break, a formula
const TITLES = ["Baubesprechung Süd", 'Abnahme "Halle 3"', "Prüfung; Nachtrag 2", "Aufmaß\nzweite Zeile", "=HYPERLINK(\"x\")", "Termin Müller, Weiß", "Planung"];

function generate(): AppState {
  const s = emptyState();
  s.people = Array.from({ length: 40 }, (_, i) => ({ id: `u${i}`, name: `Person ${i}`, title: i % 3 ? "Planer" : "Techniker" }));
  s.doraduza = Array.from({ length: 300 }, (_, i) => ({ id: `p${i}`, name: `Projekt ${i}`, number: `26-${i}`, ...(i % 7 === 0 ? { budget: { billable: false } } : {}) }));
  s.setup = {
    billing: {
      serviceTypes: [{ id: "s1", name: "Planung", billable: true }, { id: "s2", name: "Intern", billable: false }],
      rates: [
        { id: "r1", kind: "sell", amount: 90, validFrom: "2025-01-01" },
        { id: "r2", kind: "sell", amount: 110, validFrom: "2025-06-01", role: "Planer" },
        { id: "r3", kind: "sell", amount: 130, validFrom: "2025-01-01", projectId: "p3" },
        { id: "r4", kind: "cost", amount: 55, validFrom: "2025-01-01" },
      ],
      costCenters: [],
      defaultBillable: true,
    },
  };
  const acts: Activity[] = [];
  const start = new Date(2026, 0, 1).getTime();
  for (let day = 0; day < 365; day++)
    for (let p = 0; p < 40; p++) {
      if (day % 7 >= 5) continue;
      for (let k = 0; k < 10 && acts.length < 100_000; k++) {
        const from = start + day * 86_400_000 + (7 + k) * 3_600_000;
        const n = acts.length;
        acts.push({ id: `a${n}`, userId: `u${p}`, projectId: rnd() < 0.05 ? "" : `p${Math.floor(rnd() * 300)}`, start: new Date(from).toISOString(), end: new Date(from + 45 * 60_000).toISOString(), ...(rnd() < 0.3 ? { serviceTypeId: rnd() < 0.5 ? "s1" : "s2" } : {}), ...(n % 10 ? {} : { title: TITLES[(n / 10) % TITLES.length] }) });
      }
    }
  s.activities = acts as never;
  return s;
}

function best(runs: number, fn: () => unknown): number {
  let min = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    min = Math.min(min, performance.now() - t0);
  }
  return min;
}

const s = generate();
const from = new Date(2026, 0, 1);
const to = new Date(2027, 0, 1);
const now = new Date(2027, 0, 2);
const page = () => {
  const seg = segmentsIn(s, from, to);
  return [totalsOf(s, seg, now), groupsOf(s, seg, "project", now).length, groupsOf(s, seg, "person", now).length];
};
const list = s.activities as unknown as Activity[];
const plain = () => list.reduce((n, a) => n + (Date.parse(a.end!) - Date.parse(a.start)), 0);

const peerScript = process.env.PEER ?? fileURLToPath(new URL("./frontend_calendar_insights.py", import.meta.url));
function peer(input: object): { ms: number; count: number } {
  const run = spawnSync("python3", [peerScript], { input: JSON.stringify(input), encoding: "utf8", maxBuffer: 1 << 30 });
  if (run.status !== 0) throw new Error(`peer failed: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

const cold = best(1, page);
await warmTimeFigures(s, (cb) => setImmediate(cb));
const warm = best(5, page);
const base = best(5, plain);
console.log(`segments: ${list.length}`);
console.log(`insights sums cold: ${cold.toFixed(1)} ms`);
console.log(`insights sums warmed: ${warm.toFixed(1)} ms`);
console.log(`plain reduce: ${base.toFixed(1)} ms`);
console.log(`ratio (warmed sums / reduce): ${(warm / base).toFixed(2)}x (at most 5x)`);

// the company page's figures as the page works them out: slices of a few milliseconds with a turn
// between them, on a fresh copy of the records (nothing priced yet) and again on the same records
const ask: FigureAsk = { place: "company", me: "u0", period: { kind: "year", from, to }, filter: {}, by: "project", reach: "people", now, locale: "de-DE", weekLabel: (n) => `KW ${n}` };
async function figures(state: AppState): Promise<{ ms: number; slice: number }> {
  let slice = 0;
  let mark = performance.now();
  const t0 = mark;
  const turn = () =>
    new Promise<void>((resolve) => {
      slice = Math.max(slice, performance.now() - mark);
      setImmediate(() => ((mark = performance.now()), resolve()));
    });
  await figuresOf(state, ask, { turn });
  slice = Math.max(slice, performance.now() - mark);
  return { ms: performance.now() - t0, slice };
}
const fresh = { ...s, activities: s.activities.map((a) => ({ ...a })), setup: { ...s.setup } } as AppState;
const first = await figures(fresh);
let again = { ms: Infinity, slice: 0 };
for (let i = 0; i < 3; i++) {
  const r = await figures(fresh);
  if (r.ms < again.ms) again = r;
}
console.log(`company figures of ${list.length} segments, first: ${first.ms.toFixed(1)} ms (longest slice ${first.slice.toFixed(1)} ms), again: ${again.ms.toFixed(1)} ms (longest slice ${again.slice.toFixed(1)} ms)`);
console.log(`ratio (first figures / reduce): ${(first.ms / base).toFixed(2)}x, (again / reduce): ${(again.ms / base).toFixed(2)}x`);

// ---- series: 2,000 generated patterns over 2026 against rrule; the counts must agree -------------
// xorshift32 with a fixed seed (the generator above loses its low bits in floating point)
let state32 = 41;
const next = () => {
  state32 ^= state32 << 13;
  state32 ^= state32 >>> 17;
  state32 ^= state32 << 5;
  return (state32 >>> 0) / 4294967296;
};
const int = (a: number, b: number) => a + Math.floor(next() * (b - a + 1));
const pick = <T,>(xs: readonly T[]) => xs[int(0, xs.length - 1)];
const two = (n: number) => String(n).padStart(2, "0");
const patterns = Array.from({ length: 2000 }, () => {
  const day = addDays("2025-06-01", int(0, 500));
  const hour = int(6, 20);
  const minute = pick([0, 15, 30, 45]);
  const r = randomRecurrence(next, day);
  return { start: `${day} ${two(hour)}:${two(minute)}`, minutes: pick([30, 60, 90]), r };
});
const series: CalendarEvent[] = patterns.map((p, i) => {
  const [y, m, d] = p.start.slice(0, 10).split("-").map(Number);
  const start = new Date(y, m - 1, d, Number(p.start.slice(11, 13)), Number(p.start.slice(14, 16)));
  return { id: `s${i}`, ownerId: "u0", title: `Serie ${i}`, start: start.toISOString(), end: new Date(start.getTime() + p.minutes * 60_000).toISOString(), allDay: false, recurrence: p.r };
});
let occurrences = 0;
const expandAll = () => {
  occurrences = 0;
  for (const ev of series) occurrences += expandSeries(ev, from, to).length;
};
const expandMs = best(3, expandAll);
const rr = peer({ mode: "rrule", runs: 3, from: "2026-01-01 00:00", to: "2027-01-01 00:00", patterns });
console.log(`series: ${series.length}, occurrences: ${occurrences} (rrule: ${rr.count})${occurrences === rr.count ? "" : " MISMATCH"}`);
console.log(`expandSeries: ${expandMs.toFixed(1)} ms, rrule: ${rr.ms.toFixed(1)} ms`);
console.log(`ratio (expandSeries / rrule): ${(expandMs / rr.ms).toFixed(2)}x (at most 1x)`);

// ---- CSV: the export against Python's csv writer on the same cells ------------------------------
// The peer reads the export's text back into its cells (untimed) and writes them with the same
// separator and line end, so both write the same cells, quoting included, to the same text; the
// runs alternate so that both sides meet the same load of the machine; median and best printed.
const segments = segmentsIn(s, from, to);
const rows = exportRows(s, segments, now).slice(0, 100_000);
const rowsMs = best(1, () => exportRows(s, segments, now));
const csvText = toCsv(rows, "de-DE");
const csvFile = new TextEncoder().encode(csvText);
const csvPeer = spawn("python3", [peerScript], { stdio: ["pipe", "pipe", "inherit"] });
const answers = createInterface({ input: csvPeer.stdout })[Symbol.asyncIterator]();
const answer = async () => {
  const next = await answers.next();
  if (next.done) throw new Error("csv peer ended");
  return JSON.parse(next.value);
};
csvPeer.stdin.write(JSON.stringify({ mode: "csv", csv: csvText, sep: ";" }) + "\n");
const { rows: peerRows } = await answer();
const csvRuns: number[] = [];
const wholeRuns: number[] = [];
const writerRuns: number[] = [];
let same = true;
let writerBytes = 0;
for (let i = 0; i < 7; i++) {
  const t0 = performance.now();
  const text = toCsv(rows, "de-DE");
  csvRuns.push(performance.now() - t0);
  same &&= text === csvText;
  // the whole export as the page's worker runs it: from the segments to the file's bytes
  const t1 = performance.now();
  const file = exportCsv(s, segments, "de-DE");
  wholeRuns.push(performance.now() - t1);
  same &&= file.length === csvFile.length && file.every((b, k) => b === csvFile[k]);
  csvPeer.stdin.write("run\n");
  const py = await answer();
  writerRuns.push(py.ms);
  same &&= py.same;
  writerBytes = py.bytes;
}
csvPeer.stdin.end();
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const runs = (xs: number[]) => xs.map((x) => x.toFixed(0)).join(" ");
const csvBytes = new TextEncoder().encode(csvText).length;
console.log(`csv rows: ${rows.length} (${peerRows - 1} read back), ${(csvBytes / 1e6).toFixed(2)} MB, csv writer: ${(writerBytes / 1e6).toFixed(2)} MB, ${same ? "the same text" : "DIFFERENT TEXT"}`);
console.log(`toCsv runs: ${runs(csvRuns)} ms (exportRows before it: ${rowsMs.toFixed(1)} ms); csv writer runs: ${runs(writerRuns)} ms`);
console.log(`toCsv median ${median(csvRuns).toFixed(1)} ms, best ${Math.min(...csvRuns).toFixed(1)} ms; csv writer median ${median(writerRuns).toFixed(1)} ms, best ${Math.min(...writerRuns).toFixed(1)} ms`);
console.log(`ratio (toCsv / csv writer): median ${(median(csvRuns) / median(writerRuns)).toFixed(2)}x, best ${(Math.min(...csvRuns) / Math.min(...writerRuns)).toFixed(2)}x (at most 1x)`);
console.log(`whole export (segments to the file's bytes) runs: ${runs(wholeRuns)} ms, median ${median(wholeRuns).toFixed(1)} ms`);
console.log(`ratio (whole export / csv writer): median ${(median(wholeRuns) / median(writerRuns)).toFixed(2)}x, best ${(Math.min(...wholeRuns) / Math.min(...writerRuns)).toFixed(2)}x (at most 1x)`);
// the workbook from the segments, three runs; beside it, what deflating the same parts with the
// code's own deflater at its fastest level (as the writer did before) takes
const bookRuns: number[] = [];
let book = new Uint8Array(0);
for (let i = 0; i < 3; i++) {
  const t0 = performance.now();
  book = await toWorkbook(exportRows(s, segments, now));
  bookRuns.push(performance.now() - t0);
}
const bookParts = unzipSync(book);
const ownDeflate = best(1, () => zipSync(Object.fromEntries(Object.entries(bookParts).map(([k, v]) => [k, [v, { level: 1 }]]))));
console.log(`workbook export (segments to the file's bytes) of ${rows.length} rows: runs ${runs(bookRuns)} ms, median ${median(bookRuns).toFixed(0)} ms (under 3000 ms), ${(book.length / 1e6).toFixed(1)} MB`);
console.log(`the same parts deflated by the code's own deflater at level 1: ${ownDeflate.toFixed(0)} ms`);

// ---- Word: fillDocx on a 5 MB package with 500 placeholders against unzip and re-zip -------------
const ctx: FillContext = {
  project: { name: "Halle Nord", number: "26-007", ownerId: "u0", variables: [{ key: "ort", label: "Ort", type: "text", value: "Ulm" }], roles: [] },
  me: { id: "u0", name: "Anna Berg" },
  companyName: "Berg Bau",
  today: new Date(2026, 11, 17),
  lang: "de",
};
const words = ["Angebot", "Leistung", "Bauabschnitt", "Termin", "Abnahme", "Planung", "Nachtrag", "Gewerk", "Fläche", "Prüfung", "und", "der", "mit", "für"];
const fields = ["f{projekt.name}", "f{projekt.nummer}", "f{variablen.ort}", "f{ich.name}", "f{unternehmen.name}", "f{heute}"];
const sentence = () => Array.from({ length: int(8, 20) }, () => pick(words)).join(" ") + ". ";
const paragraphs: Paragraph[] = [];
for (let i = 0; i < 24_000; i++) {
  // every 48th paragraph holds a placeholder, every other one split over two runs
  const k = i / 48;
  if (Number.isInteger(k) && k < 500) {
    const f = fields[k % fields.length];
    paragraphs.push(k % 2 ? [{ text: sentence() + f.slice(0, 4) }, { text: f.slice(4) + " " + sentence() }] : [{ text: sentence() + f }, { text: sentence(), bold: true }]);
  } else paragraphs.push([{ text: sentence() }, { text: sentence(), bold: true }]);
}
const parts = unzipSync(minimalDocx(paragraphs));
const image = new Uint8Array(4_300_000);
for (let i = 0; i < image.length; i++) image[i] = (next() * 256) | 0;
parts["word/media/image1.png"] = image;
parts["word/styles.xml"] = strToU8(`<?xml version="1.0"?><w:styles>${"<w:style/>".repeat(1000)}</w:styles>`);
const docx = zipSync(parts);
let unfilled = 0;
const fillMs = best(3, () => (unfilled = fillDocx(docx, ctx).unfilled.length));
const zipMs = best(3, () => zipSync(unzipSync(docx)));
const placeholders = (new TextDecoder().decode(parts["word/document.xml"]).match(/f\{/g) ?? []).length;
console.log(`docx: ${(docx.length / 1e6).toFixed(1)} MB, document part ${(parts["word/document.xml"].length / 1e6).toFixed(1)} MB, placeholders: ${placeholders} (${unfilled} unfilled)`);
console.log(`fillDocx: ${fillMs.toFixed(1)} ms, unzip and re-zip: ${zipMs.toFixed(1)} ms`);
console.log(`ratio (fillDocx / re-zip): ${(fillMs / zipMs).toFixed(2)}x (at most 2x)`);
