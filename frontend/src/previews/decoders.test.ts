import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import fc from "fast-check";
import { deflateSync, gzipSync, strToU8, zipSync } from "fflate";
import { afterAll, describe, expect, it } from "vitest";
import { nextSlice } from "./TextView";
import { MAX_COLS, Workbook, bytesSource, readWorkbook } from "./workbook";
import { ARCHIVE, Budget, mailParts, mailPartsCounter, msgParts, TABLE_ROWS, cellOf, decodeText, packTable, parseCsvTable, rowCount, tableWidth, unpackTable, delimiterOf, parseCsv, headTable, tarEntries, tarMember, tarReader, unpackDocx, unpacked, unpackZip, xmlDepth, bodySlices, usedStyles, serialDate, spansOnly, lineBlocks, zipEntries, zipMember, type PackedTable } from "./decoders";

// A zip whose central directory has `names` entries, each declaring `declared` bytes and all
// pointing at the one deflated stream of `data` (or at their own copies when `shared` is false).
function crafted(names: string[], data: Uint8Array, declared: number, shared = true): Uint8Array {
  const packed = deflateSync(data);
  const parts: number[] = [];
  const le = (v: number, n: number) => { for (let i = 0; i < n; i++) parts.push((v / 2 ** (8 * i)) & 0xff); };
  const locals: number[] = [];
  for (const [i, name] of names.entries()) {
    if (shared && i > 0) { locals.push(locals[0]); continue; }
    locals.push(parts.length);
    le(0x04034b50, 4), le(20, 2), le(0, 2), le(8, 2), le(0, 4), le(0, 4), le(packed.length, 4), le(declared, 4), le(name.length, 2), le(0, 2);
    parts.push(...strToU8(name), ...packed);
  }
  const cd = parts.length;
  for (const [i, name] of names.entries()) {
    le(0x02014b50, 4), le(20, 2), le(20, 2), le(0, 2), le(8, 2), le(0, 4), le(0, 4), le(packed.length, 4), le(declared, 4);
    le(name.length, 2), le(0, 2), le(0, 2), le(0, 2), le(0, 2), le(0, 4), le(locals[i], 4);
    parts.push(...strToU8(name));
  }
  const cdLen = parts.length - cd;
  le(0x06054b50, 4), le(0, 2), le(0, 2), le(names.length, 2), le(names.length, 2), le(cdLen, 4), le(cd, 4), le(0, 2);
  return new Uint8Array(parts);
}
const reason = (f: () => unknown) => {
  try {
    f();
  } catch (e) {
    return e instanceof Budget ? e.key : String(e);
  }
  return "none";
};

function tar(files: Record<string, string>): Uint8Array {
  const blocks: Uint8Array[] = [];
  for (const [name, text] of Object.entries(files)) {
    const data = strToU8(text);
    const h = new Uint8Array(512);
    h.set(strToU8(name), 0);
    h.set(strToU8(data.length.toString(8).padStart(11, "0")), 124);
    h[156] = 48;
    h.set(strToU8("ustar"), 257);
    blocks.push(h, new Uint8Array(Math.ceil(data.length / 512) * 512));
    blocks[blocks.length - 1].set(data);
  }
  blocks.push(new Uint8Array(1024));
  const out = new Uint8Array(blocks.reduce((n, b) => n + b.length, 0));
  let at = 0;
  for (const b of blocks) out.set(b, at), (at += b.length);
  return out;
}

describe("extracting a zip", () => {
  const names = ["a", "b", "c", "d", "e", "f", "g", "h"];
  it("refuses entries that share one stream, whatever sizes they declare", () => {
    expect(reason(() => unpackZip(crafted(names, new Uint8Array(100_000), 1000)))).toBe("pv.overlapping");
    expect(reason(() => zipEntries(crafted(names, new Uint8Array(10), 10)))).toBe("none");
  });
  it("counts the bytes actually inflated against the total, not the declared sizes", () => {
    const total = ARCHIVE.total;
    ARCHIVE.total = 1_000_000;
    try {
      expect(reason(() => unpackZip(crafted(names, new Uint8Array(300_000), 1000, false)))).toBe("pv.bombSize");
      expect(unpackZip(crafted(names, new Uint8Array(100_000), 1000, false)).files).toHaveLength(8);
    } finally {
      ARCHIVE.total = total;
    }
  });
  it("gives stored members their own bytes, not views into the archive", () => {
    const z = zipSync({ "a.txt": strToU8("Hallo") }, { level: 0 });
    const { files } = unpackZip(z);
    expect(files[0].data.buffer).not.toBe(z.buffer);
    expect(new TextDecoder().decode(files[0].data)).toBe("Hallo");
  });
});

describe("archives", () => {
  it("lists a zip and unpacks its members", () => {
    const z = zipSync({ "a/b.txt": strToU8("Hallo"), "leer.txt": new Uint8Array() });
    const entries = zipEntries(z);
    expect(entries.map((e) => [e.name, e.size])).toEqual([["a/b.txt", 5], ["leer.txt", 0]]);
    expect(new TextDecoder().decode(zipMember(z, entries[0]))).toBe("Hallo");
  });

  it("refuses a member that unpacks beyond its cap whatever its header says", () => {
    const big = new Uint8Array(3 * 1024 * 1024);
    const z = zipSync({ "null.bin": big });
    const [e] = zipEntries(z);
    expect(() => zipMember(z, e, 1024 * 1024)).toThrow(Budget);
    // a header that lies about the size: the stream is still cut at the cap
    expect(() => zipMember(z, { ...e, size: 10 }, 1024 * 1024)).toThrow(Budget);
  });

  it("names the zip-bomb reason: ratio, total, entries", () => {
    const bomb = zipSync({ "null.bin": new Uint8Array(ARCHIVE.ratioFrom + 1024) }, { level: 9 });
    expect(() => zipEntries(bomb)).toThrow(expect.objectContaining({ key: "pv.bombRatio" }));
    const many: Record<string, Uint8Array> = {};
    for (let i = 0; i <= ARCHIVE.entries; i++) many[`f${i}`] = new Uint8Array();
    expect(() => zipEntries(zipSync(many))).toThrow(expect.objectContaining({ key: "pv.bombEntries" }));
  });

  it("reads tar, tar.gz and refuses a gzip stream beyond its cap", () => {
    const t = tar({ "Ordner/notiz.txt": "Inhalt", "b.txt": "x".repeat(700) });
    expect(tarEntries(gzipSync(t)).map((e) => [e.name, e.size])).toEqual([["Ordner/notiz.txt", 6], ["b.txt", 700]]);
    const total = ARCHIVE.total;
    ARCHIVE.total = 1024 * 1024;
    try {
      // the header declares nothing; the unpacked bytes still count
      const lying = tar({ "a.txt": "x".repeat(2 * 1024 * 1024) });
      lying.set(strToU8("00000000000"), 124);
      expect(reason(() => tarEntries(gzipSync(lying)))).toBe("none");
      expect(reason(() => tarEntries(gzipSync(tar({ "a.txt": "x".repeat(2 * 1024 * 1024) }))))).toBe("pv.bombSize");
    } finally {
      ARCHIVE.total = total;
    }
    expect(() => zipEntries(deflateSync(t))).toThrow();
  });
});

// Archives written by tar itself, compressed by gzip and zstd.
describe("tar archives of the real tools", () => {
  const dir = mkdtempSync(join(tmpdir(), "pv-tar-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  const src = join(dir, "src");
  const long = `${"lang".repeat(30)}/Messung mit einem langen Namen.txt`;
  mkdirSync(join(src, "Ordner"), { recursive: true });
  mkdirSync(join(src, "lang".repeat(30)));
  writeFileSync(join(src, "Ordner", "notiz.txt"), "Inhalt der Notiz");
  writeFileSync(join(src, long), "lang benannt");
  // 100 MB of zeros, written as the archive's last file: a bomb of a thousand to one
  writeFileSync(join(src, "null.bin"), "");
  truncateSync(join(src, "null.bin"), 100 * 1024 * 1024);
  const made = (name: string, ...args: string[]) => {
    execFileSync("tar", ["-C", src, ...args, "-cf", join(dir, name), "Ordner", long, ...(name.startsWith("bomb") ? ["null.bin"] : [])]);
    return new Uint8Array(readFileSync(join(dir, name)));
  };
  const kinds = [
    ["plain", made("a.tar")],
    ["gzip", made("a.tar.gz", "-z")],
    ["zstd", made("a.tar.zst", "--zstd")],
  ] as const;

  it.each(kinds)("lists %s with a long name and opens its members", (_kind, b) => {
    expect(tarEntries(b).map((e) => [e.name, e.size, e.dir])).toEqual([
      ["Ordner/", 0, true],
      ["Ordner/notiz.txt", 16, false],
      [long, 12, false],
    ]);
    expect(new TextDecoder().decode(tarMember(b, long))).toBe("lang benannt");
    expect(reason(() => tarMember(b, "fehlt.txt"))).toBe("Error: no such entry");
  });

  const bombs = [["gzip", made("bomb.tar.gz", "-z")], ["zstd", made("bomb.tar.zst", "--zstd")]] as const;
  it.each(bombs)("refuses a %s bomb at its header, yet opens a member before it", (_kind, b) => {
    expect(b.length).toBeLessThan(1024 * 1024);
    expect(reason(() => tarEntries(b))).toBe("pv.bombRatio");
    expect(new TextDecoder().decode(tarMember(b, "Ordner/notiz.txt"))).toBe("Inhalt der Notiz");
  });

  it("hands a bomb's bytes on in pieces of some megabytes, not all at once", () => {
    let most = 0;
    expect(reason(() => unpacked(made("bomb.tar", "-z"), (p) => ((most = Math.max(most, p.length)), true), Infinity))).toBe("pv.bombRatio");
    expect(most).toBeLessThan(80 * 1024 * 1024);
  });

  it("reads the same entries however the unpacked stream is cut into pieces", () => {
    const whole = kinds[0][1];
    const want = tarEntries(whole);
    fc.assert(
      fc.property(fc.array(fc.integer({ min: 1, max: 1500 }), { minLength: 1, maxLength: 40 }), (cuts) => {
        const got: string[] = [];
        const read = tarReader(whole.length, (e) => (got.push(`${e.name}:${e.size}:${e.offset}`), "skip"));
        let at = 0;
        for (let k = 0; at < whole.length; k++) {
          const n = cuts[k % cuts.length];
          if (!read(whole.subarray(at, at + n))) break;
          at += n;
        }
        expect(got).toEqual(want.map((e) => `${e.name}:${e.size}:${e.offset}`));
      }),
      { numRuns: 200 },
    );
  });
});

describe("text", () => {
  it.each([
    [[0xef, 0xbb, 0xbf, 0x4b, 0xc3, 0xb6], "Kö", "UTF-8"],
    [[0xff, 0xfe, 0x4b, 0, 0xf6, 0], "Kö", "UTF-16LE"],
    [[0xfe, 0xff, 0, 0x4b, 0, 0xf6], "Kö", "UTF-16BE"],
    [[0x4b, 0xc3, 0xb6], "Kö", "UTF-8"],
    [[0x4b, 0xf6, 0x20, 0x4d, 0xe4], "Kö Mä", "windows-1252"],
  ])("decodes %j", (bytes, text, encoding) => {
    expect(decodeText(Uint8Array.from(bytes))).toEqual({ text, encoding });
  });

  it.each([
    ['<span class="hljs-keyword">def</span> <span class="hljs-title function_">f</span>', '<span class="hljs-keyword">def</span> <span class="hljs-title function_">f</span>'],
    ["<script>x()</script>", "&lt;script>x()&lt;/script>"],
    ['<span class="a" onclick="x()">b</span>', '&lt;span class="a" onclick="x()">b</span>'],
    ['<span class="a"><img src=x onerror=y></span>', '<span class="a">&lt;img src=x onerror=y></span>'],
    ["<span class='a'>b</span >", "&lt;span class='a'>b&lt;/span >"],
  ])("lets only class spans of highlighted code through: %s", (html, out) => expect(spansOnly(html)).toBe(out));

  it.each([
    ["a\nb\nc\n", false, ["a\nb\n", "c\n"]],
    ["a\nb\nc", false, ["a\nb\n", "c"]],
    ["", false, [""]],
    ['<span class="c">x\ny\n</span>z', false, ['<span class="c">x\ny\n', "</span>z"]],
    ['<span class="c">x\ny\nz</span>\nw', true, ['<span class="c">x\ny\n</span>', '<span class="c">z</span>\nw']],
    ['<span class="a">1<span class="b">2\n3</span>4\n5</span>', true, ['<span class="a">1<span class="b">2\n3</span>4\n</span>', '<span class="a">5</span>']],
  ])("cuts %j into blocks of two lines, spans %s closed and opened again", (text, spans, blocks) => expect(lineBlocks(text as string, spans as boolean, 2)).toEqual(blocks));
  it.each([
    [[3, 3, 3], 0, 2],
    [[3, 3, 3], 2, 3],
    [[9, 1], 0, 1],
    [[1, 9], 1, 2],
    [[1, 1, 1, 1], 3, 4],
  ])("takes highlighted blocks of lengths %j from %i up to %i, within the slice's markup and at least one", (lengths, from, upTo) =>
    expect(nextSlice(lengths.map((n) => "x".repeat(n)), from, 6)).toBe(upTo),
  );

  it("keeps a character cut at the end of a window out of the text, not at the end of the file", () => {
    expect(decodeText(Uint8Array.from([0x61, 0xc3]), true)).toEqual({ text: "a", encoding: "UTF-8" });
    expect(decodeText(Uint8Array.from([0x61, 0xe4]), false)).toEqual({ text: "aä", encoding: "windows-1252" });
  });
});

describe("tables", () => {
  it.each([
    ["Punkt;Rechts;Hoch;Höhe", "csv", ";"],
    ["a,b,c", "csv", ","],
    ["a\tb", "csv", "\t"],
    ["a;b", "tsv", "\t"],
    ["einzeln", "csv", ","],
  ])("delimiter of %j (%s)", (line, ext, d) => expect(delimiterOf(line, ext)).toBe(d));

  it("parses quotes, doubled quotes, line breaks in fields and CRLF", () => {
    const { rows } = parseCsv('a;"b;c"\r\n"x ""y""";"z\nw"\r\n;\n', ";");
    expect(rows).toEqual([["a", "b;c"], ['x "y"', "z\nw"], ["", ""]]);
  });

  it("stops at the row budget and says so", () => {
    const r = parseCsv("1\n2\n3\n4\n", ",", 2);
    expect(r).toEqual({ rows: [["1"], ["2"]], cut: true });
  });

  it.each([
    ["a;b\n1;2\n3;4", [["a", "b"], ["1", "2"]]],
    ["a;b\r\n1;2\r\n3", [["a", "b"], ["1", "2"]]],
    ["a;b\n1;2\n", [["a", "b"], ["1", "2"]]],
    ["nur eine angefangene Zeile", [["nur eine angefangene Zeile"]]],
  ])("shows a file's head %j without the line it ends in, told so", (text, rows) => {
    const r = headTable(text, ";");
    expect([unpackTable(r.rows), r.cut]).toEqual([rows, true]);
  });
});

describe("packed tables", () => {
  // what the former parser, a string per cell built character by character, gave
  it.each([
    ["", []],
    ["a", [["a"]]],
    ["a;b\n", [["a", "b"]]],
    ["a;b", [["a", "b"]]],
    ["a;", [["a", ""]]],
    [";\n", [["", ""]]],
    ["\n\n", [[""], [""]]],
    ["x;\"a\"\"b\";\"c\nd\"\r\ne", [["x", "a\"b", "c\nd"], ["e"]]],
    ["\"ab\"cd;e", [["abcd", "e"]]],
    ["\"unclosed;x\ny", [["unclosed;x\ny"]]],
    ["a;\"\";b\r\n", [["a", "", "b"]]],
    ["\"q\"\r", [["q"]]],
    ["p\"q;r", [["p\"q", "r"]]],
    [";;", [["", "", ""]]],
    ["\"a\"\";\"b\"", [["a\";b\""]]],
  ] as [string, string[][]][])("CSV %j", (text, rows) => {
    const { rows: t } = parseCsvTable(text, ";");
    expect([unpackTable(t), tableWidth(t)]).toEqual([rows, Math.max(0, ...rows.map((r) => r.length))]);
  });

  it("give back every cell as it was, empty ones and rows of any width", () => {
    const rows = [["Punkt", "", "Höhe"], [], ["", "x"], ["ä😀", "b", "c", "d"]];
    const t = packTable(rows);
    expect([rowCount(t), tableWidth(t), t.text]).toEqual([4, 4, "PunktHöhexä😀bcd"]);
    for (let r = -1; r <= 4; r++) for (let c = -1; c <= 4; c++) expect(cellOf(t, r, c)).toBe(rows[r]?.[c] ?? "");
    expect(rowCount(packTable([]))).toBe(0);
  });
});

describe("Word structure", () => {
  it("measures nesting, self-closing tags and declarations", () => {
    expect(xmlDepth('<?xml version="1.0"?><a><b/><c><d>x</d></c></a>')).toBe(3);
    expect(xmlDepth("<a>" + "<w:sdt>".repeat(1000) + "</w:sdt>".repeat(1000) + "</a>")).toBe(1001);
  });

  it("hands the renderer every part unpacked, and refuses what it must not render", () => {
    const doc = { "word/document.xml": strToU8("<w:document><w:body><w:p/></w:body></w:document>"), "docProps/thumbnail.png": new Uint8Array(5000).fill(7) };
    const { packages } = unpackDocx(zipSync(doc, { level: 9 }));
    const entries = zipEntries(packages[0]);
    expect(entries.map((e) => [e.name, e.method, e.size])).toEqual([["docProps/thumbnail.png", 0, 5000], ["word/document.xml", 0, doc["word/document.xml"].length]]);
    expect(zipMember(packages[0], entries[0])).toEqual(doc["docProps/thumbnail.png"]);
    const deep = strToU8("<w:body>" + "<w:sdt>".repeat(500) + "</w:sdt>".repeat(500) + "</w:body>");
    expect(() => unpackDocx(zipSync({ "word/document.xml": deep }))).toThrow("nested too deeply");
    expect(() => unpackDocx(zipSync({ "word/styles.xml": strToU8("<a/>") }))).toThrow("no word/document.xml");
  });

  const p = (n: number) => `<w:p><w:r><w:t>${n}</w:t></w:r></w:p>`;
  const table = "<w:tbl><w:tr><w:tc>" + p(99) + "</w:tc></w:tr></w:tbl>";
  const body = Array.from({ length: 10 }, (_, i) => (i === 4 ? table : p(i))).join("");
  const sect = '<w:sectPr><w:pgSz w:w="11906"/></w:sectPr>';
  const xml = `<w:document><w:body>${body}${sect}</w:body></w:document>`;

  it("hands over the body's first blocks in slices with its section properties, and says how many there are", () => {
    const cut = bodySlices(xml, 6, { first: 2, blocks: 3, bytes: 1 << 20 });
    expect(cut).toMatchObject({ shown: 6, total: 10, head: "<w:document><w:body>", tail: `${sect}</w:body></w:document>` });
    expect(cut.slices).toEqual([p(0) + p(1), p(2) + p(3) + table, p(5)]);
    const whole = bodySlices(xml, 10, { first: 100, blocks: 100, bytes: 1 << 20 });
    expect(whole).toMatchObject({ shown: 10, total: 10 });
    expect(whole.head + whole.slices.join("") + whole.tail).toBe(xml);
    // a block that would pass the byte limit starts the next slice
    expect(bodySlices(xml, 10, { first: 1, blocks: 100, bytes: 70 }).slices).toEqual([p(0), p(1) + p(2), p(3), table, p(5) + p(6), p(7) + p(8), p(9)]);
    const { packages, shown, total } = unpackDocx(zipSync({ "word/document.xml": strToU8(xml) }), 3);
    expect([shown, total, packages.length]).toEqual([3, 10, 1]);
    expect(new TextDecoder().decode(zipMember(packages[0], zipEntries(packages[0])[0]))).not.toContain(">3<");
  });

  const pic = (id: string) => `<w:p><w:r><w:drawing><a:blip r:embed="${id}"/></w:drawing></w:r></w:p>`;
  const rels = (list: [string, string, string][]) => strToU8(`<Relationships>${list.map(([id, type, t]) => `<Relationship Id="${id}" Type="x/${type}" Target="${t}"/>`).join("")}</Relationships>`);
  const pictured = (b: Uint8Array) => ({
    "[Content_Types].xml": strToU8("<Types/>"),
    "_rels/.rels": rels([["rId1", "officeDocument", "word/document.xml"]]),
    "word/document.xml": strToU8(`<w:document><w:body>${pic("rId1")}${p(1)}${pic("rId2")}${sect}</w:body></w:document>`),
    "word/_rels/document.xml.rels": rels([["rId1", "image", "media/a.png"], ["rId2", "image", "media/b.png"], ["rId3", "header", "header1.xml"], ["rId4", "styles", "styles.xml"]]),
    "word/header1.xml": strToU8("<w:hdr/>"),
    "word/_rels/header1.xml.rels": rels([["rId1", "image", "media/logo.png"]]),
    "word/media/a.png": strToU8("a"),
    "word/media/b.png": b,
    "word/media/logo.png": strToU8("l"),
    "word/fonts/font1.odttf": strToU8("f"),
    "word/styles.xml": strToU8("<w:styles/>"),
    "word/stylesWithEffects.xml": strToU8("<w:styles/>"),
  });
  const firstNames = ["[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/_rels/header1.xml.rels", "word/document.xml", "word/fonts/font1.odttf", "word/header1.xml", "word/media/a.png", "word/media/logo.png", "word/styles.xml"];
  const small = { first: 2, blocks: 5, bytes: 1 << 20 };

  it("gives the first package every part the renderer reads, each further one its slice's pictures, the headers and footers", () => {
    const { packages } = unpackDocx(zipSync(pictured(strToU8("b"))), 100, small);
    const names = packages.map((k) => zipEntries(k).map((e) => e.name).sort());
    expect(names).toEqual([
      firstNames,
      ["[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/_rels/header1.xml.rels", "word/document.xml", "word/header1.xml", "word/media/b.png", "word/media/logo.png"],
    ]);
  });

  it("hands the first package over before a later package's picture is read", () => {
    const zip = zipSync(pictured(new Uint8Array(1000).fill(98)), { level: 6 });
    const e = zipEntries(zip).find((x) => x.name === "word/media/b.png")!;
    const at = e.offset + 30 + zip[e.offset + 26] + 256 * zip[e.offset + 27] + zip[e.offset + 28] + 256 * zip[e.offset + 29];
    zip.fill(0xff, at, at + e.packed);
    const handed: string[][] = [];
    expect(() => unpackDocx(zip, 100, small, (pkg, counts) => handed.push([...zipEntries(pkg).map((x) => x.name).sort(), `${counts.shown}/${counts.total}`]))).toThrow();
    expect(handed).toEqual([[...firstNames, "3/3"]]);
  });
});

describe("Word styles", () => {
  const style = (id: string, inner = "", attrs = "") => `<w:style w:type="paragraph"${attrs} w:styleId="${id}"><w:name w:val="${id}"/>${inner}</w:style>`;
  it("keeps the styles the parts name, those they build on or link, and the defaults", () => {
    const xml = `<w:styles><w:docDefaults/><w:latentStyles w:count="2"><w:lsdException w:name="Normal"/></w:latentStyles>${style("Normal", "", ' w:default="1"')}${style("Heading1", '<w:basedOn w:val="Normal"/><w:link w:val="Heading1Char"/>')}${style("Heading1Char")}${style("Unused", '<w:basedOn w:val="Normal"/>')}${style("ListBullet")}</w:styles>`;
    const out = usedStyles(xml, ['<w:p><w:pPr><w:pStyle w:val="Heading1"/><w:jc w:val="center"/></w:pPr></w:p>', '<w:abstractNum><w:lvl><w:pStyle w:val="ListBullet"/></w:lvl></w:abstractNum>']);
    expect([...out.matchAll(/w:styleId="([^"]*)"/g)].map((m) => m[1])).toEqual(["Normal", "Heading1", "Heading1Char", "ListBullet"]);
    expect(out).not.toContain("latentStyles");
    expect(out.startsWith("<w:styles><w:docDefaults/>")).toBe(true);
  });
});

const entriesXml = (zip: Uint8Array, name: string) => zipMember(zip, zipEntries(zip).find((e) => e.name === name)!);

describe("workbooks", () => {
  const book = (sheet: string) =>
    zipSync({
      "xl/workbook.xml": strToU8('<workbook><sheets><sheet name="Tab" r:id="rId1"/></sheets></workbook>'),
      "xl/_rels/workbook.xml.rels": strToU8('<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>'),
      "xl/worksheets/sheet1.xml": strToU8(`<worksheet><sheetData>${sheet}</sheetData></worksheet>`),
    });
  it("a formatted empty cell far right or far down widens and lengthens nothing", async () => {
    const rows = Array.from({ length: 100 }, (_, i) => `<row r="${i + 1}"><c r="A${i + 1}" t="inlineStr"><is><t>P${i}</t></is></c><c r="XFD${i + 1}" s="1"/></row>`).join("");
    const [sheet] = await readWorkbook(book(rows + '<row r="1048576"><c r="B1048576" s="1"/></row>'));
    expect(sheet.rows).toHaveLength(100);
    expect(Math.max(...sheet.rows.map((r) => r.length))).toBe(1);
  });
  it("shows cells in a date format as dates, other numbers as they are", async () => {
    const z = zipSync({
      "xl/workbook.xml": strToU8('<workbook><sheets><sheet name="Tab" r:id="rId1"/></sheets></workbook>'),
      "xl/_rels/workbook.xml.rels": strToU8('<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>'),
      "xl/styles.xml": strToU8('<styleSheet><numFmts><numFmt numFmtId="164" formatCode="dd/mm/yyyy\ hh:mm"/><numFmt numFmtId="165" formatCode="0.00&quot; d&quot;"/></numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs></styleSheet>'),
      "xl/worksheets/sheet1.xml": strToU8('<worksheet><sheetData><row r="1"><c r="A1" s="1"><v>46024</v></c><c r="B1" s="2"><v>46024.5</v></c><c r="C1" s="3"><v>46024</v></c><c r="D1"><v>46024</v></c></row></sheetData></worksheet>'),
    });
    expect((await readWorkbook(z))[0].rows).toEqual([["2026-01-02", "2026-01-02 12:00", "46024", "46024"]]);
  });
  it.each([
    [1, false, "1900-01-01"],
    [59, false, "1900-02-28"],
    [61, false, "1900-03-01"],
    [0, true, "1904-01-01"],
    [-1, false, null],
  ] as const)("serial %d (1904: %s) is %s", (n, e1904, want) => expect(serialDate(n, e1904)).toBe(want));
  // Row and column numbers and string indexes a file declares, each as large as it can write:
  // nothing is made for the rows or columns between, and the cap holds.
  const cell = (ref: string, v = "1", t = "") => `<c r="${ref}"${t}><v>${v}</v></c>`;
  it.each([
    ["a row two billion down", `<row r="1">${cell("A1")}</row><row r="2000000000">${cell("A2000000000")}</row>`, 1, 1, true],
    ["the last row a sheet can have, past the cap", `<row r="1">${cell("A1")}</row><row r="1048576">${cell("A1048576")}</row>`, 1, 1, true],
    ["a row just within the cap", `<row r="${TABLE_ROWS}">${cell(`A${TABLE_ROWS}`)}</row>`, TABLE_ROWS, 1, false],
    ["the last column", `<row r="1">${cell("XFD1")}</row>`, 1, MAX_COLS, false],
    ["columns past the last one", `<row r="1">${cell("A1")}${cell("XFE1")}${cell("ZZZZZZZZZZZZ1")}</row>`, 1, 1, false],
    ["a string index far past the strings", `<row r="1">${cell("A1", "99999999999", ' t="s"')}${cell("B1")}</row>`, 1, 2, false],
    ["rows numbered backwards", `<row r="5">${cell("A5")}</row><row r="2">${cell("A2")}</row>`, 6, 1, false],
  ])("%s", async (_what, xml, count, width, cut) => {
    const t0 = performance.now();
    const wb = await Workbook.read(bytesSource(book(xml)));
    expect(await (await wb.open(0)).complete).toEqual({ count, width, cut });
    const last = await wb.rows(count - 1, count + 5);
    expect(rowCount(last)).toBe(1);
    expect(cellOf(last, 0, width - 1) || cellOf(last, 0, 0)).not.toBe("");
    expect(performance.now() - t0).toBeLessThan(2000);
  });

  it("reads every row of a sheet that unpacks in many pieces, tags cut anywhere between them", async () => {
    const n = 30_000;
    const pad = " x14ac:dyDescent=\"0.25\" customFormat=\"1\" ht=\"15\"".repeat(3);
    const xml = Array.from({ length: n }, (_, i) => `<row r="${i + 1}" spans="1:3"${i % 7 ? pad : ""}><c r="A${i + 1}" t="inlineStr"><is><t>P${i}</t></is></c><c r="C${i + 1}"${i % 5 ? ' s="0"' : ""}><v>${i * 3}</v></c></row>`).join("");
    const wb = await Workbook.read(bytesSource(book(xml)));
    expect(await (await wb.open(0)).complete).toEqual({ count: n, width: 3, cut: false });
    for (const at of [0, 1234, 17_777, n - 1]) {
      const w = await wb.rows(at, at + 1);
      expect([cellOf(w, 0, 0), cellOf(w, 0, 1), cellOf(w, 0, 2)]).toEqual([`P${at}`, "", String(at * 3)]);
    }
  });

  // A large workbook read by ranges: a read that reaches past the first half megabyte of the sheet
  // or of the shared strings waits until it is let through. The first window must come without it.
  describe("read by ranges", () => {
    const n = 40_000;
    const scramble = (i: number) => (i * 7919) % 1_000_003;
    const hash = (i: number) => (Math.imul(i, 2654435761) >>> 0).toString(16);
    const strings = Array.from({ length: n }, (_, i) => `Wert ${hash(i)} ${hash(i + n)} ${hash(i + 2 * n)} ${hash(i + 3 * n)} &amp; ${i}`);
    const big = zipSync({
      "xl/workbook.xml": strToU8('<workbook><sheets><sheet name="Tab" r:id="rId1"/></sheets></workbook>'),
      "xl/_rels/workbook.xml.rels": strToU8('<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>'),
      "xl/worksheets/sheet1.xml": strToU8(`<worksheet><sheetData>${Array.from({ length: n }, (_, i) => `<row r="${i + 1}"><c r="A${i + 1}" t="s"><v>${i}</v></c><c r="B${i + 1}"><v>${scramble(i)}</v></c><c r="C${i + 1}" t="inlineStr"><is><t>I${scramble(i + 1)}</t></is></c></row>`).join("")}</sheetData></worksheet>`),
      "xl/sharedStrings.xml": strToU8(`<sst count="${n}">${strings.map((t) => `<si><t>${t}</t></si>`).join("")}</sst>`),
    });
    const entries = new Map(zipEntries(big).map((e) => [e.name, e]));
    // the tail (the directory) is read first, whatever lies in it
    const held = (at: number, length: number) =>
      at < big.length - 64 * 1024 - 22 &&
      ["xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"].some((name) => {
        const e = entries.get(name)!;
        return at < e.offset + 30 + name.length + e.packed && at + length > e.offset + 512 * 1024;
      });
    function gated() {
      let open: () => void = () => undefined;
      const gate = new Promise<void>((r) => (open = r));
      let waiting = 0;
      const src = {
        size: big.length,
        read: async (at: number, length: number) => {
          if (held(at, length)) waiting++, await gate;
          return big.slice(at, at + length);
        },
      };
      return { src, open, waiting: () => waiting };
    }
    const cells = (w: PackedTable, r: number) => [0, 1, 2].map((c) => cellOf(w, r, c));
    const row = (i: number) => [strings[i].replace("&amp;", "&"), String(scramble(i)), `I${scramble(i + 1)}`];

    it("the first window needs only the start of the sheet and of the strings", async () => {
      expect(entries.get("xl/worksheets/sheet1.xml")!.packed).toBeGreaterThan(768 * 1024);
      expect(entries.get("xl/sharedStrings.xml")!.packed).toBeGreaterThan(768 * 1024);
      const { src, open, waiting } = gated();
      const wb = await Workbook.read(src);
      const first = await wb.open(0);
      expect(first.done).toBe(false);
      expect(waiting()).toBeGreaterThan(0);
      expect([0, 99].map((r) => cells(first.rows, r))).toEqual([row(0), row(99)]);
      open();
      expect(await first.complete).toEqual({ count: n, width: 3, cut: false });
      const last = await wb.rows(n - 1, n);
      expect(cells(last, 0)).toEqual(row(n - 1));
    });

    it("tells the rows read so far while it reads, each window asked for then whole", async () => {
      const told: { count: number; done: boolean }[] = [];
      const wb = await Workbook.read(bytesSource(big));
      const first = await wb.open(0, (index, done) => told.push({ count: index.count, done }));
      const final = await first.complete;
      expect(told.at(-1)).toEqual({ count: n, done: true });
      expect(told.map((t) => t.count)).toEqual([...told.map((t) => t.count)].sort((a, b) => a - b));
      expect(final!.count).toBe(n);
      await fc.assert(
        fc.asyncProperty(fc.integer({ min: 0, max: n - 1 }), async (r) => {
          expect(cells(await wb.rows(r, r + 1), 0)).toEqual(row(r));
        }),
        { numRuns: 30 },
      );
    });

    it("another sheet opened while one is read ends that reading", async () => {
      const two = zipSync({
        "xl/workbook.xml": strToU8('<workbook><sheets><sheet name="A" r:id="rId1"/><sheet name="B" r:id="rId2"/></sheets></workbook>'),
        "xl/_rels/workbook.xml.rels": strToU8('<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Target="worksheets/sheet2.xml"/></Relationships>'),
        "xl/worksheets/sheet1.xml": entriesXml(big, "xl/worksheets/sheet1.xml"),
        "xl/worksheets/sheet2.xml": strToU8('<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Zweites</t></is></c></row></sheetData></worksheet>'),
        "xl/sharedStrings.xml": entriesXml(big, "xl/sharedStrings.xml"),
      });
      const wb = await Workbook.read(bytesSource(two));
      const a = await wb.open(0);
      const b = await wb.open(1);
      expect(await a.complete).toBeNull();
      expect(await b.complete).toEqual({ count: 1, width: 1, cut: false });
      expect(cellOf(await wb.rows(0, 1), 0, 0)).toBe("Zweites");
    });
  });

  it("cells without a reference keep their places beside empty ones", async () => {
    const [sheet] = await readWorkbook(book('<row r="1"><c><v>1</v></c><c s="1"/><c><v>3</v></c></row>'));
    expect(sheet.rows).toEqual([["1", "", "3"]]);
  });
});

describe("mail parts", () => {
  it.each([
    ["a plain mail", "From: a\r\nContent-Type: text/plain\r\n\r\nHallo\r\n", 1],
    ["a line whose dash or colon is another character", "X: 1\ncontent\rtype: a\nContent-Type\x1a b\n", 0],
    ["parts in any case, a line that only names one not counted", "Subject: x\nCONTENT-TYPE: multipart/mixed; boundary=b\n\n--b\ncontent-type: text/plain\n\nText: Content-Type: nein\n--b\nContent-Type: image/png\n\n--b--\n", 3],
  ])("counts %s", (_what, mail, n) => expect(mailParts(strToU8(mail))).toBe(n));

  it("counts a mail read in pieces as it counts it whole, wherever the pieces are cut", () => {
    const line = fc.constantFrom("\r\n", "\n", "Content-Type: a/b\r\n", "content-type:x\n", "Content-Typ\n", "Text\n", "--b\n");
    fc.assert(
      fc.property(fc.array(line, { maxLength: 40 }), fc.array(fc.nat(), { maxLength: 8 }), fc.option(fc.nat(6), { nil: undefined }), (lines, cuts, most) => {
        const b = strToU8(lines.join(""));
        const at = [...new Set(cuts.map((c) => c % (b.length + 1)))].sort((x, y) => x - y);
        const count = mailPartsCounter(most);
        let n = 0;
        [0, ...at].forEach((from, k) => (n = count(b.subarray(from, k < at.length ? at[k] : b.length))));
        // past a bound the count only says so
        const whole = mailParts(b);
        if (most !== undefined && whole > most) expect(n).toBeGreaterThan(most);
        else expect(n).toBe(whole);
      }),
    );
  });

  const u16 = (s: string) => Uint8Array.from([...s].flatMap((c) => [c.charCodeAt(0), 0]));
  const joined = (...parts: Uint8Array[]) => {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    parts.reduce((at, p) => (out.set(p, at), at + p.length), 0);
    return out;
  };
  it.each([
    ["a message without attachments", [u16("__substg1.0_0037001F")], 1],
    ["two attachments' storages", [u16("__attach_version1.0_#00000000"), new Uint8Array(40), u16("__attach_version1.0_#00000001")], 3],
    // the name as one-byte text (a body that quotes it) is no storage
    ["the prefix in one-byte text, or cut short", [strToU8("__attach_version1.0_#00000000"), u16("__attach_version1.0_")], 1],
  ])("counts the parts of an Outlook message: %s", (_what, parts, n) => expect(msgParts(joined(...parts))).toBe(n));
});
