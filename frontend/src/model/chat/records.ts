// Teams channels, chats and their messages as the workspace keeps them, and the chat keys.
import type { Rec } from "../../state/store";

export interface Reaction {
  emoji: string;
  userIds: string[];
}
export interface Attachment {
  id: string;
  name: string;
  mime?: string;
  size?: number;
  content?: unknown;
  // a file that lives in a drive travels as a reference
  driveId?: string;
  itemId?: string;
  url?: string;
  etag?: string;
  // a picture hosted in the chat, shown in the message
  inline?: boolean;
}
export interface Channel extends Rec {
  id: string;
  kind: "channel" | "chat";
  name: string;
  memberIds: string[];
  projectId?: string;
}
export interface Message extends Rec {
  id: string;
  channelId: string;
  authorId: string;
  text: string;
  at: string;
  parentId?: string;
  replyTo?: string;
  reactions: Reaction[];
  attachments: Attachment[];
  cards?: unknown[];
  edited?: boolean;
  deleted?: boolean;
  pinned?: { by: string; at: string };
  forwardedFrom?: { authorId: string; at: string; channelId: string };
  sendError?: string;
  system?: boolean;
}

// Account preferences of the chat (synchronised as "chat.json").
export const chatKeys = {
  read: (id: string) => `chat.read.${id}`,
  muted: (id: string) => `chat.muted.${id}`,
  closed: (id: string) => `chat.closed.${id}`,
  draft: (id: string) => `chat.draft.${id}`,
};
export const DRAFT_FILES_KEY = "tolvenar-projects:chat-draft-files";
export const DRAFT_FILES_DELAY = 250;
export const QUICK_REACTIONS = ["👍", "✅", "😄", "❤️", "🙏"];
export const FIRST_RENDER = 80;
export const BEFORE_MARK = 20;
export const MORE_WITHIN = 400;
export const AT_BOTTOM = 48;
export const COMPACT_MS = 5 * 60 * 1000;
export const TITLE_MAX = 80;
export const TITLE_CUT = 77;
