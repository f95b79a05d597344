import { describe, expect, it } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import { createProjectOp } from "../projects/ops";
import { dueGroupOf, dueGroups, matchesFilter, nextSort, sortTasks, weekEnd } from "./groups";
import { createTaskOp } from "./ops";
import { parseQuickAdd, type QuickAddContext } from "./quickadd";
import { checkReminders, dueReminders, reminderMessage } from "./reminders";
import { projectStatuses, REMINDERS_CHECKED_KEY, type Status, type Task } from "./records";

// Thursday, 17 December 2026
const TODAY = new Date(2026, 11, 17, 9, 30);
useFixedDate(TODAY);

const ctx: QuickAddContext = {
  today: TODAY,
  people: [
    { id: "u1", name: "Anna Berg" },
    { id: "u2", name: "Ben Wolf" },
    { id: "u3", name: "Ben Roth" },
  ],
  projects: [
    { id: "p1", name: "Halle Nord", number: "26-001" },
    { id: "p2", name: "Halle Süd", number: "26 002" },
    { id: "p3", name: "Brücke", number: "" },
  ],
};

describe("quick-add", () => {
  it.each([
    ["Angebot morgen #26-001", { title: "Angebot", due: "2026-12-18", projectId: "p1" }],
    ["Plan morgen @Anna #26-001", { title: "Plan", due: "2026-12-18", personId: "u1", projectId: "p1" }],
    ["Anruf @ben wolf heute", { title: "Anruf", due: "2026-12-17", personId: "u2" }],
    ["Anruf @Ben heute", { title: "Anruf @Ben", due: "2026-12-17" }],
    ["Termin übermorgen", { title: "Termin", due: "2026-12-19" }],
    ["call day after tomorrow", { title: "call", due: "2026-12-19" }],
    ["Bericht Freitag", { title: "Bericht", due: "2026-12-18" }],
    ["Bericht donnerstag", { title: "Bericht", due: "2026-12-24" }],
    ["Review monday", { title: "Review", due: "2026-12-21" }],
    ["Abgabe 24.12.", { title: "Abgabe", due: "2026-12-24" }],
    ["Abgabe 5.1.", { title: "Abgabe", due: "2027-01-05" }],
    ["Abgabe 3.2.28", { title: "Abgabe", due: "2028-02-03" }],
    ["Abgabe 3.2.2029", { title: "Abgabe", due: "2029-02-03" }],
    ["Frist 31.2. prüfen", { title: "Frist 31.2. prüfen" }],
    ["morgens lüften", { title: "morgens lüften" }],
    ["Zaun #brü", { title: "Zaun", projectId: "p3" }],
    ["Zaun #halle", { title: "Zaun #halle" }],
    ["Zaun #süd", { title: "Zaun", projectId: "p2" }],
    ["Zaun #26002", { title: "Zaun", projectId: "p2" }],
    ["Zaun #26-001, dann Tor", { title: "Zaun, dann Tor", projectId: "p1" }],
    ["", { title: "" }],
    [" \t ", { title: "" }],
  ])("%j", (text, want) => {
    const r = parseQuickAdd(text, ctx);
    expect({ title: r.title, due: r.due, personId: r.personId, projectId: r.projectId }).toEqual({
      due: undefined,
      personId: undefined,
      projectId: undefined,
      ...want,
    });
  });

  it("marks what it found as chips, and a dropped chip is not found again", () => {
    const r = parseQuickAdd("Angebot morgen #26-001", ctx);
    expect(r.chips).toEqual([
      { kind: "due", text: "morgen", value: "2026-12-18" },
      { kind: "project", text: "#26-001", value: "p1" },
    ]);
    const kept = parseQuickAdd("Angebot morgen #26-001", { ...ctx, dropped: ["morgen"] });
    expect([kept.title, kept.due]).toEqual(["Angebot morgen", undefined]);
    expect(parseQuickAdd("Angebot #26-001", { ...ctx, projectFixed: true }).projectId).toBeUndefined();
    // in the project's own composer its number leaves the title; another project's stays
    expect(parseQuickAdd("Angebot #26-001", { ...ctx, projectFixed: true, fixedProjectId: "p1" })).toMatchObject({ title: "Angebot", projectId: "p1" });
    expect(parseQuickAdd("Angebot #26-001", { ...ctx, projectFixed: true, fixedProjectId: "p2" })).toEqual({ title: "Angebot #26-001", chips: [] });
  });

  it("Angebot morgen #26-001 creates the task in that project, due tomorrow", () => {
    const w = workspace();
    const p = w.run(createProjectOp, { name: "Halle", number: "26-001" }).id!;
    const q = parseQuickAdd("Angebot morgen #26-001", { today: new Date(), people: w.get().people, projects: w.get().doraduza });
    const id = w.run(createTaskOp, { projectId: q.projectId!, title: q.title, due: q.due }).id!;
    expect(w.get().tasks.find((t) => t.id === id)).toMatchObject({ projectId: p, title: "Angebot", due: "2026-12-18" });
  });
});

describe("due groups, filters and sorting", () => {
  const open = { kind: "open", order: 1 } as Status;
  const t = (due?: string, more = {}) => ({ id: due ?? "none", due, assigneeIds: [], checklist: [], title: "", notes: "", createdAt: "", order: 0, ...more }) as unknown as Task;
  it.each([
    ["2026-12-16", "overdue"],
    ["2026-12-17", "today"],
    ["2026-12-20", "week"],
    ["2026-12-21", "later"],
    [undefined, "none"],
  ])("%s is %s", (due, g) => expect(dueGroupOf(t(due), open, TODAY)).toBe(g));

  it("a done task is done whatever its date; on Sunday there is no week group", () => {
    expect(dueGroupOf(t("2026-01-01", { completedAt: "x" }), open, TODAY)).toBe("done");
    expect(weekEnd(TODAY)).toBe("2026-12-20");
    expect(dueGroups(new Date(2026, 11, 20))).toEqual(["overdue", "today", "later", "none", "done"]);
  });

  it("filters by text, people and due", () => {
    const s = { doraduza: [{ id: "p1", name: "Halle" }] } as any;
    const x = t("2026-12-16", { projectId: "p1", title: "Dach", externalIds: ["k1"], checklist: [{ text: "Ziegel" }] });
    expect(matchesFilter(s, x, open, { text: "ziegel" }, TODAY)).toBe(true);
    expect(matchesFilter(s, x, open, { text: "halle" }, TODAY)).toBe(true);
    expect(matchesFilter(s, x, open, { people: ["ext:k1"] }, TODAY)).toBe(true);
    expect(matchesFilter(s, x, open, { people: ["none"] }, TODAY)).toBe(false);
    expect(matchesFilter(s, x, open, { due: "overdue" }, TODAY)).toBe(true);
    expect(matchesFilter(s, x, open, { due: "none" }, TODAY)).toBe(false);
  });

  it("due sorting keeps tasks without date last both ways; the header cycles", () => {
    const list = [t(undefined), t("2026-12-20"), t("2026-12-18")];
    const s = { buckets: [], doraduza: [] } as any;
    expect(sortTasks(s, list, { by: "due", dir: 1 }).map((x) => x.id)).toEqual(["2026-12-18", "2026-12-20", "none"]);
    expect(sortTasks(s, list, { by: "due", dir: -1 }).map((x) => x.id)).toEqual(["2026-12-20", "2026-12-18", "none"]);
    expect([nextSort(null, "due"), nextSort({ by: "due", dir: 1 }, "due"), nextSort({ by: "due", dir: -1 }, "due")]).toEqual([
      { by: "due", dir: 1 },
      { by: "due", dir: -1 },
      null,
    ]);
  });
});

describe("reminders", () => {
  function setup() {
    const w = workspace();
    const p = w.run(createProjectOp, { name: "Halle", ownerId: "u1" }).id!;
    const st = projectStatuses(w.get(), p);
    const at = (min: number) => new Date(TODAY.getTime() + min * 60_000).toISOString();
    const add = (title: string, more = {}) => w.run(createTaskOp, { projectId: p, title, ...more }).id!;
    add("mine", { reminder: at(-1), assigneeIds: ["u1"] });
    add("theirs", { reminder: at(-1), assigneeIds: ["u2"] });
    add("unassigned, my project", { reminder: at(-1) });
    add("later", { reminder: at(5) });
    add("done", { reminder: at(-1), bucketId: st.find((s) => s.kind === "done")!.id });
    add("old", { reminder: at(-60 * 25) });
    return w;
  }

  it("takes what fell due since the last look, for me, never more than 24 hours back", () => {
    const w = setup();
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    store.set(REMINDERS_CHECKED_KEY, String(TODAY.getTime() - 48 * 3600_000));
    expect(checkReminders(w.get(), storage).map((t) => t.title)).toEqual(["mine", "unassigned, my project"]);
    expect(store.get(REMINDERS_CHECKED_KEY)).toBe(String(TODAY.getTime()));
    expect(checkReminders(w.get(), storage)).toEqual([]);
    expect(dueReminders(w.get(), TODAY.getTime(), TODAY.getTime() + 10 * 60_000).map((t) => t.title)).toEqual(["later"]);
  });

  it("shows the toast, the notification and the task link", () => {
    expect(reminderMessage({ id: "task-1", projectId: "p-1", title: "Dach" } as Task)).toEqual({
      toast: "Erinnerung: Dach",
      action: "Öffnen",
      href: "#/project/p-1/tasks?item=task-1",
      notification: { title: "Erinnerung an eine Aufgabe", body: "Dach", tag: "tolvenar-reminder-task-1" },
    });
  });
});
