import { describe, expect, it } from "vitest";
import { compoundDirectory, kindOf, pictureSize, sniff } from "./kinds";
import { extOf, seenTime, type Seen } from "./source";
import { readGsi } from "./survey";
import { parseVcards } from "./vcard";

const bytes = (s: string) => Uint8Array.from([...s].map((c) => c.charCodeAt(0)));
const u16 = (s: string) => [...s].map((c) => c + "\0").join("");
const CFB = "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + "\0".repeat(504);
const ODT = "PK\x03\x04" + "\0".repeat(22) + "\x08\0\0\0mimetypeapplication/vnd.oasis.opendocument.textPK";

describe("kinds", () => {
  it.each([
    ["Plan.PDF", "", "pdf"],
    ["a.tar.gz", "", "archive"],
    ["a.tar.zst", "", "archive"],
    ["Dockerfile", "", "text"],
    ["x.ts", "", "text"],
    ["Angebot.dotx", "", "docx"],
    ["wolke.e57", "", "points"],
    ["ohne-endung", "%PDF-1.7", "pdf"],
    ["ohne-endung", "PK\x03\x04....word/document.xml", "docx"],
    ["ohne-endung", "II*\0", "tiff"],
    ["falsch.txt", "%PDF-1.4\0\0", "pdf"],
    ["leer.bin", "\0\0\0\0", null],
    ["notiz", "Hallo", "text"],
    // containers by what they hold, then by name
    ["Bericht.odt", ODT, "embedded"],
    ["Bericht.zip", ODT, "embedded"],
    ["Folien.pptx", "PK\x03\x04....[Content_Types].xml ppt/slides/slide1.xml", "embedded"],
    ["Alt.doc", CFB + u16("WordDocument"), "embedded"],
    ["Alt.msg", CFB + u16("WordDocument"), "embedded"],
    ["Mail.doc", CFB + u16("__substg1.0_0037001F"), "msg"],
    ["Mappe.xls", CFB, "embedded"], // directory beyond the head and not read: by name
    ["notiz.msg", "Nur Text, keine Mail", "text"],
    ["Tabelle.zip", "PK\x03\x04....xl/workbook.xml", "sheet"],
  ])("%s with %j", (name, head, kind) => {
    expect(kindOf(name, extOf(name), head ? bytes(head) : null)).toBe(kind);
  });

  it("finds a compound file's streams in its directory beyond the head", () => {
    // 512-byte sectors, the directory in sector 586, as libgsf writes a 300 KB stream
    const head = bytes(CFB + "\0".repeat(3584));
    const dv = new DataView(head.buffer);
    dv.setUint16(30, 9, true);
    dv.setUint32(48, 586, true);
    expect(compoundDirectory(head)).toBe(587 * 512);
    expect(kindOf("Mappe.msg", "msg", head, bytes(u16("Root Entry") + u16("Workbook")))).toBe("embedded");
    expect(kindOf("Anhang", "", head, bytes(u16("__substg1.0_0037001F")))).toBe("msg");
    dv.setUint32(48, 0, true);
    expect(compoundDirectory(head)).toBe(null);
  });

  it("reads the stated picture size before decoding", () => {
    const png = new Uint8Array(24);
    png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    new DataView(png.buffer).setUint32(16, 30000);
    new DataView(png.buffer).setUint32(20, 20000);
    expect(pictureSize(png)).toEqual([30000, 20000]);
    // JPEG: an APP0 segment, then SOF0 with height 600 and width 800
    const jpg = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, 0x02, 0x58, 0x03, 0x20, 3, 0, 0, 0]);
    expect(pictureSize(jpg)).toEqual([800, 600]);
    expect(sniff(jpg)).toBe("image");
  });

  it("parses vCards with folded lines and escapes", () => {
    const cards = parseVcards("BEGIN:VCARD\r\nN:Berger;Anna\r\nORG:Vermessung\\, Berger\r\nTEL:+49 221\r\n 123\r\nitem1.EMAIL:a@b.de\r\nEND:VCARD\r\n");
    expect(cards).toEqual([{ name: "Anna Berger", org: "Vermessung, Berger", phones: ["+49 221123"], emails: ["a@b.de"], addresses: [] }]);
  });

  it("reads GSI words by index and unit, 8 and 16 characters", () => {
    const rows = readGsi("110001+00000101 81..00+32500123 82..00+05700456 83..00+00012345\n*110002+0000000000000102 81..06+0000000325001234 83..00-0000000000001500\n");
    expect(rows).toEqual([
      ["11", "81", "82", "83"],
      ["101", "32500.123", "5700.456", "12.345"],
      ["102", "32500.1234", "", "-1.500"],
    ]);
  });
});

describe("a preview's file time", () => {
  const T = Date.UTC(2026, 11, 17, 20, 8, 25, 123);
  const whole = T - 123;
  // each row: the times reported one after another, and how often the preview loads again
  it.each([
    ["the same time again", [T, T, T], 0],
    ["a time that first becomes known", [undefined, T], 0],
    ["a time lost and reported again", [T, undefined, T], 0],
    ["whole seconds beside the disk's milliseconds, back and forth", [T, whole, T, whole], 0],
    ["a real change", [T, T + 5000], 1],
    ["a change, then its time re-reported", [T, T + 5000, T + 5000], 1],
    ["two changes", [T, T + 1, T + 2], 2],
    ["a change after an unknown start", [undefined, T, T + 60_000], 1],
    ["whole seconds of another second", [T, whole + 1000], 1],
  ] as [string, (number | undefined)[], number][])("%s", (_name, times, reloads) => {
    let seen: Seen = { time: times[0], n: 0 };
    for (const t of times.slice(1)) seen = seenTime(seen, t);
    expect(seen.n).toBe(reloads);
  });
});
