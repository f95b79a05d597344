import fc from "fast-check";
import { parse } from "parse5";
import { describe, expect, it } from "vitest";

import { cleanForeign, cleanMailBody, measureMail, type PNode } from "./mailbody";
import { PART_ATTR, plainBody, TEXT_CHARS, type MailPiece } from "../frame/mailparts";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

// The pieces put together as the page does: each into the body or the element marked for it.
function joined(pieces: MailPiece[]): string {
  const hole = (k: number) => `\u0001${k}\u0002`;
  let out = hole(0);
  for (const p of pieces) {
    const html = p.html.replace(new RegExp(` ${PART_ATTR}="(\\d+)"><`, "g"), (_m, k) => `>${hole(Number(k))}<`);
    out = out.replace(hole(p.into), html + hole(p.into));
  }
  return out.replace(/\u0001\d+\u0002/g, "");
}

const clean = (html: string, o = {}, budget?: number, piece?: number) => {
  const b = cleanMailBody(html, { inline: new Map([["logo@firma", PNG]]), ...o }, budget, piece);
  return { ...b, html: joined(b.pieces) };
};

describe("a mail's body cleaned without a document", () => {
  const MARKUP = /<(script|style|svg|math|iframe|form|input|textarea|noscript|object|embed|base|meta|link|template)\b|\son\w+=|javascript:|data-pv-part/i;
  it.each([
    ['<p>Hallo</p><img src=x onerror="top.__probe=1">', "<p>Hallo</p>", 0],
    ["<script>top.__probe=1</script>bleibt", "bleibt", 0],
    ['<a href="javascript:top.__probe=1">Link</a>', "<a>Link</a>", 0],
    ['<a href="https://firma.example/a">Web</a>', '<a href="https://firma.example/a" target="_blank" rel="noreferrer noopener">Web</a>', 0],
    ['<svg><script>top.__probe=1</script></svg><math><mi><style><img src=x onerror="top.__probe=1"></style></mi></math>ok', "ok", 0],
    ['<noscript><p title="</noscript><img src=x onerror=top.__probe=1>">', "", 0],
    ['<form action="https://t.example/"><input value="x"><button>Senden</button>Text</form>', "Text", 0],
    ['<iframe srcdoc="<script>top.__probe=1</script>"></iframe><object data="x.swf"></object>ok', "ok", 0],
    ["<style>@import url(https://t.example/a.css)</style><p>ok</p>", "<p>ok</p>", 0],
    ['<img src="https://t.example/p.png" alt="Zähler">', "data-blocked", 1],
    ['<img srcset="https://t.example/p.png 2x" src="cid:logo@firma">', `src="${PNG}"`, 1],
    ['<p style="color: red; background: url(https://t.example/x.png)">a</p>', '<p style="color: red; background: none">a</p>', 1],
    [`<p title='a"b<c' data-pv-part="1" class="k">x</p>`, '<p title="a&quot;b&lt;c" class="k">x</p>', 0],
    ["<p>a &lt;b&gt; &amp;&nbsp;c</p>", "<p>a &lt;b&gt; &amp;&nbsp;c</p>", 0],
    ["<table><tr><td>1<div>2</table>", "<table><tbody><tr><td>1<div>2</div></td></tr></tbody></table>", 0],
  ])("%j keeps %j, %i blocked", (html, kept, blocked) => {
    const out = clean(`<html><head><title>t</title></head><body>${html}</body></html>`);
    expect(out.html).not.toMatch(MARKUP);
    expect(out.html).toContain(kept);
    expect(out.blocked).toBe(blocked);
  });

  it("lets pictures from the internet through once allowed, https only", () => {
    const out = clean('<img src="https://t.example/p.png"><img src="http://t.example/q.png">', { allowRemote: true });
    expect(out.html).toContain('src="https://t.example/p.png"');
    expect(out.html).not.toContain("http://t.example/q.png");
  });

  it("refuses a body past its size or nesting and leaves it to the plain text", () => {
    expect(cleanMailBody("<div>".repeat(500), {}).tooLarge).toBe(true);
    expect(cleanMailBody(`<p>${"x".repeat(2_000_001)}</p>`, {}).tooLarge).toBe(true);
  });
});

// The reference: depth and nodes below the body, read on the parser's whole tree.
function treeOf(html: string): { depth: number; nodes: number } {
  const doc = parse(html) as unknown as PNode;
  const body = doc.childNodes!.find((n) => n.tagName === "html")!.childNodes!.find((n) => n.tagName === "body")!;
  let depth = 0;
  let nodes = 0;
  const walk = (n: PNode, d: number) => {
    nodes++;
    if (!n.tagName) return;
    depth = Math.max(depth, d);
    for (const k of n.childNodes ?? []) walk(k, d + 1);
  };
  for (const k of body.childNodes ?? []) walk(k, 1);
  return { depth, nodes };
}

describe("how deep and how large a body is, as the parser builds it", () => {
  const times = (n: number, f: (i: number) => string) => Array.from({ length: n }, (_, i) => f(i + 1)).join("");
  // bodies the parser repairs, as newsletters and report tools send them; each shown, not refused
  it.each([
    ["450 paragraphs without their end", times(450, (i) => `<p>Absatz ${i}\n`), /<p>Absatz 449\n<\/p><p>Absatz 450\n<\/p>$/],
    ["450 list items without their end", `<ul>${times(450, (i) => `<li>Punkt ${i}`)}</ul>`, /<li>Punkt 449<\/li><li>Punkt 450<\/li><\/ul>$/],
    ["150 rows of cells without their end", `<table>${times(150, (i) => `<tr><td>${i}<td>Zelle ${i}`)}</table>`, /<tr><td>150<\/td><td>Zelle 150<\/td><\/tr><\/tbody><\/table>$/],
    ["stray end tags at every paragraph", times(3000, (i) => `<p>${i}</b></i></div></td>`), /<p>3000<\/p>$/],
    ["inline tags closed out of order", times(3000, (i) => `<b><i>${i}</b> x</i>`), /<b><i>3000<\/i><\/b><i> x<\/i>$/],
    ["tables left open in cells, 90 deep", `${times(90, () => "<table><tr><td>")}innen`, /<tr><td>innen<\/td><\/tr><\/tbody><\/table><\/td>/],
  ])("%s", (_name, html, end) => {
    const out = clean(html, {}, 100_000);
    expect(out.tooLarge).toBeUndefined();
    expect(out.html).toMatch(end);
  });

  it.each([
    ["100,000 blocks each with a stray end tag", "<div></b>".repeat(100_000)],
    ["100,000 open inline tags", "<b>".repeat(100_000)],
    ["tables left open in cells, 150 deep", "<table><tr><td>".repeat(150)],
    ["401 blocks", "<div>".repeat(401) + "x"],
  ])("refuses %s at once", (_name, html) => {
    const t0 = performance.now();
    expect(cleanMailBody(html, {}).tooLarge).toBe(true);
    // not a timing test: a parse gone quadratic takes minutes, not this
    expect(performance.now() - t0).toBeLessThan(5_000);
  });

  it("measures what the parser's tree holds, for any mix of tags, stray ends and repeats", () => {
    const token = fc.constantFrom("<p>", "</p>", "<li>", "</li>", "<ul>", "<td>", "<tr>", "<table>", "</table>", "<div>", "</div>", "<b>", "</b>", "<i>", "</i>", "<span>", "<br>", "</br>", "<a>", "</a>", "<font>", "x", " ");
    const part = fc.tuple(fc.array(token, { minLength: 1, maxLength: 8 }), fc.constantFrom(1, 2, 50, 130, 420)).map(([t, n]) => t.join("").repeat(n));
    fc.assert(
      fc.property(fc.array(part, { maxLength: 5 }), (parts) => {
        const html = parts.join("");
        const want = treeOf(html);
        const got = measureMail(html);
        if (want.depth > 400) expect(got.tooLarge).toBe(true);
        else {
          expect(got).toMatchObject({ tooLarge: false, ...want });
          expect(cleanMailBody(html, {}).tooLarge).toBeUndefined();
        }
      }),
      { numRuns: 300 },
    );
  });
});

describe("a long body cut at its budget, in pieces", () => {
  const rows = (n: number) => Array.from({ length: n }, (_, i) => `<tr><td>${i + 1}</td><td><b>Punkt ${i + 1}</b></td></tr>`).join("\n");
  const table = `<p>Vor der Tabelle</p><table border="1">${rows(500)}</table><p>Nach der Tabelle</p>`;

  it("cuts a table at a whole row, closes it and tells the rows shown of all", () => {
    // each row: tr, two td, b, two texts and the line break between rows
    const out = clean(table, {}, 200);
    expect(out.cut).toEqual({ rows: true, shown: 28, total: 500 });
    expect(out.html).toMatch(/<tr><td>28<\/td><td><b>Punkt 28<\/b><\/td><\/tr>\n<\/tbody><\/table>$/);
    expect(out.html).not.toContain("Punkt 29");
    expect(out.html).not.toContain("Nach der Tabelle");
  });

  it.each([1, 7, 50, 1000])("puts together as one whole from pieces of %i nodes", (piece) => {
    const whole = clean(table, {}, 100_000, 100_000);
    expect(whole.pieces).toHaveLength(1);
    expect(whole.cut).toBeUndefined();
    const parts = clean(table, {}, 100_000, piece);
    expect(parts.html).toBe(whole.html);
    if (piece < 50) expect(parts.pieces.every((p) => p.html.split("<").length - 1 <= 2 * piece + 2)).toBe(true);
  });

  it("cuts other content at the blocks of the element it cut in", () => {
    const out = clean(Array.from({ length: 50 }, (_, i) => `<p>Absatz ${i + 1}</p>`).join(""), {}, 20);
    expect(out.cut).toEqual({ rows: false, shown: 10, total: 50 });
    expect(out.html.endsWith("<p>Absatz 10</p>")).toBe(true);
  });

  it.each([
    // white space between the blocks is no block
    ["paragraphs on lines of their own", Array.from({ length: 50 }, (_, i) => `<p>Absatz ${i + 1}</p>`).join("\n"), { rows: false, shown: 7, total: 50 }],
    // the parser opens the bold again in every paragraph: the cut falls inside the 7th one's
    ["formatting the parser reopens in every paragraph", `<p><b>${Array.from({ length: 50 }, (_, i) => `Absatz ${i + 1}`).join("\n<p>")}`, { rows: false, shown: 6, total: 50 }],
    ["one wrapper around all", `<div><div>${Array.from({ length: 50 }, (_, i) => `<p>Absatz ${i + 1}</p>`).join("\n")}</div></div>`, { rows: false, shown: 6, total: 50 }],
  ])("counts the blocks shown of %s", (_what, html, want) => {
    expect(clean(html, {}, 20).cut).toEqual(want);
  });

  // a plain text of 8 MB, in one line or in many: small pieces, its beginning only, told so
  const unescape = (html: string) => html.replace(/<\/?pre[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
  it.each([
    ["one line", "<x>&".repeat(2_000_000)],
    ["many lines", "Zeile mit <Text> & mehr\n".repeat(350_000)],
    ["pairs of code units", "😀".repeat(4_000_000)],
    ["a short text", "Hallo\nWelt"],
  ])("puts a plain text of %s into small pieces, at most its first characters", (_what, text) => {
    const b = plainBody(text);
    expect(Math.max(...b.pieces.map((p) => p.html.length))).toBeLessThan(100 * 1024);
    expect(b.pieces.every((p) => p.into === 0 && (p.html.match(/\n/g)?.length ?? 0) <= 200)).toBe(true);
    const shown = b.pieces.map((p) => unescape(p.html)).join("");
    expect(shown).toBe(text.slice(0, TEXT_CHARS));
    expect(b.pieces.every((p) => !/[\ud800-\udbff]$/.test(unescape(p.html)))).toBe(true);
    expect(b.cut).toEqual(text.length > TEXT_CHARS ? { rows: false, chars: true, shown: TEXT_CHARS, total: text.length } : undefined);
  });
});

describe("markup another program put on the clipboard", () => {
  it.each([
    ["a table from a spreadsheet", '<table><tr><td onclick="x()">Dach</td><td>12</td></tr><tr><td>Wand</td><td>7</td></tr></table>', "", /^<table><tbody><tr><td>Dach<\/td><td>12<\/td><\/tr>/, "Dach12\nWand7"],
    ["a script and a remote picture", '<p>Hallo<script>x()</script><img src="https://t.example/p.png"></p>', "", /^<p>Hallo<img src="data:/, "Hallo"],
    ["its own text beside it", "<p>A</p><p>B</p>", "A und B", /^<p>A<\/p><p>B<\/p>$/, "A und B"],
    // past the depth a mail may have: its text only, the markup without its tags
    ["100,000 open blocks", "<div>".repeat(100_000) + "tief", "", /^$/, "tief"],
  ])("%s: cleaned as a mail, with its text", (_what, markup, text, html, want) => {
    const out = cleanForeign(markup, text);
    expect(out.html).toMatch(html);
    expect(out.text).toBe(want);
  });

  it.each([
    ["2 MB of paragraphs cut at a mail's nodes", 60_000, /^<p>Absatz 1 &amp; mehr<\/p>\n<p>Absatz 2/],
    ["5 MB past a mail's size: its text only", 250_000, /^$/],
  ])("%s", (_what, n, html) => {
    const markup = `<style>p{}</style>${Array.from({ length: n }, (_, i) => `<p>Absatz ${i + 1} &amp; mehr</p>`).join("\n")}`;
    const out = cleanForeign(markup, "");
    expect(out.html).toMatch(html);
    expect(out.html.split("<p>").length - 1).toBeLessThanOrEqual(5_000);
    expect(out.text.split(/\n+/).slice(0, 2)).toEqual(["Absatz 1 & mehr", "Absatz 2 & mehr"]);
  });
});
