// Mail writes against the mock Graph server: a draft is made once even when its answer was lost,
// sent only from Outlook's copy, and marks, moves and deletions reach the message.
import { beforeEach, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import type { GraphHttp } from "../../sync/graph/http";
import type { NewOperation, Operation } from "../../sync/engine/queue";
import { runQueue } from "../../test/runQueue";
import type { Mail } from "./records";
import "./executors";

const mock = useGraphMock();
let graph: GraphHttp;
let state: AppState;

const draft: Mail = { id: "m-d1", mailboxId: "mb1", folderId: "mb1:drafts", conversationId: "local", direction: "out", from: { name: "Anna", email: "anna@firma.test" }, to: [{ name: "Ben", email: "ben@firma.test" }], subject: "Pläne", body: "Hallo Ben", date: "2026-03-01T08:00:00Z", read: true, done: false, flagged: false, attachments: [], isDraft: true };

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", { users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }, { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" }] });
  graph = mock.client("anna@firma.test");
  state = emptyState();
  state.mailboxes.push({ id: "mb1", kind: "personal", name: "Anna", address: "anna@firma.test" });
  state.mailFolders.push(...["inbox", "sent", "drafts", "archive", "trash"].map((k) => ({ id: `mb1:${k}`, mailboxId: "mb1", parentId: null, name: k, kind: k })));
  state.mails.push(structuredClone(draft));
});

const run = (ops: NewOperation[], tweak: Partial<Operation> = {}) => runQueue(state, graph, ops, tweak, { sendDelayMs: 0 });
const drafts = async () => (await graph.request({ path: "/me/mailFolders/drafts/messages" })).body.value as any[];
const mail = () => state.mails[0] as unknown as Mail;

it("creates the draft once, also when a retry follows a lost answer", async () => {
  await run([{ kind: "mail.draft", ref: "m-d1" }]);
  const gid = mail().graph?.id;
  expect(gid).toBeTruthy();
  delete state.mails[0].graph;
  await run([{ kind: "mail.draft", ref: "m-d1" }], { unknown: true });
  expect((await drafts()).map((d) => d.id)).toEqual([gid]);
  expect(mail().graph?.id).toBe(gid);
  // a later change of the text updates the same draft
  state.mails[0].body = "Hallo Ben, neu";
  await run([{ kind: "mail.draft", ref: "m-d1" }]);
  expect((await drafts()).map((d) => d.body.content)).toEqual(["Hallo Ben, neu"]);
});

it("sends Outlook's copy with the last text, and the recipient gets it", async () => {
  await run([{ kind: "mail.draft", ref: "m-d1" }]);
  Object.assign(state.mails[0], { isDraft: undefined, folderId: "mb1:sent", subject: "Pläne EG" });
  await run([{ kind: "mail.send", ref: "m-d1" }]);
  const ben = mock.client("ben@firma.test");
  const inbox = (await ben.request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
  expect(inbox.map((m) => m.subject)).toEqual(["Pläne EG"]);
  expect(await drafts()).toEqual([]);
});

it("waits with a send until the draft exists in Outlook", async () => {
  Object.assign(state.mails[0], { isDraft: undefined });
  const r = await run([{ kind: "mail.send", ref: "m-d1" }]);
  expect(r).toMatchObject({ done: 0 });
  const log = await mock.server.control<any[]>("GET", "log");
  expect(log.filter((l) => l.method === "POST")).toEqual([]);
});

it("a mail drafted and sent within one capture still gets its draft, then goes out", async () => {
  Object.assign(state.mails[0], { isDraft: undefined, folderId: "mb1:sent", sendAt: draft.date });
  expect(await run([{ kind: "mail.draft", ref: "m-d1", data: { sending: true } }, { kind: "mail.send", ref: "m-d1" }])).toMatchObject({ done: 2 });
  const inbox = (await mock.client("ben@firma.test").request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
  expect(inbox.map((m) => m.subject)).toEqual(["Pläne"]);
});

it("carries read, flag and category marks, a move and a deletion to the message", async () => {
  await mock.server.control("POST", "seed", { items: { "/users/u-anna/mailFolders/inbox/messages": [{ subject: "Frage", isRead: false, from: { emailAddress: { address: "ben@firma.test" } } }] } });
  const [msg] = (await graph.request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
  state.mails[0] = { ...draft, id: "m-in", direction: "in", isDraft: undefined, folderId: "mb1:archive", read: true, flagged: true, categories: ["Rot"], graph: { id: msg.id } } as any;
  await run([{ kind: "mail.patch", ref: "m-in", fields: { read: true, flagged: true, categories: ["Rot"] } }]);
  let now = (await graph.request({ path: `/me/messages/${msg.id}` })).body;
  expect([now.isRead, now.flag.flagStatus, now.categories]).toEqual([true, "flagged", ["Rot"]]);
  await run([{ kind: "mail.move", ref: "m-in", fields: { folderId: "mb1:archive" } }]);
  const moved = mail().graph!.id;
  now = (await graph.request({ path: `/me/mailFolders/archive/messages` })).body.value;
  expect(now.map((m: any) => m.id)).toEqual([moved]);
  await run([{ kind: "mail.delete", ref: "m-in", data: { graphId: moved, mailboxId: "mb1" } }]);
  expect((await graph.request({ path: `/me/messages/${moved}` })).status).toBe(404);
  // already gone is done
  expect(await run([{ kind: "mail.delete", ref: "m-in", data: { graphId: moved, mailboxId: "mb1" } }])).toMatchObject({ done: 1 });
});
