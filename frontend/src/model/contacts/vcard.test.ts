import fc from "fast-check";
import { describe, expect, it } from "vitest";

import { escapeText, foldLine, readCards, splitValue, writeCard, FOLD_OCTETS } from "./vcard";

const octets = (s: string) => new TextEncoder().encode(s).length;

describe("folding", () => {
  // "ä" is 2 octets, "€" 3, "𝄞" 4: each fill puts a character across the 75th octet
  it.each([
    ["ascii", "x".repeat(200)],
    ["two-octet", "a" + "ä".repeat(100)],
    ["three-octet", "ab" + "€".repeat(80)],
    ["four-octet", "abc" + "𝄞".repeat(60)],
    ["exactly 75", "y".repeat(75)],
  ])("%s: no line over 75 octets, no character cut, unfolds to the input", (_, line) => {
    const folded = foldLine(line);
    const parts = folded.split("\r\n");
    for (const p of parts) expect(octets(p)).toBeLessThanOrEqual(FOLD_OCTETS);
    parts.slice(1).forEach((p) => expect(p[0]).toBe(" "));
    // each part is valid UTF-8 on its own: no lone surrogate, no replacement on a round trip
    for (const p of parts) expect(new TextDecoder("utf-8", { fatal: true }).decode(new TextEncoder().encode(p))).toBe(p);
    expect(folded.replace(/\r\n /g, "")).toBe(line);
  });
  it("leaves a line of 75 octets unfolded and folds the 76th", () => {
    expect(foldLine("y".repeat(75))).not.toContain("\r\n");
    expect(foldLine("y".repeat(76)).split("\r\n")).toEqual(["y".repeat(75), " y"]);
  });
});

describe("escaping", () => {
  it.each([
    ["a,b", "a\\,b"],
    ["a;b", "a\\;b"],
    ["a\\b", "a\\\\b"],
    ["line1\nline2", "line1\\nline2"],
    ["crlf\r\nend", "crlf\\nend"],
  ])("%j → %j and back", (raw, escaped) => {
    expect(escapeText(raw)).toBe(escaped);
    expect(splitValue(escaped, "")[0]).toBe(raw.replace(/\r\n/g, "\n"));
  });
  it("splits compound values only at bare semicolons", () => {
    expect(splitValue("Wolf\\;Berg;Ben;;;", ";")).toEqual(["Wolf;Berg", "Ben", "", "", ""]);
  });
});

describe("writing a card", () => {
  const contact = {
    name: "Jörg Max Müller-Lüdenscheidt",
    organization: "Bau; Planung, GmbH",
    jobTitle: "Leiter",
    emails: ["joerg@bau.example", "privat@gmx.example"],
    phones: ["+49 89 1234", "0171 555"],
    address: "Hauptstraße 1, 80331 München",
    notes: "Erste Zeile\nZweite Zeile mit Backslash \\ und vielen Umlauten " + "äöü".repeat(12),
  };
  const card = writeCard(contact);
  it("is version 3.0 with CR LF line ends and the fields in their forms", () => {
    expect(card.endsWith("END:VCARD\r\n")).toBe(true);
    expect(card.replace(/\r\n/g, "")).not.toContain("\n");
    const lines = card.replace(/\r\n /g, "").split("\r\n");
    expect(lines).toEqual(
      expect.arrayContaining([
        "VERSION:3.0",
        "N:Müller-Lüdenscheidt;Jörg Max;;;",
        "FN:Jörg Max Müller-Lüdenscheidt",
        "ORG:Bau\\; Planung\\, GmbH",
        "EMAIL;TYPE=INTERNET,PREF:joerg@bau.example",
        "EMAIL;TYPE=INTERNET:privat@gmx.example",
        "TEL;TYPE=WORK,VOICE:+49 89 1234",
        "TEL;TYPE=CELL:0171 555",
        "ADR;TYPE=WORK:;;Hauptstraße 1\\n80331 München;;;;",
      ]),
    );
  });
  it("reads back to the same contact", () => expect(readCards(card)).toEqual([contact]));
});

describe("reading cards", () => {
  it.each([
    ["N when FN is missing", "BEGIN:VCARD\nN:Wolf;Ben;;;\nEMAIL:BEN@X.EXAMPLE\nEND:VCARD", { name: "Ben Wolf", emails: ["ben@x.example"] }],
    ["first address without a name", "BEGIN:VCARD\nEMAIL:a@x.example\nEMAIL:b@x.example\nEND:VCARD", { name: "a@x.example" }],
    ["grouped and typed properties", "BEGIN:VCARD\nitem1.EMAIL;TYPE=\"INTERNET:HOME\":c@x.example\nFN:C\nEND:VCARD", { name: "C", emails: ["c@x.example"] }],
    ["ORG takes its first part", "BEGIN:VCARD\nFN:D\nORG:Firma;Abteilung\nEND:VCARD", { organization: "Firma" }],
    ["ADR parts joined", "BEGIN:VCARD\nFN:E\nADR:;;Weg 2;Ulm;;89073;DE\nEND:VCARD", { address: "Weg 2, Ulm, 89073, DE" }],
    ["folded with a tab", "BEGIN:VCARD\r\nFN:Lan\r\n\tge Name\r\nEND:VCARD\r\n", { name: "Lange Name" }],
  ])("%s", (_, text, want) => {
    expect(readCards(text)[0]).toMatchObject(want);
  });
  it.each([
    ["no name and no address", "BEGIN:VCARD\nTEL:1\nEND:VCARD"],
    ["no card", "hello"],
    ["a card that never ends", "BEGIN:VCARD\nFN:X"],
  ])("skips %s", (_, text) => expect(readCards(text)).toEqual([]));
  it("reads several cards of one file", () => {
    expect(readCards("BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD\n").map((c) => c.name)).toEqual(["A", "B"]);
  });
});

describe("any text", () => {
  it("reads without a foreign error, and writes what it read back to the same cards", () => {
    const line = fc.oneof(
      fc.constantFrom("BEGIN:VCARD", "END:VCARD", "FN:", "N:", "EMAIL:", "TEL;TYPE=CELL:", "ADR:;;", "NOTE:", "ORG:", " ", "\t", "\\", ";", ",", ":", '"', "ä", "𝄞"),
      fc.string({ maxLength: 12 }),
    );
    const text = fc.tuple(fc.array(fc.array(line, { maxLength: 4 }).map((a) => a.join("")), { maxLength: 20 }), fc.constantFrom("\r\n", "\n", "\r")).map(([ls, end]) => ls.join(end));
    fc.assert(
      fc.property(text, (t) => {
        const cards = readCards(t);
        const again = readCards(cards.map((c) => writeCard(c)).join(""));
        expect(again).toEqual(cards.map((c) => ({ ...c, address: c.address.split(/\s*,\s*/).filter(Boolean).join(", ") })));
      }),
      { numRuns: 300 },
    );
  });
});

describe("cards of other programs, as their version says", () => {
  const card = (version: string, ...lines: string[]) => ["BEGIN:VCARD", `VERSION:${version}`, ...lines, "END:VCARD", ""].join("\r\n");
  const latin1 = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));
  it.each([
    ["2.1 quoted-printable UTF-8", card("2.1", "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=B6rg M=C3=BCller", "EMAIL;INTERNET:j@x.example"), { name: "Jörg Müller" }],
    ["2.1 bare QUOTED-PRINTABLE in ISO-8859-1, name from N", card("2.1", "N;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:M=FCller;J=F6rg", "EMAIL:j@x.example"), { name: "Jörg Müller" }],
    ["2.1 soft line breaks in a note", card("2.1", "FN:A", "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Erste Zeile=0D=0AZweite =", "Zeile f=C3=BCr =", " alle"), { notes: "Erste Zeile\nZweite Zeile für  alle" }],
    ["2.1 folding keeps the blank, a backslash stays", card("2.1", "FN:A", "NOTE:C:\\temp ab", " cd"), { notes: "C:\\temp ab cd" }],
    ["3.0 folding drops the blank", card("3.0", "FN:A", "NOTE:ab", " cd\\nef"), { notes: "abcd\nef" }],
    ["4.0 tel: URIs", card("4.0", "FN:A", 'TEL;VALUE=uri;TYPE="voice,work":tel:+49-30-1234567;ext=12', "TEL:tel:%2B1-555-0100", "TEL;TYPE=cell:0171 2"), { phones: ["+49-30-1234567", "+1-555-0100", "0171 2"] }],
    ["4.0 a mailto address", card("4.0", "FN:A", "EMAIL;PREF=1:mailto:Eva@X.example"), { emails: ["eva@x.example"] }],
  ])("%s", (_, text, want) => {
    expect(readCards(text)[0]).toMatchObject(want);
    // the same card as a file's bytes reads the same
    expect(readCards(new TextEncoder().encode(text))[0]).toMatchObject(want);
  });
  it.each([
    ["named ISO-8859-1", card("2.1", "FN;CHARSET=ISO-8859-1:J\xf6rg M\xfcller", "ADR;CHARSET=ISO-8859-1:;;Stra\xdfe 1;K\xf6ln"), { name: "Jörg Müller", address: "Straße 1, Köln" }],
    ["unnamed 8-bit (Windows-1252)", card("2.1", "FN:J\xf6rg \x80", "NOTE:sch\xf6n"), { name: "Jörg €", notes: "schön" }],
    ["UTF-8 beside ISO-8859-1 in one file", card("3.0", "FN:J\xc3\xb6rg", "ORG;CHARSET=ISO-8859-1:B\xe4cker"), { name: "Jörg", organization: "Bäcker" }],
  ])("a file's bytes in %s", (_, text, want) => {
    expect(readCards(latin1(text))[0]).toMatchObject(want);
  });
});
