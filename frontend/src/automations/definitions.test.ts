import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { workspace } from "../test/workspace";
import { setPersonalSettingOp } from "../model/projects/ops";
import { runOp } from "../state/op";
import { approvalState, approvedForMe, approveForMeOp, approveOp, BLANK, canonicalJson, codeHash, fingerprint, isActive, listDefinitions, manifestProblems, saveFromCode } from "./definitions";

beforeEach(() => applyLanguage("en"));
const ok = { name: "A", trigger: { manual: "none" } };

describe("manifest", () => {
  it.each([
    [ok, []],
    [null, ["Missing `export const manifest = { … }`."]],
    [{ trigger: { manual: "none" } }, ["The manifest has no name."]],
    [{ name: "A" }, ["The manifest has no trigger."]],
    [{ name: "A", trigger: { event: "task.deleted" } }, ["Unknown event; possible: project.created, task.created, task.completed, file.created, mail.received, mail.assigned."]],
    [{ name: "A", trigger: { schedule: "61 * * * *" } }, ["Invalid schedule “61 * * * *” (cron: minute hour day month weekday)."]],
    [{ name: "A", trigger: { manual: "mail", extensions: [".pdf"] } }, ["File extensions: a non-empty list of 1 to 16 characters (letters, digits, _ or -), only for the target file."]],
    [{ ...ok, settings: { a: { type: "choice" }, b: { type: "colour" } } }, ["A choice setting needs a non-empty options list.", "Unknown setting type; possible: text, number, boolean, path, folder, choice, project, person."]],
    [{ ...ok, permissions: ["files.read", "Bad"] }, ["Invalid permission “Bad”."]],
    [{ ...ok, id: "-x" }, ["Invalid id: 2 to 81 characters, a letter or digit first, then letters, digits, “.”, “_” or “-”."]],
  ])("%j", (m, problems) => expect(manifestProblems(m, true)).toEqual(problems));

  it("wants a default function and a short readme", () => {
    expect(manifestProblems(ok, false, "x".repeat(20_001))).toEqual([
      "Missing `export default async function (event, tn, settings) { … }`.",
      "The description is longer than 20,000 characters.",
    ]);
  });
});

describe("hashes", () => {
  it("gives the published codeHash values", () => {
    expect([codeHash("a"), codeHash("b")]).toEqual([(7929297801672961).toString(36), (8684336938537663).toString(36)]);
  });

  it("fingerprints code and manifest, key order aside", async () => {
    const a = await fingerprint({ code: "x", manifest: { name: "A", trigger: { manual: "none" } } });
    expect(a).toMatch(/^s256:[0-9a-f]{64}$/);
    expect(await fingerprint({ code: "x", manifest: { trigger: { manual: "none" }, name: "A" } })).toBe(a);
    expect(await fingerprint({ code: "y", manifest: { name: "A", trigger: { manual: "none" } } })).not.toBe(a);
    expect(canonicalJson({ b: 1, a: [undefined, { d: undefined, c: 2 }] })).toBe('{"a":[null,{"c":2}],"b":1}');
  });
});

describe("saveFromCode", () => {
  it("saves a personal automation and approves a company one for the saver; a changed character needs approval again", async () => {
    const w = workspace({ signedIn: true, people: [{ id: "u1", name: "Anna Berg", msRoles: ["global-admin"] }] });
    expect(await saveFromCode(BLANK, "personal", "u1", {}, w.store)).toMatchObject({ ok: true });
    const r = await saveFromCode(BLANK.replace("New automation", "Firma"), "company", null, {}, w.store);
    expect(r.ok).toBe(true);
    const [mine, company] = listDefinitions(w.get());
    expect([mine.scope, mine.def.manifest.name, company.scope, company.def.approved?.by]).toEqual(["personal", "New automation", "company", "u1"]);
    const fp = await fingerprint(company.def);
    expect(isActive(company, fp)).toBe(true);
    expect(isActive(company, await fingerprint({ ...company.def, code: company.def.code + " " }))).toBe(false);
  });

  it("lists problems and refuses company automations without the right", async () => {
    const w = workspace({ signedIn: true, setup: { editTemplates: "listed", editTemplatesIds: [] } });
    expect(await saveFromCode("export default async function () {}", "personal", "u1", {}, w.store)).toEqual({ ok: false, problems: ["Missing `export const manifest = { … }`."] });
    expect(await saveFromCode(BLANK, "company", null, {}, w.store)).toEqual({ ok: false, problems: ["Company automations can be created by anyone who may edit templates."] });
  });
});

describe("the personal setup", () => {
  it("keeps my automations beside my settings, whichever is saved first", async () => {
    const w = workspace();
    w.run(setPersonalSettingOp, { field: "noReplyDays", value: 5, name: "x" });
    await saveFromCode(BLANK, "personal", "u1", {}, w.store);
    w.run(setPersonalSettingOp, { field: "eventCount", value: "now", name: "x" });
    expect(w.get().personalSetup).toEqual({ u1: expect.objectContaining({ noReplyDays: 5, eventCount: "now", automations: [expect.objectContaining({ manifest: expect.objectContaining({ name: "New automation" }) })] }) });
    expect(listDefinitions(w.get()).map((l) => l.scope)).toEqual(["personal"]);
  });
});

describe("approvals", () => {
  const shared = async () => {
    const w = workspace({ signedIn: true, people: [{ id: "u1", name: "Anna Berg", msRoles: ["global-admin"] }, { id: "u2", name: "Ben Wolf" }] });
    await saveFromCode(BLANK.replace("New automation", "Firma"), "company", null, {}, w.store);
    const l = () => listDefinitions(w.get()).find((x) => x.scope === "company")!;
    const as = (me: string) => w.store.mutate("x", (d) => void (d.me = me));
    return { ...w, l, as, fp: await fingerprint(l().def) };
  };

  it("saving approves a shared automation for the saver; another user approves it for themselves", async () => {
    const w = await shared();
    expect([approvalState(w.get(), w.l(), w.fp), approvedForMe(w.get(), w.l(), w.fp)]).toEqual([null, true]);
    w.as("u2");
    expect([approvalState(w.get(), w.l(), w.fp), approvedForMe(w.get(), w.l(), w.fp)]).toEqual([null, false]);
    expect(w.run(approveForMeOp, { scope: "company", ownerId: null, id: w.l().def.id, hash: w.fp }).ok).toBe(true);
    expect(approvedForMe(w.get(), w.l(), w.fp)).toBe(true);
    w.as("u1");
    expect(approvedForMe(w.get(), w.l(), w.fp)).toBe(true);
  });

  it.each([
    ["a changed character", async (w: Awaited<ReturnType<typeof shared>>) => w.fp + "x", "approval"],
    ["the approver gone", async (w: Awaited<ReturnType<typeof shared>>) => (w.store.mutate("x", (d) => void (d.people = d.people.filter((p) => p.id !== "u1"))), w.fp), "gone"],
    ["my own approval of another version", async (w: Awaited<ReturnType<typeof shared>>) => (w.store.mutate("x", (d) => void ((d.personalSetup as any)[d.me].automationApprovals[w.l().def.id].fp = "old")), w.fp), "changed"],
  ] as const)("%s gives the state %s and runs for nobody", async (_what, change, state) => {
    const w = await shared();
    const fp = await change(w);
    expect([approvalState(w.get(), w.l(), fp), approvedForMe(w.get(), w.l(), fp)]).toEqual([state, false]);
  });

  it("approves for me only the fingerprint its approver approved, and approving again lifts a change", async () => {
    const w = await shared();
    w.as("u2");
    expect(w.run(approveForMeOp, { scope: "company", ownerId: null, id: w.l().def.id, hash: "other" })).toMatchObject({ ok: false });
    w.as("u1");
    expect(w.run(approveOp, { scope: "company", ownerId: null, id: w.l().def.id, hash: "new" }).ok).toBe(true);
    expect([approvalState(w.get(), w.l(), "new"), approvedForMe(w.get(), w.l(), "new")]).toEqual([null, true]);
  });
});

describe("trigger change", () => {
  it.each([
    [{ schedule: "0 9 * * 1-5" }, true, "saved, and kept"],
    // the manifest's own is no change and is not kept
    [{ manual: "project" }, false, undefined],
    [{ event: "task.created" }, false, 'Trigger "event:task.created" isn\'t allowed for this automation (allow it under triggers in the code)'],
    [{ event: "project.created", folder: "Pläne" }, false, "Folder and pattern are for file events only."],
    [{ schedule: "61 * * * *" }, false, "Invalid schedule “61 * * * *” (cron: minute hour day month weekday)."],
  ])("%j", async (trigger, ok, what) => {
    const w = workspace();
    const code = `export const manifest = { name: "T", trigger: { manual: "project" }, triggers: [{ schedule: "0 7 * * 1" }, { event: "project.created" }] };\nexport default async function () {}`;
    const saved = await saveFromCode(code, "personal", "u1", {}, w.store);
    if (!saved.ok) throw new Error(saved.problems.join());
    const { setTriggerOp } = await import("./definitions");
    const r = runOp(setTriggerOp, { scope: "personal", ownerId: "u1", id: saved.id, trigger }, w.store);
    expect([r.ok, r.ok ? what : r.reason]).toEqual([ok, what]);
    const kept = listDefinitions(w.get())[0].def.trigger;
    expect(kept).toEqual(ok && "schedule" in trigger ? trigger : undefined);
  });
});
