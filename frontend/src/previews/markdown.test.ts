import { strToU8 } from "fflate";
import { describe, expect, it } from "vitest";
import { joinSlices, markdownSlices, rtfDepth } from "./markdown";

describe("markdown and RTF off the page", () => {
  it("renders Markdown with raw HTML as text", async () => {
    const { slices } = await markdownSlices("# Titel\n\n<script>x()</script>\n\n*kursiv*");
    const html = slices.join("");
    expect(html).toContain("<h1>Titel</h1>");
    expect(html).toContain("&lt;script&gt;");
    expect(html).toContain("<em>kursiv</em>");
  });
  it("cuts a long file into slices of whole blocks, its beginning only, links by reference resolved", async () => {
    const text = "[Ziel][z]\n\n" + Array.from({ length: 999 }, (_, i) => `Absatz ${i + 1}\n\n`).join("") + "- a\n- b\n\n[z]: https://example.org/\n";
    const r = await markdownSlices(text, 900, { first: 5, blocks: 100, bytes: 1 << 20 });
    expect([r.shown, r.total, r.slices.length]).toEqual([900, 1001, 10]);
    expect(r.slices[0]).toContain('<a href="https://example.org/">Ziel</a>');
    const order = [...r.slices.join("").matchAll(/<p>Absatz (\d+)<\/p>/g)].map((m) => Number(m[1]));
    expect(order).toEqual(Array.from({ length: 899 }, (_, i) => i + 1));
    expect((await markdownSlices(text, 2000, { first: 5, blocks: 100, bytes: 64 })).slices.every((s) => s.length < 200)).toBe(true);
  });
  // one block a file can repeat without end: each is cut inside, at most `max` of its units shown
  it.each([
    ["a pipe table", "| Nr | Wert |\n|---|---|\n" + Array.from({ length: 20_000 }, (_, i) => `| ${i} | w |\n`).join(""), /<td>(\d+)<\/td>/g, { shown: 2999, total: 20_000 }],
    ["a list", Array.from({ length: 20_000 }, (_, i) => `- ${i}\n`).join(""), /<li>(\d+)<\/li>/g, undefined],
    ["an ordered list", Array.from({ length: 20_000 }, (_, i) => `${i + 1}. ${i}\n`).join(""), /<li>(\d+)<\/li>/g, undefined],
    ["code", "```\n" + Array.from({ length: 400_000 }, (_, i) => `${i}`).join("\n") + "\n```\n", /(?:^|>)(\d+)$/gm, undefined],
  ])("cuts %s at its rows, items or lines", async (_what, text, unit, rows) => {
    const r = await markdownSlices(text);
    expect(r.rows).toEqual(rows);
    expect([r.shown, r.total]).toEqual([1, 1]);
    // every slice small, the units in order from the first, once each
    expect(Math.max(...r.slices.map((s) => s.length))).toBeLessThan(40 * 1024);
    const whole = joinSlices(r.slices);
    const seen = [...whole.matchAll(unit)].map((m) => Number(m[1]));
    expect(seen.length).toBeGreaterThan(2000);
    expect(seen).toEqual(Array.from({ length: seen.length }, (_, i) => i));
    if (rows) expect(whole.match(/<table>/g)?.length).toBe(1);
    if (_what === "an ordered list") expect(r.slices[1]).toMatch(/^<ol start="\d+">/);
  });
  // one unit heavier than a slice: a row of many cells, a table in a quote or a list item, one long paragraph
  const table = (rows: number, cols: number) => [Array.from({ length: cols }, (_, c) => `S${c}`), Array(cols).fill("---"), ...Array.from({ length: rows }, (_, r) => Array.from({ length: cols }, (_, c) => (c ? "x" : `R${r}`)))].map((r) => `| ${r.join(" | ")} |`).join("\n");
  const quoted = (text: string, by: string) => text.split("\n").map((l, i) => (i ? " ".repeat(by.length) : by) + l).join("\n");
  it.each([
    ["a row of 40,000 columns", table(1, 40_000), { rows: 2 }],
    ["a table of 2,900 rows in a quote", table(2900, 3).split("\n").map((l) => `> ${l}`).join("\n"), { paragraphs: 1 }],
    ["a table of 2,900 rows in a list item", quoted(table(2900, 3), "- "), { paragraphs: 1 }],
    ["one paragraph of 3 MB", "Anfang " + "Wort ".repeat(600_000), { paragraphs: 1 }],
  ])("shows the head of %s, in small slices, told so, and what follows", async (_what, text, long) => {
    const r = await markdownSlices(text + "\n\nSchluss des Dokuments\n");
    expect(r.long).toEqual({ paragraphs: 0, rows: 0, ...long });
    expect(Math.max(...r.slices.map((s) => s.length))).toBeLessThan(48 * 1024);
    const whole = joinSlices(r.slices);
    expect(whole).toMatch(/S0|R0|Anfang Wort/);
    expect(whole).toContain("Schluss des Dokuments");
    // no more cells than a slice weighs: at most 200 columns, 8 cells weighing a paragraph
    expect(whole.match(/<t[dh][ >]/g)?.length ?? 0).toBeLessThanOrEqual(150 * 8);
  });
  it.each([
    ["{\\rtf1 {\\b fett} text}", 2],
    ["{\\rtf1 \\{ kein Gruppe \\} }", 1],
    ["{".repeat(100_000) + "}".repeat(100_000), 100_000],
  ])("RTF %#: depth %d", (rtf, depth) => expect(rtfDepth(strToU8(rtf))).toBe(depth));
});
