// Task writes against the mock Graph server: a changed eTag is re-read and merged field by field;
// creations land in the status's bucket, deletions honour the eTag.
import { beforeEach, describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import type { GraphHttp } from "../../sync/graph/http";
import type { NewOperation, Operation } from "../../sync/engine/queue";
import { runQueue } from "../../test/runQueue";
import { deriveOperations } from "../../sync/engine/capture";
import "./executors";
import { attachmentOperations } from "./attachExecutors";
import { plannerRefKey } from "./records";
import { mergeSecondPlanOp } from "./ops";
import { produce } from "immer";
import { Queue } from "../../sync/engine/queue";
import { memoryKv } from "../../test/runQueue";
import { createRunner } from "../../sync/engine/run";

const mock = useGraphMock();
let graph: GraphHttp;
let state: AppState;
let taskId: string;
let colleague: GraphHttp;
let planId: string;
let bucketId: string;

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", {
    users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }, { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" }],
    groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"] }],
  });
  graph = mock.client("anna@firma.test");
  colleague = mock.client("ben@firma.test");
  const plan = await graph.request({ method: "POST", path: "/planner/plans", body: { title: "Haus", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } } });
  const bucket = await graph.request({ method: "POST", path: "/planner/buckets", body: { planId: plan.body.id, name: "Offen" } });
  const task = await graph.request({ method: "POST", path: "/planner/tasks", body: { planId: plan.body.id, bucketId: bucket.body.id, title: "Dach" } });
  taskId = task.body.id;
  planId = plan.body.id;
  bucketId = bucket.body.id;
  state = emptyState();
  state.doraduza.push({ id: "p1", name: "Haus", graph: { id: "f1", extra: { planId } } });
  state.people.push({ id: "anna", name: "Anna", graph: { id: "u-anna" } }, { id: "ben", name: "Ben", graph: { id: "u-ben" } });
  state.me = "anna";
  state.buckets.push({ id: "b1", projectId: "p1", name: "Offen", graph: { id: bucket.body.id } });
  state.tasks.push({ id: "t1", projectId: "p1", bucketId: "b1", title: "Dach", graph: { id: taskId, etag: task.body["@odata.etag"] } });
});

async function push(fields: Record<string, unknown>, base: Record<string, unknown>) {
  return run([{ kind: "task.patch", ref: "t1", fields, base }]);
}

const run = (ops: NewOperation[], tweak: Partial<Operation> = {}) => runQueue(state, graph, ops, tweak);

async function colleagueSets(body: Record<string, unknown>) {
  const now = await colleague.request({ path: `/planner/tasks/${taskId}` });
  const r = await colleague.request({ method: "PATCH", path: `/planner/tasks/${taskId}`, headers: { "if-match": now.body["@odata.etag"] }, body });
  expect(r.status).toBe(204);
}

it("a patch after a remote change of another field keeps both", async () => {
  await colleagueSets({ percentComplete: 100 });
  expect(await push({ title: "Dach decken" }, { title: "Dach" })).toMatchObject({ done: 1, conflicts: 0 });
  const remote = (await graph.request({ path: `/planner/tasks/${taskId}` })).body;
  expect([remote.title, remote.percentComplete]).toEqual(["Dach decken", 100]);
  const log = await mock.server.control<any[]>("GET", "log");
  expect(log.filter((l) => l.method === "PATCH" && l.user === "u-anna").map((l) => [l.status, !!l.ifMatch])).toEqual([[412, true], [200, true]]);
  expect(state.tasks[0].graph.etag).toBe(remote["@odata.etag"]);
});

it("a patch after a remote change of the same field is a conflict, logged and marked", async () => {
  await colleagueSets({ title: "Dach reparieren" });
  expect(await push({ title: "Dach decken" }, { title: "Dach" })).toMatchObject({ done: 0, conflicts: 1 });
  const remote = (await graph.request({ path: `/planner/tasks/${taskId}` })).body;
  expect(remote.title).toBe("Dach reparieren");
  expect(state.sync.at(-1)?.text).toMatch(/^Konflikt: PATCH \/planner\/tasks\/.+: 412 – Titel inzwischen anderswo geändert$/);
  expect(state.tasks[0].graph.conflict.text).toBe(state.sync.at(-1)?.text);
});

it("the same value on both sides is no conflict; notes go to the details", async () => {
  await colleagueSets({ title: "Dach decken" });
  expect(await push({ title: "Dach decken", notes: "Ziegel" }, { title: "Dach", notes: "" })).toMatchObject({ done: 1, conflicts: 0 });
  const details = (await graph.request({ path: `/planner/tasks/${taskId}/details` })).body;
  expect(details.description).toBe("Ziegel");
});

const remoteTasks = async () => (await graph.request({ path: `/planner/plans/${planId}/tasks` })).body.value as any[];

it("a new task is created in its status's bucket with notes, due date and assignee, and linked", async () => {
  state.tasks.push({ id: "t2", projectId: "p1", bucketId: "b1", title: "Fenster", notes: "drei Stück", due: "2026-12-24", assigneeIds: ["ben"] });
  expect(await run([{ kind: "task.create", ref: "t2" }])).toMatchObject({ done: 1 });
  const made = (await remoteTasks()).find((t) => t.title === "Fenster");
  expect([made.bucketId, made.dueDateTime.slice(0, 10), Object.keys(made.assignments)]).toEqual([bucketId, "2026-12-24", ["u-ben"]]);
  expect((await graph.request({ path: `/planner/tasks/${made.id}/details` })).body.description).toBe("drei Stück");
  expect(state.tasks[1].graph).toMatchObject({ id: made.id, etag: made["@odata.etag"], extra: { planId } });
});

it("a creation that ended without an answer takes the task already there instead of a second one, never one another task holds", async () => {
  state.tasks.push({ id: "t2", projectId: "p1", bucketId: "b1", title: "Dach", notes: "" });
  expect(await run([{ kind: "task.create", ref: "t2" }], { unknown: true })).toMatchObject({ done: 1 });
  expect((await remoteTasks()).length).toBe(2);
  expect(state.tasks[1].graph.id).not.toBe(taskId);
  delete state.tasks[1].graph;
  delete state.tasks[0].graph;
  expect(await run([{ kind: "task.create", ref: "t2" }], { unknown: true })).toMatchObject({ done: 1 });
  expect((await remoteTasks()).length).toBe(2);
  expect([taskId, state.tasks.find((t: any) => t.title === "Dach" && t.id !== "t2")?.graph?.id]).toContain(state.tasks[1].graph.id);
});

it("after a lost answer a colleague's task of the same title is not taken: Anna's own is made", async () => {
  state.tasks.push({ id: "t2", projectId: "p1", bucketId: "b1", title: "Angebot" });
  const sentAt = Date.now() - 1000;
  const ben = await colleague.request({ method: "POST", path: "/planner/tasks", body: { planId, bucketId, title: "Angebot" } });
  expect(await run([{ kind: "task.create", ref: "t2" }], { unknown: true, sentAt })).toMatchObject({ done: 1 });
  const there = (await remoteTasks()).filter((t) => t.title === "Angebot");
  expect(there.map((t) => t.createdBy.user.id).sort()).toEqual(["u-anna", "u-ben"]);
  expect(state.tasks[1].graph.id).not.toBe(ben.body.id);
  // her own, made by the lost try, is found and not made twice
  delete state.tasks[1].graph;
  expect(await run([{ kind: "task.create", ref: "t2" }], { unknown: true, sentAt })).toMatchObject({ done: 1 });
  expect((await remoteTasks()).filter((t) => t.title === "Angebot")).toHaveLength(2);
  expect(state.tasks[1].graph.id).toBe(there.find((t) => t.createdBy.user.id === "u-anna").id);
});

it("a task of a project without plan waits", async () => {
  state.doraduza[0].graph.extra = {};
  state.tasks.push({ id: "t2", projectId: "p1", bucketId: "b1", title: "Fenster", notes: "" });
  expect(await run([{ kind: "task.create", ref: "t2" }])).toMatchObject({ done: 0, deferred: 1 });
  expect((await remoteTasks()).length).toBe(1);
});

it.each<[string, boolean, object, number]>([
  ["a removed task is deleted with its eTag", false, { done: 1 }, 0],
  ["a task changed elsewhere meanwhile is not deleted: conflict", true, { done: 0, conflicts: 1 }, 1],
])("%s", async (_n, changedElsewhere, counts, left) => {
  const etag = state.tasks[0].graph.etag;
  if (changedElsewhere) await colleagueSets({ title: "Dach neu" });
  state.tasks = [];
  expect(await run([{ kind: "task.delete", ref: "t1", data: { graphId: taskId, etag } }])).toMatchObject(counts);
  expect((await remoteTasks()).length).toBe(left);
});

it("a patch refused by Planner (403, not yet a member) waits unsent and goes once the membership wakes it", async () => {
  const q = new Queue(memoryKv());
  await q.enqueue([{ kind: "task.patch", ref: "t1", fields: { title: "Dach neu" }, base: { title: "Dach" } }]);
  const logged: string[] = [];
  const runner = createRunner(q, { ctx: () => ({ state, graph, caps: null as never }), applyChange: (c) => c(state), syncLog: (_op, text) => void logged.push(text), mark: () => undefined });
  await mock.server.control("POST", "hostile", { plannerForbidden: true });
  await runner.run();
  await mock.server.control("POST", "hostile", {});
  expect([q.ops.map((o) => o.paused), logged.length, (await colleague.request({ path: `/planner/tasks/${taskId}` })).body.title]).toEqual([["member"], 1, "Dach"]);
  // nothing goes before the wake, all goes after it
  expect((await runner.run()).done).toBe(0);
  runner.wakeMembers();
  expect([(await runner.run()).done, q.ops.length, (await colleague.request({ path: `/planner/tasks/${taskId}` })).body.title]).toEqual([1, 0, "Dach neu"]);
});

it("deleting a task that is already gone is done", async () => {
  await graph.request({ method: "DELETE", path: `/planner/tasks/${taskId}`, headers: { "if-match": state.tasks[0].graph.etag } });
  expect(await run([{ kind: "task.delete", ref: "t1", data: { graphId: taskId } }])).toMatchObject({ done: 1, failed: 0 });
});

it.each<[string, boolean, number]>([
  ["a task restored after its deletion reached Planner is made there anew", true, 1],
  ["a task restored before its deletion was sent keeps its Planner task", false, 1],
])("%s", async (_n, deletedThere, count) => {
  const live = structuredClone(state);
  state.tasks[0].deleted = true;
  const gone = deriveOperations(live, state);
  if (deletedThere) expect(await run(gone)).toMatchObject({ done: 1 });
  const back = structuredClone(state);
  back.tasks[0].deleted = false;
  const restored = deriveOperations(state, back);
  state = back;
  expect(await run(deletedThere ? restored : [...gone, ...restored])).toMatchObject({ failed: 0, conflicts: 0 });
  const there = await remoteTasks();
  expect(there.map((t) => t.title)).toEqual(Array(count).fill("Dach"));
  expect(state.tasks[0].graph.id).toBe(there[0].id);
  expect(there[0].id === taskId).toBe(!deletedThere);
});

describe("statuses", () => {
  const buckets = async () => (await graph.request({ path: `/planner/plans/${planId}/buckets` })).body.value as any[];

  it("a new status becomes a bucket; after a lost answer the bucket of its name is taken", async () => {
    state.buckets.push({ id: "b2", projectId: "p1", name: "Erledigt", order: 1 });
    expect(await run([{ kind: "bucket.create", ref: "b2" }])).toMatchObject({ done: 1 });
    const made = (await buckets()).find((b) => b.name === "Erledigt");
    expect(state.buckets[1].graph.id).toBe(made.id);
    state.buckets.push({ id: "b3", projectId: "p1", name: "Erledigt", order: 2 });
    delete state.buckets[1].graph;
    expect(await run([{ kind: "bucket.create", ref: "b3" }], { unknown: true })).toMatchObject({ done: 1 });
    expect((await buckets()).length).toBe(2);
    expect(state.buckets[2].graph.id).toBe(made.id);
  });

  it("a renamed status renames its bucket, read first when its eTag is unknown", async () => {
    state.buckets[0].name = "Neu";
    expect(await run([{ kind: "bucket.patch", ref: "b1", fields: { name: "Neu" }, base: { name: "Offen" } }])).toMatchObject({ done: 1 });
    expect((await buckets())[0].name).toBe("Neu");
    expect(state.buckets[0].graph.etag).toBe((await buckets())[0]["@odata.etag"]);
  });

  it("a removed status deletes its bucket", async () => {
    expect(await run([{ kind: "bucket.delete", ref: "b1", data: { graphId: bucketId } }])).toMatchObject({ done: 1 });
    expect(await buckets()).toEqual([]);
  });
});

// The mock pushes back throughout: a fifth of the requests are throttled (429/503 with Retry-After).
const hostile = () => mock.server.control("POST", "hostile", { seed: 56, throttle: 0.2, retryAfter: 0 });

describe("Planner fields beyond the task's own", () => {
  const details = async () => (await graph.request({ path: `/planner/tasks/${taskId}/details` })).body;
  const remote = async () => (await graph.request({ path: `/planner/tasks/${taskId}` })).body;

  it.each<[string, Record<string, unknown>, Record<string, unknown>, (r: any, det: any) => unknown, unknown]>([
    ["assignees", { assigneeIds: ["ben"] }, { assigneeIds: [] }, (r) => Object.keys(r.assignments), ["u-ben"]],
    ["checklist, in order", { checklist: [{ id: "c1", text: "Ziegel", done: false }, { id: "c2", text: "Latten", done: true }] }, { checklist: [] }, (_r, det) => Object.values(det.checklist).sort((a: any, b: any) => (a.orderHint < b.orderHint ? 1 : -1)).map((c: any) => [c.title, c.isChecked]), [["Ziegel", false], ["Latten", true]]],
    ["colour", { color: "red" }, { color: "default" }, (r) => Object.entries(r.appliedCategories).filter(([, on]) => on).map(([k]) => k), ["category2"]],
  ])("%s reach the task", async (_n, fields, base, read, want) => {
    await hostile();
    Object.assign(state.tasks[0], fields);
    expect(await push(fields, base)).toMatchObject({ done: 1, failed: 0 });
    await mock.server.control("POST", "hostile", {});
    expect(read(await remote(), await details())).toEqual(want);
  });

  it("an assignee removed and a checklist item removed are removed there too", async () => {
    await colleagueSets({ assignments: { "u-ben": { "@odata.type": "#microsoft.graph.plannerAssignment", orderHint: " !" } } });
    const det = await details();
    await colleague.request({ method: "PATCH", path: `/planner/tasks/${taskId}/details`, headers: { "if-match": det["@odata.etag"] }, body: { checklist: { c1: { "@odata.type": "#microsoft.graph.plannerChecklistItem", title: "Ziegel", isChecked: false } } } });
    expect([Object.keys((await remote()).assignments), Object.keys((await details()).checklist)]).toEqual([["u-ben"], ["c1"]]);
    state.tasks[0].graph.etag = undefined;
    expect(await push({ assigneeIds: [], checklist: [] }, { assigneeIds: ["ben"], checklist: [{ id: "c1", text: "Ziegel", done: false }] })).toMatchObject({ done: 1 });
    expect([Object.keys((await remote()).assignments), (await details()).checklist]).toEqual([[], {}]);
  });

  it("a task moved between two others gets an order hint between theirs", async () => {
    const a = await graph.request({ method: "POST", path: "/planner/tasks", body: { planId, bucketId, title: "A", orderHint: "A" } });
    const c = await graph.request({ method: "POST", path: "/planner/tasks", body: { planId, bucketId, title: "C", orderHint: "C" } });
    state.tasks.push({ id: "ta", projectId: "p1", bucketId: "b1", title: "A", order: 0, graph: { id: a.body.id, extra: { orderHint: "A" } } }, { id: "tc", projectId: "p1", bucketId: "b1", title: "C", order: 20, graph: { id: c.body.id, extra: { orderHint: "C" } } });
    state.tasks[0].order = 10;
    expect(await push({ order: 10 }, { order: 30 })).toMatchObject({ done: 1 });
    const hints = (await remoteTasks()).sort((x, y) => (x.orderHint < y.orderHint ? -1 : 1)).map((t) => t.title);
    expect(hints).toEqual(["A", "Dach", "C"]);
  });

  it("a field Planner has no place for fails with a notice instead of ending done", async () => {
    expect(await push({ mood: "gut" }, { mood: null })).toMatchObject({ done: 0, failed: 1 });
    expect(state.tasks[0].graph.conflict.text).toMatch(/mood lässt sich in Microsoft 365 nicht speichern/);
  });

  it("a deletion after our own later write re-reads the eTag and deletes", async () => {
    const etag = state.tasks[0].graph.etag;
    expect(await push({ title: "Dach decken" }, { title: "Dach" })).toMatchObject({ done: 1 });
    state.tasks = [];
    const was = { title: "Dach decken", due: null, completedAt: null, priority: null, bucketId: "b1" };
    expect(await run([{ kind: "task.delete", ref: "t1", data: { graphId: taskId, etag, planId, was } }])).toMatchObject({ done: 1, conflicts: 0 });
    expect(await remoteTasks()).toEqual([]);
  });
});

describe("tasks of a project kept in To Do", () => {
  let listId: string;
  let todoId: string;
  const path = () => `/me/todo/lists/${listId}/tasks`;
  const remote = async () => (await graph.request({ path: `${path()}/${todoId}?$expand=checklistItems` })).body;

  beforeEach(async () => {
    listId = (await graph.request({ method: "POST", path: "/me/todo/lists", body: { displayName: "Garten" } })).body.id;
    const t = await graph.request({ method: "POST", path: path(), body: { title: "Hecke" } });
    todoId = t.body.id;
    state.doraduza.push({ id: "p2", name: "Garten", graph: { id: "", extra: { listId } } });
    state.buckets.push({ id: "b2", projectId: "p2", name: "Offen", kind: "open" }, { id: "b3", projectId: "p2", name: "Fertig", kind: "done" });
    state.tasks.push({ id: "t9", projectId: "p2", bucketId: "b2", title: "Hecke", notes: "", checklist: [], graph: { id: todoId, etag: t.body["@odata.etag"], extra: { listId } } });
    await hostile();
  });

  const patch = (fields: Record<string, unknown>, base: Record<string, unknown>) => {
    Object.assign(state.tasks.find((t) => t.id === "t9")!, fields);
    return run([{ kind: "task.patch", ref: "t9", fields, base }]);
  };

  it.each<[string, Record<string, unknown>, Record<string, unknown>, (r: any) => unknown, unknown]>([
    ["a rename", { title: "Hecke schneiden" }, { title: "Hecke" }, (r) => r.title, "Hecke schneiden"],
    ["notes, due date and importance", { notes: "bis Mai", due: "2027-05-01", priority: "important" }, { notes: "", due: null, priority: null }, (r) => [r.body.content, r.dueDateTime.dateTime.slice(0, 10), r.importance], ["bis Mai", "2027-05-01", "high"]],
    ["completion", { completedAt: "2026-12-18T10:00:00Z" }, { completedAt: null }, (r) => r.status, "completed"],
    ["a move to a done status", { bucketId: "b3" }, { bucketId: "b2" }, (r) => r.status, "completed"],
    ["a checklist", { checklist: [{ id: "c1", text: "Schere", done: true }] }, { checklist: [] }, (r) => r.checklistItems.map((c: any) => [c.displayName, c.isChecked]), [["Schere", true]]],
  ])("%s reaches To Do, not Planner", async (_n, fields, base, read, want) => {
    expect(await patch(fields, base)).toMatchObject({ done: 1, failed: 0 });
    await mock.server.control("POST", "hostile", {});
    expect(read(await remote())).toEqual(want);
    const log = await mock.server.control<any[]>("GET", "log");
    expect(log.some((l) => l.path.startsWith("/planner/") && l.method !== "GET" && l.method !== "POST")).toBe(false);
  });

  it("a checklist item made here takes To Do's id, so a second change edits it", async () => {
    await patch({ checklist: [{ id: "c1", text: "Schere", done: false }] }, { checklist: [] });
    const item = state.tasks.find((t) => t.id === "t9")!.checklist[0];
    expect(item.id).not.toBe("c1");
    expect(await patch({ checklist: [{ ...item, done: true }] }, { checklist: [item] })).toMatchObject({ done: 1 });
    await mock.server.control("POST", "hostile", {});
    expect((await remote()).checklistItems.map((c: any) => [c.id, c.isChecked])).toEqual([[item.id, true]]);
  });

  it("a new task lands in the list with its checklist, and a removed one leaves it", async () => {
    state.tasks.push({ id: "t10", projectId: "p2", bucketId: "b2", title: "Rasen", notes: "kurz", checklist: [{ id: "k1", text: "Benzin", done: false }] });
    expect(await run([{ kind: "task.create", ref: "t10" }])).toMatchObject({ done: 1 });
    const made = state.tasks.find((t) => t.id === "t10")!.graph;
    expect(made.extra).toEqual({ listId });
    await mock.server.control("POST", "hostile", {});
    const there = (await graph.request({ path: `${path()}/${made.id}?$expand=checklistItems` })).body;
    expect([there.title, there.body.content, there.checklistItems.map((c: any) => c.displayName)]).toEqual(["Rasen", "kurz", ["Benzin"]]);
    await hostile();
    expect(await run([{ kind: "task.delete", ref: "t9", data: { graphId: todoId, listId, projectId: "p2" } }])).toMatchObject({ done: 1 });
    await mock.server.control("POST", "hostile", {});
    expect(((await graph.request({ path: path() })).body.value as any[]).map((t) => t.title)).toEqual(["Rasen"]);
  });
  it("two people's tasks stay each in their own default list; a list id of another mailbox reaches nothing", async () => {
    await mock.server.control("POST", "hostile", {});
    const defaultOf = async (g: GraphHttp) => ((await g.request({ path: "/me/todo/lists" })).body.value as any[]).find((l) => l.wellknownListName === "defaultList").id as string;
    const device = async (g: GraphHttp, title: string) => {
      const s = emptyState();
      s.doraduza.push({ id: "p3", name: "Privat", graph: { id: "", extra: { listId: await defaultOf(g) } } });
      s.buckets.push({ id: "b4", projectId: "p3", name: "Offen", kind: "open" });
      s.tasks.push({ id: "t11", projectId: "p3", bucketId: "b4", title, notes: "", checklist: [] });
      expect(await runQueue(s, g, [{ kind: "task.create", ref: "t11" }])).toMatchObject({ done: 1 });
      return s;
    };
    const annas = await device(graph, "Zahnarzt");
    await device(colleague, "Reifen");
    const titles = async (g: GraphHttp) => ((await g.request({ path: `/me/todo/lists/${await defaultOf(g)}/tasks` })).body.value as any[]).map((t) => t.title);
    expect([await titles(graph), await titles(colleague)]).toEqual([["Zahnarzt"], ["Reifen"]]);
    // Anna's task and list ids on Ben's device: the write fails there and leaves hers alone
    const t = annas.tasks[0];
    t.title = "Zahnarzt absagen";
    expect(await runQueue(annas, colleague, [{ kind: "task.patch", ref: "t11", fields: { title: t.title }, base: { title: "Zahnarzt" } }])).toMatchObject({ done: 0 });
    expect(await titles(graph)).toEqual(["Zahnarzt"]);
  });
});

describe("task attachments", () => {
  const PLAN = "https://firma.example/plaene/Grundriss.pdf";
  const FILE = "https://firma.example/ablage/Angebot.docx";
  const LINK = "https://hersteller.example/ziegel";
  const attachments = () => [
    { id: "a1", name: "Grundriss.pdf", url: PLAN },
    { id: "a2", name: "Angebot.docx", fileId: "f-online" },
    { id: "a3", name: "Notiz.txt", fileId: "f-local" },
  ];
  beforeEach(() => {
    state.files.push({ id: "f-online", name: "Angebot.docx", graph: { id: "d1", webUrl: FILE } }, { id: "f-local", name: "Notiz.txt" });
  });
  const marks = (id: string) => (state.tasks.find((t) => t.id === id)!.attachments as any[]).map((a) => [a.id, !!a.inM365]);

  it("what has an address becomes a reference of the Planner task, beside a colleague's, and once only", async () => {
    Object.assign(state.tasks[0], { attachments: attachments() });
    // a colleague referenced the same plan already
    const now = await colleague.request({ path: `/planner/tasks/${taskId}/details` });
    const key = plannerRefKey(PLAN);
    await colleague.request({ method: "PATCH", path: `/planner/tasks/${taskId}/details`, headers: { "if-match": now.body["@odata.etag"] }, body: { references: { [key]: { "@odata.type": "#microsoft.graph.plannerExternalReference", alias: "Plan von Ben", type: "Pdf" } } } });
    await hostile();
    expect(await run(attachmentOperations(state))).toMatchObject({ done: 1, failed: 0 });
    await mock.server.control("POST", "hostile", {});
    const refs = (await graph.request({ path: `/planner/tasks/${taskId}/details` })).body.references;
    expect(Object.fromEntries(Object.entries(refs).map(([k, r]: [string, any]) => [k, [r.alias, r.type]]))).toEqual({ [key]: ["Plan von Ben", "Pdf"], [plannerRefKey(FILE)]: ["Angebot.docx", "Word"] });
    // the file without an address waits for one; nothing is queued again for the others
    expect(marks("t1")).toEqual([["a1", true], ["a2", true], ["a3", false]]);
    expect(attachmentOperations(state)).toEqual([]);
  });

  it("what has an address becomes a linked resource of the To Do task; a repeat finds it there", async () => {
    const listId = (await graph.request({ method: "POST", path: "/me/todo/lists", body: { displayName: "Garten" } })).body.id;
    const made = (await graph.request({ method: "POST", path: `/me/todo/lists/${listId}/tasks`, body: { title: "Hecke" } })).body;
    // a mail conversation points at its newest mail in Outlook
    state.mails.push({ id: "m1", conversationId: "c1", date: "2026-12-01T08:00:00Z", graph: { id: "g1", webUrl: "https://outlook.example/alt" } }, { id: "m2", conversationId: "c1", date: "2026-12-02T08:00:00Z", graph: { id: "g2", webUrl: "https://outlook.example/neu" } });
    state.tasks.push({ id: "t9", projectId: "p2", bucketId: "b2", title: "Hecke", attachments: [{ id: "a4", name: "Ziegel", url: LINK }, { id: "a5", name: "Anfrage", conversationId: "c1" }], graph: { id: made.id, extra: { listId } } });
    expect(await run(attachmentOperations(state))).toMatchObject({ done: 1, failed: 0 });
    // the mark lost (an older build's document): sent again, found there, not doubled
    (state.tasks.at(-1)!.attachments as any[])[0].inM365 = false;
    expect(await run(attachmentOperations(state))).toMatchObject({ done: 1, failed: 0 });
    const links = (await graph.request({ path: `/me/todo/lists/${listId}/tasks/${made.id}/linkedResources` })).body.value as any[];
    expect(links.map((l) => [l.webUrl, l.displayName])).toEqual([[LINK, "Ziegel"], ["https://outlook.example/neu", "Anfrage"]]);
    expect(marks("t9")).toEqual([["a4", true], ["a5", true]]);
  });

  it("a workspace file goes to the To Do task as its content, a large one by an upload session, one over the limit stays", async () => {
    const listId = (await graph.request({ method: "POST", path: "/me/todo/lists", body: { displayName: "Garten" } })).body.id;
    const made = (await graph.request({ method: "POST", path: `/me/todo/lists/${listId}/tasks`, body: { title: "Hecke" } })).body;
    const big = "x".repeat(4 * 1024 * 1024);
    state.files.push(
      { id: "f-note", name: "Notiz.txt", content: { type: "text", text: "Hecke schneiden" } },
      { id: "f-big", name: "Plan.txt", content: { type: "text", text: big } },
      { id: "f-huge", name: "Scan.txt", content: { type: "text", text: "y".repeat(26 * 1024 * 1024) } },
    );
    const files = [{ id: "a6", name: "Notiz.txt", fileId: "f-note" }, { id: "a7", name: "Plan.txt", fileId: "f-big" }, { id: "a8", name: "Scan.txt", fileId: "f-huge" }];
    state.tasks.push({ id: "t9", projectId: "p2", bucketId: "b2", title: "Hecke", attachments: files, graph: { id: made.id, extra: { listId } } });
    expect(await run(attachmentOperations(state))).toMatchObject({ done: 1, failed: 0 });
    const at = `/me/todo/lists/${listId}/tasks/${made.id}/attachments`;
    const there = async () => ((await graph.request({ path: at })).body.value as any[]).map((a) => [a.name, a.size, a["@odata.type"]]);
    expect(await there()).toEqual([["Notiz.txt", 15, "#microsoft.graph.taskFileAttachment"], ["Plan.txt", big.length, "#microsoft.graph.taskFileAttachment"]]);
    const t9 = () => state.tasks.find((t) => t.id === "t9")!.attachments as any[];
    expect(t9().map((a) => [a.id, !!a.inM365, a.todo?.kind ?? null, a.error?.code ?? null])).toEqual([["a6", true, "file", null], ["a7", true, "file", null], ["a8", false, null, "tooLarge"]]);
    // the marks lost: found there by name and size, not sent twice
    for (const a of t9()) delete a.inM365;
    expect(await run(attachmentOperations(state))).toMatchObject({ done: 1, failed: 0 });
    expect((await there()).length).toBe(2);
  });
});

describe("a second plan merged into the project", () => {
  let second: string;
  let ids: string[];
  beforeEach(async () => {
    second = (await graph.request({ method: "POST", path: "/planner/plans", body: { title: "Haus", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } } })).body.id;
    const b2 = (await graph.request({ method: "POST", path: "/planner/buckets", body: { planId: second, name: "Offen" } })).body.id;
    ids = [];
    for (const title of ["Fenster", "Tür"]) {
      const t = (await graph.request({ method: "POST", path: "/planner/tasks", body: { planId: second, bucketId: b2, title } })).body;
      ids.push(t.id);
      state.tasks.push({ id: `t-${title}`, projectId: "p1", bucketId: "b1", title, assigneeIds: [], checklist: [], graph: { id: t.id, etag: t["@odata.etag"], extra: { planId: second } } });
    }
  });
  const merge = () => {
    let n = 0;
    const before = state;
    state = produce(state, (d) => void mergeSecondPlanOp.perform(d as AppState, { projectId: "p1", planId: second }, { now: new Date(), me: "anna", uid: (p) => `${p}-neu${++n}` }));
    return deriveOperations(before, state);
  };
  const plans = async () => ((await graph.request({ path: "/groups/g-team/planner/plans" })).body.value as any[]).map((p) => p.id);

  it("leaves Planner after its tasks were taken over, a minute later", async () => {
    const ops = merge();
    expect(ops.filter((o) => "kind" in o && o.kind === "plan.delete")).toHaveLength(1);
    // the minute has passed; the copies are made, the originals deleted, then the plan goes
    expect(await run(ops, { nextAt: 0 })).toMatchObject({ failed: 0, conflicts: 0 });
    expect(await plans()).toEqual([planId]);
    expect(((await graph.request({ path: `/planner/plans/${planId}/tasks` })).body.value as any[]).map((t) => t.title).sort()).toEqual(["Dach", "Fenster", "Tür"]);
    expect(state.doraduza[0].mergingPlans).toEqual([]);
  });

  it("stays when a colleague added a task to it meanwhile, as a conflict", async () => {
    const ops = merge();
    const b2 = (await graph.request({ path: `/planner/plans/${second}/buckets` })).body.value[0].id;
    await colleague.request({ method: "POST", path: "/planner/tasks", body: { planId: second, bucketId: b2, title: "Keller" } });
    expect(await run(ops, { nextAt: 0 })).toMatchObject({ conflicts: 1 });
    expect(await plans()).toEqual([planId, second]);
    expect(state.doraduza[0].graph.conflict.text).toMatch(/nicht übernommen/);
  });

  it("is not removed when the merge is undone within the minute", async () => {
    const before = state;
    const ops = merge();
    const undo = deriveOperations(state, before);
    const q = new Queue(memoryKv());
    await q.enqueue(ops);
    await q.enqueue(undo);
    expect(q.ops.filter((o) => o.kind === "plan.delete")).toEqual([]);
  });
});
