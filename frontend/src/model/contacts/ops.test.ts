import { describe, expect, it } from "vitest";

import { performOp } from "../../state/op";
import type { AppState } from "../../state/store";
import { useFixedDate, workspace } from "../../test/workspace";
import {
  addDemoEmployeeOp,
  assignContactOp,
  createContactOp,
  deleteContactOp,
  deleteQuestion,
  demoAddress,
  dismissSuggestionOp,
  duplicateContactOp,
  importVcardsOp,
  learnContactsOp,
  mergeContactsOp,
  pasteContactTextOp,
  updateContactOp,
} from "./ops";
import { byName, mergeCandidates, readMailLine, recentMailsWith, scopeRows, type Contact } from "./records";
import { writeCard } from "./vcard";

useFixedDate(new Date(2026, 11, 17, 9, 30));

const contact = (id: string, more: Partial<Contact> = {}): Contact => ({ id, name: id, emails: [], phones: [], status: "confirmed", projectIds: [], source: "manual", createdAt: "2026-01-01T00:00:00Z", ...more });
const role = (key: string, contactIds: string[], required = false) => ({ key, label: key === "bh" ? "Bauherr" : "Statik", contactIds, personIds: [], ...(required ? { required } : {}) });
const project = (id: string, name: string, roles: unknown[] = []) => ({ id, name, number: "", roles, memberIds: [], ownerId: "u1" });
const find = (s: AppState, id: string) => s.contacts.find((c) => c.id === id) as Contact | undefined;

describe("editing contacts", () => {
  it("trims, removes empty optional fields and names an empty contact", () => {
    const w = workspace({ contacts: [contact("k1", { organization: "Alt", notes: "n" })] });
    w.run(updateContactOp, { id: "k1", fields: { name: "  ", organization: " ", notes: " neu ", emails: [" A@x.example ", "a@X.example", ""] } });
    const c = find(w.get(), "k1")!;
    expect(c).toMatchObject({ name: "Neuer Kontakt", notes: "neu", emails: ["A@x.example"] });
    expect("organization" in c).toBe(false);
  });
  it("creates a personal contact filling a project role; an unknown role changes nothing", () => {
    const w = workspace({ doraduza: [project("p1", "Halle", [role("bh", [])])] });
    const id = w.run(createContactOp, { name: "Eva", personal: true, projectId: "p1", roleKey: "bh" }).id!;
    expect(find(w.get(), id)).toMatchObject({ ownerId: "u1", projectIds: ["p1"] });
    expect(w.get().doraduza[0].roles[0].contactIds).toEqual([id]);
    expect(w.run(createContactOp, { name: "X", projectId: "p1", roleKey: "nope" })).toMatchObject({ ok: false, reason: "Diese Rolle gibt es im Projekt nicht." });
    expect(w.get().contacts).toHaveLength(1);
  });
  it("undoes a change as one step", () => {
    const w = workspace({ contacts: [contact("k1")] });
    w.run(duplicateContactOp, { id: "k1" });
    expect(w.get().contacts.map((c) => c.name)).toEqual(["k1", "k1 (Kopie)"]);
    w.store.undo();
    expect(w.get().contacts).toHaveLength(1);
  });
  it("dismisses only suggestions", () => {
    const w = workspace({ contacts: [contact("k1"), contact("k2", { status: "suggested" })] });
    expect(w.run(dismissSuggestionOp, { id: "k1" }).ok).toBe(false);
    expect(w.run(dismissSuggestionOp, { id: "k2" }).ok).toBe(true);
    expect(w.get().contacts.map((c) => c.id)).toEqual(["k1"]);
  });
});

describe("deleting and merging", () => {
  it("names the required role a deleted sole holder leaves vacant, and frees it", () => {
    const w = workspace({ contacts: [contact("k1"), contact("k2")], doraduza: [project("p1", "Halle", [role("bh", ["k1"], true), role("st", ["k1", "k2"])])] });
    expect(deleteQuestion(w.get(), "k1")).toBe("Rollen werden frei: Bauherr (Halle)");
    w.run(deleteContactOp, { id: "k1" });
    expect(w.get().doraduza[0].roles.map((r: { contactIds: string[] }) => r.contactIds)).toEqual([[], ["k2"]]);
  });
  it("merges B into A: new addresses without case, empty fields, notes, projects and both roles", () => {
    const w = workspace({
      contacts: [
        contact("a", { emails: ["eva@nord.example"], phones: ["1"], notes: "A", projectIds: ["p1"], status: "suggested" }),
        contact("b", { emails: ["EVA@nord.example", "eva@gmx.example"], phones: ["1", "2"], organization: "Nord", notes: "B", projectIds: ["p2"] }),
      ],
      doraduza: [project("p1", "Halle", [role("bh", ["a"])]), project("p2", "Brücke", [role("st", ["b"])])],
    });
    w.run(mergeContactsOp, { keepId: "a", dropId: "b" });
    const a = find(w.get(), "a")!;
    expect(a).toMatchObject({ emails: ["eva@nord.example", "eva@gmx.example"], phones: ["1", "2"], organization: "Nord", notes: "A\nB", projectIds: ["p1", "p2"], status: "confirmed" });
    expect(find(w.get(), "b")).toBeUndefined();
    expect(w.get().doraduza.map((p) => p.roles[0].contactIds)).toEqual([["a"], ["a"]]);
  });
  it("refuses to merge a contact with itself", () => {
    const w = workspace({ contacts: [contact("a")] });
    expect(w.run(mergeContactsOp, { keepId: "a", dropId: "a" }).ok).toBe(false);
    expect(w.get().contacts).toHaveLength(1);
  });
});

describe("merge candidates", () => {
  const s = workspace({
    contacts: [
      contact("me", { name: "Eva Schneider", emails: ["eva@nord.example", "eva@gmail.com"], organization: "Nord GmbH" }),
      contact("domain2", { name: "Karl Ost", emails: ["karl@nord.example", "k@nord.example"] }),
      contact("provider", { name: "Udo Lin", emails: ["udo@gmail.com", "u@t-online.de"] }),
      contact("word", { name: "Petra Schneider" }),
      contact("short", { name: "Eva Li" }),
      contact("org", { name: "Zoe", organization: "nord gmbh" }),
      contact("other", { name: "Max", ownerId: "u2", emails: ["max@nord.example"] }),
    ],
  }).get();
  it("scores +2 per address at the same own domain, +1 per long name word, +1 for the organization", () => {
    expect(mergeCandidates(s, "me").map((m) => [m.contact.id, m.score])).toEqual([
      ["domain2", 4],
      ["word", 1],
      ["org", 1],
    ]);
  });
});

describe("lists", () => {
  it("sorts with German collation", () => {
    const names = ["Zander", "Ärzte", "Arzt", "Öl", "Ober", "arzt 10", "arzt 9"];
    expect(names.map((name) => ({ name })).sort(byName).map((x) => x.name)).toEqual(["Arzt", "arzt 9", "arzt 10", "Ärzte", "Ober", "Öl", "Zander"]);
  });
  it.each([
    ["personal", "all", "", ["Anna k", "Bert", "Sug"]],
    ["personal", "mine", "", ["Anna k"]],
    ["personal", "suggestions", "", ["Sug"]],
    ["company", "all", "", ["Anna Berg", "Ben Wolf", "Bert", "Sug"]],
    ["company", "employees", "", ["Anna Berg", "Ben Wolf"]],
    ["company", "external", "", ["Bert", "Sug"]],
    ["personal", "all", "NORD", ["Bert"]],
    ["company", "all", "ben@", ["Ben Wolf"]],
    ["project", "all", "", ["Bert", "Sug"]],
  ] as const)("%s · %s · %j", (scope, filter, q, want) => {
    const s = workspace({
      contacts: [
        contact("k1", { name: "Bert", organization: "Nord", projectIds: ["p1"] }),
        contact("k2", { name: "Anna k", ownerId: "u1" }),
        contact("k3", { name: "Sug", status: "suggested" }),
        contact("k4", { name: "Fremd", ownerId: "u2" }),
      ],
      doraduza: [project("p1", "Halle", [role("bh", ["k3"])])],
    }).get();
    expect(scopeRows(s, scope, filter, q, "p1").map((r) => r.name)).toEqual(want);
  });
});

describe("vCard import and paste", () => {
  const card = (name: string, email: string, tel = "") => writeCard({ name, emails: [email], phones: tel ? [tel] : [], organization: "", jobTitle: "", address: "", notes: "" });
  it("completes a known contact by address with only its new phone, and creates the others", () => {
    const w = workspace({ contacts: [contact("k1", { name: "Eva", emails: ["eva@nord.example"], phones: ["1"] })], doraduza: [project("p1", "Halle")] });
    const r = w.run(importVcardsOp, { texts: [card("Eva Neu", "EVA@nord.example", "2") + card("Eva Neu", "eva@nord.example", "1"), card("Karl", "karl@x.example")], projectId: "p1" });
    expect(r).toMatchObject({ ok: true, created: 1, updated: 2, text: "1 neu, 2 ergänzt" });
    expect(find(w.get(), "k1")).toMatchObject({ name: "Eva", phones: ["1", "2"], projectIds: ["p1"] });
  });
  it("says so for a file without cards and changes nothing", () => {
    const w = workspace();
    expect(w.run(importVcardsOp, { texts: ["BEGIN:VCARD\nEND:VCARD"] })).toMatchObject({ ok: false, reason: "Keine Kontakte in der Datei" });
  });
  it.each([
    ["Eva Nord <Eva@Nord.example>", { name: "Eva Nord", email: "eva@nord.example" }],
    ['"Nord, Eva" <eva@nord.example>', { name: "Nord, Eva", email: "eva@nord.example" }],
    ["\n  karl.ost@x.example\nmore", { name: "karl.ost", email: "karl.ost@x.example" }],
    ["just words", null],
    ["<not an address>", null],
  ])("reads the pasted line %j", (text, want) => expect(readMailLine(text)).toEqual(want));
  it("pastes a line as a new contact, a known address links the contact, nonsense is not pasted", () => {
    const w = workspace({ doraduza: [project("p1", "Halle")] });
    const id = w.run(pasteContactTextOp, { text: "Eva Nord <EVA@nord.example>", projectId: "p1" }).id!;
    expect(find(w.get(), id)).toMatchObject({ name: "Eva Nord", emails: ["eva@nord.example"], projectIds: ["p1"] });
    expect(w.run(pasteContactTextOp, { text: "eva@NORD.example" })).toMatchObject({ ok: true, id, created: 0 });
    expect(w.run(pasteContactTextOp, { text: "hallo" })).toMatchObject({ ok: false, reason: "Nichts eingefügt" });
    expect(w.get().contacts).toHaveLength(1);
  });
  it("assigns with a role and reports contact, project and role", () => {
    const w = workspace({ contacts: [contact("k1", { name: "Eva" })], doraduza: [project("p1", "Halle", [role("bh", [])])] });
    expect(w.run(assignContactOp, { id: "k1", projectId: "p1", roleKey: "bh" }).text).toBe("Eva → Halle · Bauherr");
  });
});

describe("the demonstration employee", () => {
  it.each([
    ["Jürgen Groß", "juergen.gross@berg.example"],
    ["  Örs  Müßig Ä ", "oers.muessig.ae@berg.example"],
  ])("%j → %s", (name, want) => expect(demoAddress(name, "berg.example")).toBe(want));
  it("gets initials, a mailbox with six folders and a personal root; only in the demo mode", () => {
    const s = workspace().get();
    const { state, result } = performOp(s, addDemoEmployeeOp, { name: "Jürgen Groß" }, { now: new Date(), me: "u1", uid: (p) => `${p}9`, mode: "demo" });
    expect(result.ok).toBe(true);
    expect(state.people.at(-1)).toMatchObject({ id: "u9", initials: "JG", email: "juergen.gross@berg.example" });
    expect(state.mailFolders.map((f) => f.kind)).toEqual(["inbox", "drafts", "sent", "archive", "trash", "projects"]);
    expect(state.fileRoots).toEqual([expect.objectContaining({ kind: "personal", ownerId: "u9" })]);
    expect(performOp(s, addDemoEmployeeOp, { name: "X" }, { now: new Date(), me: "u1", uid: (p) => p, mode: "real" }).result.ok).toBe(false);
  });
});

describe("learning contacts from mail", () => {
  const mail = (id: string, email: string, more: Record<string, unknown> = {}) => ({
    id,
    mailboxId: "mb1",
    folderId: "mb1:inbox",
    conversationId: `conv-${id}`,
    direction: "in",
    from: { name: `Name ${id}`, email },
    to: [],
    subject: "",
    body: "",
    date: `2026-12-0${id.slice(1)}T09:00:00Z`,
    read: true,
    done: false,
    flagged: false,
    attachments: [],
    ...more,
  });
  const learn = (mails: unknown[], more: Partial<AppState> = {}) => {
    const w = workspace({
      mailboxes: [{ id: "mb1", kind: "personal", name: "Anna", address: "anna@berg.example" }, { id: "mb-info", kind: "shared", name: "Info", address: "info@berg-office.example" }],
      mailFolders: [{ id: "mb1:p:p2", mailboxId: "mb1", parentId: null, name: "Dach", kind: "project", projectId: "p2" }],
      doraduza: [project("p1", "Halle"), { ...project("p2", "Dach"), contactSuggestions: false }, { ...project("p3", "Hof"), contactSuggestions: true }],
      conversations: { "conv-m1": "p1", "conv-m2": "p1", "conv-m5": "p3" },
      contacts: [contact("k1", { emails: ["Eva@Kunde.example"] })],
      ...more,
      mails: mails as AppState["mails"],
    } as Partial<AppState>);
    const r = w.run(learnContactsOp, { mailIds: (mails as { id: string }[]).map((m) => m.id) });
    return { r, added: w.get().contacts.slice(more.contacts ? more.contacts.length : 1) as Contact[], all: w.get().contacts as Contact[], w };
  };

  it.each([
    ["an unknown sender in a project", mail("m1", "Neu@Firma.example"), [{ name: "Name m1", emails: ["neu@firma.example"], status: "suggested", source: "mail", projectIds: ["p1"] }]],
    ["an unknown sender without a project", mail("m3", "x@firma.example"), [{ emails: ["x@firma.example"], projectIds: [] }]],
    ["a sender without a name, by the address's local part", mail("m1", "bauamt@stadt.example", { from: { name: " ", email: "bauamt@stadt.example" } }), [{ name: "bauamt" }]],
    ["a known contact, without case", mail("m1", "eva@kunde.EXAMPLE"), []],
    ["a colleague", mail("m1", "ben@berg.example"), []],
    ["the company's own domain", mail("m1", "neu@berg.example"), []],
    ["a shared mailbox", mail("m1", "info@berg-office.example"), []],
    ["an outgoing mail", mail("m1", "neu@firma.example", { direction: "out" }), []],
    ["a draft", mail("m1", "neu@firma.example", { isDraft: true }), []],
    ["not an address", mail("m1", "Kunde"), []],
    ["a project folder's mail of a project with suggestions off", mail("m4", "neu@firma.example", { folderId: "mb1:p:p2" }), []],
  ])("%s", (_, m, want) => {
    const { added } = learn([m]);
    expect(added).toEqual(want.map((x) => expect.objectContaining(x)));
  });

  it("leaves excluded domains and their subdomains out; a project that says on wins over a company that says off", () => {
    const setup = { contactSuggestions: { enabled: false, excludeDomains: ["news.example"] } };
    const { added } = learn([mail("m1", "a@news.example"), mail("m2", "b@mail.news.example"), mail("m3", "c@firma.example"), mail("m5", "d@news.example"), mail("m6", "e@hof.example", { conversationId: "conv-m5" })], { setup } as Partial<AppState>);
    expect(added.map((c) => c.emails[0])).toEqual(["e@hof.example"]);
  });

  it("takes the oldest mail first; a suggestion heard again in another project joins it, a confirmed contact does not", () => {
    const { r, added, all } = learn([mail("m5", "neu@firma.example"), mail("m1", "NEU@firma.example"), mail("m2", "eva@kunde.example")]);
    expect(r.ok).toBe(true);
    expect(added).toEqual([expect.objectContaining({ emails: ["neu@firma.example"], projectIds: ["p1", "p3"] })]);
    expect(all[0].projectIds).toEqual([]);
  });

  it("says so when nobody is new, and is one undoable change", () => {
    expect(learn([mail("m1", "eva@kunde.example")]).r).toMatchObject({ ok: false, reason: "Keine unbekannten Absender." });
    const { w } = learn([mail("m1", "neu@firma.example")]);
    w.store.undo();
    expect(w.get().contacts).toHaveLength(1);
  });
});

describe("a contact's recent mails", () => {
  it("are those sent by it or to it, newest first, without drafts, at most n", () => {
    const m = (id: string, date: string, from: string, to: string, more = {}) => ({ id, date, from: { name: "", email: from }, to: [{ name: "", email: to }], ...more });
    const s = workspace({
      mails: [m("a", "2026-12-01T08:00:00Z", "Eva@Kunde.example", "anna@berg.example"), m("b", "2026-12-03T08:00:00Z", "anna@berg.example", "eva@kunde.example"), m("c", "2026-12-04T08:00:00Z", "anna@berg.example", "eva@kunde.example", { isDraft: true }), m("d", "2026-12-02T08:00:00Z", "x@y.example", "anna@berg.example", { cc: [{ name: "", email: "eva@kunde.example" }] }), m("e", "2026-12-05T08:00:00Z", "x@y.example", "anna@berg.example")],
    } as Partial<AppState>).get();
    expect(recentMailsWith(s, ["eva@kunde.example"], 8).map((x) => x.id)).toEqual(["b", "d", "a"]);
    expect(recentMailsWith(s, ["eva@kunde.example"], 2).map((x) => x.id)).toEqual(["b", "d"]);
  });
});
