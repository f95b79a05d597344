import { beforeAll, describe, expect, it } from "vitest";

import { linkAddress, pdfString, writePdf, type PdfPage } from "./pdf";

const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xd9]);
const latin1 = (b: Uint8Array) => Array.from(b, (c) => String.fromCharCode(c)).join("");

describe("pdf strings and links", () => {
  it.each([
    ["plain", "Get-MgContext", "(Get-MgContext)"],
    ["escapes", "a\\b (c)", "(a\\\\b \\(c\\))"],
    ["outside the font", "Prüfung → ok", "(Pr?fung ? ok)"],
    ["one mark per character", "a😀b", "(a?b)"],
  ])("%s", (_n, text, want) => expect(pdfString(text)).toBe(want));

  it.each([
    ["https://login.example.test/x?a=(1)", "https://login.example.test/x?a=(1)"],
    ["http://example.test", "http://example.test/"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["not a link", null],
  ])("%s", (url, want) => expect(linkAddress(url)).toBe(want));
});

describe("writePdf", () => {
  const pages: PdfPage[] = [
    { jpeg: JPEG, links: [{ x: 100, y: 200, w: 300, h: 52, url: "https://a.test/(x)" }], codes: [{ x: 130, y: 400, size: 17, width: 200, text: "Write-Output (x)" }, { x: 130, y: 426, size: 17, width: 0, text: "" }] },
    { jpeg: JPEG, links: [{ x: 0, y: 0, w: 1, h: 1, url: "javascript:void(0)" }], codes: [] },
  ];
  let text = "";
  beforeAll(async () => {
    text = latin1(new Uint8Array(await writePdf(pages).arrayBuffer()));
  });

  it("points every cross reference at its object", () => {
    const xref = Number(/startxref\n(\d+)/.exec(text)![1]);
    expect(text.slice(xref, xref + 4)).toBe("xref");
    const entries = text.slice(xref).split("\n").slice(3).filter((l) => / 00000 n $/.test(l));
    expect(entries).toHaveLength(10); // 2 + 3 per page + 1 link + font
    entries.forEach((e, i) => expect(text.slice(Number(e.slice(0, 10))).startsWith(`${i + 1} 0 obj`)).toBe(true));
    expect(text).toContain("/Size 11 ");
  });

  it("writes one text line, one safe link and no NaN", () => {
    expect(text.match(/ Tj ET/g)).toHaveLength(1);
    expect(text).toContain("(Write-Output \\(x\\)) Tj");
    expect(text.match(/\/Subtype \/Link/g)).toHaveLength(1);
    expect(text).toContain("/URI (https://a.test/\\(x\\))");
    expect(text).not.toContain("javascript");
    expect(text).not.toMatch(/NaN|Infinity/);
  });

  it("sizes each stream to its bytes", () => {
    for (const m of text.matchAll(/\/Length (\d+) >>\nstream\n/g)) {
      const start = m.index! + m[0].length;
      expect(text.slice(start + Number(m[1]), start + Number(m[1]) + 10)).toBe("\nendstream");
    }
  });
});
