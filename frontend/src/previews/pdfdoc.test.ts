// A page's picture within its pixel bound, and a drawing weighed by what pdf.js itself makes of the
// page: a page heavier than one task of the page's thread is not drawn there.
import { describe, expect, it } from "vitest";
import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";

import { drawingWeight, PAGE_PIXELS, PAGE_SIDE, PAGE_WEIGHT, pdfSource, rasterSize } from "./pdfdoc";

describe("rasterSize", () => {
  it.each([
    // w, h, dpr: a picture at the screen's resolution while it fits
    [560, 792, 2, 1120, 1584, 2],
    [560, 792, 1, 560, 792, 1],
    // a square page zoomed far: its pixels bounded, drawn at a lower scale
    [3360, 3360, 2, 4096, 4096, 4096 / 3360],
    // a strip taller than a canvas may be: its long side bounded
    [560, 56_000, 2, 163, PAGE_SIDE, PAGE_SIDE / 56_000],
  ])("%i × %i at %i", (w, h, dpr, cw, ch, k) => {
    const [pw, ph, pk] = rasterSize(w, h, dpr);
    expect([pw, ph]).toEqual([cw, ch]);
    expect(pk).toBeCloseTo(k, 6);
    expect(pw * ph).toBeLessThanOrEqual(PAGE_PIXELS);
  });
});

// A one-page PDF of one stroked path of `n` segments.
function linesPdf(n: number): Uint8Array {
  const content = `0 0 m\n${Array.from({ length: n }, (_, i) => `${(i * 7) % 500} ${(i * 13) % 700} l`).join("\n")}\nS\n`;
  const objs = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 700] /Contents 4 0 R >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let pdf = "%PDF-1.7\n";
  const offsets = objs.map((o, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  pdf += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(pdf);
}

describe("drawingWeight", () => {
  it.each([
    [10, false],
    [15_000, false],
    [25_000, true],
    [200_000, true],
  ])("a path of %i segments outweighs one task: %s", async (n, heavy) => {
    const doc = await pdfjs.getDocument({ ...pdfSource(linesPdf(n)), BinaryDataFactory: undefined }).promise;
    const ops = await (await doc.getPage(1)).getOperatorList();
    const weight = drawingWeight(ops.fnArray, ops.argsArray);
    expect(weight).toBeGreaterThan(n);
    expect(weight > PAGE_WEIGHT).toBe(heavy);
    await doc.destroy();
  });
});
