// New notebooks, sections and pages against the mock Graph server.
import { beforeEach, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import type { GraphHttp } from "../../sync/graph/http";
import { Queue, type NewOperation } from "../../sync/engine/queue";
import { createRunner } from "../../sync/engine/run";
import { deriveOperations } from "../../sync/engine/capture";
import { markRecord, pushSyncEntry } from "../../sync/engine/state";
import { performOp } from "../../state/op";
import { createPageOp, createProjectNotebookOp } from "./ops";
import "./executors";

const mock = useGraphMock();
let graph: GraphHttp;
let state: AppState;

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", { users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }, { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" }], groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"] }] });
  graph = mock.client("anna@firma.test");
  state = emptyState();
  state.me = "u-anna";
  (state as any).graph = { teamId: "g-team" };
  state.doraduza.push({ id: "p1", name: "Haus <3>", number: "26-001", links: {} });
});

async function run(ops: NewOperation[], tweak: Record<string, unknown> = {}) {
  const m = new Map<string, unknown>();
  const q = new Queue({ get: async (k) => m.get(k) ?? null, set: async (k, v) => void m.set(k, v) });
  await q.enqueue(ops);
  for (const op of q.ops) Object.assign(op, tweak);
  const counts = await createRunner(q, {
    ctx: () => ({ state, graph, caps: { onenote: true } as never }),
    applyChange: (c) => c(state),
    syncLog: (op, text) => pushSyncEntry(state, op, text, Date.now()),
    mark: (op, text) => markRecord(state, op, text, Date.now()),
  }).run();
  return { counts, q };
}

// A change through its operation, captured as the engine does.
function change<I>(op: Parameters<typeof performOp<I, any>>[1], input: I) {
  const before = state;
  const r = performOp(state, op, input);
  state = structuredClone(r.state);
  return { ops: deriveOperations(before, state), result: r.result };
}

it("a project notebook, its section and a page reach the team's OneNote in order, the page as HTML", async () => {
  const nb = change(createProjectNotebookOp, { projectId: "p1" });
  const page = change(createPageOp, { sectionId: nb.result.sectionId, title: "Plan & <Termine>" });
  expect([...nb.ops, ...page.ops].map((o) => ("kind" in o ? o.kind : o.cancel))).toEqual(expect.arrayContaining(["notebook.create", "section.create", "page.create"]));
  state.pages[0].blocks = [{ id: "b1", type: "todo", text: "Statik <prüfen>", checked: true }];
  const { counts } = await run([...nb.ops, ...page.ops].filter((o) => "kind" in o && o.kind !== "project.doc"));
  expect([counts, state.sync.map((e: any) => e.text)]).toMatchObject([{ done: 3, failed: 0 }, []]);
  const books = (await graph.request({ path: "/groups/g-team/onenote/notebooks" })).body.value;
  expect(books.map((b: any) => b.displayName)).toEqual(["Haus <3>"]);
  const pages = (await graph.request({ path: `/groups/g-team/onenote/sections/${state.sections[0].graph.id}/pages` })).body.value;
  expect(pages).toHaveLength(1);
  const html = (await graph.request({ path: `/groups/g-team/onenote/pages/${pages[0].id}/content`, responseType: "text" })).body as string;
  expect(html).toContain('<p data-tag="to-do:completed">Statik &lt;prüfen&gt;</p>');
  expect(state.pages[0].graph).toMatchObject({ id: pages[0].id, extra: { owner: "group" } });
});

it.each(["cut", "drop"])("a page whose answer was lost (%s) is found by its title and the creation time it named, never a colleague's, and made once", async (how) => {
  const nb = change(createProjectNotebookOp, { projectId: "p1" });
  const page = change(createPageOp, { sectionId: nb.result.sectionId, title: "Protokoll" });
  await run(nb.ops.filter((o) => "kind" in o && o.kind !== "project.doc"));
  const list = `/groups/g-team/onenote/sections/${state.sections[0].graph.id}/pages`;
  const sentAt = Date.now() - 5000;
  await mock.server.control("POST", "script", { method: "POST", path: "*/pages", [how]: true, ...(how === "cut" ? { status: 201 } : {}) });
  const first = await run(page.ops.filter((o) => "kind" in o), { sentAt });
  expect(first.counts.done).toBe(0);
  // a colleague's page of the same title, made after ours was first sent
  const ben = await mock.client("ben@firma.test").request({ method: "POST", path: list, bodyText: "<html><head><title>Protokoll</title></head><body></body></html>", contentType: "text/html" });
  expect(ben.status).toBe(201);
  await run([{ kind: "page.create", ref: state.pages[0].id }], { unknown: true, sentAt });
  const there = (await graph.request({ path: list })).body.value as any[];
  expect(there).toHaveLength(2);
  expect(state.pages[0].graph.id).not.toBe(ben.body.id);
});

it("an undone new page leaves nothing queued", () => {
  state.sections.push({ id: "s1", notebookId: "nb", name: "S", order: 1 });
  const made = change(createPageOp, { sectionId: "s1", title: "Weg" });
  const before = state;
  state = { ...state, pages: [] };
  expect([made.ops, deriveOperations(before, state)].flat()).toEqual([{ kind: "page.create", ref: made.result.id }, { cancel: `page.create:${made.result.id}` }]);
});
