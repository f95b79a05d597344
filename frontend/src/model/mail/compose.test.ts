import { describe, expect, it } from "vitest";

import { base64Utf8, forgottenAttachment, mailAsEml, parseAddresses, sendCheck } from "./compose";

describe("forgottenAttachment", () => {
  it.each<[string, string, string | null]>([
    ["anbei", "Hallo Anna,\nanbei das Angebot.", "anbei"],
    ["Anbei at the start", "Anbei die Pläne.", "Anbei"],
    ["im Anhang across a line break", "die Pläne findest du im\nAnhang.", "im Anhang"],
    ["siehe Anlage", "Details siehe Anlage", "siehe Anlage"],
    ["beigefügt", "Die Rechnung ist beigefügt.", "beigefügt"],
    ["hänge … an with five words between", "Ich hänge dir die neuen Pläne gern an.", "hänge dir die neuen Pläne gern an"],
    ["hänge … an with six words between", "Ich hänge dir die neuen Pläne sehr gern an.", null],
    ["hänge … an right after", "Ich hänge sie an.", "hänge sie an"],
    ["a word inside another is no hit", "Der Anhänger ist kaputt, Anbeiß-Stelle.", null],
    ["nothing", "Hallo Anna, bis morgen.", null],
    ["attached", "Please find the plan attached.", "attached"],
    ["Attachments", "See the Attachments below", "Attachments"],
    ["enclosed", "Enclosed you find the offer.", "Enclosed"],
    ["attachmentless is no word", "attachmentless workflow", null],
    // quoted history does not count
    ["anbei under Am … schrieb:", "Danke!\n\nAm 3. März 2026 um 10:00 schrieb Anna Berg <anna@berg.example>:\nanbei das Angebot.", null],
    ["anbei under Am … schrieb: at the line's end", "Danke!\nAm 03.03.2026 um 10:00 schrieb:\nanbei das Angebot.", null],
    ["attached under On … wrote:", "Thanks!\nOn Tue, Mar 3, 2026, Anna wrote:\nPlan attached.", null],
    ["under a quote mark", "Gut.\n> anbei die Pläne", null],
    ["under Von: with an address", "Ok.\nVon: Anna Berg <anna@berg.example>\nGesendet: Montag\nanbei", null],
    ["Von: without an address does not cut", "Von: heute an gilt\nanbei", "anbei"],
    ["under an original message line", "Ok\n-----Original Message-----\nattached", null],
    ["under a forwarded message line", "Fyi\n---------- Weitergeleitete Nachricht ----------\nanbei", null],
  ])("%s", (_name, body, want) => {
    expect(forgottenAttachment(body)).toBe(want);
  });

  it("ignores the signature", () => {
    const sig = "Anna Berg\nAlle Unterlagen anbei im Portal";
    expect(forgottenAttachment(`Hallo,\nbis bald.\n\n${sig}`, sig)).toBeNull();
    expect(forgottenAttachment(`Hallo,\nanbei der Plan.\n\n${sig}`, sig)).toBe("anbei");
  });
});

describe("sendCheck", () => {
  const good = { to: [{ name: "Anna", email: "anna@berg.example" }], subject: "Plan", body: "Hallo", attachments: [] };
  it.each<[string, object, object, object]>([
    ["no recipient comes first", { to: [], subject: "f{project.number}", body: "anbei" }, {}, { kind: "noRecipient" }],
    ["an invalid address before placeholders", { to: [{ name: "", email: "anna@" }], subject: "f{project.number}" }, {}, { kind: "invalidAddress", email: "anna@" }],
    ["an invalid cc too", { cc: [{ name: "", email: "bob at x.example" }] }, {}, { kind: "invalidAddress", email: "bob at x.example" }],
    ["placeholders before the attachment", { subject: "Angebot f{project.number}", body: "anbei f{me.phone} und f{project.number}" }, {}, { kind: "placeholders", list: ["project.number", "me.phone"] }],
    ["an escaped placeholder is text", { body: "Schreib \\f{project.name} in die Vorlage" }, {}, { kind: "ok" }],
    ["the attachment word", { body: "anbei der Plan" }, {}, { kind: "attachment", word: "anbei" }],
    ["asked once per composer", { body: "anbei der Plan" }, { attachmentAsked: true }, { kind: "ok" }],
    ["something attached", { body: "anbei der Plan", attachments: [{ id: "a", name: "p.pdf", mime: "application/pdf", size: 1 }] }, {}, { kind: "ok" }],
    ["all good", {}, {}, { kind: "ok" }],
  ])("%s", (_name, over, opts, want) => {
    expect(sendCheck({ ...good, ...over }, opts)).toEqual(want);
  });
});

describe("parseAddresses", () => {
  it("reads names in angle brackets, bare addresses and both separators", () => {
    expect(parseAddresses('"Berg, Anna" <anna@berg.example>; bob@x.example,\n  ')).toEqual([
      { name: "Berg, Anna", email: "anna@berg.example" },
      { name: "", email: "bob@x.example" },
    ]);
  });
});

describe("mailAsEml", () => {
  it("writes the headers on their own lines, line breaks in values removed", () => {
    const eml = mailAsEml({ from: { name: "Anna\r\nBcc: x@evil.example", email: "anna@berg.example" }, to: [{ name: "", email: "b@x.example" }], subject: "Plan\nX-Evil: 1", body: "Hallo\nWelt", date: "2026-03-01T08:00:00Z" });
    const head = eml.split("\r\n\r\n")[0].split("\r\n");
    expect(head.map((l) => l.split(":")[0])).toEqual(["From", "To", "Subject", "Date", "MIME-Version", "Content-Type", "Content-Transfer-Encoding"]);
    expect(eml.endsWith("\r\n\r\nHallo\r\nWelt")).toBe(true);
    expect(atob(base64Utf8("Grüße"))).toBe("Gr\u00c3\u00bc\u00c3\u009fe");
  });
});
