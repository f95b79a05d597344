import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { bodySlices } from "./decoders";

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
