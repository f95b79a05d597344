// Contact writes against the mock Graph server: personal contacts in the user's folder, company
// ones in the shared mailbox's, the address parsed, patches and deletions by the stored link.
import { beforeEach, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import type { GraphHttp } from "../../sync/graph/http";
import { Queue, type NewOperation } from "../../sync/engine/queue";
import { createRunner } from "../../sync/engine/run";
import { markRecord, pushSyncEntry } from "../../sync/engine/state";
import { performOp } from "../../state/op";
import { deriveOperations } from "../../sync/engine/capture";
import { businessAddress, CONTACT_ID_PROP } from "./executors";
import { confirmContactOp, updateContactOp } from "./ops";

const mock = useGraphMock();
let graph: GraphHttp;
let state: AppState;

const mem = () => {
  const m = new Map<string, unknown>();
  return { get: async (k: string) => m.get(k) ?? null, set: async (k: string, v: unknown) => void m.set(k, v) };
};
const contact = (id: string, more = {}) => ({ id, name: "Eva Maria Nord", organization: "Praxis", emails: ["eva@nord.example"], phones: ["+49 1"], address: "Weg 1, 80331 München", status: "confirmed", projectIds: ["p1"], source: "manual", createdAt: "", ...more });

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", {
    users: [
      { id: "u-anna", displayName: "Anna", mail: "anna@firma.test" },
      { id: "u-box", displayName: "Büro", mail: "buero@firma.test" },
    ],
  });
  graph = mock.client("anna@firma.test");
  state = emptyState();
  state.company.sharedMailboxId = "mb-shared";
  state.mailboxes.push({ id: "mb-shared", kind: "shared", address: "buero@firma.test" });
});

async function run(ops: NewOperation[]) {
  const q = new Queue(mem());
  await q.enqueue(ops);
  return createRunner(q, {
    ctx: () => ({ state, graph, caps: null as never }),
    applyChange: (c) => c(state),
    syncLog: (op, text) => pushSyncEntry(state, op, text, Date.now()),
    mark: (op, text) => markRecord(state, op, text, Date.now()),
  }).run();
}

it.each([
  ["Weg 1, 80331 München", { street: "Weg 1", postalCode: "80331", city: "München" }],
  ["Weg 1, Wien", { street: "Weg 1", city: "Wien" }],
  ["Am Markt 3", { street: "Am Markt 3" }],
  ["Hof 2, 1010 Wien", { street: "Hof 2", postalCode: "1010", city: "Wien" }],
])("reads the address %j", (text, want) => expect(businessAddress(text)).toEqual(want));

it("a creation whose answer was lost finds its contact behind the first page of a full folder", async () => {
  await mock.server.control("POST", "big", { path: "/users/u-anna/contacts", count: 120, template: { displayName: "Kunde {i}" } });
  state.contacts.push(contact("c9", { ownerId: "u1", name: "Neu" }));
  await mock.server.control("POST", "script", { method: "POST", path: "/me/contacts", cut: true });
  expect(await run([{ kind: "contact.create", ref: "c9" }])).toMatchObject({ stopped: "offline" });
  const q = new Queue(mem());
  await q.enqueue([{ kind: "contact.create", ref: "c9" }]);
  q.ops[0].unknown = true;
  expect(await createRunner(q, { ctx: () => ({ state, graph, caps: null as never }), applyChange: (c) => c(state), syncLog: () => undefined, mark: () => undefined }).run()).toMatchObject({ done: 1 });
  const all = (await mock.server.control("GET", `get?path=${encodeURIComponent("/users/u-anna/contacts")}`)) as any[];
  expect(all.filter((c) => c.displayName === "Neu").map((c) => c.id)).toEqual([state.contacts[0].graph?.id]);
});

it("creates a company contact in the shared mailbox and a personal one in the user's, then patches and deletes", async () => {
  state.contacts.push(contact("c1"), contact("c2", { ownerId: "u1", name: "Solo" }));
  expect(await run([{ kind: "contact.create", ref: "c1" }, { kind: "contact.create", ref: "c2" }])).toMatchObject({ done: 2 });
  const shared = (await graph.request({ path: "/users/buero@firma.test/contacts" })).body.value;
  expect(shared).toEqual([expect.objectContaining({ displayName: "Eva Maria Nord", givenName: "Eva Maria", surname: "Nord", companyName: "Praxis", businessPhones: ["+49 1"], businessAddress: { street: "Weg 1", postalCode: "80331", city: "München" } })]);
  const mine = (await graph.request({ path: "/me/contacts" })).body.value;
  expect(mine.map((c: { displayName: string }) => c.displayName)).toEqual(["Solo"]);
  expect(state.contacts[0].graph).toMatchObject({ id: shared[0].id, extra: { mailbox: "buero@firma.test" } });

  state.contacts[0].name = "Eva Nord";
  expect(await run([{ kind: "contact.patch", ref: "c1", fields: { name: "Eva Nord" }, base: { name: "Eva Maria Nord" } }])).toMatchObject({ done: 1 });
  expect((await graph.request({ path: `/users/buero@firma.test/contacts/${shared[0].id}` })).body).toMatchObject({ displayName: "Eva Nord", givenName: "Eva" });

  const data = { graphId: shared[0].id, mailbox: state.contacts[0].graph.extra.mailbox };
  expect(await run([{ kind: "contact.delete", ref: "c1", data }])).toMatchObject({ done: 1 });
  expect((await graph.request({ path: "/users/buero@firma.test/contacts" })).body.value).toEqual([]);
  expect(await run([{ kind: "contact.delete", ref: "c1", data }])).toMatchObject({ done: 1 });
});

it("after an unanswered creation finds the contact by its id property instead of posting twice", async () => {
  state.contacts.push(contact("c1"));
  await graph.request({ method: "POST", path: "/users/buero@firma.test/contacts", body: { displayName: "Eva Maria Nord", singleValueExtendedProperties: [{ id: CONTACT_ID_PROP, value: "c1" }] } });
  const q = new Queue(mem());
  await q.enqueue([{ kind: "contact.create", ref: "c1" }]);
  for (const o of q.ops) o.unknown = true;
  expect(await createRunner(q, { ctx: () => ({ state, graph, caps: null as never }), applyChange: (c) => c(state), syncLog: () => undefined, mark: () => undefined }).run()).toMatchObject({ done: 1 });
  expect((await graph.request({ path: "/users/buero@firma.test/contacts" })).body.value).toHaveLength(1);
  expect(state.contacts[0].graph?.id).toBeTruthy();
});

it("a confirmed suggestion and an edit reach Outlook through the captured operations; suggestions stay local", async () => {
  state.contacts.push(contact("c1", { status: "suggested" }));
  const before = structuredClone(state);
  expect(deriveOperations(before, { ...state, contacts: [contact("c1", { status: "suggested", name: "X" })] })).toEqual([]);
  const confirmed = performOp(state, confirmContactOp, { id: "c1" }).state;
  const ops = deriveOperations(before, confirmed);
  expect(ops).toEqual([{ kind: "contact.create", ref: "c1" }]);
  state = confirmed;
  await run(ops);
  const edited = performOp(state, updateContactOp, { id: "c1", fields: { jobTitle: "Leitung" } }).state;
  const patch = deriveOperations(state, edited);
  expect(patch).toMatchObject([{ kind: "contact.patch", ref: "c1", fields: { jobTitle: "Leitung" } }]);
  state = edited;
  await run(patch);
  expect((await graph.request({ path: "/users/buero@firma.test/contacts" })).body.value).toEqual([expect.objectContaining({ jobTitle: "Leitung" })]);
});

// A patch whose answer was cut after Outlook applied it: the try after it meets a new eTag, reads
// the contact again and finds its change there; a job title changed elsewhere is the conflict.
it.each<[string, string | null, string | null]>([
  ["applied, answer cut", null, null],
  ["changed elsewhere to something else", "Inhaberin", "Position inzwischen anderswo geändert"],
])("a contact patch %s", async (_what, elsewhere, text) => {
  state.contacts.push(contact("c1", { ownerId: "u1" }));
  await run([{ kind: "contact.create", ref: "c1" }]);
  const gid = state.contacts[0].graph.id;
  const edited = performOp(state, updateContactOp, { id: "c1", fields: { jobTitle: "Leitung" } }).state;
  const ops = deriveOperations(state, edited);
  state = structuredClone(edited);
  const q = new Queue(mem());
  await q.enqueue(ops);
  const runner = createRunner(q, { ctx: () => ({ state, graph, caps: null as never }), applyChange: (c) => c(state), syncLog: (op, t) => pushSyncEntry(state, op, t, Date.now()), mark: (op, t) => markRecord(state, op, t, Date.now()) });
  await mock.server.control("POST", "script", { method: "PATCH", path: "*/contacts/*", cut: true });
  expect((await runner.run()).stopped).toBe("offline");
  if (elsewhere) {
    const now = (await graph.request({ path: `/me/contacts/${gid}` })).body;
    expect((await graph.request({ method: "PATCH", path: `/me/contacts/${gid}`, headers: { "if-match": now["@odata.etag"] }, body: { jobTitle: elsewhere } })).status).toBe(200);
  }
  for (const o of q.ops) Object.assign(o, { nextAt: 0, paused: undefined });
  const counts = await runner.run();
  expect([counts.done, counts.conflicts]).toEqual(elsewhere ? [0, 1] : [1, 0]);
  expect((await graph.request({ path: `/me/contacts/${gid}` })).body.jobTitle).toBe(elsewhere ?? "Leitung");
  if (text) expect(state.contacts[0].graph.conflict?.text).toContain(text);
  else expect(state.contacts[0].graph.conflict).toBeUndefined();
});
