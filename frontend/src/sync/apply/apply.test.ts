import { produce } from "immer";
import { describe, expect, it } from "vitest";

import { emptyState, type AppState, type Rec } from "../../state/store";
import type { Capabilities } from "../graph/capabilities";
import { idFromGraph } from "../graph/ids";
import type { ProjectRead, Snapshot } from "../graph/pull";
import { applySnapshot, newerDoc, personId, plannerPriority, versionNewer, type ApplyOptions } from "./index";

const AT = Date.parse("2026-12-17T10:00:00Z");
const caps = { kind: "work" } as Capabilities;
const snapOf = (extra: Partial<Snapshot> = {}): Snapshot => ({
  at: AT,
  caps,
  me: { id: "e-anna", displayName: "Anna Berg", mail: "anna@firma.test", userPrincipalName: "anna@firma.test", jobTitle: "Leitung" },
  mailboxes: [],
  limited: [],
  ...extra,
});
const folder = (id: string, name: string) => ({ id, name, webUrl: `https://x.test/${name}`, parentReference: { id: "main" } });
const read = (f: any, doc: any | null, state: "read" | "damaged" = "read", unread = false): ProjectRead => ({
  folder: f,
  depth: 1,
  groupPath: [],
  storageId: "main",
  project: doc === null && state === "read" ? null : { state, doc, etag: `"{${f.id}},1"`, itemId: `doc-${f.id}` },
  index: null,
  termine: null,
  mails: null,
  team: null,
  mailFiles: {},
  unread,
});
const storage = (folders: ProjectRead[], complete = true): Snapshot["projects"] => [{ storageId: "main", place: { driveId: "d1", itemId: "main" }, complete, folders }];

function apply(state: AppState, snap: Snapshot, o: ApplyOptions = {}) {
  let result!: ReturnType<typeof applySnapshot>;
  const next = produce(state, (d) => {
    result = applySnapshot(d as AppState, snap, { appVersion: "1.0.0", uid: (p) => `${p}-x${Math.random().toString(36).slice(2, 6)}`, ...o });
  });
  return { state: next, result };
}

describe("me and roles", () => {
  it("merges me into a person known by address, fills the company only when empty, marks a guest", () => {
    const s0 = { ...emptyState(), people: [{ id: "u-local", name: "A.", email: "anna@firma.test" }], company: { ...emptyState().company, name: "Schon da" } };
    const { state } = apply(s0, snapOf({ organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }], city: "Kiel" } }));
    expect(state.people).toHaveLength(1);
    // with the Entra id known the person takes the common id
    expect(state.people[0]).toMatchObject({ id: personId("e-anna"), name: "Anna Berg", title: "Leitung", graph: { id: "e-anna" } });
    expect([state.me, state.signedIn, state.company.name, state.company.domain, (state.company as Rec).address.city]).toEqual([personId("e-anna"), true, "Schon da", "firma.test", "Kiel"]);
    const guest = apply(emptyState(), snapOf({ me: { id: "e-g", displayName: "Gast", userPrincipalName: "g_x.test#ext#@firma.test" } }));
    expect((guest.state.graph as Rec).guest).toBe(true);
  });

  it("gives team roles from the member list, takes them from people no longer in it, and reports mine lost", () => {
    const s0 = apply(emptyState(), snapOf({ members: [{ userId: "e-anna", roles: ["owner"] }, { userId: "e-ben", displayName: "Ben", email: "ben@firma.test", roles: [] }] })).state;
    const role = (s: AppState, id: string) => s.people.find((p) => p.id === personId(id))?.msRoles;
    expect([role(s0, "e-anna"), role(s0, "e-ben")]).toEqual([["team-owner"], ["team-member"]]);
    const { state, result } = apply(s0, snapOf({ members: [{ userId: "e-ben", roles: ["owner"] }] }));
    expect([role(state, "e-anna"), role(state, "e-ben"), result.lostRoles]).toEqual([[], ["team-owner"], ["team-owner"]]);
    const unread = apply(s0, snapOf());
    expect(role(unread.state, "e-ben")).toEqual(["team-member"]);
  });
});

describe("projects from the storage", () => {
  const doc = { format: 1, id: "p-haus", number: "2026-01", name: "Altname", memberIds: ["u1"], lastActivity: "2026-01-01T00:00:00Z", m365: { planId: "plan-1", channelId: "19:abc", outlookFolders: { "Anna@Firma.test": "AAMkF" } } };

  it("a readable document gives the project, named after its folder, with its Graph facts and file root", () => {
    const { state, result } = apply(emptyState(), snapOf({ projects: storage([read(folder("f1", "Haus #3"), doc)]) }));
    const p = state.doraduza[0];
    expect(p).toMatchObject({ id: "p-haus", name: "Haus #3", number: "2026-01", memberIds: ["u1"], teamsChannelId: idFromGraph("ch", "19:abc"), outlookFolderIds: [] });
    expect(p.graph).toMatchObject({ id: "doc-f1", webUrl: "https://x.test/Haus #3", extra: { folderId: "f1", driveId: "d1", mainId: "main", planId: "plan-1", channelId: "19:abc", "outlook:anna@firma.test": "AAMkF" } });
    expect(state.fileRoots).toEqual([expect.objectContaining({ id: "root:p-haus", kind: "project", label: "Haus #3" })]);
    expect(result.changes.doraduza).toBe(1);
    const renamed = apply(state, snapOf({ projects: storage([read(folder("f1", "Haus Nr. 3"), doc)]) }));
    expect(renamed.result.renamed).toEqual([{ projectId: "p-haus", from: "Haus #3", to: "Haus Nr. 3" }]);
  });

  it("the document's ids win, an id it does not name yet stays", () => {
    const s0 = apply(emptyState(), snapOf({ projects: storage([read(folder("f1", "Haus"), doc)]) })).state;
    const made = produce(s0, (d) => void Object.assign(d.doraduza[0].graph!.extra!, { listId: "list-1", planId: "plan-0" }));
    const { state } = apply(made, snapOf({ projects: storage([read(folder("f1", "Haus"), doc)]) }));
    expect(state.doraduza[0].graph?.extra).toMatchObject({ listId: "list-1", planId: "plan-1", channelId: "19:abc", folderId: "f1" });
  });

  it("a damaged or unread document leaves the project as it is; a pending one is not overwritten", () => {
    const s0 = apply(emptyState(), snapOf({ projects: storage([read(folder("f1", "Haus"), doc)]) })).state;
    for (const f of [read(folder("f1", "Haus"), null, "damaged"), read(folder("f1", "Haus"), null, "read", true), read(folder("f1", "Haus"), { ...doc, number: "neu" })]) {
      const pending = f.project?.doc ? new Set(["p-haus"]) : undefined;
      const { state } = apply(s0, snapOf({ projects: storage([f]) }), { pending });
      expect(state.doraduza).toEqual(s0.doraduza);
    }
  });

  it("a document of a newer format is not applied and adds one notice", () => {
    const s0 = apply(emptyState(), snapOf({ projects: storage([read(folder("f1", "Haus"), doc)]) })).state;
    const { state } = apply(s0, snapOf({ projects: storage([read(folder("f1", "Haus"), { ...doc, format: 2, number: "x" })]) }));
    expect(state.doraduza[0].number).toBe("2026-01");
    expect((state.graph as Rec).notices).toEqual([expect.objectContaining({ kind: "newer", file: "projekt.json", unreadable: true })]);
  });

  it("a folder without a document is a folder-only project unless ignored", () => {
    const s0 = { ...emptyState(), folderCandidates: [{ id: idFromGraph("pf", "f9"), ignored: true }] };
    const { state } = apply(s0, snapOf({ projects: storage([read(folder("f2", "Nur Ordner"), null), read(folder("f9", "Ignoriert"), null)]) }));
    expect(state.doraduza.map((p) => [p.id, p.name, p.folderOnly])).toEqual([[idFromGraph("pf", "f2"), "Nur Ordner", true]]);
  });

  const four = [1, 2, 3, 4].map((i) => read(folder(`f${i}`, `P${i}`), { format: 1, id: `p${i}` }));
  it.each<[string, ProjectRead[], boolean, string[]]>([
    ["a complete listing archives a vanished project", four.slice(0, 3), true, ["p4"]],
    ["an incomplete listing archives nothing", four.slice(0, 1), false, []],
    ["three of four vanishing at once archives nothing", four.slice(0, 1), true, []],
  ])("%s", (_n, now, complete, archived) => {
    const s0 = apply(emptyState(), snapOf({ projects: storage(four) })).state;
    const { state } = apply(s0, snapOf({ projects: storage(now, complete) }));
    expect(state.doraduza.filter((p) => p.vanishedAt).map((p) => p.id)).toEqual(archived);
  });

  it("a vanished folder-only project is removed instead", () => {
    const s0 = apply(emptyState(), snapOf({ projects: storage([...four, read(folder("f5", "Lose"), null)]) })).state;
    const { state } = apply(s0, snapOf({ projects: storage(four) }));
    expect(state.doraduza.map((p) => p.id)).toEqual(["p1", "p2", "p3", "p4"]);
    expect(state.fileRoots.map((r) => r.id)).not.toContain(`root:${idFromGraph("pf", "f5")}`);
  });
});

describe("Planner", () => {
  const base = () => {
    const s = apply(emptyState(), snapOf({ projects: storage([read(folder("f1", "Haus"), { format: 1, id: "p-haus" })]) })).state;
    return { ...s, buckets: [{ id: "bucket-local", projectId: "p-haus", name: "In  Arbeit", kind: "active", order: 0 }] };
  };
  const plan = (tasks: any[], details: Record<string, any> = {}) => ({
    read: "ok" as const,
    plans: [{ plan: { id: "plan-1", title: "haus" }, buckets: [{ id: "bk-2", name: "Fertig", orderHint: "8" }, { id: "bk-1", name: "in arbeit", orderHint: "5" }], tasks, details }],
  });
  const task = (id: string, extra: Record<string, unknown> = {}) => ({ title: `T ${id}`, bucketId: "bk-1", orderHint: "1", "@odata.etag": `W/"${id}"`, ...extra, id });

  it("a plan joins its project by title; buckets follow order hints, a local status of the same name is adopted", () => {
    const { state } = apply(base(), snapOf({ planner: plan([]) }));
    expect(state.doraduza[0].graph?.extra?.planId).toBe("plan-1");
    expect(state.buckets.map((b) => [b.id, b.name, b.order, b.graph?.id])).toEqual([
      ["bucket-local", "in arbeit", 0, "bk-1"],
      [idFromGraph("b", "bk-2"), "Fertig", 1, "bk-2"],
    ]);
  });

  it("tasks take their fields; the checklist runs by order hint, descending", () => {
    const t = task("pt-1", { assignments: { "e-ben": {} }, createdBy: { user: { id: "e-anna" } }, dueDateTime: "2026-12-24T00:00:00Z", appliedCategories: { category4: true }, percentComplete: 100, completedDateTime: "2026-12-01T00:00:00Z", priority: 1 });
    const details = { "pt-1": { description: "Notiz", "@odata.etag": 'W/"d1"', checklist: { k1: { title: "erst", isChecked: true, orderHint: "2" }, k2: { title: "dann", isChecked: false, orderHint: "9" } } } };
    const { state } = apply(base(), snapOf({ planner: plan([t], details) }));
    const got = state.tasks[0];
    expect(got).toMatchObject({ id: idFromGraph("t", "pt-1"), projectId: "p-haus", bucketId: "bucket-local", title: "T pt-1", notes: "Notiz", due: "2026-12-24", color: "green", completedAt: "2026-12-01T00:00:00Z", priority: "urgent", createdBy: personId("e-anna") });
    expect(got.assigneeIds).toEqual([personId("e-ben")]);
    expect(state.people.find((p) => p.id === personId("e-ben"))?.name).toBe("Kollegin oder Kollege aus Planner");
    expect(got.checklist.map((c: Rec) => [c.text, c.done])).toEqual([["dann", false], ["erst", true]]);
    expect(got.graph).toEqual({ id: "pt-1", etag: 'W/"pt-1"', detailsEtag: 'W/"d1"', extra: { orderHint: "1", planId: "plan-1" } });
  });

  it.each([
    [0, "urgent"],
    [1, "urgent"],
    [2, "important"],
    [4, "important"],
    [5, undefined],
    [7, undefined],
    [8, "low"],
    [10, "low"],
  ])("Planner priority %s → %s", (p, want) => expect(plannerPriority(p)).toBe(want));

  it("a task gone from the plan is marked deleted; a pending one is left alone", () => {
    const s0 = apply(base(), snapOf({ planner: plan([task("pt-1"), task("pt-2")]) })).state;
    const pendingId = idFromGraph("t", "pt-2");
    const { state } = apply(s0, snapOf({ planner: plan([]) }), { pending: new Set([pendingId]) });
    expect(state.tasks.map((t) => [t.id, !!t.deleted])).toEqual([
      [idFromGraph("t", "pt-1"), true],
      [pendingId, false],
    ]);
    const changed = apply(s0, snapOf({ planner: plan([task("pt-2", { title: "neu" })]) }), { pending: new Set([pendingId]) });
    expect(changed.state.tasks.find((t) => t.id === pendingId)?.title).toBe("T pt-2");
  });

  it("a plan not read leaves the tasks; conflict marks survive", () => {
    const s0 = apply(base(), snapOf({ planner: plan([task("pt-1")]) })).state;
    const marked = produce(s0, (d) => void (d.tasks[0].graph.conflict = { at: "x", text: "Konflikt" }));
    const { state } = apply(marked, snapOf({ planner: { read: "temporary", plans: [] } }));
    expect(state.tasks[0]).toEqual(marked.tasks[0]);
    const again = apply(marked, snapOf({ planner: plan([task("pt-1", { title: "neu" })]) }));
    expect(again.state.tasks[0].graph.conflict).toEqual({ at: "x", text: "Konflikt" });
  });
});

describe("To Do", () => {
  it("a list joins its project by title, statuses come from the company workflow, states map to statuses", () => {
    const s0 = apply(emptyState(), snapOf({ projects: storage([read(folder("f1", "Privat"), { format: 1, id: "p-privat" })]) })).state;
    const items = [
      { id: "td-1", title: "a", status: "completed", completedDateTime: { dateTime: "2026-12-01T08:00:00.0000000" }, importance: "high" },
      { id: "td-2", title: "b", status: "waitingOnOthers", checklistItems: [{ id: "c1", displayName: "x", isChecked: true }] },
      { id: "td-3", title: "c", status: "notStarted", body: { content: "Text" }, dueDateTime: { dateTime: "2026-12-20T00:00:00.0000000" }, importance: "low" },
    ];
    const { state } = apply(s0, snapOf({ todo: { lists: [{ list: { id: "L1", displayName: "privat" }, tasks: items, linksRead: true }] } }));
    const kindOf = (t: Rec) => state.buckets.find((b) => b.id === t.bucketId)?.kind;
    expect(state.tasks.map((t) => [t.title, kindOf(t), t.priority, t.assigneeIds])).toEqual([
      ["a", "done", "important", [state.me]],
      ["b", "waiting", undefined, [state.me]],
      ["c", "open", "low", [state.me]],
    ]);
    expect(state.tasks[0].completedAt).toBe("2026-12-01T08:00:00Z");
    expect(state.tasks[1].checklist).toEqual([{ id: "c1", text: "x", done: true }]);
    expect([state.tasks[2].notes, state.tasks[2].due]).toEqual(["Text", "2026-12-20"]);
  });
});

describe("versions", () => {
  it.each([
    ["1.2.0", "1.10", false],
    ["1.10", "1.2.0", true],
    ["2", "1.9.9", true],
    ["1.0.0-beta", "1.0.0", false],
    ["1.0.1", "1.0", true],
  ])("%s newer than %s: %s", (a, b, want) => expect(versionNewer(a, b)).toBe(want));

  it.each<[string, any, unknown]>([
    ["einstellungen.json", { format: 2 }, null],
    ["einstellungen.json", { format: 3 }, { unreadable: true }],
    ["projekt.json", { format: 1, minApp: "9.0" }, { minApp: "9.0" }],
    ["projekt.json", { format: 2, minApp: "9.0" }, { unreadable: true, minApp: "9.0" }],
  ])("%s %j", (file, doc, want) => expect(newerDoc(file, doc, "1.0.0")).toEqual(want));
});

describe("the setup document", () => {
  const found = (setup: any) => ({ anchor: "team:g-team", setup, signpost: null, roster: null, joined: null });
  const doc = (state: "read" | "damaged" | "absent", body: any = null) => ({ state, doc: body, etag: "e1", itemId: "i1" });
  it.each([
    ["a read document becomes the setup, without its format", doc("read", { format: 1, doraduzaStorage: { driveId: "d1", itemId: "s1" } }), [], { doraduzaStorage: { driveId: "d1", itemId: "s1" } }],
    ["a pending setup is not overwritten", doc("read", { format: 1, numberScheme: "neu" }), ["setup"], { numberScheme: "alt" }],
    ["a damaged document is marked and not taken", doc("damaged"), [], { numberScheme: "alt" }],
    ["an absent document leaves the setup", doc("absent"), [], { numberScheme: "alt" }],
  ])("%s", (_n, setup, pending, want) => {
    const start = produce(emptyState(), (d) => void ((d as any).setup = { numberScheme: "alt" }));
    const { state } = apply(start, snapOf({ setup: found(setup) as any }), { pending: new Set(pending as string[]) });
    expect(state.setup).toEqual(want);
    expect(((state.graph as any).docs?.setup ?? {}).unreadable ?? false).toBe(setup.state === "damaged");
  });
});
