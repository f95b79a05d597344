import { describe, expect, it } from "vitest";

import { emptyState, type AppState, type Rec } from "../../state/store";
import { normalizeStatuses } from "../../model/tasks/statuses";
import { companyDoc, readCompanyDoc, setupView, withSetupView } from "./company";
import { personalDoc, readPersonalDoc } from "./personal";
import { readTeamDoc, teamDoc } from "./team";
import { readTimeDoc, timeDoc } from "./time";

type Obj = Record<string, any>;
const me = (): AppState => ({ ...emptyState(), me: "u-me" });

describe("the company document", () => {
  it("is not built without a setup; carries the team notebook by its Graph id and the shared mailbox by address", () => {
    const s = me();
    expect(companyDoc(s)).toBeNull();
    s.setup = { teamId: "g1", teamNotebookId: "nb-1", future: { x: 1 } };
    s.notebooks.push({ id: "nb-1", graph: { id: "G-NB" } });
    s.mailboxes.push({ id: "mb-s", address: "info@firma.test" });
    s.company = { ...s.company, name: "Firma", sharedMailboxId: "mb-s" };
    s.templates.push({ id: "tpl" });
    expect(companyDoc(s)).toEqual({ format: 1, company: { name: "Firma", domain: "", teamName: "", sharedMailbox: "info@firma.test" }, setup: { teamId: "g1", future: { x: 1 }, teamNotebookGraphId: "G-NB" }, templates: [{ id: "tpl" }] });
  });

  it("reading replaces setup and templates, finds the notebook, takes only non-empty company facts, normalises statuses", () => {
    const s = me();
    s.setup = { teamNotebookId: "nb-old", old: true };
    s.company = { ...s.company, name: "Bleibt", domain: "firma.test" };
    s.mailboxes.push({ id: "mb-s", address: "Info@Firma.test" });
    s.notebooks.push({ id: "nb-1", graph: { id: "G-NB" } });
    readCompanyDoc(s, { company: { name: "", domain: "neu.test", sharedMailbox: "info@firma.TEST" }, setup: { teamId: "g2", teamNotebookGraphId: "G-NB" }, templates: [{ id: "t", statuses: [{ name: "Offen", kind: "open", isDefault: true }] }] });
    expect(s.setup).toEqual({ teamId: "g2", teamNotebookId: "nb-1" });
    expect([s.company.name, s.company.domain, s.company.sharedMailboxId]).toEqual(["Bleibt", "neu.test", "mb-s"]);
    expect((s.templates[0].statuses as Rec[]).map((x) => x.kind)).toEqual(["open", "done"]);
    readCompanyDoc(s, { setup: { teamNotebookGraphId: "unknown" } });
    expect(s.setup).toEqual({ teamNotebookId: "nb-1" });
  });
});

describe("the company document's round trip", () => {
  const full = (): AppState => {
    const s = me();
    s.setup = { numberScheme: "P-{n}", teamNotebookId: "nb-1", workflow: normalizeStatuses([{ name: "Offen", kind: "open", isDefault: true }]), doraduzaStorage: { driveId: "d", itemId: "i" }, future: [1, { a: 2 }] };
    s.notebooks.push({ id: "nb-1", graph: { id: "G-NB" } });
    s.mailboxes.push({ id: "mb-s", address: "info@firma.test" });
    s.company = { ...s.company, name: "Firma", domain: "firma.test", teamName: "Firma Team", sharedMailboxId: "mb-s" };
    s.templates.push({ id: "tpl", name: "Angebot", statuses: normalizeStatuses([{ name: "Neu", kind: "open", isDefault: true }]) });
    return s;
  };
  it("a document written by us is read back equal", () => {
    const s = full();
    const back = me();
    back.notebooks = s.notebooks;
    back.mailboxes = s.mailboxes;
    readCompanyDoc(back, JSON.parse(JSON.stringify(companyDoc(s))));
    expect([back.setup, back.templates, back.company]).toEqual([s.setup, s.templates, s.company]);
  });

  const company = { format: 1, company: { name: "F" }, setup: { numberScheme: "B" }, templates: [{ id: "t" }], extra: 1 };
  it.each<[string, Record<string, unknown>, Record<string, unknown>, Record<string, unknown>]>([
    ["the company form", company, { numberScheme: "B", templates: [{ id: "t" }] }, { ...company, setup: { numberScheme: "C" }, templates: [] }],
    ["a flat one becomes the company form", { format: 1, numberScheme: "B", templates: [{ id: "t" }] }, { numberScheme: "B", templates: [{ id: "t" }] }, { format: 1, setup: { numberScheme: "C" }, templates: [] }],
  ])("%s is read as one setup record and written back in the company form", (_n, doc, view, written) => {
    expect(setupView(doc)).toEqual(view);
    expect(withSetupView(doc, { numberScheme: "C", templates: [] })).toEqual(written);
  });
});

describe("the team document", () => {
  const state = () => {
    const s = me();
    s.contacts.push(
      { id: "c-own", name: "Kunde", emails: ["k@x.test"], phones: [], organization: "Kunde AG", ownerId: "u-me", status: "confirmed", source: "manual" },
      { id: "c-proj", name: "Vom Projekt", source: "project", projectIds: ["p1"] },
      { id: "c-other", name: "Fremd", ownerId: "u-me", status: "confirmed" },
    );
    s.doraduza.push({ id: "p1", roles: [{ contactIds: ["c-own"] }], contactCards: { "c-proj": { name: "Vom Projekt", emails: [] } }, stamps: {}, conflicts: { name: { u1: { value: "A", by: "u1", byName: "Ben", overwritten: true } }, notes: {} } });
    return s;
  };

  it("carries cards of personal contacts, passes kept cards on, strips overwritten marks and drops what is empty", () => {
    const s = state();
    expect(teamDoc(s, s.doraduza[0])).toEqual({
      format: 1,
      contacts: { "c-own": { name: "Kunde", emails: ["k@x.test"], phones: [], organization: "Kunde AG" }, "c-proj": { name: "Vom Projekt", emails: [] } },
      conflicts: { name: { u1: { value: "A", by: "u1", byName: "Ben" } } },
    });
  });

  it("reading sets what the document has and removes what it lacks", () => {
    const p = state().doraduza[0];
    expect(readTeamDoc(p, { contacts: { c: { name: "C" } }, stamps: { s: 1 } })).toBe(true);
    expect([p.contactCards, p.stamps, p.conflicts]).toEqual([{ c: { name: "C" } }, { s: 1 }, undefined]);
    expect(readTeamDoc(p, { contacts: { c: { name: "C" } }, stamps: { s: 1 } })).toBe(false);
  });
});

describe("the personal document", () => {
  const device = (id: string, lastSeen: number, userId = "u-me") => ({ id, userId, name: id, lastSeen });

  it("holds one key per setting and per own device", () => {
    const s = me();
    s.personalSetup = { "u-me": { id: "u-me", theme: "dark", empty: null }, "u-x": { id: "u-x", theme: "light" } };
    s.devices = [device("d1", 5), device("d9", 1, "u-x")];
    expect(personalDoc(s)).toEqual({ format: 2, "setup.theme": "dark", "device.d1": device("d1", 5) });
  });

  it("reading replaces my entry and keeps the other people's", () => {
    const s = me();
    s.personalSetup = { "u-me": { theme: "dark" }, "u-x": { theme: "light" } };
    readPersonalDoc(s, { format: 2, "setup.lang": "en" });
    expect(s.personalSetup).toEqual({ "u-me": { lang: "en" }, "u-x": { theme: "light" } });
  });

  it.each<[string, Obj]>([
    ["format 2", { format: 2, "setup.theme": "dark", "device.d1": device("d1", 9), "device.d2": device("d2", 1) }],
    ["format 1", { format: 1, personalSetup: { theme: "dark" }, devices: [device("d1", 9), device("d2", 1)] }],
  ])("%s: settings replaced, devices merged by the later sighting, others' devices kept", (_n, doc) => {
    const s = me();
    s.personalSetup = { "u-me": { lang: "en" } };
    s.devices = [device("d1", 5), device("d2", 3), device("d9", 1, "u-x")];
    readPersonalDoc(s, doc);
    expect(s.personalSetup).toEqual({ "u-me": { theme: "dark" } });
    expect((s.devices as Rec[]).map((d) => [d.id, d.lastSeen])).toEqual([["d1", 9], ["d2", 3], ["d9", 1]]);
  });
});

describe("the time document", () => {
  const act = (id: string, start: string, end?: string, over: Obj = {}) => ({ id, userId: "u-me", projectId: "p1", start, ...(end ? { end } : {}), ...over });

  it("writes own entries with Planner task ids as g: ids", () => {
    const s = me();
    s.tasks.push({ id: "t1", graph: { id: "PT1" } }, { id: "t2" });
    s.activities.push(act("a1", "1", undefined, { taskId: "t1" }), act("a2", "2", undefined, { taskId: "t2" }), { ...act("a3", "3"), userId: "u-x" });
    s.timerMemory = { taskId: "t1" };
    const doc = timeDoc(s);
    expect([doc.activities.map((a: Obj) => a.taskId), doc.timerMemory]).toEqual([["g:PT1", "t2"], { taskId: "g:PT1" }]);
  });

  it.each<[string, Obj[], Obj[], Obj[]]>([
    ["an ended incoming activity replaces the same one still running here", [act("a1", "09")], [act("a1", "09", "10")], [act("a1", "09", "10")]],
    ["a running incoming one does not replace an ended one here", [act("a1", "09", "10")], [act("a1", "09")], [act("a1", "09", "10")]],
    ["new ones join, sorted by start", [act("a2", "11")], [act("a1", "09", "10")], [act("a1", "09", "10"), act("a2", "11")]],
    ["others' entries stay", [{ ...act("a1", "09"), userId: "u-x" }], [act("a1", "10", "11")], [{ ...act("a1", "09"), userId: "u-x" }, act("a1", "10", "11")]],
  ])("%s", (_n, local, incoming, want) => {
    const s = me();
    s.activities = local as Rec[];
    readTimeDoc(s, { format: 1, activities: incoming, work: [] });
    expect(s.activities).toEqual(want);
  });

  it("maps g: ids back and takes the timer memory only when none is set", () => {
    const s = me();
    s.tasks.push({ id: "t1", graph: { id: "PT1" } });
    readTimeDoc(s, { activities: [act("a1", "1", "2", { taskId: "g:PT1" })], timerMemory: { taskId: "g:PT1" } });
    expect([s.activities[0].taskId, s.timerMemory]).toEqual(["t1", { taskId: "t1" }]);
    readTimeDoc(s, { timerMemory: { taskId: "other" } });
    expect(s.timerMemory).toEqual({ taskId: "t1" });
  });
});
