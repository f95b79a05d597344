import { describe, expect, it } from "vitest";

import type { Mail } from "./records";
import { emptyQuery, matchesMailSearch, parseMailSearch, writeMailSearch, type MailQuery } from "./search";

const TODAY = new Date(2026, 5, 10); // 10 June 2026

const q = (over: Partial<MailQuery>): MailQuery => ({ ...emptyQuery(), ...over });

describe("parseMailSearch", () => {
  it.each<[string, Partial<MailQuery>]>([
    ['von:"Anna Berg" ist:ungelesen vor:15.3.', { from: ["anna berg"], is: ["unread"], before: "2026-03-15" }],
    ["from:anna is:unread before:2026-03-15", { from: ["anna"], is: ["unread"], before: "2026-03-15" }],
    ["an:bob cc:carla to:dora", { to: ["bob", "carla", "dora"] }],
    ["betreff:angebot subject:Offer", { subject: ["angebot", "offer"] }],
    ["kategorie:rot category:Blue", { category: ["rot", "blue"] }],
    ["hat:anhang", { attachment: true }],
    ["has:attachments", { attachment: true }],
    ["hat:Anlage", { attachment: true }],
    ["ist:gelesen is:flagged ist:markiert", { is: ["read", "flagged"] }],
    ["nach:1.2.26 before:2026-02-28", { after: "2026-02-01", before: "2026-02-28" }],
    // "ab" and "bis" include their day
    ["ab:1.2.2026 bis:3.2.2026", { after: "2026-01-31", before: "2026-02-04" }],
    ['"bis morgen" Angebot', { words: ["bis morgen", "angebot"] }],
    // unknown prefixes and values stay words; impossible dates too
    ["Re:Angebot 12:30 ist:wichtig vor:31.2.", { words: ["re:angebot", "12:30", "wichtig", "31.2."] }],
    ["hat:foto", { words: ["foto"] }],
    ["", {}],
    ['von:"', {}],
  ])("%s", (text, want) => {
    expect(parseMailSearch(text, TODAY)).toEqual(q(want));
  });

  it("takes random input without throwing", () => {
    const chars = 'von:an "ist:ab.-1 2\u00e4\u{1F600}:\\';
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed / 2 ** 31);
    for (let n = 0; n < 500; n++) {
      const s = Array.from({ length: Math.floor(rnd() * 30) }, () => chars[Math.floor(rnd() * chars.length)]).join("");
      expect(() => writeMailSearch(parseMailSearch(s, TODAY), rnd() < 0.5 ? "de" : "en")).not.toThrow();
    }
  });
});

describe("writeMailSearch", () => {
  const full = q({ from: ["anna berg"], to: ["bob"], subject: ["angebot"], category: ["rot"], attachment: true, is: ["unread", "flagged"], after: "2026-01-31", before: "2026-03-15", words: ["bis morgen", "12:30", "plan"] });
  it.each([
    ["de", 'von:"anna berg" an:bob betreff:angebot kategorie:rot hat:anhang ist:ungelesen ist:gekennzeichnet nach:31.1.2026 vor:15.3.2026 "bis morgen" "12:30" plan'],
    ["en", 'from:"anna berg" to:bob subject:angebot category:rot has:attachment is:unread is:flagged after:2026-01-31 before:2026-03-15 "bis morgen" "12:30" plan'],
  ] as const)("writes %s and reads back the same search", (lang, text) => {
    expect(writeMailSearch(full, lang)).toBe(text);
    expect(parseMailSearch(text, TODAY)).toEqual(full);
  });
  it("keeps a word that is a prefix name a word", () => {
    const words = q({ words: ["von", "an"] });
    expect(parseMailSearch(writeMailSearch(words, "de"), TODAY)).toEqual(words);
  });
});

const mail = (over: Partial<Mail>): Mail => ({
  id: "m1",
  mailboxId: "mb1",
  folderId: "mb1:inbox",
  conversationId: "c1",
  direction: "in",
  from: { name: "Anna Berg", email: "anna@berg.example" },
  to: [{ name: "Ich", email: "me@firma.example" }],
  subject: "Angebot Dach",
  body: "Hallo, das Angebot folgt.",
  date: "2026-03-10T09:00:00Z",
  read: false,
  done: false,
  flagged: false,
  attachments: [],
  ...over,
});

describe("matchesMailSearch", () => {
  const search = parseMailSearch('von:"Anna Berg" ist:ungelesen vor:15.3.', TODAY);
  it.each<[string, Partial<Mail>, boolean]>([
    ["unread incoming from her before the day", {}, true],
    ["read", { read: true }, false],
    ["outgoing counts as never unread", { direction: "out" }, false],
    ["on the day itself", { date: "2026-03-15T08:00:00Z" }, false],
    ["a year earlier too", { date: "2025-03-20T08:00:00Z" }, true],
    ["someone else", { from: { name: "Bob", email: "bob@x.example" } }, false],
    ["found by address", { from: { name: "", email: "anna.berg@x.example" } }, false],
  ])("%s", (_n, over, want) => {
    expect(matchesMailSearch(mail(over), search)).toBe(want);
  });

  it.each<[string, Partial<Mail>, boolean]>([
    ["hat:anhang ignores inline pictures", { attachments: [{ id: "a", name: "logo.png", mime: "image/png", size: 1, inline: true }] }, false],
    ["hat:anhang with a real file", { attachments: [{ id: "a", name: "plan.pdf", mime: "application/pdf", size: 1 }] }, true],
  ])("%s", (_n, over, want) => {
    expect(matchesMailSearch(mail(over), parseMailSearch("hat:anhang", TODAY))).toBe(want);
  });

  it("needs every word somewhere in subject, people, body, files or categories", () => {
    const m = mail({ cc: [{ name: "Carla", email: "c@x.example" }], categories: ["Rot"], attachments: [{ id: "a", name: "Plan.pdf", mime: "application/pdf", size: 1 }] });
    expect(matchesMailSearch(m, parseMailSearch("angebot carla rot plan.pdf folgt", TODAY))).toBe(true);
    expect(matchesMailSearch(m, parseMailSearch("angebot fenster", TODAY))).toBe(false);
    expect(matchesMailSearch(m, parseMailSearch("an:carla", TODAY))).toBe(true);
  });
});
