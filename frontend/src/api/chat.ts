// The chat entries of the catalogue, on the chat model's operations; only the chats and channels
// the user is a member of are reachable.
import { editMessageOp, forwardMessageOp, openChatOp, resendMessageOp, saveAttachmentToProjectOp, sendMessageOp, taskFromMessageOp } from "../model/chat/ops";
import { channelsOf, displayName, messagesOf } from "../model/chat/chat";
import type { Channel, Message } from "../model/chat/records";
import { projectRootId } from "../model/projects/records";
import { taskById } from "../model/tasks/records";
import type { AppState } from "../state/store";
import { type ApiContext, apply, findPerson, notFound, ownFolder, projectRef, taskView, tx, type Wiring } from "./common";
import { id, int, list, str } from "./schema";
import { compareText } from "../frame/dates/format";

const messageView = (s: AppState, m: Message) => ({
  id: m.id,
  chatId: m.channelId,
  author: String(s.people.find((p) => p.id === m.authorId)?.name ?? m.authorId),
  authorId: m.authorId,
  text: m.deleted ? "" : m.text,
  at: m.at,
  parentId: m.parentId ?? null,
  edited: !!m.edited,
  deleted: !!m.deleted,
  notSent: !!m.sendError,
  attachments: (m.attachments ?? []).map((a) => ({ id: a.id, name: a.name })),
});
const chatView = (s: AppState, c: Channel) => ({ id: c.id, kind: c.kind, name: displayName(s, c), members: c.memberIds.length, projectId: c.projectId ?? null });

const mine = (s: AppState) => channelsOf(s).filter((c) => c.memberIds.includes(s.me));
const chatRef = (s: AppState, ref: string) => {
  const c = mine(s).find((x) => x.id === ref);
  if (!c) throw notFound("chat", ref);
  return c;
};
const messageRef = (s: AppState, ref: string) => {
  const m = messagesOf(s).find((x) => x.id === ref);
  if (!m || !mine(s).some((c) => c.id === m.channelId)) throw notFound("message", ref);
  return m;
};
const textOf = (s: AppState, ref: string) => messagesOf(s).find((x) => x.id === ref)?.text.slice(0, 80) ?? ref;
const after = (c: ApiContext, msgId: string | undefined) => messageView(c.state(), messagesOf(c.state()).find((m) => m.id === msgId)!);

export const CHAT: Record<string, Wiring> = {
  chats_list: { run: (c) => ({ chats: mine(c.state()).map((x) => chatView(c.state(), x)) }) },
  chat_messages: {
    in: { limit: int({ minimum: 1, maximum: 500 }) },
    run: (c, i) => {
      const s = c.state();
      const chat = chatRef(s, i.chatId);
      const list = messagesOf(s).filter((m) => m.channelId === chat.id).sort((a, b) => compareText(a.at, b.at));
      return { messages: list.slice(-(i.limit ?? 100)).map((m) => messageView(s, m)) };
    },
  },
  chat_send: {
    in: { text: id(), parentId: str({ description: tx("api.f.parentId") }) },
    req: ["text"],
    describe: (_s, i) => String(i.text ?? ""),
    run: (c, i, title) => {
      const chat = chatRef(c.state(), i.chatId);
      return after(c, apply(c, title, sendMessageOp, { channelId: chat.id, text: i.text, ...(i.parentId ? { options: { parentId: messageRef(c.state(), i.parentId).id } } : {}) }).id);
    },
  },
  chat_message_update: {
    in: { text: id() },
    req: ["text"],
    describe: (_s, i) => String(i.text ?? ""),
    run: (c, i, title) => after(c, apply(c, title, editMessageOp, { id: messageRef(c.state(), i.messageId).id, text: i.text }).id),
  },
  chat_resend: { describe: (s, i) => textOf(s, i.messageId), run: (c, i, title) => after(c, apply(c, title, resendMessageOp, { id: messageRef(c.state(), i.messageId).id }).id) },
  chat_forward: {
    in: { chatId: id(tx("api.f.chatId")), note: str() },
    req: ["chatId"],
    describe: (s, i) => textOf(s, i.messageId),
    run: (c, i, title) => {
      const s = c.state();
      const r = apply(c, title, forwardMessageOp, { id: messageRef(s, i.messageId).id, channelId: chatRef(s, i.chatId).id, ...(i.note ? { note: i.note } : {}) });
      return after(c, r.id);
    },
  },
  chat_create: {
    in: { members: list(str({ description: tx("api.f.person") }), { maxItems: 100 }), name: str({ maxLength: 255 }) },
    req: ["members"],
    run: (c, i, title) => {
      const s = c.state();
      const memberIds = (i.members as string[]).map((m) => {
        const p = findPerson(s, m);
        if (!p) throw notFound("person", m);
        return p.id;
      });
      const r = apply(c, title, openChatOp, { memberIds, ...(i.name ? { name: i.name } : {}) });
      return { ...chatView(c.state(), channelsOf(c.state()).find((x) => x.id === r.id)!), created: !!r.created };
    },
  },
  chat_attachment_save: {
    in: { attachmentId: id(), projectId: id(tx("api.f.projectId")), folderId: str({ description: tx("api.f.folderId") }) },
    req: ["attachmentId", "projectId"],
    run: (c, i, title) => {
      const s = c.state();
      const rootId = projectRootId(projectRef(s, i.projectId).id);
      const parentId = ownFolder(s, rootId, i.folderId);
      return { id: apply(c, title, saveAttachmentToProjectOp, { id: messageRef(s, i.messageId).id, attachmentId: i.attachmentId, target: { rootId, parentId } }).id };
    },
  },
  chat_task_create: {
    in: { projectId: id(tx("api.f.projectId")) },
    req: ["projectId"],
    describe: (s, i) => textOf(s, i.messageId),
    run: (c, i, title) => {
      const s = c.state();
      const r = apply(c, title, taskFromMessageOp, { id: messageRef(s, i.messageId).id, projectId: projectRef(s, i.projectId).id });
      return taskView(c.state(), taskById(c.state(), r.id!)!);
    },
  },
};
