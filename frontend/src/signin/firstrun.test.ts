import { produce } from "immer";
import { describe, expect, it } from "vitest";

import { installMemoryStorage } from "../test/memoryStorage";

installMemoryStorage();
const { emptyState } = await import("../state/store");
const fr = await import("./firstrun");
type S = ReturnType<typeof emptyState>;

const NOW = new Date("2026-03-02T09:00:00Z");
const base = (extra: Partial<S> = {}): S => ({ ...emptyState(), me: "u1", ...extra }) as S;
const apply = (s: S, f: (d: S) => void) => produce(s, f);
const begun = (path: "owner" | "member" | "local" | "demo", extra: Partial<S> = {}) => apply(base(extra), (d) => fr.beginFirstRun(d, path, NOW));

describe("the path", () => {
  it.each([
    ["local mode", base(), true, "local"],
    ["a completed company setup", base({ setup: { completedAt: "2026-01-01" } }), false, "member"],
    ["a known setup document", base({ microsoft365: { documents: { "einrichtung.json": {} } } }), false, "member"],
    ["nothing found", base(), false, "owner"],
  ] as const)("%s", (_n, s, local, path) => {
    expect(fr.detectPath(s, local)).toBe(path);
  });
});

describe("beginning", () => {
  it("starts at the first step and keeps tour and tip progress of an earlier run", () => {
    const done = apply(begun("local"), (d) => {
      fr.skipFirstRun(d, NOW);
      fr.openTourChapter(d, "doraduza");
      fr.markTipSeen(d, "intakeCount");
    });
    const again = apply(done, (d) => fr.beginFirstRun(d, "owner", NOW));
    const r = fr.firstRunOf(again)!;
    expect([r.path, r.step, r.doneAt]).toEqual(["owner", "role", null]);
    expect(r.tour.seen).toEqual(["doraduza"]);
    expect(r.tips.seen).toEqual(["intakeCount"]);
  });

  it("an unfinished run stays unchanged", () => {
    const s = apply(begun("local"), (d) => fr.nextStep(d));
    expect(apply(s, (d) => fr.beginFirstRun(d, "owner", NOW))).toBe(s);
  });

  it("a person whose setup is completed gets a finished run: no wizard, the tour offered", () => {
    const s = begun("member", { personalSetup: { u1: { completedAt: "2026-01-01" } } });
    expect(fr.firstRunOf(s)!.doneAt).toBe(NOW.toISOString());
    expect(fr.needsFirstRun(s)).toBe(false);
    expect(fr.tourOffered(s)).toBe(true);
  });
});

describe("moving through the local path", () => {
  it("leaves out the preset step while no presets exist", () => {
    expect(fr.stepsOf("local")).toEqual(["role", "modules", "personal", "summary"]);
    fr.setPresetSource(() => 2);
    expect(fr.stepsOf("local")).toEqual(["role", "preset", "modules", "personal", "summary"]);
    fr.setPresetSource(() => 0);
  });

  it("skip records the step, a plain next removes it again; the last step stays; back stops at the first", () => {
    let s = begun("local");
    s = apply(s, (d) => fr.nextStep(d, true));
    expect(fr.firstRunOf(s)!.skipped).toEqual(["role"]);
    s = apply(s, (d) => fr.prevStep(d));
    s = apply(s, (d) => fr.nextStep(d, false));
    expect(fr.firstRunOf(s)!.skipped).toEqual([]);
    for (let i = 0; i < 6; i++) s = apply(s, (d) => fr.nextStep(d));
    expect(fr.firstRunOf(s)!.step).toBe("summary");
    for (let i = 0; i < 6; i++) s = apply(s, (d) => fr.prevStep(d));
    expect(fr.firstRunOf(s)!.step).toBe("role");
    expect(fr.stepIndex(s)).toBe(0);
  });

  it("finishing a local run completes the company and the person's setup once", () => {
    const s = apply(begun("local"), (d) => fr.finishFirstRun(d, NOW));
    expect((s.setup as any).completedAt).toBe(NOW.toISOString());
    expect((s.setup as any).completedBy).toBe("u1");
    expect((s.personalSetup as any).u1.completedAt).toBe(NOW.toISOString());
    expect(fr.firstRunOf(s)!.step).toBe("summary");
    const later = apply(s, (d) => fr.finishFirstRun(d, new Date("2027-01-01")));
    expect((later.setup as any).completedAt).toBe(NOW.toISOString());
  });

  it("a member's finish leaves the company setup alone", () => {
    const s = apply(begun("member"), (d) => fr.finishFirstRun(d, NOW));
    expect(s.setup).toBeUndefined();
  });

  it("reopening restarts at the role step, on the local path when it was local", () => {
    const s = apply(begun("local"), (d) => fr.finishFirstRun(d, NOW));
    const r = fr.firstRunOf(apply(s, (d) => fr.reopenFirstRun(d, false, NOW)))!;
    expect([r.path, r.step, r.doneAt, r.skippedAt]).toEqual(["local", "role", null, null]);
    expect(fr.firstRunOf(apply(s, (d) => fr.reopenAsMember(d)))!.path).toBe("member");
  });
});

describe("what shows", () => {
  const finished = () => apply(begun("local"), (d) => fr.finishFirstRun(d, NOW));
  it.each([
    ["no record", base(), [false, false, false]],
    ["an open run", begun("local"), [true, false, false]],
    ["a finished run", finished(), [false, true, true]],
    ["a skipped run", apply(begun("owner"), (d) => fr.skipFirstRun(d, NOW)), [false, true, true]],
    ["the tour opened at a chapter", apply(finished(), (d) => fr.openTourChapter(d, "doraduza")), [false, false, true]],
    ["tips off", apply(finished(), (d) => fr.setTipsOff(d, true)), [false, true, false]],
  ] as const)("%s: wizard, tour, tips", (_n, s, want) => {
    expect([fr.needsFirstRun(s), fr.tourOffered(s), fr.tipsActive(s)]).toEqual(want);
    expect(fr.onboardingLayerActive(s)).toBe(want.some(Boolean));
  });

  it("the demo record is done, with tips off, and offers the tour", () => {
    const s = apply(base(), (d) => fr.ensureTourRecord(d, NOW));
    expect([fr.needsFirstRun(s), fr.tourOffered(s), fr.tipsActive(s)]).toEqual([false, true, false]);
  });

  it("turning tips off and on again shows all tips once more", () => {
    let s = finished();
    for (const id of ["intakeCount", "assignMail", "projectTabs", "commandPalette"]) s = apply(s, (d) => fr.markTipSeen(d, id));
    expect(fr.tipsActive(s)).toBe(false);
    s = apply(s, (d) => fr.setTipsOff(d, true));
    s = apply(s, (d) => fr.setTipsOff(d, false));
    expect(fr.tipsActive(s)).toBe(true);
    expect(fr.pendingTips(s, { tab: "mail", scope: "personal", projectId: null }).map((x) => x.id)).toEqual(["intakeCount", "assignMail", "commandPalette"]);
  });

  it.each([
    [{ tab: "mail", scope: "personal", projectId: null }, ["intakeCount", "assignMail", "commandPalette"]],
    [{ tab: "mail", scope: "company", projectId: null }, ["intakeCount", "commandPalette"]],
    [{ tab: "files", scope: "personal", projectId: "p1" }, ["intakeCount", "projectTabs", "commandPalette"]],
  ])("pending tips at %o", (route, ids) => {
    expect(fr.pendingTips(finished(), route).map((x) => x.id)).toEqual(ids);
  });
});

describe("tour chapters", () => {
  it.each([
    ["defaults, no company setup", base(), ["doraduza", "intake", "work", "drag", "commands", "time", "templates"]],
    ["tasks off, a company setup", base({ setup: { modules: { tasks: false } } }), ["doraduza", "intake", "drag", "commands", "sharedMail", "time", "templates"]],
    ["project mails not shared", base({ setup: { shareProjectMails: false } }), ["doraduza", "intake", "work", "drag", "commands", "time", "templates"]],
    ["shared project mails", base({ setup: { shareProjectMails: true } }), ["doraduza", "intake", "work", "drag", "commands", "sharedMail", "time", "templates"]],
    ["my time clock off", base({ personalSetup: { u1: { timeClock: { on: false } } } }), ["doraduza", "intake", "work", "drag", "commands", "templates"]],
  ] as const)("%s", (_n, s, want) => {
    expect(fr.tourChapters(s)).toEqual(want);
  });
});

describe("company facts", () => {
  it("lists statuses without canceled ones, active templates and the modules that are on", () => {
    const s = base({
      setup: { workflow: [{ name: "Neu", kind: "open" }, { name: "Verworfen", kind: "canceled" }, { name: "Fertig", kind: "done" }], modules: ["tasks", "notes"], numberScheme: "{JJ}-{NNN}" },
      doraduza: [{ id: "p1", name: "Haus", number: `${String(new Date().getFullYear() % 100).padStart(2, "0")}-007` }],
      templates: [
        { id: "t1", name: "Vermessung", variables: [{ label: "Gemarkung" }] },
        { id: "t2", name: "Alt", archived: true },
      ],
    });
    const f = fr.companyFacts(s);
    expect(f.statuses).toEqual(["Neu", "Fertig"]);
    expect(f.templates).toEqual([{ name: "Vermessung", variables: ["Gemarkung"] }]);
    expect(f.modules).toEqual(["tasks", "notes"]);
    expect(f.nextNumber).toBe(`${String(new Date().getFullYear() % 100).padStart(2, "0")}-008`);
  });
});

describe("the person's own name", () => {
  it("renaming in the wizard draws the initials and the personal root's name from the new name", () => {
    const s = base({ people: [{ id: "u1", name: "v.mueller", initials: "VM", email: "" }], fileRoots: [{ id: "root:personal:u1", kind: "personal", ownerId: "u1", projectId: null, name: "v.mueller" }] } as Partial<S>);
    const next = apply(s, (d) => fr.renameMe(d, "Anna Bergmann"));
    expect(next.people[0]).toMatchObject({ name: "Anna Bergmann", initials: "AB" });
    expect(next.fileRoots[0].name).toBe("Anna Bergmann");
  });
});
