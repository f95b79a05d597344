import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { DOCX_SLICE, bodySlices } from "./decoders";

// A body of paragraphs and tables (each cell one paragraph), some wrapped in content controls;
// every paragraph carries its own number, in document order.
type Item = { p: true; sdt: boolean } | { rows: number[]; sdt: boolean };
const items = fc.array(fc.oneof(fc.record({ p: fc.constant(true as const), sdt: fc.boolean() }), fc.record({ rows: fc.array(fc.integer({ min: 1, max: 3 }), { minLength: 0, maxLength: 40 }), sdt: fc.boolean() })), { maxLength: 30 });

function bodyOf(list: Item[]) {
  let n = 0;
  const p = () => `<w:p><w:r><w:t>${n++}</w:t></w:r></w:p>`;
  // what each unit (a paragraph, a row, a table without rows) shows, with its table's index
  const units: { ids: string[]; weight: number; table: number | null }[] = [];
  const xml = list
    .map((it, t) => {
      let inner: string;
      if ("p" in it) {
        units.push({ ids: [String(n)], weight: 1, table: null });
        inner = p();
      } else if (it.rows.length === 0) {
        units.push({ ids: [`e${t}`], weight: 1, table: null });
        inner = `<w:tbl><w:tblPr><w:tblStyle w:val="e${t}"/><w:tblW w:w="5000"/></w:tblPr><w:tblGrid/></w:tbl>`;
      } else {
        const rows = it.rows.map((cells) => {
          units.push({ ids: Array.from({ length: cells }, (_, i) => String(n + i)), weight: cells, table: t });
          return `<w:tr>${Array.from({ length: cells }, () => `<w:tc>${p()}</w:tc>`).join("")}</w:tr>`;
        });
        inner = `<w:tbl><w:tblPr><w:tblW w:w="5000"/></w:tblPr><w:tblGrid/>${rows.join("")}</w:tbl>`;
      }
      return it.sdt ? `<w:sdt><w:sdtPr><w:id w:val="1"/></w:sdtPr><w:sdtContent>${inner}</w:sdtContent></w:sdt>` : inner;
    })
    .join("");
  return { xml: `<w:document><w:body>${xml}<w:sectPr/></w:body></w:document>`, units };
}

const shownIds = (s: string) => [...s.matchAll(/<w:t>(\d+)<\/w:t>|w:val="(e\d+)"/g)].map((m) => m[1] ?? m[2]);
const count = (s: string, re: RegExp) => s.match(re)?.length ?? 0;

describe("the body cut into slices", () => {
  it("cuts long tables at rows: every slice's tables whole with their properties, rows whole and in order, the paragraphs within the cap", () => {
    fc.assert(
      fc.property(items, fc.integer({ min: 1, max: 60 }), fc.integer({ min: 1, max: 8 }), fc.integer({ min: 1, max: 12 }), (list, max, first, blocks) => {
        const { xml, units } = bodyOf(list);
        const cut = bodySlices(xml, max, { first, blocks, bytes: 1 << 20 });
        expect(cut.tail).toBe("<w:sectPr/></w:body></w:document>");
        const shown: string[] = [];
        cut.slices.forEach((s, i) => {
          // each table part opens with the table's own properties and grid, and is closed
          expect(count(s, /<w:tbl>/g)).toBe(count(s, /<\/w:tbl>/g));
          expect(count(s, /<w:tbl><w:tblPr>(<w:tblStyle w:val="e\d+"\/>)?<w:tblW w:w="5000"\/><\/w:tblPr><w:tblGrid\/>/g)).toBe(count(s, /<w:tbl>/g));
          expect(s).not.toContain("w:sdt");
          // a slice ends once it holds its share; a row of three may carry it over by two
          expect(count(s, /<w:p>/g)).toBeLessThanOrEqual((i ? blocks : first) + 2);
          shown.push(...shownIds(s));
        });
        // whole units from the start, in order, at most `max` paragraphs, cut only where the next would pass it
        let k = 0;
        const flat: string[] = [];
        while (k < units.length && flat.length + units[k].ids.length <= shown.length) flat.push(...units[k++].ids);
        expect(shown).toEqual(flat);
        const used = units.slice(0, k).reduce((a, u) => a + u.weight, 0);
        expect(used).toBeLessThanOrEqual(max);
        if (k < units.length) expect(used + units[k].weight).toBeGreaterThan(max);
        // a cut inside a table tells that table's rows
        const next = units[k];
        if (next?.table != null) {
          const ofTable = units.filter((u) => u.table === next.table);
          expect(cut.rows).toEqual({ shown: ofTable.indexOf(next), total: ofTable.length });
        } else expect(cut.rows).toBeUndefined();
        expect(cut.total).toBe(list.length);
      }),
    );
  });

  it("cuts a 20,000-row table to its first rows in slices of a few dozen", () => {
    const { xml } = bodyOf([{ p: true, sdt: false }, { rows: Array(20_000).fill(3), sdt: false }]);
    const cut = bodySlices(xml);
    expect(cut.rows).toEqual({ shown: 499, total: 20_000 });
    expect([cut.shown, cut.total]).toEqual([2, 2]);
    expect(cut.slices.length).toBe(16);
    expect(Math.max(...cut.slices.map((s) => count(s, /<w:tr>/g)))).toBe(34);
  });
});

describe("a unit heavier than a slice", () => {
  const doc = (body: string) => `<w:document><w:body>${body}<w:p><w:r><w:t>after</w:t></w:r></w:p><w:sectPr/></w:body></w:document>`;
  const run = (i: number) => `<w:r><w:rPr><w:b/></w:rPr><w:t>r${i} </w:t></w:r>`;
  const cells = (n: number, cell: string) => Array.from({ length: n }, () => cell).join("");
  const grid = (n: number) => `<w:tblGrid>${cells(n, '<w:gridCol w:w="10"/>')}</w:tblGrid>`;
  const nested = (rows: number) => `<w:tbl><w:tblPr/>${grid(1)}${Array.from({ length: rows }, (_, i) => `<w:tr><w:tc><w:p><w:r><w:t>n${i}</w:t></w:r></w:p></w:tc></w:tr>`).join("")}</w:tbl>`;
  // the shapes one unit can take, each far past a slice
  const cases: [string, string, "paragraphs" | "rows", RegExp][] = [
    ["one paragraph of 200,000 runs", `<w:p><w:pPr><w:jc w:val="left"/></w:pPr>${Array.from({ length: 200_000 }, (_, i) => run(i)).join("")}</w:p>`, "paragraphs", /^<w:p><w:pPr><w:jc w:val="left"\/><\/w:pPr><w:r><w:rPr><w:b\/><\/w:rPr><w:t>r0 <\/w:t><\/w:r>/],
    ["one run of 4 MB", `<w:p><w:r><w:t>${"Wort &amp; ".repeat(400_000)}</w:t></w:r></w:p>`, "paragraphs", /^<w:p><w:r><w:t>Wort &amp; /],
    ["a row of 30,000 empty cells", `<w:tbl><w:tblPr/>${grid(30_000)}<w:tr>${cells(30_000, "<w:tc/>")}</w:tr></w:tbl>`, "rows", /^<w:tbl><w:tblPr\/><w:tblGrid><w:gridCol/],
    ["a row of 30,000 cells of a paragraph each", `<w:tbl><w:tblPr/><w:tr>${cells(30_000, "<w:tc><w:p/></w:tc>")}</w:tr></w:tbl>`, "rows", /^<w:tbl><w:tblPr\/><w:tr><w:tc><w:p\/><\/w:tc>/],
    ["a cell holding a table of 1,400 rows", `<w:tbl><w:tblPr/>${grid(1)}<w:tr><w:tc>${nested(1400)}<w:p/></w:tc></w:tr></w:tbl>`, "rows", /<w:tr><w:tc><w:tbl><w:tblPr\/><w:tblGrid><w:gridCol w:w="10"\/><\/w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>n0</],
  ];
  it.each(cases)("%s: its head goes in within the slice's bounds, well formed, and the rest of the body follows", (_name, unit, kind, start) => {
    const cut = bodySlices(doc(unit));
    expect(cut.long).toEqual({ paragraphs: kind === "paragraphs" ? 1 : 0, rows: kind === "rows" ? 1 : 0 });
    expect(cut.slices[0]).toMatch(start);
    expect(cut.slices[0].length).toBeLessThanOrEqual(DOCX_SLICE.bytes + DOCX_SLICE.bytes / 4);
    // every element opened in the head is closed in it, in order
    const open: string[] = [];
    for (const [, closing, name, self] of cut.slices[0].matchAll(/<(\/?)([\w:]+)[^>]*?(\/?)>/g)) {
      if (closing) expect(open.pop()).toBe(name);
      else if (!self) open.push(name);
    }
    expect(open).toEqual([]);
    expect(cut.slices[0]).not.toMatch(/&[a-z]*<|[\uD800-\uDBFF]</);
    expect(cut.slices.at(-1)).toContain("after");
    expect([cut.shown, cut.total]).toEqual([2, 2]);
    expect(cut.rows).toBeUndefined();
  });

  it("a slice's byte bound is kept before a block goes in, not found passed after it", () => {
    const big = `<w:p><w:r><w:t>${"x".repeat(30_000)}</w:t></w:r></w:p>`;
    const cut = bodySlices(doc(big + big + big));
    expect(cut.slices.map((s) => count(s, /<w:p>/g))).toEqual([1, 1, 2]);
    expect(Math.max(...cut.slices.map((s) => s.length))).toBeLessThanOrEqual(DOCX_SLICE.bytes);
    expect(cut.long).toBeUndefined();
  });

  it("weighs a unit by its runs and bytes against the cap, not only by its paragraphs", () => {
    // 2,000 paragraphs of 200 runs each weigh 10 paragraphs each: 150 of them fill the cap
    const para = `<w:p>${Array.from({ length: 200 }, () => "<w:r><w:t>a</w:t></w:r>").join("")}</w:p>`;
    const cut = bodySlices(`<w:document><w:body>${para.repeat(2000)}</w:body></w:document>`);
    expect([cut.shown, cut.total]).toEqual([150, 2000]);
  });
});
