// The CSV writer against the plain one it replaced (cells formatted, quoted and joined per line)
// on generated rows: the same text to the last character.
import fc from "fast-check";
import { afterEach, describe, expect, it } from "vitest";

import { applyLanguage, translate } from "../../frame/texts/texte";
import { emptyState } from "../../state/store";
import type { Activity } from "./records";
import { COLUMNS, defuse, exportRows, NUMBERS, TEXTS, toCsv, toCsvBytes, exportCsv, type Row } from "./export";


function plainCsv(rows: Row[], locale: string): string {
  const comma = new Intl.NumberFormat(locale).format(1.5).includes(",");
  const sep = comma ? ";" : ",";
  const quote = (v: string) => (new RegExp(`[${sep}"\r\n]`).test(v) ? `"${v.replace(/"/g, '""')}"` : v);
  const cell = (c: keyof Row, v: Row[keyof Row]): string => {
    if (v === null || v === undefined) return "";
    if (NUMBERS.has(c)) return comma ? String(v).replace(".", ",") : String(v);
    if (c === "billable") return translate(v ? "tm.yes" : "tm.no");
    if (c === "status") return translate(v === "billed" ? "tm.status.billed" : "tm.status.open");
    if (c === "source") return translate(`tm.source.${v}`);
    return TEXTS.has(c) ? defuse(String(v)) : String(v);
  };
  const lines = [COLUMNS.map((c) => quote(translate(`tm.col.${c}`))).join(sep), ...rows.map((r) => COLUMNS.map((c) => quote(cell(c, r[c]))).join(sep))];
  return "\uFEFF" + lines.join("\r\n") + "\r\n";
}

// texts made of the characters that matter: both separators, quotes, line breaks, formula starts,
// the decimal point, umlauts, characters at the edges of the UTF-8 lengths, a byte order mark, and
// lone surrogates
const piece = fc.constantFrom(";", ",", '"', "\r", "\n", "\r\n", "=", "+", "-", "@", "\t", "'", ".", " ", "a", "Zeit", "Müller", "0", "\u007F", "\u0080", "\u07FF", "\u0800", "€", "\uD7FF", "\uE000", "\uFEFF", "\uFFFF", "😀", "\uDBFF\uDFFF", "\uD800", "\uDC00");
const text = fc.array(piece, { maxLength: 6 }).map((xs) => xs.join(""));
const number = fc.oneof(fc.integer({ min: -1e6, max: 1e6 }), fc.double({ noNaN: true, min: -1e6, max: 1e6 }), fc.constantFrom(0.75, 82.5, 1 / 3, -0, 1e21));
const value = (c: keyof Row) => {
  const base = NUMBERS.has(c) ? fc.oneof(number, text) : c === "billable" ? fc.boolean() : c === "status" ? fc.constantFrom("billed", "open") : c === "source" ? fc.constantFrom("clock", "outlook", "manual") : text;
  return fc.option(base as fc.Arbitrary<Row[keyof Row]>, { freq: 3 });
};
const row = fc.record(Object.fromEntries(COLUMNS.map((c) => [c, value(c)])) as Record<keyof Row, fc.Arbitrary<Row[keyof Row]>>) as fc.Arbitrary<Row>;

describe("CSV writer", () => {
  it.each([["de", "de-DE"], ["en", "en-GB"]] as const)("writes what the plain writer writes (%s, %s)", async (lang, locale) => {
    await applyLanguage(lang);
    fc.assert(fc.property(fc.array(row, { maxLength: 12 }), (rows) => toCsv(rows, locale) === plainCsv(rows, locale)), { numRuns: 300, seed: 41 });
  });

  // the file's bytes as written straight to UTF-8: those the encoder makes of the text, a lone
  // surrogate included
  it("writes the bytes the encoder makes of the text", async () => {
    await applyLanguage("de");
    const utf8 = new TextEncoder();
    const same = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((x, i) => x === b[i]);
    fc.assert(fc.property(fc.array(row, { maxLength: 12 }), fc.constantFrom("de-DE", "en-GB"), (rows, locale) => same(toCsvBytes(rows, locale), utf8.encode(plainCsv(rows, locale)))), { numRuns: 300, seed: 43 });
  });

  it("grows past its first buffer: long cells and many rows", async () => {
    await applyLanguage("de");
    const long = 'ä"; '.repeat(40_000) + "😀";
    const rows = fc.sample(row, { numRuns: 3000, seed: 7 });
    rows[1500] = { ...rows[1500], title: long, project: "\uDBFF" + long };
    const csv = toCsv(rows, "de-DE");
    expect(csv.length).toBeGreaterThan(1 << 17);
    expect(csv).toBe(plainCsv(rows, "de-DE"));
    expect(toCsvBytes(rows, "de-DE")).toEqual(new TextEncoder().encode(csv));
  });
});

// The rows' day and times against those the Date object gives, over both changes of the clock,
// in zones whose offsets are not whole hours and one whose change moves the clock by 30 minutes.
describe("export rows' local days and times", () => {
  const zone = process.env.TZ;
  afterEach(() => void (zone === undefined ? delete process.env.TZ : (process.env.TZ = zone)));
  it.each([
    ["Europe/Berlin", -60],
    ["America/New_York", 300],
    ["Asia/Kathmandu", -345],
    ["Australia/Lord_Howe", -660],
    ["UTC", 0],
  ])("%s", (tz, january) => {
    process.env.TZ = tz;
    expect(new Date(Date.UTC(2026, 0, 1)).getTimezoneOffset()).toBe(january);
    const two = (n: number) => String(n).padStart(2, "0");
    const hm = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}`;
    const day = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
    // every 7 minutes and a few seconds through a year, and each minute around the changes
    const times: number[] = [];
    for (let t = Date.UTC(2026, 0, 1); t < Date.UTC(2027, 0, 1); t += 7 * 60_000 + 13_000) times.push(t);
    for (const [y, m, d] of [[2026, 2, 8], [2026, 2, 29], [2026, 3, 5], [2026, 9, 4], [2026, 9, 25], [2026, 10, 1]]) for (let k = -1440; k < 2880; k++) times.push(Date.UTC(y, m, d) + k * 60_000);
    const segments = times.map((t, i) => ({ id: `a${i}`, userId: "u1", projectId: "", start: new Date(t).toISOString(), end: new Date(t + 45 * 60_000).toISOString() }));
    const rows = exportRows(emptyState(), segments, new Date(2027, 0, 1));
    const want = new Map(segments.map((a) => [a.id, [day(new Date(a.start)), hm(new Date(a.start)), hm(new Date(a.end))].join(" ")]));
    // only the first few differences, so that a failure is read quickly
    const wrong = rows.filter((r) => [r.date, r.start, r.end].join(" ") !== want.get(String(r.id))).slice(0, 5);
    expect(rows).toHaveLength(segments.length);
    expect(wrong.map((r) => `${r.id}: ${r.date} ${r.start} ${r.end}, not ${want.get(String(r.id))}`)).toEqual([]);
  });
});

describe("export rows' order", () => {
  // starts with ties, given in order, in reverse (as the page lists them) and shuffled
  const starts = [0, 0, 1, 2, 2, 2, 5, 9, 9].map((h) => new Date(Date.UTC(2026, 5, 1, 8 + h)).toISOString());
  const segs: Activity[] = starts.map((start, i) => ({ id: `a${i}`, userId: "u1", projectId: "", start, end: new Date(Date.parse(start) + 60_000).toISOString() }));
  const stable = (list: typeof segs) => list.map((a, i) => [a, i] as const).sort(([a, i], [b, j]) => Date.parse(a.start) - Date.parse(b.start) || i - j).map(([a]) => a.id);
  it.each<[string, Activity[]]>([
    ["in order", segs],
    ["in reverse", segs.slice().reverse()],
    ["shuffled", [4, 8, 0, 6, 2, 7, 1, 5, 3].map((i) => segs[i])],
    ["a running one left out", [...segs.slice(0, 4), { ...segs[4], end: undefined }, ...segs.slice(5)]],
  ])("%s: by start, equal starts in their order, each with its own times; the CSV file of the same rows", (_, list) => {
    const rows = exportRows(emptyState(), list, new Date(2027, 0, 1));
    expect(rows.map((r) => r.id)).toEqual(stable(list.filter((a) => a.end)));
    const hhmm = (iso: string) => new Date(iso).toTimeString().slice(0, 5);
    expect(rows.map((r) => r.start)).toEqual(rows.map((r) => hhmm(list.find((a) => a.id === r.id)!.start)));
    expect(exportCsv(emptyState(), list, "de-DE")).toEqual(new TextEncoder().encode(toCsv(rows, "de-DE")));
  });
});

// The file written straight from the segments against the file of the rows, on records whose
// names, numbers and titles are the texts above: people, projects, tasks and services met again and
// again, some unknown, rates by role and project, cost centres, billed segments.
describe("CSV file of segments", () => {
  it.each([["de", "de-DE"], ["en", "en-GB"]] as const)("is the file of their rows (%s, %s)", async (lang, locale) => {
    await applyLanguage(lang);
    const ids = (p: string) => fc.constantFrom(`${p}0`, `${p}1`, `${p}2`, `${p}9`, "");
    const segment = fc.record({
      userId: ids("u"),
      projectId: ids("p"),
      taskId: fc.option(ids("t"), { nil: undefined }),
      serviceTypeId: fc.option(ids("s"), { nil: undefined }),
      title: fc.option(text, { nil: undefined }),
      billable: fc.option(fc.boolean(), { nil: undefined }),
      invoice: fc.option(text, { nil: undefined }),
      source: fc.constantFrom(undefined, "clock", "outlook", "manual"),
      // starts a few minutes apart, some equal, over a change of the clock; a few still running
      start: fc.integer({ min: 0, max: 400 }).map((m) => new Date(Date.UTC(2026, 2, 28, 20) + m * 7 * 60_000).toISOString()),
      minutes: fc.option(fc.integer({ min: 0, max: 600 }), { freq: 8 }),
    });
    const names = fc.tuple(text, text, text, text);
    fc.assert(
      fc.property(fc.array(segment, { maxLength: 30 }), names, names, (list, a, b) => {
        const s = emptyState();
        s.people = [0, 1, 2].map((i) => ({ id: `u${i}`, name: a[i], email: b[i], title: i ? "Planer" : "" }));
        s.doraduza = [0, 1, 2].map((i) => ({ id: `p${i}`, name: b[i], number: a[i + 1], ...(i === 2 ? { costCenter: a[0], budget: { billable: false } } : {}) })) as never;
        s.tasks = [0, 1, 2].map((i) => ({ id: `t${i}`, title: a[3 - i] })) as never;
        s.setup = {
          billing: {
            serviceTypes: [0, 1, 2].map((i) => ({ id: `s${i}`, name: a[i], ...(i ? { code: b[i], costCenter: b[0] } : {}), ...(i === 2 ? { billable: false } : {}) })),
            rates: [
              { id: "r1", kind: "sell", amount: 90.5, validFrom: "2026-01-01" },
              { id: "r2", kind: "sell", amount: 110, validFrom: "2026-03-29", role: "Planer" },
              { id: "r3", kind: "cost", amount: 55.25, validFrom: "2026-01-01", projectId: "p1" },
            ],
            costCenters: [],
            defaultBillable: true,
          },
        } as never;
        const segs: Activity[] = list.map(({ minutes, invoice, ...x }, i) => ({
          ...x,
          id: `a${i}`,
          ...(minutes === null ? {} : { end: new Date(Date.parse(x.start) + minutes * 60_000).toISOString() }),
          ...(invoice === undefined ? {} : { billing: { status: "billed", invoice, at: x.start, by: "u0" } }),
        })) as Activity[];
        const want = toCsvBytes(exportRows(s, segs), locale);
        const got = exportCsv(s, segs, locale);
        return got.length === want.length && got.every((x, i) => x === want[i]);
      }),
      { numRuns: 200, seed: 47 },
    );
  });
});
