import { strToU8 } from "fflate";
import { describe, expect, it } from "vitest";
import { rtfSlices } from "./rtf";

const html = async (rtf: string) => (await rtfSlices(strToU8(rtf, true))).slices.join("");
// a 1×1 PNG as the file carries it, in hex
const PNG = "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c63f8cfc0f01f0005000201a5f3c6a30000000049454e44ae426082";

describe("RTF in the worker", () => {
  it("keeps the text's order across line breaks and paragraphs, with its code page and bold", async () => {
    const out = await html("{\\rtf1\\ansi\\ansicpg1252 eins\\line zwei {\\b dr\\'e8i}\\par vier\\par}");
    // each piece once: the line break moves the paragraph's pieces into a part of their own
    expect(out.replace(/<[^>]+>/g, "|").split("|").filter(Boolean)).toEqual(["eins", "zwei ", "drèi", "vier"]);
    expect(out).toMatch(/<span style="[^"]*font-weight:bold[^"]*">drèi<\/span>/);
  });
  it("writes markup in the text as text", async () => {
    const out = await html('{\\rtf1 a \\{<script>x("1")</script>\\} & b\\par}');
    expect(out).not.toContain("<script");
    expect(out).toContain('&lt;script&gt;x("1")&lt;/script&gt;');
    expect(out).toContain("&amp; b");
  });
  it("shows a picture inline", async () => {
    const out = await html(`{\\rtf1 vor {\\pict\\pngblip\\picw1\\pich1 ${PNG}} nach\\par}`);
    expect(out).toMatch(/<img src="data:image\/png;base64,iVBORw0KGgo[^"]*"[^>]*>/);
  });
  it("cuts a long file into slices of whole paragraphs, its beginning only", async () => {
    const rtf = "{\\rtf1 " + Array.from({ length: 100 }, (_, i) => `Absatz ${i + 1}`).join("\\par ") + "}";
    const r = await rtfSlices(strToU8(rtf), 50, { first: 5, blocks: 10, bytes: 1 << 20 });
    expect([r.shown, r.total, r.slices.length]).toEqual([50, 100, 6]);
    const order = [...r.slices.join("").matchAll(/Absatz (\d+)/g)].map((m) => Number(m[1]));
    expect(order).toEqual(Array.from({ length: 50 }, (_, i) => i + 1));
  });
  it.each([1, 2, 3, 4, 5, 10])("renders a long file only to its first paragraph past the %i shown, the same as the whole", async (max) => {
    // paragraphs of a header and an ignored group are not the body's; a backslash before a line break is a mark
    const rtf = "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\header a\\par b\\par}{\\*\\x q\\par}eins {\\b zwei}\\par dr\\'e8i\\par\n{\\b vier {\\i f\\u252?nf}}\\\nsechs\\par}";
    const one = { first: 1, blocks: 1, bytes: 1 << 20 };
    const whole = await rtfSlices(strToU8(rtf, true), 100, one);
    const cut = await rtfSlices(strToU8(rtf, true), max, one);
    expect([whole.shown, whole.total]).toEqual([5, 5]);
    expect([cut.shown, cut.total]).toEqual([Math.min(max, 5), 5]);
    expect(cut.slices).toEqual(whole.slices.slice(0, max));
  });
  // rows as a writer lays them out: cell properties, then each cell's paragraphs ending in \cell
  const row = (r: number, cells = 3) =>
    "\\trowd\\cellx1000\\cellx2000\\cellx3000" + Array.from({ length: cells }, (_, c) => `\\pard\\plain\\intbl{Zelle ${r}/${c + 1}}\\cell`).join("") + "\\row\\pard";
  const cellsOf = (html: string) => [...html.matchAll(/<tr>(.*?)<\/tr>/g)].map((m) => [...m[1].matchAll(/<td>(.*?)<\/td>/g)].map((c) => c[1].replace(/<[^>]+>/g, "")));
  it("lays a table out as rows of cells, the paragraphs around it apart, a cell's two paragraphs in it", async () => {
    const rtf = `{\\rtf1 Vor der Tabelle\\par ${row(1)}\\pard\\intbl eins\\par\\intbl zwei\\cell\\row\\pard Nach der Tabelle\\par}`;
    const out = await html(rtf);
    expect(cellsOf(out)).toEqual([["Zelle 1/1", "Zelle 1/2", "Zelle 1/3"], ["einszwei"]]);
    expect(out).toMatch(/^<div>.*Vor der Tabelle.*<\/div><table><tbody><tr>.*<\/tr><\/tbody><\/table><div[^>]*>.*Nach der Tabelle/);
    expect(out).not.toMatch(/[\uE000-\uE002]/);
  });
  it("counts a table's rows without paragraph marks: cut at its first rows, told so, over slices that go on as the table's body", async () => {
    const rtf = `{\\rtf1 ${Array.from({ length: 20_000 }, (_, r) => row(r + 1)).join("")}}`;
    const r = await rtfSlices(strToU8(rtf), 3000, { first: 60, blocks: 150, bytes: 32 * 1024 });
    expect(r.rows).toEqual({ shown: 750, total: 20_000 });
    expect(r.slices.length).toBeGreaterThan(10);
    expect(r.slices.slice(1).every((s) => s.startsWith("<tbody><tr>") && s.endsWith("</tbody></table>"))).toBe(true);
    const shown = cellsOf(r.slices.join(""));
    expect(shown.map((cells) => cells[0])).toEqual(Array.from({ length: 750 }, (_, i) => `Zelle ${i + 1}/1`));
  });
  it("cuts one paragraph longer than a slice inside, shows its head and says so, and counts what follows", async () => {
    const rtf = `{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\b ${"Wort \\'e4 ".repeat(1_500_000)}}\\par Danach\\par Zuletzt\\par}`;
    const r = await rtfSlices(strToU8(rtf, true));
    expect(r.long).toEqual({ paragraphs: 1, rows: 0 });
    expect([r.shown, r.total]).toEqual([1, 4]);
    const shown = r.slices.join("");
    expect(shown.length).toBeLessThan(64 * 1024);
    expect(shown).toMatch(/^<div[^>]*><span style="[^"]*font-weight:bold[^"]*">Wort ä Wort ä /);
    expect(shown).not.toContain("Danach");
  });
  it("shows the head of a row of 30,000 cells, not an empty table", async () => {
    const rtf = `{\\rtf1 Vorher\\par ${row(1, 30_000)}\\pard Nachher\\par}`;
    const r = await rtfSlices(strToU8(rtf));
    const cells = cellsOf(r.slices.join(""));
    expect(cells.length).toBe(1);
    expect(cells[0].slice(0, 3)).toEqual(["Zelle 1/1", "Zelle 1/2", "Zelle 1/3"]);
    expect(cells[0].length).toBeLessThanOrEqual(150);
    expect(r.long).toEqual({ paragraphs: 0, rows: 1 });
    expect(r.rows).toBeUndefined();
  });
  it("refuses groups nested beyond a document's needs before rendering", async () => {
    await expect(rtfSlices(strToU8("{\\rtf1 " + "{".repeat(100_000) + "x" + "}".repeat(100_000) + "}"))).rejects.toThrow("nested too deeply");
  });
});
