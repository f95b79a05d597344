// A project's plan against the mock Graph server.
import { beforeEach, expect, it } from "vitest";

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

async function run(tasks: "planner" | "todo", tweak: Partial<Operation> = {}) {
  const m = new Map<string, unknown>();
  const q = new Queue({ get: async (k) => m.get(k) ?? null, set: async (k, v) => void m.set(k, v) });
  await q.enqueue([{ kind: "project.plan", ref: "p1" }]);
  Object.assign(q.ops[0], tweak);
  const counts = await createRunner(q, {
    ctx: () => ({ state, graph, caps: { tasks } as never }),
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
