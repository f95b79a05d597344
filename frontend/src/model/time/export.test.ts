// The CSV writer against the plain one it replaced (cells formatted, quoted and joined per line)
// on generated rows: the same text to the last character.
import fc from "fast-check";
import { describe, expect, it } from "vitest";

import { applyLanguage, translate } from "../../frame/texts/texte";
import { COLUMNS, defuse, NUMBERS, TEXTS, toCsv, type Row } from "./export";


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

  it("grows past its first buffer: long cells and many rows", async () => {
    await applyLanguage("de");
    const long = 'ä"; '.repeat(40_000) + "😀";
    const rows = fc.sample(row, { numRuns: 3000, seed: 7 });
    rows[1500] = { ...rows[1500], title: long, project: "\uDBFF" + long };
    const csv = toCsv(rows, "de-DE");
    expect(csv.length).toBeGreaterThan(1 << 17);
    expect(csv).toBe(plainCsv(rows, "de-DE"));
  });
});
