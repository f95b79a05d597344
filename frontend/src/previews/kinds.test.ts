import { describe, expect, it } from "vitest";
import { kindOf, pictureSize, sniff } from "./kinds";
import { extOf } from "./source";
import { readGsi } from "./survey";
import { parseVcards } from "./vcard";

const bytes = (s: string) => Uint8Array.from([...s].map((c) => c.charCodeAt(0)));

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
  ])("%s with %j", (name, head, kind) => {
    expect(kindOf(name, extOf(name), head ? bytes(head) : null)).toBe(kind);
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
