import { describe, expect, it } from "vitest";

import { setupOf } from "../model/projects/records";
import { createProjectOp } from "../model/projects/ops";
import { applyLanguage } from "../frame/texts/texte";
import { buildStandard } from "../samples/standard";
import { contextFor, runOp } from "../state/op";
import { createStateStore } from "../state/store";
import type { AppState } from "../state/store";
import { useFixedDate, workspace } from "../test/workspace";
import { PRESETS } from "./builtin";
import { localizePreset } from "./localize";
import { applyPreset, presetPlan, runPreset } from "./plan";
import "../automations/entry";
import { needsAdoption } from "../automations/migrate";
import { listDefinitions } from "../automations/definitions";
import { parsePreset, type Preset } from "./records";

const NOW = new Date(Date.UTC(2026, 11, 17, 9, 30));
useFixedDate(NOW);

const owner = [{ id: "u1", name: "Anna Berg", email: "anna@berg.example", msRoles: ["team-owner"] }];
const load = (id: string) => PRESETS.find((p) => p.id === id)!.load();
const statusOf = (s: AppState, p: Preset) => Object.fromEntries(presetPlan(s, p).map((i) => [i.key, i.status]));
// applies inside one change, as the dialog does
function apply(w: ReturnType<typeof workspace>, p: Preset, keys: string[]): number {
  let n = 0;
  w.store.mutate("preset", (d) => void (n = applyPreset(d as AppState, p, keys, contextFor(w.get()))));
  return n;
}

describe("parsePreset", () => {
  const ok = { format: "tolvenar.company-preset", version: 1, id: "x", name: "X" };
  it.each([
    ["a valid preset", JSON.stringify(ok), true],
    ["no JSON", "{format:", false],
    ["an array", "[]", false],
    ["another format", JSON.stringify({ ...ok, format: "other" }), false],
    ["version 2", JSON.stringify({ ...ok, version: 2 }), false],
    ["version as text", JSON.stringify({ ...ok, version: "1" }), false],
    ["a blank id", JSON.stringify({ ...ok, id: "  " }), false],
    ["no name", JSON.stringify({ ...ok, name: undefined }), false],
  ])("%s", (_n, text, valid) => expect(parsePreset(text) !== null).toBe(valid));

  it("reads both JSON presets", async () => {
    expect((await load("oebvi")).templates?.map((t) => t.name)).toEqual(["Vermessungsprojekt", "Gebäudeeinmessung"]);
    expect((await load("agentur")).workflow?.map((s) => s.name)).toEqual(["Neu", "In Arbeit", "Beim Kunden", "Fertig"]);
  });
});

describe("presetPlan never proposes what the company decided", () => {
  it.each([
    // what the company has, the key, the status
    ["a fresh company, scheme empty", {}, "setup:numberScheme", "new"],
    ["its own scheme with projects", { doraduza: [{ id: "p1" }], setup: { id: "setup", numberScheme: "P-{NNN}" } }, "setup:numberScheme", "kept"],
    ["its own scheme, fresh", { setup: { id: "setup", numberScheme: "P-{NNN}" } }, "setup:numberScheme", "kept"],
    ["default region, fresh", { setup: { id: "setup", region: { country: "DE" } } }, "setup:region", "new"],
    ["default region with projects", { doraduza: [{ id: "p1" }], setup: { id: "setup", region: { country: "DE" } } }, "setup:region", "kept"],
    ["no documents folder with projects", { doraduza: [{ id: "p1" }] }, "setup:docTemplatesFolder", "new"],
    ["a workflow of its own", { setup: { id: "setup", workflow: [{ name: "A", kind: "open" }] } }, "workflow", "kept"],
    ["a kind label of its own", { setup: { id: "setup", kindLabels: { waiting: "Extern" } } }, "kind:waiting", "kept"],
    ["a blank kind label", { setup: { id: "setup", kindLabels: { waiting: " " } } }, "kind:waiting", "new"],
    ["a module decided", { setup: { id: "setup", modules: { notes: true } } }, "module:notes", "kept"],
    ["a module with projects", { doraduza: [{ id: "p1" }] }, "module:notes", "kept"],
    ["a switch decided", { setup: { id: "setup", behavior: { "pref.mail.counts-as-open": { enabled: true } } } }, "behavior:pref.mail.counts-as-open", "kept"],
    ["a template of the same name in other case", { doraduza: [{ id: "p1" }], templates: [{ id: "t1", name: " kampagne " }] }, "template:Kampagne", "kept"],
    ["a template with projects", { doraduza: [{ id: "p1" }] }, "template:Kampagne", "new"],
    ["an attachment rule the attachments automation took over", { setup: { id: "setup", automations: [{ id: "tolvenar.mail-attachments", builtin: "mail-attachments" }] } }, "setup:attachmentRule", "kept"],
    ["a category in my mailbox", { mailboxes: [{ id: "mb", kind: "personal", ownerId: "u1", categories: [{ displayName: "PITCH" }] }] }, "category:Pitch", "kept"],
    ["a category only in someone else's", { mailboxes: [{ id: "mb", kind: "personal", ownerId: "u2", categories: [{ displayName: "Pitch" }] }] }, "category:Pitch", "external"],
  ])("%s", async (_n, extra, key, want) => {
    const w = workspace({ people: owner, ...(extra as Partial<AppState>) });
    expect(statusOf(w.get(), await load("agentur"))[key]).toBe(want);
  });

  it("applying a decided or vanished item changes nothing and records nothing", async () => {
    const w = workspace({ people: owner, setup: { id: "setup", numberScheme: "P-{NNN}" } });
    const before = w.get();
    expect(apply(w, await load("agentur"), ["setup:numberScheme", "category:Pitch", "nothing"])).toBe(0);
    expect(w.get().setup).toEqual(before.setup);
  });
});

describe("applyPreset", () => {
  it("applies the kept selection and records one entry even for one item", async () => {
    const w = workspace({ people: owner });
    const p = await load("agentur");
    expect(apply(w, p, ["setup:numberScheme"])).toBe(1);
    expect(w.get().setup).toMatchObject({ numberScheme: "NL-{JJJJ}-{NNN}", presets: [{ id: "agentur", name: "Agentur", at: NOW.toISOString(), by: "u1" }] });
    expect(setupOf(w.get()).folders).toBeUndefined();
    // a second application proposes only what is still free
    const all = presetPlan(w.get(), p).map((i) => i.key);
    expect(statusOf(w.get(), p)["setup:numberScheme"]).toBe("kept");
    const n = apply(w, p, all);
    expect(n).toBe(presetPlan(workspace({ people: owner }).get(), p).filter((i) => i.status === "new").length - 1);
    const s = w.get();
    expect(setupOf(s).presets).toHaveLength(2);
    expect(setupOf(s).workflow).toEqual([{ name: "Neu", kind: "open", icon: "inbox", isDefault: true }, { name: "In Arbeit", kind: "active" }, { name: "Beim Kunden", kind: "waiting", icon: "send", color: "orange" }, { name: "Fertig", kind: "done" }]);
    expect(setupOf(s).modules).toEqual({ notes: false });
    expect(s.templates.map((t) => [t.name, t.version, t.createdBy, t.active, t.createdAt])).toEqual([
      ["Kampagne", 1, "u1", true, NOW.toISOString()],
      ["Social-Media-Betreuung", 1, "u1", true, NOW.toISOString()],
    ]);
    expect(s.templates[0].id).toMatch(/^tpl-/);
    expect(s.fileRoots.length).toBe(0); // no company root: no folder, no failure
    expect(setupOf(s).categories).toBeUndefined();
  });
});

describe("a member who may change the company but not the templates", () => {
  // no directory roles: the company's settings are open to them, the templates to owners only
  const member = [{ id: "u1", name: "Anna Berg", email: "anna@berg.example" }];
  it("is offered the templates as barred, and every item offered is applied", async () => {
    const w = workspace({ people: member });
    const p = await load("agentur");
    const plan = presetPlan(w.get(), p);
    expect(plan.filter((i) => i.area === "template").map((i) => i.status)).toEqual(["barred", "barred"]);
    const offered = plan.filter((i) => i.status === "new").map((i) => i.key);
    expect(apply(w, p, offered)).toBe(offered.length);
    expect(w.get().templates).toHaveLength(0);
    // allowed to edit templates, the same plan offers them
    const allowed = workspace({ people: member, setup: { id: "setup", editTemplates: "members" } });
    expect(presetPlan(allowed.get(), p).filter((i) => i.area === "template").map((i) => i.status)).toEqual(["new", "new"]);
  });
});

describe("applyPreset with switches", () => {
  it("applies a switch unticked before on top of the switches set then", async () => {
    const w = workspace({ people: owner });
    const p = await load("agentur");
    const skipped = "behavior:pref.mail.counts-as-open";
    const first = presetPlan(w.get(), p).filter((i) => i.status === "new" && i.key !== skipped).map((i) => i.key);
    expect(apply(w, p, first)).toBe(first.length);
    expect(presetPlan(w.get(), p).filter((i) => i.status === "new").map((i) => i.key)).toEqual([skipped]);
    expect(apply(w, p, [skipped])).toBe(1);
    expect(setupOf(w.get()).behavior).toEqual(Object.fromEntries(Object.keys(p.behavior!).map((id) => [id, { enabled: false }])));
    expect(setupOf(w.get()).presets).toHaveLength(2);
  });

  it("proposes no empty list", async () => {
    const w = workspace({ people: owner });
    expect(statusOf(w.get(), await load("oebvi"))).not.toHaveProperty("setup:absenceCategories");
  });
});

describe("localizePreset", () => {
  it("puts year tokens into English and keeps unknown phrases German, noted", async () => {
    const p = (await load("agentur")) as Preset;
    const en = localizePreset({ ...p, folders: [...p.folders!, { name: "Ablage Süd" }] });
    expect(en).toMatchObject({ lang: "en", name: "Agency", numberScheme: "NL-{YYYY}-{NNN}", inboxPattern: "Briefing" });
    expect(en.folders!.map((f) => f.name)).toEqual(["Briefing", "Drafts", "Final", "Ablage Süd"]);
    expect(en.attachmentRule!.path).toBe("Briefing/{Date} {Sender}");
    expect([...en.missingEn!]).toEqual(["Ablage Süd"]);
    expect(localizePreset(en)).toBe(en);
  });
  it("leaves no German phrase of the built-in presets untranslated", async () => {
    for (const id of ["oebvi", "agentur"]) expect(localizePreset(await load(id)).missingEn).toBeUndefined();
  });
});

describe("every built-in template creates a project", () => {
  const check = (s: AppState, tplId: string) => {
    const store = createStateStore();
    store.startReal(s);
    const r = runOp(createProjectOp, { name: "Probe", templateId: tplId }, store);
    expect(r.ok, `${tplId}: ${r.ok ? "" : r.reason}`).toBe(true);
    return { id: r.id!, state: store.getState() };
  };
  it.each(["de", "en"] as const)("each preset's templates, in %s", async (lang) => {
    await applyLanguage(lang);
    for (const entry of PRESETS) {
      const w = workspace({ people: owner });
      const p = await entry.load();
      apply(w, p, presetPlan(w.get(), p).filter((i) => i.key.startsWith("template:")).map((i) => i.key));
      const s = w.get();
      expect(s.templates.length, entry.id).toBe(p.templates!.length);
      for (const tpl of s.templates) {
        const r = check(s, tpl.id);
        const tasks = r.state.tasks.filter((t) => t.projectId === r.id);
        expect(tasks.length).toBe(((tpl.tasks as unknown[] | undefined) ?? []).length);
        for (const t of tasks) for (const c of t.checklist) expect(typeof c.text).toBe("string");
      }
    }
    // the survey template's field work keeps its two items
    const p = await load("oebvi");
    expect(p.templates![0].tasks!.flatMap((t: Record<string, unknown>) => (t.checklist as string[] | undefined) ?? [])).toEqual(lang === "de" ? ["Grenzpunkte suchen", "Fotos machen"] : ["Find the boundary points", "Take photos"]);
  });
  it("the sample data's templates", () => {
    const s = buildStandard(NOW);
    for (const tpl of s.templates) check({ ...s, me: s.people[0].id }, tpl.id);
  });
});

it("the due column names the templates' variable, not its key", async () => {
  const w = workspace({ people: owner });
  const item = presetPlan(w.get(), await load("allgemein")).find((i) => i.key === "setup:deadlineVariable");
  expect(item?.detail).toBe("Termin");
});

describe("runPreset", () => {
  // a fresh company takes a preset in the first run: nothing old is left for a later start to announce
  it.each(["agentur", "oebvi"])("%s: the attachment rule it brings is the attachments automation's at once", async (id) => {
    const w = workspace({ signedIn: true, people: owner } as never);
    const p = await load(id);
    const r = await runPreset({ preset: p, keys: presetPlan(w.get(), p).map((i) => i.key) }, w.store);
    expect(r.ok).toBe(true);
    const s = w.get();
    expect(needsAdoption(s)).toBe(false);
    expect([(setupOf(s) as { attachmentRule?: unknown }).attachmentRule, ...s.templates.map((x) => x.attachmentRule)].filter(Boolean)).toEqual([]);
    expect(listDefinitions(s).some((l) => l.def.builtin === "mail-attachments")).toBe(true);
  });
});
