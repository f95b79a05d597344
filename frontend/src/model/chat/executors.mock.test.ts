// Messages and chats against the mock Graph server: the changes made through the chat's
// operations, captured and sent as the engine does.
import { beforeEach, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { performOp, type Op, type OpResult } from "../../state/op";
import { useGraphMock } from "../../test/graphMock";
import type { GraphHttp } from "../../sync/graph/http";
import { deriveOperations } from "../../sync/engine/capture";
import { Queue, type NewOperation } from "../../sync/engine/queue";
import { createRunner } from "../../sync/engine/run";
import { markRecord, pushSyncEntry } from "../../sync/engine/state";
import { deleteMessageOp, editMessageOp, openChatOp, pinMessageOp, sendMessageOp, toggleReactionOp } from "./ops";
import { chatRead } from "./executors";

const mock = useGraphMock();
let graph: GraphHttp;
let state: AppState;
let channelGid: string;

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  const ids = await mock.server.control("POST", "seed", {
    users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }, { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" }],
    groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"], team: true }],
    organization: { id: "t-firma", displayName: "Firma" },
  });
  channelGid = ids.items["/teams/g-team/channels"][0];
  graph = mock.client("anna@firma.test");
  state = emptyState();
  state.me = "u1";
  state.people = [{ id: "u1", name: "Anna", email: "anna@firma.test", graph: { id: "u-anna" } }, { id: "u2", name: "Ben", email: "ben@firma.test", graph: { id: "u-ben" } }];
  (state as any).graph = { teamId: "g-team" };
  state.channels.push({ id: "c1", kind: "channel", name: "General", memberIds: ["u1", "u2"], graph: { id: channelGid, extra: { teamId: "g-team", primary: true } } });
});

// One change through its operation, then the writes it gives, carried out.
async function change<I, R extends OpResult>(op: Op<I, R>, input: I): Promise<R> {
  const before = state;
  const r = performOp(state, op, input);
  state = structuredClone(r.state);
  const ops = deriveOperations(before, state).filter((o): o is Exclude<NewOperation, { cancel: string }> => "kind" in o);
  const m = new Map<string, unknown>();
  const q = new Queue({ get: async (k) => m.get(k) ?? null, set: async (k, v) => void m.set(k, v) });
  await q.enqueue(ops);
  const counts = await createRunner(q, {
    ctx: () => ({ state, graph, caps: {} as never }),
    applyChange: (c) => c(state),
    syncLog: (o, text) => pushSyncEntry(state, o, text, Date.now()),
    mark: (o, text) => markRecord(state, o, text, Date.now()),
  }).run();
  expect(counts.failed, JSON.stringify(state.sync)).toBe(0);
  return r.result;
}

const channelMessages = async () => (await graph.request({ path: `/teams/g-team/channels/${channelGid}/messages` })).body.value as any[];

it("a post, its reply, a reaction, an edit and a soft delete reach the channel", async () => {
  const root = await change(sendMessageOp, { channelId: "c1", text: "Baustelle <morgen>" });
  const reply = await change(sendMessageOp, { channelId: "c1", text: "passt", options: { parentId: root.id } });
  const [posted] = await channelMessages();
  expect([posted.body.content, state.chat.find((m) => m.id === root.id)?.graph?.id]).toEqual(["Baustelle <morgen>", posted.id]);
  const replies = (await graph.request({ path: `/teams/g-team/channels/${channelGid}/messages/${posted.id}/replies` })).body.value;
  expect(replies.map((r: any) => r.body.content)).toEqual(["passt"]);
  await change(toggleReactionOp, { id: root.id!, emoji: "👍" });
  await change(editMessageOp, { id: root.id!, text: "Baustelle übermorgen" });
  let [now] = await channelMessages();
  expect([now.body.content, now.reactions.map((r: any) => r.reactionType)]).toEqual(["Baustelle übermorgen", ["like"]]);
  await change(toggleReactionOp, { id: root.id!, emoji: "👍" });
  await change(deleteMessageOp, { id: root.id! });
  [now] = await channelMessages();
  expect([now.reactions, !!now.deletedDateTime]).toEqual([[], true]);
  expect(state.chat.find((m) => m.id === reply.id)?.graph?.id).toBeTruthy();
});

it("an edit of a message deleted on another device meanwhile is refused and says why; Teams keeps it deleted", async () => {
  const root = await change(sendMessageOp, { channelId: "c1", text: "Treffen um 9" });
  const gid = state.chat.find((m) => m.id === root.id)!.graph!.id;
  expect((await graph.request({ method: "POST", path: `/teams/g-team/channels/${channelGid}/messages/${gid}/softDelete` })).status).toBe(204);
  await change(editMessageOp, { id: root.id!, text: "Treffen um 10" });
  expect(state.chat.find((m) => m.id === root.id)?.graph?.conflict?.text).toBe("Konflikt: Diese Nachricht wurde gelöscht.");
  const [there] = await channelMessages();
  expect([!!there.deletedDateTime, there.body.content]).toEqual([true, "Treffen um 9"]);
});

it("a new chat is made with its members, its message posted into it, and its pin set", async () => {
  const opened = await change(openChatOp, { memberIds: ["u2"] });
  const chat = state.channels.find((c) => c.id === opened.id)!;
  expect(chat.graph?.id).toBeTruthy();
  const made = (await graph.request({ path: `/chats/${chat.graph!.id}?$expand=members` })).body;
  expect(made.members.map((m: any) => m.userId).sort()).toEqual(["u-anna", "u-ben"]);
  const sent = await change(sendMessageOp, { channelId: opened.id!, text: "Hallo Ben" });
  await change(pinMessageOp, { id: sent.id!, on: true });
  const pins = (await graph.request({ path: `/chats/${chat.graph!.id}/pinnedMessages` })).body.value;
  expect(pins).toHaveLength(1);
});

it("a read mark goes to Teams as mark-read up to the newest message, as mark-unread before it; a channel's stays here", async () => {
  const opened = await change(openChatOp, { memberIds: ["u2"] });
  const chat = state.channels.find((c) => c.id === opened.id)!;
  state.chat.push({ id: "from-ben", channelId: chat.id, authorId: "u2", text: "Plan?", at: "2026-03-02T10:00:00.000Z", reactions: [], attachments: [] });
  const sent: { path: string; body: unknown }[] = [];
  const watched = { ...graph, request: (r: Parameters<GraphHttp["request"]>[0]) => (r.method === "POST" && sent.push({ path: r.path, body: r.body }), graph.request(r)) };
  const read = (ref: string, mark: string) => chatRead({ key: `chat.read:${ref}`, kind: "chat.read", ref, fields: { mark }, id: "op-1", createdAt: 0, attempts: 0, waits: 0, pauses: 0, nextAt: 0 }, { state, graph: watched, caps: {} as never });
  expect(await read(chat.id, "2026-03-02T10:00:00.000Z")).toEqual({ result: "done" });
  expect(await read(chat.id, "2026-03-02T09:59:59.999Z")).toEqual({ result: "done" });
  expect(await read("c1", "2026-03-02T10:00:00.000Z")).toEqual({ result: "done" });
  const user = { id: "u-anna", tenantId: "t-firma" };
  expect(sent).toEqual([
    { path: `/chats/${chat.graph!.id}/markChatReadForUser`, body: { user } },
    { path: `/chats/${chat.graph!.id}/markChatUnreadForUser`, body: { user, lastMessageReadDateTime: "2026-03-02T09:59:59.999Z" } },
  ]);
  const log = (await mock.server.control("GET", "log")) as { method: string; path: string; status: number }[];
  expect(log.filter((l) => l.method === "POST" && /markChat/.test(l.path)).map((l) => l.status)).toEqual([204, 204]);
});

// A post whose answer never came: lost before the service (dropped) or after it acted (cut).
// Meanwhile Ben posts the same text; Anna's own message must reach Teams once, and never be Ben's.
it.each([
  ["channel", "drop", "Danke"],
  ["channel", "cut", "Danke"],
  ["chat", "drop", "ok"],
  ["chat", "cut", "ok"],
])("a %s message whose post was %s is Anna's own, once, beside Ben's of the same text", async (where, how, text) => {
  let channelId = "c1";
  let list = `/teams/g-team/channels/${channelGid}/messages`;
  if (where === "chat") {
    channelId = (await change(openChatOp, { memberIds: ["u2"] })).id!;
    list = `/chats/${state.channels.find((c) => c.id === channelId)!.graph!.id}/messages`;
  }
  const before = state;
  const r = performOp(state, sendMessageOp, { channelId, text });
  state = structuredClone(r.state);
  const m = new Map<string, unknown>();
  const q = new Queue({ get: async (k) => m.get(k) ?? null, set: async (k, v) => void m.set(k, v) });
  await q.enqueue(deriveOperations(before, state).filter((o): o is Exclude<NewOperation, { cancel: string }> => "kind" in o));
  const runner = createRunner(q, { ctx: () => ({ state, graph, caps: {} as never }), applyChange: (c) => c(state), syncLog: () => undefined, mark: (o, t) => markRecord(state, o, t, Date.now()) });
  await mock.server.control("POST", "script", { method: "POST", path: `*${where === "chat" ? "/chats/" : "/channels/"}*/messages`, [how]: true, ...(how === "cut" ? { status: 201 } : {}) });
  const first = await runner.run();
  expect(first.done).toBe(0);
  const ben = await mock.client("ben@firma.test").request({ method: "POST", path: list, body: { body: { contentType: "text", content: text } } });
  expect(ben.status).toBe(201);
  for (const o of q.ops) Object.assign(o, { nextAt: 0, paused: undefined });
  expect((await runner.run()).done).toBe(1);
  const there = ((await graph.request({ path: list })).body.value as any[]).filter((x) => x.body.content === text);
  expect(there.map((x) => x.from.user.id).sort()).toEqual(["u-anna", "u-ben"]);
  const mine = state.chat.find((x) => x.id === r.result.id)!;
  expect(mine.graph?.id).toBe(there.find((x) => x.from.user.id === "u-anna").id);
});
