import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { apiWorkspace } from "../api/testing";
import { createProjectOp } from "../model/projects/ops";
import { runOp } from "../state/op";
import { deleteAutomationOp, listDefinitions, myApprovals, saveFromCode, setValuesOp } from "./definitions";
import { createPump, dueSchedules } from "./events";
import { effectiveFor, inheritedAt, setOverrideOp } from "./overrides";
import type { Run } from "./engine";

beforeEach(() => applyLanguage("en"));

const CODE = `export const manifest = { id: "ordner", name: "Ordner", trigger: { event: "project.created" }, triggers: [{ manual: "project" }],
  settings: { folders: { type: "text", default: "Pläne" }, days: { type: "number", default: 7 } }, permissions: ["doraduza.read"] };
export default async function (event, tn, settings) { tn.log(settings.folders, settings.days); }`;

async function setup(admin = true) {
  const w = apiWorkspace(undefined, { people: [{ id: "u1", name: "Anna Berg", msRoles: ["global-admin"] }] });
  w.store.mutate("tpl", (d) => void d.templates.push({ id: "tp1", name: "Hochbau" }));
  await saveFromCode(CODE, "company", null, {}, w.store);
  const set = (level: "template" | "project", ownerId: string, patch: object | null) => runOp(setOverrideOp, { level, ownerId, automationId: "ordner", patch: patch as never }, w.store);
  const pid = runOp(createProjectOp, { name: "Neubau", number: "26-002", ownerId: "u1", templateId: "tp1", folderLater: true }, w.store).id!;
  const company = () => listDefinitions(w.get()).find((l) => l.scope === "company")!;
  if (!admin) w.store.mutate("roles", (d) => void (d.people[0].msRoles = []));
  return { ...w, set, pid, company };
}

describe("overrides", () => {
  it("lays company, template and project over one another: switch and trigger replace, values merge", async () => {
    const w = await setup();
    expect(w.set("template", "tp1", { values: { folders: "Pläne;Fotos" }, enabled: false })).toMatchObject({ ok: true });
    expect(w.set("project", w.pid, { enabled: true, values: { days: 3 } })).toMatchObject({ ok: true });
    const def = effectiveFor(w.get(), w.company(), w.pid);
    expect([def.enabled, def.values]).toEqual([true, { folders: "Pläne;Fotos", days: 3 }]);
    expect(effectiveFor(w.get(), w.company(), w.projectId).enabled).toBe(true);
    const [at] = inheritedAt(w.get(), "project", w.pid);
    expect([at.base.enabled, at.own, at.effective.values]).toEqual([false, { enabled: true, values: { days: 3 } }, { folders: "Pläne;Fotos", days: 3 }]);
  });

  it("stores only differences, drops empty overrides, and refuses a trigger the manifest does not allow", async () => {
    const w = await setup();
    w.set("template", "tp1", { trigger: { event: "project.created" }, enabled: true, values: { days: 7 } });
    expect(w.get().templates[0].automationOverrides).toBeUndefined();
    w.set("template", "tp1", { trigger: { manual: "project" } });
    expect(w.get().templates[0].automationOverrides).toEqual({ ordner: { trigger: { manual: "project" } } });
    expect(w.set("template", "tp1", { trigger: { schedule: "0 7 * * 1" } })).toMatchObject({ ok: false, reason: `Trigger "schedule" isn't allowed for this automation (allow it under triggers in the code)` });
    expect(w.set("template", "tp1", null)).toMatchObject({ ok: true });
    expect(w.get().templates[0].automationOverrides).toBeUndefined();
    expect(w.store.undoLabel()).toBe("Reset to inherited");
  });

  it("lets project members adjust their project but nobody without the right adjust a template", async () => {
    const w = await setup(false);
    expect(w.set("template", "tp1", { enabled: false })).toMatchObject({ ok: false });
    expect(w.set("project", w.pid, { enabled: false })).toMatchObject({ ok: true });
  });

  it("keeps a project's switched-off company automation from running on its new projects only", async () => {
    const w = await setup();
    w.set("template", "tp1", { enabled: false });
    const pump = createPump(w.store);
    runOp(createProjectOp, { name: "Mit Vorlage", number: "26-003", ownerId: "u1", templateId: "tp1", folderLater: true }, w.store);
    runOp(createProjectOp, { name: "Ohne", number: "26-004", ownerId: "u1", folderLater: true }, w.store);
    for (let i = 0; i < 50 && ((w.get().automationRuns as Run[] | undefined) ?? []).length < 1; i++) await new Promise((r) => setTimeout(r, 20));
    await pump.idle();
    expect(((w.get().automationRuns as Run[] | undefined) ?? []).map((r) => r.subject)).toEqual(["26-004 Ohne"]);
    pump.stop();
  });
});

describe("shared scan", () => {
  it("queues what arrived from outside since the last scan once, and holds more than 50 for a decision", async () => {
    const w = apiWorkspace(undefined, { people: [{ id: "u1", name: "Anna Berg", msRoles: ["global-admin"] }] });
    const code = `export const manifest = { id: "neu-aufgabe", name: "Neue Aufgabe", trigger: { event: "task.created" }, permissions: ["tasks.read"] };
export default async function (event, tn) { tn.log(event.task.title); }`;
    await saveFromCode(code, "company", null, {}, w.store);
    const pump = createPump(w.store);
    const task = (i: number) => ({ id: `t-ext-${i}`, projectId: w.projectId, title: `Von außen ${i}`, bucketId: w.get().buckets[0]?.id, createdAt: new Date().toISOString() });
    const merge = (from: number, count: number) => w.store.applyExternal((d) => void d.tasks.push(...Array.from({ length: count }, (_, i) => task(from + i))));
    merge(1, 2);
    expect(await pump.scanShared()).toBe(2);
    await pump.idle();
    expect(await pump.scanShared()).toBe(0);
    merge(10, 51);
    expect(await pump.scanShared()).toBe(0);
    expect(pump.held()).toHaveLength(1);
    expect(pump.decideItems(pump.held()[0], false)).toBe(true);
    const logs = ((w.get().automationRuns as Run[] | undefined) ?? []).map((r) => r.logs[0]).sort();
    expect(logs).toEqual(["Von außen 1", "Von außen 2"]);
    pump.stop();
  });
});

describe("template schedules", () => {
  it("are due per project of the template, each with its own override", async () => {
    const w = apiWorkspace(undefined, { people: [{ id: "u1", name: "Anna Berg", msRoles: ["global-admin"] }] });
    w.store.mutate("tpl", (d) => void d.templates.push({ id: "tp1", name: "Hochbau" }));
    const code = `export const manifest = { id: "montag", name: "Montag", trigger: { schedule: "0 7 * * 1" }, permissions: ["doraduza.read"] };
export default async function (event, tn) { tn.log(event.project.name); }`;
    expect(await saveFromCode(code, "template", "tp1", {}, w.store)).toMatchObject({ ok: true });
    const a = runOp(createProjectOp, { name: "Eins", number: "26-010", ownerId: "u1", templateId: "tp1", folderLater: true }, w.store).id!;
    const b = runOp(createProjectOp, { name: "Zwei", number: "26-011", ownerId: "u1", templateId: "tp1", folderLater: true }, w.store).id!;
    runOp(setOverrideOp, { level: "project", ownerId: b, automationId: "montag", patch: { enabled: false } }, w.store);
    const due = await dueSchedules(w.get(), new Date(Date.now() + 8 * 86_400_000));
    expect(due.map((x) => x.projectId)).toEqual([a]);
  });
});

describe("deleting an automation and its setting values", () => {
  const key = { scope: "company" as const, ownerId: null, id: "ordner" };
  it("takes its overrides everywhere and my approval with it, and one undo brings all back", async () => {
    const w = await setup();
    w.set("template", "tp1", { enabled: false });
    w.set("project", w.pid, { values: { days: 3 } });
    const before = JSON.stringify([w.get().setup, w.get().templates, w.get().doraduza, w.get().personalSetup]);
    expect(runOp(deleteAutomationOp, key, w.store)).toMatchObject({ ok: true });
    const s = w.get();
    expect([listDefinitions(s), s.templates[0].automationOverrides, s.doraduza.find((p) => p.id === w.pid)!.automationOverrides, myApprovals(s).ordner]).toEqual([[], undefined, undefined, undefined]);
    w.store.undo();
    expect(JSON.stringify([w.get().setup, w.get().templates, w.get().doraduza, w.get().personalSetup])).toBe(before);
  });

  it("is refused without the right to edit company automations", async () => {
    const w = await setup(false);
    expect(runOp(deleteAutomationOp, key, w.store)).toMatchObject({ ok: false, reason: "Company automations can be created by anyone who may edit templates." });
    expect(listDefinitions(w.get())).toHaveLength(1);
  });

  it("keeps only declared values that differ from the default", async () => {
    const w = await setup();
    runOp(setValuesOp, { ...key, values: { folders: "Fotos", days: 7, nope: 1 } }, w.store);
    expect(w.company().def.values).toEqual({ folders: "Fotos" });
    runOp(setValuesOp, { ...key, values: { folders: "Pläne" } }, w.store);
    expect(w.company().def.values).toBeUndefined();
  });
});
