import { expect, it } from "vitest";

import { workspace } from "../../test/workspace";
import { proposeProject } from "./project";
import type { Mail } from "./records";

const m = (over: Partial<Mail>): Mail => ({ id: "m", mailboxId: "mb1", folderId: "mb1:inbox", conversationId: "c1", direction: "in", from: { name: "", email: "" }, to: [], subject: "", body: "", date: "2026-03-01T08:00:00Z", read: true, done: false, flagged: false, attachments: [], ...over });

it.each<[string, Partial<Mail>[], string | null]>([
  ["the first outside sender", [{ from: { name: "Ben", email: "ben@berg.example" } }, { id: "m2", date: "2026-03-02T08:00:00Z", from: { name: "Kunde", email: "k@kunde.example" } }], "k@kunde.example"],
  ["else the first outside recipient", [{ direction: "out", from: { name: "Anna", email: "anna@berg.example" }, to: [{ name: "Ben", email: "ben@berg.example" }, { name: "Vogt", email: "vogt@stadt.example" }] }], "vogt@stadt.example"],
  ["nobody outside", [{ from: { name: "Ben", email: "ben@berg.example" } }], null],
])("%s", (_n, mails, party) => {
  const w = workspace({ mails: mails.map((x, i) => m({ id: `m${i}`, ...x })) });
  expect(proposeProject(w.get(), "c1")?.party?.email ?? null).toBe(party);
});

it("takes the cleaned subject, the contact by address and the files not yet shared, without drafts and deleted mails", () => {
  const file = { id: "a", name: "plan.pdf", mime: "application/pdf", size: 1 };
  const w = workspace({
    mailFolders: [{ id: "mb1:trash", mailboxId: "mb1", parentId: null, name: "", kind: "trash" }],
    contacts: [{ id: "c-vogt", name: "Vogt", emails: ["Vogt@Stadt.example"] }],
    mails: [
      m({ id: "a1", subject: "Neubau Halle", from: { name: "Vogt", email: "vogt@stadt.example" }, attachments: [file, { ...file, id: "i", inline: true }] }),
      m({ id: "a2", date: "2026-03-03T08:00:00Z", subject: "AW: WG: Neubau Halle", attachments: [file], from: { name: "Vogt", email: "vogt@stadt.example" } }),
      { ...m({ id: "a3", date: "2026-03-04T08:00:00Z", subject: "AW: Neubau Halle", attachments: [file] }), shared: true } as Mail,
      m({ id: "a4", date: "2026-03-05T08:00:00Z", subject: "Entwurf", isDraft: true, direction: "out" }),
      m({ id: "a5", date: "2026-03-06T08:00:00Z", subject: "Gelöscht", folderId: "mb1:trash" }),
    ],
  });
  expect(proposeProject(w.get(), "c1")).toEqual({ conversationId: "c1", name: "Neubau Halle", party: { name: "Vogt", email: "vogt@stadt.example" }, contactId: "c-vogt", attachments: 2 });
});
