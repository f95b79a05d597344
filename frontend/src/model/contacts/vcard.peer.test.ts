// The exported cards against a real vCard reader (Debian's python3-vobject), and its cards against ours.
import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";

import { readCards, vcardText, writeCards } from "./vcard";

const py = (script: string, input: string) => execFileSync("/usr/bin/python3", ["-c", script], { input, encoding: "utf8" });

const READ = `
import sys, json, vobject
out = []
for c in vobject.readComponents(sys.stdin.read()):
    g = lambda k: [x.value for x in c.contents.get(k, [])]
    adr = g("adr")
    out.append({
        "fn": c.fn.value, "family": c.n.value.family, "given": c.n.value.given,
        "org": [o[0] for o in g("org")], "title": g("title"), "email": g("email"), "tel": g("tel"),
        "street": [a.street for a in adr], "note": g("note"),
    })
print(json.dumps(out))
`;

const contacts = [
  { name: "Jörg Müller", organization: "Bau; Planung, GmbH", jobTitle: "Leiter", emails: ["j@bau.example", "k@bau.example"], phones: ["+49 1", "0171"], address: "Hauptstraße 1, 80331 München", notes: "Zeile 1\nZeile 2 \\ ; ," },
  { name: "Ümit", organization: "", jobTitle: "", emails: ["u@x.example"], phones: [], address: "", notes: "€".repeat(60) + "𝄞".repeat(30) + "ä".repeat(50) },
  { name: "A" + "ß".repeat(40) + " Z", organization: "O".repeat(120), jobTitle: "", emails: [], phones: [], address: "", notes: "" },
];

describe("vCard export and a real reader", () => {
  it("python3-vobject reads every exported card with its values", () => {
    const got = JSON.parse(py(READ, writeCards(contacts)));
    expect(got).toEqual([
      { fn: "Jörg Müller", family: "Müller", given: "Jörg", org: ["Bau; Planung, GmbH"], title: ["Leiter"], email: ["j@bau.example", "k@bau.example"], tel: ["+49 1", "0171"], street: ["Hauptstraße 1\n80331 München"], note: ["Zeile 1\nZeile 2 \\ ; ,"] },
      { fn: "Ümit", family: "", given: "Ümit", org: [], title: [], email: ["u@x.example"], tel: [], street: [], note: [contacts[1].notes] },
      { fn: contacts[2].name, family: "Z", given: "A" + "ß".repeat(40), org: ["O".repeat(120)], title: [], email: [], tel: [], street: [], note: [] },
    ]);
  });

  it("its own cards (folded, escaped, several per file) import", () => {
    const WRITE = `
import vobject, sys
out = []
for i, (fn, note) in enumerate([("Ärztin Eva Öztürk", "Mehrere; Teile, mit\\nUmbruch " + "ü" * 60), ("Ben Wolf", "")]):
    c = vobject.vCard()
    c.add("fn").value = fn
    c.add("n").value = vobject.vcard.Name(family=fn.split()[-1], given=" ".join(fn.split()[:-1]))
    e = c.add("email"); e.value = "Person%d@Firma.example" % i; e.type_param = "INTERNET"
    c.add("tel").value = "+49 30 %d" % i
    c.add("org").value = ["Praxis, Nord", "Empfang"]
    a = c.add("adr"); a.value = vobject.vcard.Address(street="Weg 1", city="Köln", code="50667")
    if note: c.add("note").value = note
    out.append(c.serialize())
sys.stdout.write("".join(out))
`;
    const text = py(WRITE, "");
    expect(text).toMatch(/\r\n /); // the peer folded at least one line
    expect(readCards(text)).toEqual([
      { name: "Ärztin Eva Öztürk", organization: "Praxis, Nord", jobTitle: "", emails: ["person0@firma.example"], phones: ["+49 30 0"], address: "Weg 1, Köln, 50667", notes: "Mehrere; Teile, mit\nUmbruch " + "ü".repeat(60) },
      { name: "Ben Wolf", organization: "Praxis, Nord", jobTitle: "", emails: ["person1@firma.example"], phones: ["+49 30 1"], address: "Weg 1, Köln, 50667", notes: "" },
    ]);
  });

  // The peer writes the file in UTF-16 with or without its mark, as address books export them.
  it.each([
    ["UTF-16 (Python's own, with its mark)", "text.encode('utf-16')"],
    ["UTF-16 big-endian", "codecs.BOM_UTF16_BE + text.encode('utf-16-be')"],
    ["UTF-16 little-endian without a mark", "text.encode('utf-16-le')"],
    ["UTF-16 big-endian without a mark", "text.encode('utf-16-be')"],
    ["UTF-8 with mark", "codecs.BOM_UTF8 + text.encode('utf-8')"],
  ])("a file in %s gives its cards", (_form, bytes) => {
    const WIDE = `
import codecs, sys, vobject
c = vobject.vCard()
c.add("fn").value = "Ärztin Zoë Çelik"
c.add("n").value = vobject.vcard.Name(family="Çelik", given="Ärztin Zoë")
c.add("email").value = "zoe@praxis.example"
c.add("note").value = "€ 𝄞 " + "ü" * 50
text = c.serialize()
sys.stdout.write((${bytes}).hex())
`;
    const hex = py(WIDE, "").trim();
    const file = Uint8Array.from(hex.match(/../g)!, (h) => parseInt(h, 16));
    expect(readCards(vcardText(file))).toEqual([{ name: "Ärztin Zoë Çelik", organization: "", jobTitle: "", emails: ["zoe@praxis.example"], phones: [], address: "", notes: "€ 𝄞 " + "ü".repeat(50) }]);
  });
});

