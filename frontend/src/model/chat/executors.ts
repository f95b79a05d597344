// Executors of messages, chats and channels in Teams: posts (replies under their root), edits,
// reactions, pins, soft deletes, new chats with their members, renames and new channels. A post
// whose answer was lost is looked for by its text, author and time before it is sent again.
import type { AppState, Rec } from "../../state/store";
import type { GraphHttp } from "../../sync/graph/http";
import { encodePath } from "../../sync/graph/ids";
import { findOrPost, myEntraId, outcomeOf, registerExecutors, takenBy, type Executor } from "../../sync/engine/run";
import { translate } from "../../frame/texts/texte";
import { isLater } from "./chat";
import type { Attachment, Channel, Message } from "./records";
import "./texts";

const ok = (s: number) => s >= 200 && s <= 299;
const channelOf = (s: AppState, id: string) => (s.channels as unknown as Channel[]).find((c) => c.id === id);
const messageOf = (s: AppState, id: string) => (s.chat as unknown as Message[]).find((m) => m.id === id);

// Teams' reaction types for the emoji it knows; others go as they are.
const REACTION_TYPES: Record<string, string> = { "👍": "like", "❤️": "heart", "😆": "laugh", "😮": "surprised", "😢": "sad", "😡": "angry" };
export const reactionType = (emoji: string) => REACTION_TYPES[emoji] ?? emoji;

function threadPath(s: AppState, c: Channel): string | null {
  if (!c.graph?.id) return null;
  if (c.kind === "chat") return `/chats/${encodePath(c.graph.id)}`;
  const team = (c.graph.extra?.teamId as string | undefined) ?? ((s.graph as Rec | undefined)?.teamId as string | undefined);
  return team ? `/teams/${encodePath(team)}/channels/${encodePath(c.graph.id)}` : null;
}

// The message's Graph address; null while it or its root is not in Teams yet.
function messagePath(s: AppState, m: Message): string | null {
  const c = channelOf(s, m.channelId);
  const thread = c && threadPath(s, c);
  if (!thread || !m.graph?.id) return null;
  if (!m.parentId || c!.kind === "chat") return `${thread}/messages/${encodePath(m.graph.id)}`;
  const root = messageOf(s, m.parentId);
  return root?.graph?.id ? `${thread}/messages/${encodePath(root.graph.id)}/replies/${encodePath(m.graph.id)}` : null;
}

// Teams takes a file by reference only with an HTML body that names it: the id is the GUID of
// the drive item's eTag. The text goes in escaped.
export const referenceId = (a: Attachment) => /^"?\{([^}]+)\}/.exec(a.etag ?? "")?.[1] ?? a.id;
const escapeHtml = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

export function postBody(m: Message) {
  const refs = (m.attachments ?? []).filter((a) => a.url && !a.inline);
  if (!refs.length) return { body: { contentType: "text", content: m.text } };
  const tags = refs.map((a) => `<attachment id="${escapeHtml(referenceId(a))}"></attachment>`).join("");
  return {
    body: { contentType: "html", content: `${escapeHtml(m.text).replace(/\r?\n/g, "<br>")}${tags}` },
    attachments: refs.map((a) => ({ id: referenceId(a), contentType: "reference", contentUrl: a.url, name: a.name })),
  };
}

const messagePost: Executor = async (op, { state, graph }) => {
  const m = messageOf(state, op.ref);
  if (!m || m.deleted || m.graph?.id) return { result: "done" };
  const c = channelOf(state, m.channelId);
  if (!c) return { result: "done" };
  const thread = threadPath(state, c);
  if (!thread) return c.kind === "channel" && c.graph?.id ? { result: "team" } : { result: "defer", reason: "channel" };
  let list = `${thread}/messages`;
  if (m.parentId && c.kind === "channel") {
    const root = messageOf(state, m.parentId);
    if (!root?.graph?.id) return { result: "defer", reason: "root" };
    list = `${thread}/messages/${encodePath(root.graph.id)}/replies`;
  }
  const body = postBody(m);
  const got = await findOrPost(graph, op, list, (r) => r.body?.content === body.body.content, list, body, { since: true, author: (r) => r.from?.user?.id, me: myEntraId(state), taken: takenBy(state.chat as Rec[], op.ref) });
  // a failed post marks the message (graph.conflict), which shows it as not sent
  if ("fail" in got) return got.fail;
  const made = got.made;
  return {
    result: "done",
    change: (d) => {
      const x = messageOf(d, op.ref);
      if (x) {
        x.graph = { id: made.id, etag: made["@odata.etag"], webUrl: made.webUrl };
        delete x.sendError;
      }
    },
  };
};

const messageEdit: Executor = async (op, { state, graph }) => {
  const m = messageOf(state, op.ref);
  if (!m || m.deleted) return { result: "done" };
  const path = messagePath(state, m);
  if (!path) return { result: "defer", reason: "message" };
  const res = await graph.request({ method: "PATCH", path, body: { body: { contentType: "text", content: m.text } } });
  if (ok(res.status)) return { result: "done" };
  const out = outcomeOf("PATCH", path, res);
  if (out.result !== "failed" && out.result !== "conflict") return out;
  // deleted on another device in the meantime: said so, not as the service's words
  const there = await graph.request({ path: `${path}?$select=id,deletedDateTime` });
  return ok(there.status) && there.body?.deletedDateTime ? { result: "conflict", text: translate("chat.thisMessageWasDeleted") } : out;
};

// Sets or unsets the reactions op.fields.reactions differ in from op.base.reactions, mine only.
const messageReact: Executor = async (op, { state, graph }) => {
  const m = messageOf(state, op.ref);
  if (!m || m.deleted) return { result: "done" };
  const path = messagePath(state, m);
  if (!path) return { result: "defer", reason: "message" };
  const me = state.me;
  const has = (list: unknown, emoji: string) => ((list ?? []) as Message["reactions"]).some((r) => r.emoji === emoji && r.userIds.includes(me));
  const now = (op.fields?.reactions ?? m.reactions) as Message["reactions"];
  const before = (op.base?.reactions ?? []) as Message["reactions"];
  const emoji = new Set([...now, ...before].map((r) => r.emoji));
  for (const e of emoji) {
    const want = has(now, e);
    if (want === has(before, e)) continue;
    const action = `${path}/${want ? "setReaction" : "unsetReaction"}`;
    const res = await graph.request({ method: "POST", path: action, body: { reactionType: reactionType(e) } });
    if (!ok(res.status)) return outcomeOf("POST", action, res);
  }
  return { result: "done" };
};

// Chats keep their pinned list; channel pins stay in the workspace.
const messagePin: Executor = async (op, { state, graph }) => {
  const m = messageOf(state, op.ref);
  const c = m && channelOf(state, m.channelId);
  if (!m || !c || c.kind !== "chat") return { result: "done" };
  const path = messagePath(state, m);
  if (!path) return { result: "defer", reason: "message" };
  const list = `/chats/${encodePath(c.graph!.id)}/pinnedMessages`;
  if (m.pinned) {
    const res = await graph.request({ method: "POST", path: list, body: { "message@odata.bind": `https://graph.microsoft.com/v1.0${path}` } });
    return ok(res.status) || res.status === 409 ? { result: "done" } : outcomeOf("POST", list, res);
  }
  const pins = await graph.request({ path: `${list}?$expand=message` });
  if (!ok(pins.status)) return outcomeOf("GET", list, pins);
  for (const p of pins.body?.value ?? []) {
    if ((p.message?.id ?? p.messageId) !== m.graph?.id) continue;
    const one = `${list}/${encodePath(p.id)}`;
    const res = await graph.request({ method: "DELETE", path: one });
    if (!ok(res.status) && res.status !== 404) return outcomeOf("DELETE", one, res);
  }
  return { result: "done" };
};

// A removed message is found again from what its operation kept of it.
function removedPath(s: AppState, data: Record<string, unknown> | undefined): string | null {
  if (!data?.graphId) return null;
  return messagePath(s, { id: "", channelId: String(data.channelId), authorId: "", text: "", at: "", reactions: [], attachments: [], graph: { id: data.graphId }, ...(data.parentId ? { parentId: String(data.parentId) } : {}) });
}

const messageDelete: Executor = async (op, { state, graph }) => {
  const m = messageOf(state, op.ref);
  const path = m ? messagePath(state, m) : removedPath(state, op.data);
  if (!path) return { result: "done" };
  const res = await graph.request({ method: "POST", path: `${path}/softDelete` });
  return ok(res.status) || res.status === 404 ? { result: "done" } : outcomeOf("POST", `${path}/softDelete`, res);
};

// A chat of a lost answer is one of mine made since, of the same kind, topic and people.
const chatCreate: Executor = async (op, { state, graph }) => {
  const c = channelOf(state, op.ref);
  if (!c || c.graph?.id || c.kind !== "chat") return { result: "done" };
  const people = c.memberIds.map((id) => state.people.find((p) => p.id === id)).filter(Boolean) as Rec[];
  const members = people.map((p) => ({
    "@odata.type": "#microsoft.graph.aadUserConversationMember",
    roles: ["owner"],
    "user@odata.bind": `https://graph.microsoft.com/v1.0/users('${p.graph?.id ?? p.email ?? p.id}')`,
  }));
  const group = c.memberIds.length > 2;
  const topic = group && c.name ? c.name : null;
  const keys = new Set(people.flatMap((p) => [p.graph?.id, p.email, p.id].filter(Boolean).map((k) => String(k).toLowerCase())));
  const sameMembers = (r: Rec) => {
    const there = ((r.members ?? []) as Rec[]).map((m) => [m.userId, m.email].filter(Boolean).map((k) => String(k).toLowerCase()));
    return there.length === people.length && there.every((ks) => ks.some((k) => keys.has(k)));
  };
  const mine = (r: Rec) => r.chatType === (group ? "group" : "oneOnOne") && (r.topic ?? null) === topic && sameMembers(r);
  const got = await findOrPost(graph, op, "/me/chats?$expand=members&$top=50", mine, "/chats", { chatType: group ? "group" : "oneOnOne", members, ...(topic ? { topic } : {}) }, { since: true, taken: takenBy(state.channels as Rec[], op.ref) });
  if ("fail" in got) return got.fail;
  const made = got.made ?? {};
  return { result: "done", change: (d) => void Object.assign(channelOf(d, op.ref) ?? {}, { graph: { id: made.id, webUrl: made.webUrl, extra: {} } }) };
};

const chatRename: Executor = async (op, { state, graph }) => {
  const c = channelOf(state, op.ref);
  if (!c || c.kind !== "chat") return { result: "done" };
  if (!c.graph?.id) return { result: "defer", reason: "chat" };
  if (c.memberIds.length <= 2) return { result: "done" };
  const path = `/chats/${encodePath(c.graph.id)}`;
  const res = await graph.request({ method: "PATCH", path, body: { topic: c.name } });
  return ok(res.status) ? { result: "done" } : outcomeOf("PATCH", path, res);
};

const channelCreate: Executor = async (op, { state, graph }) => {
  const c = channelOf(state, op.ref);
  if (!c || c.graph?.id || c.kind !== "channel") return { result: "done" };
  const team = (state.graph as Rec | undefined)?.teamId as string | undefined;
  if (!team) return { result: "team" };
  const list = `/teams/${encodePath(team)}/channels`;
  const got = await findOrPost(graph, op, list, (r) => r.displayName === c.name, list, { displayName: c.name, membershipType: "standard" });
  if ("fail" in got) return got.fail;
  const made = got.made;
  return { result: "done", change: (d) => void Object.assign(channelOf(d, op.ref) ?? {}, { graph: { id: made.id, webUrl: made.webUrl, extra: { teamId: team } } }) };
};

// Teams' read marks are a chat's own: mark-read when the mark reaches the newest message of
// others, else mark-unread from the mark. Channels keep their marks in the workspace only.
const readers = new WeakMap<object, Promise<{ id: string; tenantId: string } | null>>();
function reader(graph: GraphHttp): Promise<{ id: string; tenantId: string } | null> {
  let p = readers.get(graph);
  if (!p) {
    p = (async () => {
      const [me, org] = await Promise.all([graph.request({ path: "/me?$select=id" }), graph.request({ path: "/organization?$select=id" })]);
      const id = ok(me.status) ? (me.body?.id as string | undefined) : undefined;
      const tenantId = ok(org.status) ? (org.body?.value?.[0]?.id as string | undefined) : undefined;
      return id ? { id, tenantId: tenantId ?? "" } : null;
    })();
    p.then((v) => v ?? readers.delete(graph), () => readers.delete(graph));
    readers.set(graph, p);
  }
  return p;
}

const chatRead: Executor = async (op, { state, graph }) => {
  const c = channelOf(state, op.ref);
  const mark = String(op.fields?.mark ?? "");
  if (!c || c.kind !== "chat" || !mark) return { result: "done" };
  if (!c.graph?.id) return { result: "defer", reason: "chat" };
  const user = await reader(graph);
  if (!user) return { result: "retry", error: "GET /me: ohne Kennung" };
  const newest = (state.chat as unknown as Message[]).filter((m) => m.channelId === c.id && m.authorId !== state.me && !m.deleted).reduce((n, m) => (isLater(m.at, n) ? m.at : n), "");
  const read = !isLater(newest, mark);
  const path = `/chats/${encodePath(c.graph.id)}/${read ? "markChatReadForUser" : "markChatUnreadForUser"}`;
  const res = await graph.request({ method: "POST", path, body: read ? { user } : { user, lastMessageReadDateTime: mark } });
  return ok(res.status) ? { result: "done" } : outcomeOf("POST", path, res);
};

registerExecutors({
  "chat.read": chatRead,
  "message.post": messagePost,
  "message.edit": messageEdit,
  "message.react": messageReact,
  "message.pin": messagePin,
  "message.delete": messageDelete,
  "chat.create": chatCreate,
  "chat.rename": chatRename,
  "channel.create": channelCreate,
});
export { chatCreate, chatRead, messageDelete, messageEdit, messagePin, messagePost, messageReact };
