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
import "./executors";

const mock = useGraphMock();
let graph: GraphHttp;
let state: AppState;
let channelGid: string;

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  const ids = await mock.server.control("POST", "seed", {
    users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }, { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" }],
    groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"], team: true }],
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
