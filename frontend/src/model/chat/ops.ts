// The chat operations: sending, editing, deleting and resending messages, reactions, pins,
// forwarding, tasks and files from messages, chats by their members, a project's channel.
import { translate } from "../../frame/texts/texte";
import { copyOf, defineOp, type OpContext, type OpResult } from "../../state/op";
import type { AppState, Rec } from "../../state/store";
import { SYNC_LOG_LIMIT } from "../../sync/engine/state";
import { channelsOf, displayName, messagesOf, placeText } from "./chat";
import { TITLE_CUT, TITLE_MAX, type Attachment, type Channel, type Message } from "./records";
import "./texts";
import { compareText } from "../../frame/dates/format";

// A message Teams refused: its own error, or the queue's mark on a message never posted.
export const notSent = (m: Message) => !!m.sendError || (!m.graph?.id && !!m.graph?.conflict);

export interface ChatResult extends OpResult {
  id?: string;
}
const fail = (reason: string): ChatResult => ({ ok: false, reason });
const mine = (d: AppState, id: string, me: string) => messagesOf(d).find((m) => m.id === id && m.authorId === me);
const nameOf = (d: AppState, id: string) => d.people.find((p) => p.id === id)?.name ?? "";

function log(d: AppState, ctx: OpContext, direction: "to-teams" | "from-teams", text: string): void {
  const at = ctx.now.getTime();
  d.sync.push({ id: `sync-${at.toString(36)}-${d.sync.length}`, at: ctx.now.toISOString(), direction, text });
  if (d.sync.length > SYNC_LOG_LIMIT) d.sync.splice(0, d.sync.length - SYNC_LOG_LIMIT);
}

const newAttachments = (list: Attachment[] | undefined, ctx: OpContext) => (list ?? []).map((a) => ({ ...copyOf(a), id: ctx.uid("att") }));

export interface SendOptions {
  authorId?: string;
  parentId?: string;
  attachments?: Attachment[];
  replyTo?: string;
  now?: string;
  forwardedFrom?: Message["forwardedFrom"];
}

// The message, or null when the channel is unknown or there is nothing to send.
export function sendIn(d: AppState, channelId: string, text: string, o: SendOptions, ctx: OpContext): Message | null {
  const channel = channelsOf(d).find((c) => c.id === channelId);
  const body = text.trim();
  if (!channel || (!body && !(o.attachments ?? []).length)) return null;
  const authorId = o.authorId ?? ctx.me;
  const m: Message = {
    id: ctx.uid("msg"),
    channelId,
    authorId,
    text: body,
    at: o.now ?? ctx.now.toISOString(),
    reactions: [],
    attachments: o.attachments ?? [],
    ...(o.parentId ? { parentId: o.parentId } : {}),
    ...(o.replyTo ? { replyTo: o.replyTo } : {}),
    ...(o.forwardedFrom ? { forwardedFrom: o.forwardedFrom } : {}),
  };
  (d.chat as unknown as Message[]).push(m);
  const where = placeText(d, channel);
  if (authorId === ctx.me) log(d, ctx, "to-teams", translate("chat.message", { where, value: o.parentId ? translate("chat.reply") : "" }));
  else log(d, ctx, "from-teams", `${nameOf(d, authorId)} in ${where}`);
  return m;
}

export const sendMessageOp = defineOp<{ channelId: string; text: string; options?: SendOptions }, ChatResult>({
  name: "sendMessage",
  label: () => translate("chat.label.sent"),
  perform(d, { channelId, text, options }, ctx) {
    const m = sendIn(d, channelId, text, options ?? {}, ctx);
    return m ? { ok: true, id: m.id } : fail(translate("chat.nothingToSend"));
  },
});

export const editMessageOp = defineOp<{ id: string; text: string }, ChatResult>({
  name: "editMessage",
  label: () => translate("chat.label.edited"),
  perform(d, { id, text }, ctx) {
    const m = mine(d, id, ctx.me);
    const body = text.trim();
    if (!m || m.deleted || !body) return fail(translate("chat.cannotEdit"));
    if (m.text !== body) {
      m.text = body;
      m.edited = true;
    }
    return { ok: true, id };
  },
});

// A message that is in Teams or has replies stays as a deleted record.
function deleteIn(d: AppState, m: Message): void {
  const hasReplies = messagesOf(d).some((x) => x.parentId === m.id);
  if (m.graph?.id || hasReplies) {
    Object.assign(m, { deleted: true, text: "", attachments: [], reactions: [] });
    return;
  }
  const list = d.chat as unknown as Message[];
  list.splice(list.indexOf(m), 1);
}

export const deleteMessageOp = defineOp<{ id: string }, ChatResult>({
  name: "deleteMessage",
  label: () => translate("chat.label.deleted"),
  perform(d, { id }, ctx) {
    const m = mine(d, id, ctx.me);
    if (!m) return fail(translate("chat.cannotDelete"));
    deleteIn(d, m);
    return { ok: true, id };
  },
});

export const resendMessageOp = defineOp<{ id: string }, ChatResult>({
  name: "resendMessage",
  label: () => translate("chat.label.sent"),
  perform(d, { id }, ctx) {
    const m = mine(d, id, ctx.me);
    if (!m || m.deleted || !notSent(m)) return fail(translate("chat.cannotResend"));
    const copy: Message = { ...copyOf(m), id: ctx.uid("msg"), at: ctx.now.toISOString(), attachments: newAttachments(m.attachments, ctx) };
    delete copy.sendError;
    delete copy.graph;
    (d.chat as unknown as Message[]).push(copy);
    deleteIn(d, m);
    return { ok: true, id: copy.id };
  },
});

export const toggleReactionOp = defineOp<{ id: string; emoji: string }, ChatResult>({
  name: "toggleReaction",
  label: () => translate("chat.label.reacted"),
  perform(d, { id, emoji }, ctx) {
    const m = messagesOf(d).find((x) => x.id === id);
    if (!m || m.deleted) return fail(translate("chat.messageGone"));
    m.reactions ??= [];
    const r = m.reactions.find((x) => x.emoji === emoji);
    if (!r) m.reactions.push({ emoji, userIds: [ctx.me] });
    else if (r.userIds.includes(ctx.me)) r.userIds = r.userIds.filter((u) => u !== ctx.me);
    else r.userIds.push(ctx.me);
    m.reactions = m.reactions.filter((x) => x.userIds.length);
    return { ok: true, id };
  },
});

export const pinMessageOp = defineOp<{ id: string; on: boolean }, ChatResult>({
  name: "pinMessage",
  label: ({ on }) => translate(on ? "chat.label.pinned" : "chat.label.unpinned"),
  perform(d, { id, on }, ctx) {
    const m = messagesOf(d).find((x) => x.id === id);
    if (!m || m.deleted) return fail(translate("chat.messageGone"));
    if (on) m.pinned = { by: ctx.me, at: ctx.now.toISOString() };
    else delete m.pinned;
    return { ok: true, id };
  },
});

// Newest pin first.
export const pinnedIn = (s: AppState, channelId: string) =>
  messagesOf(s)
    .filter((m) => m.channelId === channelId && m.pinned && !m.deleted)
    .sort((a, b) => compareText(b.pinned!.at, a.pinned!.at));

export const forwardMessageOp = defineOp<{ id: string; channelId: string; note?: string }, ChatResult>({
  name: "forwardMessage",
  label: () => translate("chat.label.forwarded"),
  perform(d, { id, channelId, note }, ctx) {
    const m = messagesOf(d).find((x) => x.id === id && !x.deleted);
    if (!m) return fail(translate("chat.messageGone"));
    if (!channelsOf(d).some((c) => c.id === channelId)) return fail(translate("chat.channelGone"));
    if (note?.trim()) sendIn(d, channelId, note, {}, ctx);
    const origin = m.forwardedFrom ?? { authorId: m.authorId, at: m.at, channelId: m.channelId };
    const sent = sendIn(d, channelId, m.text, { attachments: newAttachments(m.attachments, ctx), forwardedFrom: origin }, ctx);
    return sent ? { ok: true, id: sent.id } : fail(translate("chat.nothingToSend"));
  },
});

// The first line with blanks collapsed, cut to 77 characters and "…" beyond 80.
export function titleFromText(text: string): string {
  const line = (text.split("\n").find((l) => l.trim()) ?? "").replace(/\s+/g, " ").trim();
  if (!line) return translate("chat.taskFromTeams");
  return line.length > TITLE_MAX ? `${line.slice(0, TITLE_CUT)}…` : line;
}

export const taskFromMessageOp = defineOp<{ id: string; projectId: string }, ChatResult>({
  name: "taskFromMessage",
  label: () => translate("chat.label.task"),
  perform(d, { id, projectId }, ctx) {
    const m = messagesOf(d).find((x) => x.id === id && !x.deleted);
    if (!m) return fail(translate("chat.messageGone"));
    const buckets = (d.buckets as Rec[]).filter((b) => b.projectId === projectId && !b.deleted).sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
    if (!buckets.length) return fail(translate("chat.noBuckets"));
    const bucket = buckets.find((b) => b.isDefault) ?? buckets[0];
    const tasks = d.tasks as Rec[];
    const order = tasks.filter((t) => t.bucketId === bucket.id).reduce((n, t) => Math.max(n, t.order ?? 0), 0) + 10;
    const task = {
      id: ctx.uid("t"),
      projectId,
      bucketId: bucket.id,
      title: titleFromText(m.text),
      notes: `${nameOf(d, m.authorId)} in Teams:\n${m.text}`,
      assigneeIds: [],
      createdBy: ctx.me,
      createdAt: ctx.now.toISOString(),
      order,
      checklist: [],
      comments: [],
      attachments: [],
      history: [],
    };
    tasks.push(task);
    return { ok: true, id: task.id };
  },
});

const uniqueName = (taken: Set<string>, name: string) => {
  if (!taken.has(name.toLowerCase())) return name;
  const dot = name.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  for (let n = 2; ; n++) if (!taken.has(`${stem} (${n})${ext}`.toLowerCase())) return `${stem} (${n})${ext}`;
};

export const saveAttachmentToProjectOp = defineOp<{ id: string; attachmentId: string; target: { rootId: string; parentId: string | null } }, ChatResult>({
  name: "saveAttachmentToProject",
  label: () => translate("chat.label.saved"),
  perform(d, { id, attachmentId, target }, ctx) {
    const a = messagesOf(d).find((x) => x.id === id)?.attachments?.find((x) => x.id === attachmentId);
    if (!a) return fail(translate("chat.attachmentGone"));
    const files = d.files as Rec[];
    const taken = new Set(files.filter((f) => f.rootId === target.rootId && (f.parentId ?? null) === (target.parentId ?? null) && !f.deleted).map((f) => String(f.name).toLowerCase()));
    const at = ctx.now.toISOString();
    const file = { id: ctx.uid("f"), rootId: target.rootId, parentId: target.parentId, name: uniqueName(taken, a.name), kind: "file", mime: a.mime, size: a.size, content: copyOf(a.content), createdAt: at, modifiedAt: at, createdBy: ctx.me, modifiedBy: ctx.me };
    files.push(file);
    return { ok: true, id: file.id };
  },
});

const sameMembers = (a: string[], b: string[]) => a.length === b.length && [...a].sort().every((x, i) => x === [...b].sort()[i]);

export const openChatOp = defineOp<{ memberIds: string[]; name?: string }, ChatResult & { created?: boolean }>({
  name: "openChat",
  label: () => translate("chat.label.opened"),
  perform(d, { memberIds, name }, ctx) {
    const members = [...new Set([ctx.me, ...memberIds])];
    const wanted = name?.trim();
    const found = channelsOf(d).find((c) => c.kind === "chat" && sameMembers(c.memberIds, members) && (!wanted || c.name === wanted));
    if (found) return { ok: true, id: found.id, created: false };
    const chat: Channel = { id: ctx.uid("chat"), kind: "chat", name: wanted || members.filter((m) => m !== ctx.me).map((m) => nameOf(d, m)).join(", "), memberIds: members };
    (d.channels as unknown as Channel[]).push(chat);
    log(d, ctx, "to-teams", translate("chat.chatCreated", { value: displayName(d, chat) }));
    return { ok: true, id: chat.id, created: true };
  },
});

export const renameChatOp = defineOp<{ id: string; name: string }, ChatResult>({
  name: "renameChat",
  label: () => translate("chat.label.renamed"),
  perform(d, { id, name }) {
    const c = channelsOf(d).find((x) => x.id === id && x.kind === "chat");
    const n = name.trim();
    if (!c || !n) return fail(translate("chat.nameMissing"));
    c.name = n;
    return { ok: true, id };
  },
});

// One channel per project and one project per channel.
export const linkChannelOp = defineOp<{ projectId: string; channelId: string }, ChatResult>({
  name: "linkChannel",
  label: () => translate("chat.label.linked"),
  perform(d, { projectId, channelId }) {
    const project = (d.doraduza as Rec[]).find((p) => p.id === projectId);
    const channel = channelsOf(d).find((c) => c.id === channelId && c.kind === "channel");
    if (!project || !channel) return fail(translate("chat.channelGone"));
    for (const c of channelsOf(d)) if (c.projectId === projectId && c.id !== channelId) delete c.projectId;
    for (const p of d.doraduza as Rec[])
      if (p.id !== projectId && p.teamsChannelId === channelId) {
        p.teamsChannelId = "";
        p.graph = { ...(p.graph ?? {}), extra: { ...(p.graph?.extra ?? {}), channelId: "none" } };
      }
    channel.projectId = projectId;
    project.teamsChannelId = channelId;
    if (channel.graph?.id) project.graph = { ...(project.graph ?? {}), extra: { ...(project.graph?.extra ?? {}), channelId: channel.graph.id } };
    return { ok: true, id: channelId };
  },
});
