// Task patches against the mock Graph server: a changed eTag is re-read and merged field by field.
import { afterAll, beforeAll, beforeEach, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { startGraphMock, type MockServer } from "../../test/graphMock";
import { mockTokenSource } from "../../sync/graph/boot";
import { createGraphHttp, type GraphHttp } from "../../sync/graph/http";
import { Queue } from "../../sync/engine/queue";
import { createRunner } from "../../sync/engine/run";
import { markRecord, pushSyncEntry } from "../../sync/engine/state";
import "./executors";

let mock: MockServer;
let graph: GraphHttp;
let state: AppState;
let taskId: string;
let colleague: GraphHttp;

const mem = () => {
  const m = new Map<string, unknown>();
  return { get: async (k: string) => m.get(k) ?? null, set: async (k: string, v: unknown) => void m.set(k, v) };
};

beforeAll(async () => {
  mock = await startGraphMock();
}, 20_000);
afterAll(() => mock.stop());

beforeEach(async () => {
  await mock.control("POST", "reset");
  await mock.control("POST", "seed", {
    users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }, { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" }],
    groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"] }],
  });
  const client = (user: string) => createGraphHttp({ baseUrl: `${mock.url}/v1.0`, token: mockTokenSource(mock.url, user), log: () => undefined });
  graph = client("anna@firma.test");
  colleague = client("ben@firma.test");
  const plan = await graph.request({ method: "POST", path: "/planner/plans", body: { title: "Haus", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } } });
  const bucket = await graph.request({ method: "POST", path: "/planner/buckets", body: { planId: plan.body.id, name: "Offen" } });
  const task = await graph.request({ method: "POST", path: "/planner/tasks", body: { planId: plan.body.id, bucketId: bucket.body.id, title: "Dach" } });
  taskId = task.body.id;
  state = emptyState();
  state.buckets.push({ id: "b1", projectId: "p1", name: "Offen", graph: { id: bucket.body.id } });
  state.tasks.push({ id: "t1", projectId: "p1", bucketId: "b1", title: "Dach", graph: { id: taskId, etag: task.body["@odata.etag"] } });
});

async function push(fields: Record<string, unknown>, base: Record<string, unknown>) {
  const q = new Queue(mem());
  await q.enqueue([{ kind: "task.patch", ref: "t1", fields, base }]);
  return createRunner(q, {
    ctx: () => ({ state, graph, caps: null as never }),
    applyChange: (c) => c(state),
    syncLog: (op, text) => pushSyncEntry(state, op, text, Date.now()),
    mark: (op, text) => markRecord(state, op, text, Date.now()),
  }).run();
}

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
  const log = await mock.control<any[]>("GET", "log");
  expect(log.filter((l) => l.method === "PATCH" && l.user === "u-anna").map((l) => [l.status, !!l.ifMatch])).toEqual([[412, true], [200, true]]);
  expect(state.tasks[0].graph.etag).toBe(remote["@odata.etag"]);
});

it("a patch after a remote change of the same field is a conflict, logged and marked", async () => {
  await colleagueSets({ title: "Dach reparieren" });
  expect(await push({ title: "Dach decken" }, { title: "Dach" })).toMatchObject({ done: 0, conflicts: 1 });
  const remote = (await graph.request({ path: `/planner/tasks/${taskId}` })).body;
  expect(remote.title).toBe("Dach reparieren");
  expect(state.sync.at(-1)?.text).toMatch(/^Konflikt: PATCH \/planner\/tasks\/.+: 412 – title inzwischen anderswo geändert$/);
  expect(state.tasks[0].graph.conflict.text).toBe(state.sync.at(-1)?.text);
});

it("the same value on both sides is no conflict; notes go to the details", async () => {
  await colleagueSets({ title: "Dach decken" });
  expect(await push({ title: "Dach decken", notes: "Ziegel" }, { title: "Dach", notes: "" })).toMatchObject({ done: 1, conflicts: 0 });
  const details = (await graph.request({ path: `/planner/tasks/${taskId}/details` })).body;
  expect(details.description).toBe("Ziegel");
});
