import { beforeEach, describe, expect, it, vi } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { completeTaskOp, createTaskOp } from "../model/tasks/ops";
import { runOp } from "../state/op";
import { apiWorkspace } from "../api/testing";
import { saveFromCode } from "./definitions";
import { createPump, decideHeld, detectEvents, detectMailEvents, dueSchedules, heldGroupsOf, holdAvalanche, onHeldDecision, recoverInterrupted, startSchedules } from "./events";
import { createStateStore } from "../state/store";
import { resumable, type Run } from "./engine";
import { uiStore } from "../frame/ui";
import { backgroundOf } from "./start";
import { recordEarlyChanges, takeEarlyChanges } from "./early";

// A file's bytes are kept before its record is made; a test may hold that moment.
const blobs = vi.hoisted(() => ({ held: null as null | (() => Promise<void>) }));
vi.mock("../model/files/blobs", () => ({ putBlob: async () => blobs.held?.(), getBlob: async () => null }));

beforeEach(() => applyLanguage("en"));

const auto = (trigger: string, body: string, permissions = '["tasks.write", "tasks.read"]') =>
  `export const manifest = { name: "Kette", trigger: ${trigger}, permissions: ${permissions} };\nexport default async function (event, tn) {\n${body}\n}`;

describe("detectEvents", () => {
  it("finds new projects, new and completed tasks, and new files outside the trash", () => {
    const w = apiWorkspace();
    const prev = w.get();
    const t2 = w.run(createTaskOp, { projectId: w.projectId, title: "Zwei" }).id!;
    w.run(completeTaskOp, { id: w.taskId });
    w.store.mutate("f", (d) => {
      d.files.push({ id: "f1", kind: "file", name: "a.txt", rootId: "r", parentId: null }, { id: "f2", kind: "file", name: "b.txt", rootId: "r", parentId: null, trashedAt: 1 }, { id: "d1", kind: "folder", name: "D", rootId: "r", parentId: null });
    });
    expect(detectEvents(prev, w.get()).map((e) => `${e.type} ${e.target.id}`).sort()).toEqual(["file.created f1", `task.completed ${w.taskId}`, `task.created ${t2}`]);
  });

  it("looks only at the lists a change touched: a task's edit reads none of 200,000 files or the mails", () => {
    const w = apiWorkspace();
    let reads = 0;
    const counted = <T extends object>(xs: T[]) => new Proxy(xs, { get: (t, k, r) => (typeof k === "string" && /^\d+$/.test(k) && reads++, Reflect.get(t, k, r)) });
    const files = Array.from({ length: 200_000 }, (_, i) => ({ id: `f${i}`, kind: "file", name: `${i}.txt`, rootId: "r", parentId: null }));
    const prev = { ...w.get(), files: counted(files), mails: counted([]) };
    const next = { ...prev, tasks: prev.tasks.map((t) => (t.id === w.taskId ? { ...t, title: "Neu" } : t)) };
    expect(detectEvents(prev, next)).toEqual([]);
    expect(detectMailEvents(prev, next)).toEqual([]);
    expect(reads).toBe(0);
  });

  it.each<[string, (d: any, task: string) => void, string[]]>([
    ["a file renamed in place", (d) => void (d.files[0].name = "neu.txt"), []],
    ["a file put first", (d) => void d.files.unshift({ id: "f-new", kind: "file", name: "n.txt", rootId: "r", parentId: null }), ["file.created f-new"]],
    ["a task's status became a done one, the task itself unchanged", (d, task) => void (d.buckets.find((b: any) => b.id === d.tasks.find((t: any) => t.id === task).bucketId).kind = "done"), ["task.completed *"]],
  ])("%s", (_n, edit, want) => {
    const w = apiWorkspace();
    w.store.mutate("f", (d) => void d.files.push({ id: "f0", kind: "file", name: "a.txt", rootId: "r", parentId: null }));
    const prev = w.get();
    w.store.mutate("e", (d) => edit(d, w.taskId));
    const got = detectEvents(prev, w.get()).map((e) => `${e.type} ${e.target.id}`.replace(w.taskId, "*"));
    expect(got.filter((x) => !x.startsWith("task.completed") || x.endsWith("*"))).toEqual(want);
  });
});

describe("detectMailEvents", () => {
  it("finds new incoming mails of my mailboxes and conversations that got a project, only after a synchronisation", () => {
    const w = apiWorkspace();
    const mail = (id: string, o = {}) => ({ id, mailboxId: "mb1", folderId: "mb1:inbox", conversationId: `c-${id}`, direction: "in", from: { name: "", email: "k@b.de" }, to: [], subject: id, body: "", date: "2026-03-02", read: false, done: false, flagged: false, attachments: [], ...o });
    w.store.mutate("b", (d) => {
      d.mailboxes.push({ id: "mb1", kind: "personal", name: "Ich", address: "ich@firma.de", ownerId: "u1" }, { id: "mb2", kind: "shared", name: "Büro", address: "buero@firma.de" });
      d.mails.push(mail("old"));
    });
    const prev = w.get();
    w.store.mutate("m", (d) => {
      d.mails.push(mail("new"), mail("out", { direction: "out" }), mail("draft", { isDraft: true }), mail("shared", { mailboxId: "mb2" }));
      d.conversations["c-old"] = w.projectId;
    });
    expect(detectMailEvents(prev, w.get()).map((e) => `${e.type} ${e.target.id}`)).toEqual(["mail.assigned old", "mail.received new"]);
    expect(detectMailEvents(prev, w.get(), false)).toEqual([]);
  });
});

describe("pump", () => {
  // the start waits on the shell before the pump is made: what happens meanwhile is no less an event
  it.each<[string, (w: ReturnType<typeof apiWorkspace>) => void, string[], string[]]>([
    ["a task made before the start", (w) => void runOp(createTaskOp, { projectId: w.projectId, title: "Start" }, w.store), ["Folge", "Start"], []],
    ["a task made, then other changes", (w) => {
      runOp(createTaskOp, { projectId: w.projectId, title: "Start" }, w.store);
      w.store.mutate("x", (d) => void (d.conversations["c-x"] = w.projectId));
    }, ["Folge", "Start"], []],
    ["a conversation assigned before the start", (w) => void w.store.mutate("a", (d) => void (d.conversations["c-early"] = w.projectId)), [], ["early"]],
    ["changes of a state replaced since", (w) => {
      runOp(createTaskOp, { projectId: w.projectId, title: "Start" }, w.store);
      w.store.mutate("a", (d) => void (d.conversations["c-early"] = w.projectId));
      w.store.startReal(structuredClone(w.get()));
    }, [], []],
  ])("%s runs once the pump starts", async (_n, before, runs, assigned) => {
    const w = apiWorkspace();
    await saveFromCode(auto('{ event: "task.created" }', `if (event.task.title === "Start") await tn.task_create({ projectId: event.task.projectId, title: "Folge" });`), "personal", "u1", {}, w.store);
    await saveFromCode(auto('{ event: "mail.assigned" }', "", '["mail.read"]'), "personal", "u1", {}, w.store);
    w.store.mutate("m", (d) => {
      d.mailboxes.push({ id: "mb1", kind: "personal", name: "Ich", address: "ich@firma.de", ownerId: w.get().me });
      d.mails.push({ id: "early", mailboxId: "mb1", folderId: "mb1:inbox", conversationId: "c-early", direction: "in", from: { name: "", email: "k@b.de" }, to: [], subject: "s", body: "", date: "2026-03-02", read: false, done: false, flagged: false, attachments: [] });
    });
    takeEarlyChanges();
    recordEarlyChanges(w.store);
    before(w);
    const got: string[] = [];
    const pump = createPump(w.store, { early: takeEarlyChanges, mail: (a) => void got.push(...a.map((x) => x.mailId)) });
    for (let i = 0; i < 10; i++) {
      await new Promise((r) => setTimeout(r, 20));
      await pump.idle();
    }
    pump.stop();
    expect(((w.get().automationRuns as Run[] | undefined) ?? []).map((r) => r.subject).sort()).toEqual(runs);
    expect(got).toEqual(assigned);
  });

  it("stops a task that makes tasks after three generations, each key once", async () => {
    const w = apiWorkspace();
    const saved = await saveFromCode(auto('{ event: "task.created" }', `await tn.task_create({ projectId: event.task.projectId, title: "Folge von " + event.task.title });`), "personal", "u1", {}, w.store);
    expect(saved.ok).toBe(true);
    const pump = createPump(w.store);
    const before = w.get().tasks.length;
    runOp(createTaskOp, { projectId: w.projectId, title: "Start" }, w.store);
    for (let i = 0; i < 20; i++) {
      await new Promise((r) => setTimeout(r, 20));
      await pump.idle();
    }
    pump.stop();
    const titles = w.get().tasks.slice(before).map((x) => x.title);
    expect(titles).toEqual(["Start", "Folge von Start", "Folge von Folge von Start", "Folge von Folge von Folge von Start"]);
    expect((w.get().automationRuns as unknown[]).length).toBe(3);
  });

  it("counts the generations from the run's own changes only: what the user adds meanwhile runs", async () => {
    const w = apiWorkspace();
    const body = `if (!event.task.title.startsWith("Neu")) await tn.task_create({ projectId: event.task.projectId, title: "Folge von " + event.task.title });
const t = Date.now(); while (Date.now() - t < 100) await tn.tasks_list({});`;
    await saveFromCode(auto('{ event: "task.created" }', body), "personal", "u1", {}, w.store);
    const pump = createPump(w.store);
    const third = "Folge von Folge von Folge von Start";
    let added = false;
    // the user adds a task while the third generation runs
    const off = w.store.onStateChange((_p, next) => {
      if (added || !next.tasks.some((x) => x.title === third)) return;
      added = true;
      setTimeout(() => runOp(createTaskOp, { projectId: w.projectId, title: "Neu vom Nutzer" }, w.store), 0);
    });
    runOp(createTaskOp, { projectId: w.projectId, title: "Start" }, w.store);
    for (let i = 0; i < 40 && !(w.get().automationRuns as Run[] | undefined)?.some((r) => r.subject === "Neu vom Nutzer"); i++) {
      await new Promise((r) => setTimeout(r, 50));
      await pump.idle();
    }
    off();
    pump.stop();
    expect(added).toBe(true);
    expect(((w.get().automationRuns as Run[]) ?? []).map((r) => r.subject).reverse()).toEqual(["Start", "Folge von Start", "Folge von Folge von Start", "Neu vom Nutzer"]);
  });

  it("counts what the user adds while a third-generation run's operation waits as the user's own", async () => {
    const w = apiWorkspace();
    w.store.mutate("r", (d) => void d.fileRoots.push({ id: `root:${w.projectId}`, kind: "project", projectId: w.projectId }));
    const third = "Folge von Folge von Start";
    const body = `if (!event.task.title.startsWith("Neu")) await tn.task_create({ projectId: event.task.projectId, title: "Folge von " + event.task.title });
if (event.task.title === "${third}") await tn.file_write({ projectId: event.task.projectId, name: "a.bin", base64: "eA==" });`;
    await saveFromCode(auto('{ event: "task.created" }', body, '["tasks.write", "files.write"]'), "personal", "u1", {}, w.store);
    const pump = createPump(w.store);
    // the user adds a task while the third generation's file waits to be kept
    blobs.held = async () => {
      blobs.held = null;
      runOp(createTaskOp, { projectId: w.projectId, title: "Neu vom Nutzer" }, w.store);
      await new Promise((r) => setTimeout(r, 20));
    };
    runOp(createTaskOp, { projectId: w.projectId, title: "Start" }, w.store);
    for (let i = 0; i < 40 && !(w.get().automationRuns as Run[] | undefined)?.some((r) => r.subject === "Neu vom Nutzer" && r.status !== "running"); i++) {
      await new Promise((r) => setTimeout(r, 50));
      await pump.idle();
    }
    pump.stop();
    expect(blobs.held).toBeNull();
    expect(((w.get().automationRuns as Run[]) ?? []).map((r) => r.subject).reverse()).toEqual(["Start", "Folge von Start", third, "Neu vom Nutzer"]);
  });

  // A project window forwards its changes to the main window and takes the main window's back.
  it.each(["task.created", "schedule"])("runs once for %s with the main window and a project window open", async (kind) => {
    const w = apiWorkspace();
    const trigger = kind === "schedule" ? '{ schedule: "* * * * *" }' : '{ event: "task.created" }';
    await saveFromCode(auto(trigger, `tn.log("lief");`), "personal", "u1", {}, w.store);
    if (kind === "schedule") w.store.mutate("x", (d) => void ((d.personalSetup as Record<string, { automations: { updatedAt: string }[] }>).u1.automations[0].updatedAt = new Date(Date.now() - 3_600_000).toISOString()));
    const other = createStateStore();
    other.startReal(w.get());
    other.setReplica({ forward: (c) => w.store.applyFromWindow(c), undo: () => undefined, redo: () => undefined, history: () => ({ canUndo: false, canRedo: false, undoLabel: null }) });
    const off = w.store.onStateChange((_p, next) => other.adoptLeaderState(next));
    const pumps = [createPump(w.store), createPump(other)];
    const ticks = [startSchedules(w.store, 20), startSchedules(other, 20)];
    if (kind === "task.created") runOp(createTaskOp, { projectId: w.projectId, title: "Im Projektfenster" }, other);
    const runs = () => ((w.get().automationRuns as Run[] | undefined) ?? []).filter((r) => r.status !== "running");
    for (let i = 0; i < 40 && runs().length === 0; i++) await new Promise((r) => setTimeout(r, 25));
    await new Promise((r) => setTimeout(r, 200));
    await Promise.all(pumps.map((p) => p.idle()));
    pumps.forEach((p) => p.stop());
    ticks.forEach((t) => t());
    off();
    expect(runs().map((r) => [r.trigger, r.logs[0]])).toEqual([[kind, "lief"]]);
  });

  it("holds many new tasks of one change as one group, and the next change's join it, until the decision", async () => {
    const w = apiWorkspace();
    await saveFromCode(auto('{ event: "task.created" }', `tn.log(event.task.title);`), "personal", "u1", {}, w.store);
    const pump = createPump(w.store);
    const asked = () => uiStore.get().toasts.filter((x) => x.text === "“Kette”: 60 new items wait for your decision.").length;
    const many = (from: number, n: number) =>
      w.store.mutate("import", (d) => {
        for (let i = from; i < from + n; i++) d.tasks.push({ ...d.tasks[0], id: `imp-${i}`, title: `Import ${i}` });
      });
    many(0, 60);
    await new Promise((r) => setTimeout(r, 50));
    many(60, 5);
    await new Promise((r) => setTimeout(r, 50));
    await pump.idle();
    const runs = () => ((w.get().automationRuns as Run[] | undefined) ?? []).filter((r) => r.status !== "running");
    const groups = heldGroupsOf(w.get());
    expect([runs().length, groups.map((g) => g.count), asked()]).toEqual([0, [65], 1]);
    expect(pump.decideItems(groups[0].group, true)).toBe(true);
    for (let i = 0; i < 200 && runs().length < 65; i++) await new Promise((r) => setTimeout(r, 20));
    await pump.idle();
    pump.stop();
    expect(runs().map((r) => r.logs[0]).reverse()).toEqual(Array.from({ length: 65 }, (_, i) => `Import ${i}`));
  });

  it("leaves a switched-off automation alone", async () => {
    const w = apiWorkspace();
    await saveFromCode(auto('{ event: "task.created" }', `tn.log("ran");`), "personal", "u1", { enabled: false }, w.store);
    const pump = createPump(w.store);
    runOp(createTaskOp, { projectId: w.projectId, title: "Start" }, w.store);
    await new Promise((r) => setTimeout(r, 50));
    await pump.idle();
    pump.stop();
    expect(w.get().automationRuns).toBeUndefined();
  });
});

describe("schedules", () => {
  it("is due once the next run after the last one has passed", async () => {
    const w = apiWorkspace();
    await saveFromCode(auto('{ schedule: "0 7 * * 1" }', "return 1;"), "personal", "u1", {}, w.store);
    const saved = new Date((w.get().personalSetup as any)[w.get().me].automations[0].updatedAt as string);
    // the first Monday 07:00 after saving: today's, when saved on a Monday before seven
    const monday = new Date(saved);
    monday.setHours(7, 0, 0, 0);
    while (monday.getDay() !== 1 || monday <= saved) monday.setDate(monday.getDate() + 1);
    expect(await dueSchedules(w.get(), new Date(monday.getTime() - 60_000))).toHaveLength(0);
    expect(await dueSchedules(w.get(), monday)).toHaveLength(1);
  });
});

describe("background", () => {
  it.each([
    ['{ manual: "project" }', undefined, { keep: false, autostart: false }],
    ['{ event: "task.created" }', undefined, { keep: true, autostart: true }],
    ['{ schedule: "@daily" }', { autostart: false }, { keep: true, autostart: false }],
    ['{ schedule: "@daily" }', { keep: false }, { keep: false, autostart: false }],
  ])("%s with %j", async (trigger, pref, want) => {
    const w = apiWorkspace();
    await saveFromCode(auto(trigger, "return 1;"), "personal", "u1", {}, w.store);
    if (pref) w.store.mutate("b", (d) => void (d.automationBackground = pref));
    expect(backgroundOf(w.get())).toEqual(want);
  });
});

describe("crash recovery", () => {
  it.each([
    [`const r = await tn.tasks_list({}); await tn.folder_create({ projectId: "x", name: "A" }); tn.log(r);`, true],
    [`await tn.call("files_list", { projectId: "x" });`, true],
    [`await tn.task_create({ projectId: "x", title: "A" });`, false],
    [`await tn.http("https://api.example.com/");`, false],
    [`await tn["task_create"]({});`, false],
    [`const n = "tasks_list"; await tn.call(n, {});`, false],
  ])("%s may repeat: %s", (code, ok) => expect(resumable(code)).toBe(ok));

  // kept as the engine's bookkeeping names it; an earlier version's name is taken up too
  it.each(["automationInflight", "automationInFlight"])("takes up a resumable run under its id and records another as interrupted with a notice to run it again (%s)", async (field) => {
    const w = apiWorkspace();
    await saveFromCode(auto('{ event: "task.created" }', "await tn.tasks_list({});", '["tasks.read"]'), "personal", "u1", { id: "read" }, w.store);
    await saveFromCode(auto('{ event: "task.created" }', `await tn.task_create({ projectId: event.task.projectId, title: "x" });`), "personal", "u1", { id: "write" }, w.store);
    const flight = (automationId: string, runId: string) => ({ key: `${automationId}|task.created|${w.taskId}`, runId, automationId, scope: "personal", ownerId: "u1", trigger: "task.created", target: { kind: "task", id: w.taskId }, at: "2026-03-01T09:00:00.000Z" });
    w.store.mutate("x", (d) => void (d[field] = [flight("read", "run-a"), flight("write", "run-b")]));
    expect(await recoverInterrupted(w.store)).toBe(2);
    const runs = w.get().automationRuns as Run[];
    expect(runs.map((r) => [r.id, r.trigger, r.status, r.error ?? null]).sort()).toEqual([
      ["run-a", "resume", "ok", null],
      ["run-b", "task.created", "error", "Interrupted: the app closed during the run."],
    ]);
    expect(w.get().tasks.filter((x) => x.title === "x")).toHaveLength(0);
    const notice = uiStore.get().toasts.at(-1)!;
    expect(notice).toMatchObject({ text: "“Kette” was interrupted when the app closed.", action: { label: "Run again" } });
    expect([w.get().automationInflight, w.get().automationInFlight, await recoverInterrupted(w.store)]).toEqual([[], undefined, 0]);
    // the notice's button runs it once more on the same task, and only once
    notice.action!.run();
    notice.action!.run();
    // the record is there from the run's start, finished once it has ended
    await vi.waitFor(() => expect((w.get().automationRuns as Run[]).map((r) => r.status !== "running")).toEqual([true, true, true]), { timeout: 60_000, interval: 20 });
    expect(w.get().tasks.filter((x) => x.title === "x")).toHaveLength(1);
    const again = (w.get().automationRuns as Run[]).find((r) => r.id === (w.get().automationRuns as Run[]).find((x) => x.id === "run-b")!.retriedBy)!;
    expect([again.trigger, again.status, again.target]).toEqual(["task.created", "ok", { kind: "task", id: w.taskId }]);
    expect((w.get().automationRuns as Run[]).find((r) => r.id === "run-b")!.interrupted).toBe(true);
  });

  it("records a run by hand or by a schedule that a crash left running as interrupted, and leaves a mail run to its catch-up", async () => {
    const w = apiWorkspace();
    await saveFromCode(auto('{ manual: "none" }', "return 1;"), "personal", "u1", { id: "hand" }, w.store);
    const left = (id: string, trigger: string) => ({ id, automationId: "hand", name: "Kette", scope: "personal", trigger, subject: "", at: "2026-03-01T09:00:00.000Z", ms: 0, status: "running", calls: [], logs: [] });
    w.store.mutate("x", (d) => void (d.automationRuns = [left("run-m", "manual"), left("run-s", "schedule"), left("run-x", "mail.received")]));
    const old = new Set(uiStore.get().toasts.map((x) => x.id));
    expect(await recoverInterrupted(w.store)).toBe(3);
    expect((w.get().automationRuns as Run[]).map((r) => [r.id, r.status, r.interrupted])).toEqual([
      ["run-m", "error", true],
      ["run-s", "error", true],
      ["run-x", "error", true],
    ]);
    expect(uiStore.get().toasts.filter((x) => !old.has(x.id)).map((x) => x.text)).toEqual(["“Kette” was interrupted when the app closed.", "“Kette” was interrupted when the app closed."]);
    expect(await recoverInterrupted(w.store)).toBe(0);
  });
});

describe("the kept queue", () => {
  async function setup() {
    const w = apiWorkspace();
    await saveFromCode(auto('{ event: "task.created" }', `tn.log(event.task.title);`), "personal", "u1", {}, w.store);
    const { listDefinitions } = await import("./definitions");
    const listed = listDefinitions(w.get())[0];
    const item = (id: string) => ({ key: `${listed.def.id}|task.created|${id}`, listed, trigger: "task.created", target: { kind: "task" as const, id } });
    const runs = () => ((w.get().automationRuns as Run[] | undefined) ?? []).map((r) => r.target?.id);
    return { w, item, runs };
  }
  const settle = async (pump: ReturnType<typeof createPump>) => {
    for (let i = 0; i < 5; i++) {
      await new Promise((r) => setTimeout(r, 10));
      await pump.idle();
    }
  };

  it("asks again after a restart for a held group, and runs it once when told to", async () => {
    const { w, item, runs } = await setup();
    void createPump(w.store).enqueue([item(w.taskId)], "items|x|t");
    expect(((w.get().automationQueue as { held?: string }[]) ?? []).map((q) => q.held)).toEqual(["items|x|t"]);
    // the next session
    const pump = createPump(w.store);
    expect(pump.restore()).toBe(1);
    expect(pump.held()).toEqual(["items|x|t"]);
    expect(uiStore.get().toasts.some((x) => x.text.includes("1"))).toBe(true);
    pump.decideItems("items|x|t", true);
    await settle(pump);
    expect([runs(), w.get().automationQueue]).toEqual([[w.taskId], []]);
    expect(createPump(w.store).restore()).toBe(0);
  });

  it("drops at its turn what is no longer due: after five failures pause it, the rest of the queue does not run", async () => {
    const w = apiWorkspace();
    await saveFromCode(auto('{ event: "task.created" }', `throw new Error("kaputt " + event.task.id);`), "personal", "u1", {}, w.store);
    const { listDefinitions } = await import("./definitions");
    const listed = listDefinitions(w.get())[0];
    const pump = createPump(w.store);
    await pump.enqueue(["a", "b", "c", "d", "e", "f", "g"].map((id) => ({ key: `${listed.def.id}|task.created|${id}`, listed, trigger: "task.created", target: { kind: "task" as const, id } })));
    await settle(pump);
    const runs = (w.get().automationRuns as Run[]).map((r) => r.target?.id).reverse();
    expect([runs, w.get().automationQueue, listDefinitions(w.get())[0].def.enabled]).toEqual([["a", "b", "c", "d", "e"], [], false]);
  });

  it("drops at its turn a file event whose file no longer fits the trigger's folder and pattern", async () => {
    const w = apiWorkspace();
    await saveFromCode(auto('{ event: "file.created", folder: "Pläne", pattern: "*.pdf" }', `tn.log(event.file.name);`), "personal", "u1", {}, w.store);
    const { listDefinitions } = await import("./definitions");
    const { fileMatches } = await import("./fileevents");
    const listed = listDefinitions(w.get())[0];
    const pump = createPump(w.store, { fileMatches });
    const file = (path: string) => ({ key: `${listed.def.id}|file.created|${path}`, listed, trigger: "file.created", target: { kind: "file" as const, id: path }, lock: path, file: { id: path, name: path.split("/").pop(), path } });
    await pump.enqueue(["Pläne/a.pdf", "Andere/b.pdf", "Pläne/c.txt"].map(file));
    await settle(pump);
    expect((w.get().automationRuns as Run[]).map((r) => r.logs[0])).toEqual(["a.pdf"]);
  });

  it("runs a waiting item left by a crash once, and drops one already done", async () => {
    const { w, item, runs } = await setup();
    const first = createPump(w.store);
    // what a session left: one waiting, one it had finished
    w.store.mutate("", (d) => {
      d.automationQueue = [item("a"), item("b")].map((i) => ({ key: i.key, automationId: i.listed.def.id, scope: "personal", ownerId: "u1", trigger: i.trigger, target: i.target, at: "2026-03-01T09:00:00Z", depth: 0 }));
      d.automationDone = [item("b").key];
    });
    first.stop();
    const pump = createPump(w.store);
    expect(pump.restore()).toBe(1);
    await settle(pump);
    expect([runs(), w.get().automationQueue]).toEqual([["a"], []]);
    pump.restore();
    await settle(pump);
    expect(runs()).toEqual(["a"]);
  });

  it("holds more than 50 at once as one group that the dialog lists, and lets it go or runs it from there", async () => {
    const { w, item, runs } = await setup();
    expect(holdAvalanche("items", "x", 50, 0)).toBeNull();
    const group = holdAvalanche("files", "x", 51, Date.parse("2026-03-01T09:00:00Z"))!;
    expect(group).toBe("files|x|2026-03-01T09:00:00.000Z");
    const pump = createPump(w.store);
    onHeldDecision(pump.decideItems);
    void pump.enqueue(["a", "b", "c"].map(item), group);
    void pump.enqueue([item("d")], "items|y|t");
    expect(heldGroupsOf(w.get()).map((g) => [g.group, g.files, g.count])).toEqual([[group, true, 3], ["items|y|t", false, 1]]);
    expect([decideHeld(group, false), decideHeld("items|y|t", true)]).toEqual([true, true]);
    await settle(pump);
    expect([runs(), heldGroupsOf(w.get())]).toEqual([["d"], []]);
    onHeldDecision(null);
    expect(decideHeld(group, true)).toBe(false);
  });

  it("lets a declined group go", async () => {
    const { w, item, runs } = await setup();
    const pump = createPump(w.store);
    void pump.enqueue([item(w.taskId)], "items|x|t");
    pump.decideItems("items|x|t", false);
    await settle(pump);
    expect([runs(), w.get().automationQueue]).toEqual([[], []]);
  });
});
