// A project's plan and name against the mock Graph server.
import { beforeEach, describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import type { GraphHttp } from "../../sync/graph/http";
import { Queue, type Operation } from "../../sync/engine/queue";
import { createRunner } from "../../sync/engine/run";
import { markRecord, pushSyncEntry } from "../../sync/engine/state";
import "./executors";

const mock = useGraphMock();
let graph: GraphHttp;
let state: AppState;

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", { users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }], groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"] }] });
  graph = mock.client("anna@firma.test");
  state = emptyState();
  (state as any).graph = { teamId: "g-team" };
  state.doraduza.push({ id: "p1", name: "Haus #3", graph: { id: "f1" } });
});

let kv: Map<string, unknown>;
beforeEach(() => void (kv = new Map()));
const engineKv = () => ({ get: async (k: string) => structuredClone(kv.get(k) ?? null), set: async (k: string, v: unknown) => void kv.set(k, structuredClone(v)) });

async function run(tasks: "planner" | "todo", tweak: Partial<Operation> = {}, kind = "project.plan") {
  const m = new Map<string, unknown>();
  const q = new Queue({ get: async (k) => m.get(k) ?? null, set: async (k, v) => void m.set(k, v) });
  await q.enqueue([{ kind, ref: "p1" }]);
  Object.assign(q.ops[0], tweak);
  const counts = await createRunner(q, {
    ctx: () => ({ state, graph, caps: { tasks } as never, kv: engineKv(), appVersion: "2.0.0" }),
    applyChange: (c) => c(state),
    syncLog: (op, text) => pushSyncEntry(state, op, text, Date.now()),
    mark: (op, text) => markRecord(state, op, text, Date.now()),
  }).run();
  return { counts, q };
}

const plans = async () => (await graph.request({ path: "/groups/g-team/planner/plans" })).body.value as any[];

it("a plan is made in the company team's group and linked; after a lost answer it is found by name", async () => {
  expect((await run("planner")).counts).toMatchObject({ done: 1 });
  const [plan] = await plans();
  expect([plan.title, state.doraduza[0].graph.extra.planId]).toEqual(["Haus #3", plan.id]);
  delete state.doraduza[0].graph.extra;
  expect((await run("planner", { unknown: true })).counts).toMatchObject({ done: 1 });
  expect((await plans()).length).toBe(1);
  expect(state.doraduza[0].graph.extra.planId).toBe(plan.id);
});

it("without a company team the plan waits for one", async () => {
  (state as any).graph = {};
  const { q } = await run("planner");
  expect(q.ops).toMatchObject([{ kind: "project.plan", paused: "team" }]);
  expect(state.sync.at(-1)?.text).toBe("Wartet auf ein Firmenteam");
});

it("with To Do only the project gets a list", async () => {
  expect((await run("todo")).counts).toMatchObject({ done: 1 });
  const lists = (await graph.request({ path: "/me/todo/lists" })).body.value as any[];
  expect(state.doraduza[0].graph.extra.listId).toBe(lists.find((l) => l.displayName === "Haus #3").id);
});

it.each(["planner", "todo"] as const)("a project without a folder yet keeps its %s link", async (tasks) => {
  delete state.doraduza[0].graph;
  expect((await run(tasks)).counts).toMatchObject({ done: 1 });
  const made = (tasks === "todo" ? (await graph.request({ path: "/me/todo/lists" })).body.value : await plans()).filter((x: any) => (x.displayName ?? x.title) === "Haus #3");
  expect(made.length).toBe(1);
  expect(state.doraduza[0].graph.extra[tasks === "todo" ? "listId" : "planId"]).toBe(made[0].id);
});

describe("renaming", () => {
  const folderName = async (id: string) => (await graph.request({ path: `/me/drive/items/${id}` })).body.name;
  let folder: string;
  let planId: string;
  beforeEach(async () => {
    await mock.server.control("POST", "seed", { files: [{ drive: "me", path: "/Projekte/Haus #3", folder: true }, { drive: "me", path: "/Projekte/Hof", folder: true }] });
    folder = (await mock.server.control("GET", `file?path=${encodeURIComponent("/Projekte/Haus #3")}`)).id;
    const drive = (await graph.request({ path: "/me/drive" })).body.id;
    planId = (await graph.request({ method: "POST", path: "/planner/plans", body: { title: "Haus #3", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } } })).body.id;
    state.doraduza[0].graph.extra = { folderId: folder, driveId: drive, planId };
  });
  const planTitle = async () => (await graph.request({ path: `/planner/plans/${planId}` })).body.title;

  it.each<[string, string, boolean, object, [string, string]]>([
    ["folder and plan take the new name", "Haus 4", false, { done: 1 }, ["Haus 4", "Haus 4"]],
    ["a linked folder keeps its name; the plan is renamed", "Haus 4", true, { done: 1 }, ["Haus #3", "Haus 4"]],
    ["a folder of that name already there is a conflict, nothing renamed", "Hof", false, { conflicts: 1 }, ["Haus #3", "Haus #3"]],
  ])("%s", async (_n, name, linked, counts, [wantFolder, wantPlan]) => {
    state.doraduza[0].name = name;
    if (linked) state.fileRoots.push({ id: "r1", kind: "project", projectId: "p1", label: name, linked: true });
    expect((await run("planner", {}, "project.rename")).counts).toMatchObject(counts);
    expect([await folderName(folder), await planTitle()]).toEqual([wantFolder, wantPlan]);
  });
});

describe("renaming on both sides", () => {
  let folder: string;
  let drive: string;
  let planId: string;
  beforeEach(async () => {
    await mock.server.control("POST", "seed", { files: [{ drive: "me", path: "/Projekte/Haus #3", folder: true }] });
    folder = (await mock.server.control("GET", `file?path=${encodeURIComponent("/Projekte/Haus #3")}`)).id;
    drive = (await graph.request({ path: "/me/drive" })).body.id;
    planId = (await graph.request({ method: "POST", path: "/planner/plans", body: { title: "Haus #3", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } } })).body.id;
    state.doraduza[0].graph.extra = { folderId: folder, driveId: drive, planId };
    state.doraduza[0].name = "Haus 4";
  });
  const rename = () => run("planner", { fields: { name: "Haus 4" }, base: { name: "Haus #3" } }, "project.rename");
  const names = async () => [(await graph.request({ path: `/me/drive/items/${folder}` })).body.name, (await graph.request({ path: `/planner/plans/${planId}` })).body.title];

  it("a colleague's rename meanwhile is a conflict: theirs stays, the project is marked", async () => {
    const now = (await graph.request({ path: `/drives/${drive}/items/${folder}` })).body;
    expect((await graph.request({ method: "PATCH", path: `/drives/${drive}/items/${folder}`, headers: { "if-match": now.eTag }, body: { name: "Haus West" } })).status).toBe(200);
    expect((await rename()).counts).toMatchObject({ done: 0, conflicts: 1 });
    expect(await names()).toEqual(["Haus West", "Haus #3"]);
    expect(state.doraduza[0].graph.conflict.text).toMatch(/^Konflikt: PATCH .+: 412 – inzwischen anderswo umbenannt in „Haus West“$/);
  });

  it("a plan written in between (the mock's colleague touches it) is read again and renamed", async () => {
    await mock.server.control("POST", "hostile", { seed: 2, touch: 0.5 });
    expect((await rename()).counts).toMatchObject({ done: 1, conflicts: 0 });
    const stats = await mock.server.control("GET", "hostile");
    await mock.server.control("POST", "hostile", {});
    expect(await names()).toEqual(["Haus 4", "Haus 4"]);
    expect(stats.touched).toBeGreaterThan(0);
    const log = await mock.server.control<any[]>("GET", "log");
    expect(log.filter((l) => l.method === "PATCH").every((l) => l.ifMatch)).toBe(true);
  });
});

describe("the project folder", () => {
  const place = (kind: "onedrive" | "network") => ({ kind, site: "", library: "", path: "Projekte/Neu #1", url: kind === "network" ? "\\\\srv\\p" : "" });
  it.each<[string, "onedrive" | "network", boolean]>([
    ["is made at its root's path", "onedrive", false],
    ["already there under that name is taken", "onedrive", true],
    ["on a network share is left to the disk", "network", false],
  ])("%s", async (_n, kind, existing) => {
    await mock.server.control("POST", "seed", { files: [{ drive: "me", path: existing ? "/Projekte/Neu #1" : "/Projekte", folder: true }] });
    const before = existing ? (await mock.server.control("GET", `file?path=${encodeURIComponent("/Projekte/Neu #1")}`)).id : null;
    state.doraduza[0].graph = undefined;
    state.fileRoots.push({ id: "r1", kind: "project", projectId: "p1", label: "Neu #1", storage: place(kind) });
    expect((await run("planner", {}, "project.folder")).counts).toMatchObject({ done: 1 });
    const made = await graph.request({ path: `/me/drive/root:/${encodeURIComponent("Projekte")}/${encodeURIComponent("Neu #1")}` });
    if (kind === "network") {
      expect([made.status, state.doraduza[0].graph]).toEqual([404, undefined]);
      return;
    }
    if (before) expect(made.body.id).toBe(before);
    expect(state.doraduza[0].graph.extra.folderId).toBe(made.body.id);
    expect(state.fileRoots[0].graph.id).toBe(made.body.id);
  });
});

describe("the project document", () => {
  let folder: string;
  let drive: string;
  const docPath = () => `/drives/${drive}/items/${folder}:/.tolvenar/projekt.json`;
  const stored = async () => JSON.parse((await graph.request({ path: `${docPath()}:/content`, responseType: "text" })).body);
  const store = async (doc: unknown) => {
    const res = await graph.request({ method: "PUT", path: `${docPath()}:/content`, bodyText: typeof doc === "string" ? doc : JSON.stringify(doc), contentType: "application/json" });
    return res.body.eTag as string;
  };
  beforeEach(async () => {
    await mock.server.control("POST", "seed", { files: [{ drive: "me", path: "/Projekte/Haus #3", folder: true }] });
    folder = (await mock.server.control("GET", `file?path=${encodeURIComponent("/Projekte/Haus #3")}`)).id;
    drive = (await graph.request({ path: "/me/drive" })).body.id;
    state.doraduza[0] = { id: "p1", name: "Haus #3", memberIds: ["u1"], costCenter: "A", graph: { id: "", extra: { folderId: folder, driveId: drive } } };
  });
  const write = () => run("planner", {}, "project.doc");

  it("a new document is written, and its eTag kept", async () => {
    expect((await write()).counts).toMatchObject({ done: 1 });
    expect(await stored()).toMatchObject({ format: 1, id: "p1", name: "Haus #3", costCenter: "A" });
    expect(state.doraduza[0].graph.etag).toBe((await graph.request({ path: docPath() })).body.eTag);
  });

  it("a stored document unchanged since the pull keeps the keys this version does not know", async () => {
    state.doraduza[0].graph.etag = await store({ format: 1, id: "p1", name: "Alt", future: { x: 1 } });
    expect((await write()).counts).toMatchObject({ done: 1 });
    expect(await stored()).toMatchObject({ name: "Haus #3", future: { x: 1 } });
  });

  it("a change elsewhere since my last write is merged; the same field changed on both sides is a conflict", async () => {
    await write();
    const mineBefore = await stored();
    await store({ ...mineBefore, costCenter: "B" });
    state.doraduza[0].name = "Haus 4";
    expect((await write()).counts).toMatchObject({ done: 1 });
    expect(await stored()).toMatchObject({ name: "Haus 4", costCenter: "B" });
    await store({ ...(await stored()), name: "Haus 5" });
    state.doraduza[0].name = "Haus 6";
    expect((await write()).counts).toMatchObject({ conflicts: 1 });
    expect((await stored()).name).toBe("Haus 5");
    expect(state.sync.at(-1)?.text).toMatch(/^Konflikt: PUT .+: 412 – projekt\.json wurde inzwischen anderswo an denselben Stellen geändert$/);
  });

  it.each([
    ["does not parse", "{ kaputt"],
    ["is of a newer format", JSON.stringify({ format: 2, id: "p1", name: "Neu" })],
    ["needs a newer version", JSON.stringify({ format: 1, id: "p1", name: "Neu", minApp: "3.1" })],
  ])("a stored document that %s is left as it is", async (_n, text) => {
    await store(text);
    expect((await write()).counts).toMatchObject({ failed: 1 });
    expect((await graph.request({ path: `${docPath()}:/content`, responseType: "text" })).body).toBe(text);
  });
});
