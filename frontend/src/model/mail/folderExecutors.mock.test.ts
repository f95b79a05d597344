// Mail folders made in Outlook against the mock Graph server.
import { beforeEach, describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import type { Capabilities } from "../../sync/graph/capabilities";
import { executors } from "../../sync/engine/run";
import type { Operation } from "../../sync/engine/queue";
import "./folderExecutors";

const mock = useGraphMock();
const ANNA = "anna@firma.test";
const run = (ref: string, state: AppState, unknown = false) =>
  executors.get("mailFolder.create")!({ key: `mailFolder.create:${ref}`, kind: "mailFolder.create", ref, unknown } as unknown as Operation, { state, graph: mock.client(ANNA), caps: { kind: "work" } as Capabilities });
const folders = async () => (await mock.client(ANNA).request({ path: "/me/mailFolders?$top=999" })).body.value as { id: string; displayName: string }[];

// the mock throttles a fifth of the requests (429/503 with Retry-After)
const hostile = () => mock.server.control("POST", "hostile", { seed: 11, throttle: 0.2, retryAfter: 0 });

beforeEach(() => mock.server.control("POST", "seed", { reset: true, users: [{ id: "u-anna", displayName: "Anna", mail: ANNA }] }));

const state = (): AppState => {
  const s = { ...emptyState(), me: "u-anna" };
  s.mailboxes.push({ id: "mb1", kind: "personal", address: "Anna@Firma.test" });
  s.mailFolders.push({ id: "mb1:doraduza", mailboxId: "mb1", parentId: null, name: "Projekte", kind: "doraduza" }, { id: "mb1:p:p1", mailboxId: "mb1", parentId: "mb1:doraduza", name: "Haus #3", kind: "project", projectId: "p1" });
  s.doraduza.push({ id: "p1", name: "Haus #3", graph: { id: "doc", extra: {} } });
  return s;
};

it("a project folder waits for its parent, then lands under it and names itself in the project", async () => {
  let s = state();
  expect((await run("mb1:p:p1", s)).result).toBe("defer");
  const top = await run("mb1:doraduza", s);
  expect(top.result).toBe("done");
  const apply = (s0: AppState, out: Awaited<ReturnType<typeof run>>) => {
    const next = structuredClone(s0);
    if (out.result === "done") out.change?.(next);
    return next;
  };
  s = apply(s, top);
  const sub = await run("mb1:p:p1", s);
  expect(sub).toMatchObject({ result: "done", followUps: [{ kind: "project.doc", ref: "p1" }] });
  s = apply(s, sub);
  const parentId = s.mailFolders[0].graph.id;
  const child = (await mock.client(ANNA).request({ path: `/me/mailFolders/${parentId}/childFolders` })).body.value;
  expect(child.map((c: { displayName: string }) => c.displayName)).toEqual(["Haus #3"]);
  expect(s.doraduza[0].graph.extra).toEqual({ "outlook:anna@firma.test": s.mailFolders[1].graph.id });
});

it("an existing folder of the same name is taken over, after a 409 and after an unknown answer", async () => {
  const made = (await mock.client(ANNA).request({ method: "POST", path: "/me/mailFolders", body: { displayName: "Projekte" } })).body;
  for (const unknown of [false, true]) {
    const out = await run("mb1:doraduza", state(), unknown);
    const next = structuredClone(state());
    if (out.result === "done") out.change?.(next);
    expect(next.mailFolders[0].graph.id).toBe(made.id);
  }
  expect((await folders()).filter((f) => f.displayName === "Projekte")).toHaveLength(1);
});

describe("renamed, moved and removed folders", () => {
  const exec = (kind: string, ref: string, s: AppState, o: Partial<Operation> = {}) => executors.get(kind)!({ key: `${kind}:${ref}`, kind, ref, ...o } as Operation, { state: s, graph: mock.client(ANNA), caps: { kind: "work" } as Capabilities });
  const madeState = async () => {
    const g = mock.client(ANNA);
    const top = (await g.request({ method: "POST", path: "/me/mailFolders", body: { displayName: "Kunden" } })).body;
    const other = (await g.request({ method: "POST", path: "/me/mailFolders", body: { displayName: "Ablage" } })).body;
    const s = state();
    s.mailFolders.push({ id: "c1", mailboxId: "mb1", parentId: null, name: "Kunden", kind: "custom", graph: { id: top.id } }, { id: "c2", mailboxId: "mb1", parentId: null, name: "Ablage", kind: "custom", graph: { id: other.id } });
    return { s, top, other };
  };

  it("a rename and a move reach Outlook; a removal deletes there", async () => {
    await hostile();
    const { s, top, other } = await madeState();
    Object.assign(s.mailFolders[2], { name: "Kunden 2027", parentId: "c2" });
    expect(await exec("mailFolder.patch", "c1", s, { fields: { name: "Kunden 2027", parentId: "c2" }, base: { name: "Kunden", parentId: null } })).toMatchObject({ result: "done" });
    const kids = (await mock.client(ANNA).request({ path: `/me/mailFolders/${other.id}/childFolders` })).body.value;
    expect(kids.map((k: any) => k.displayName)).toEqual(["Kunden 2027"]);
    expect(await exec("mailFolder.delete", "c2", s, { data: { graphId: other.id, mailboxId: "mb1" } })).toMatchObject({ result: "done" });
    await mock.server.control("POST", "hostile", {});
    expect((await folders()).map((f) => f.displayName)).not.toContain("Ablage");
    expect(top.id).toBeTruthy();
  });

  it("a folder renamed in Outlook meanwhile is a conflict, its name left", async () => {
    const { s, top } = await madeState();
    await mock.client(ANNA).request({ method: "PATCH", path: `/me/mailFolders/${top.id}`, body: { displayName: "Kundschaft" } });
    s.mailFolders[2].name = "Kunden 2027";
    expect(await exec("mailFolder.patch", "c1", s, { fields: { name: "Kunden 2027" }, base: { name: "Kunden" } })).toMatchObject({ result: "conflict" });
    expect((await folders()).map((f) => f.displayName)).toContain("Kundschaft");
  });
});
