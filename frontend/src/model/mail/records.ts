// Mail records as the pull merges them, the draft fields of the composer, and the conversation
// derived from the mails of one conversation id.
import type { AppState, Rec } from "../../state/store";

export interface Address {
  name: string;
  email: string;
}

export interface Attachment {
  id: string;
  name: string;
  mime: string;
  size: number;
  content?: string;
  inline?: boolean;
  graph?: { id: string };
}

export type FolderKind = "inbox" | "sent" | "drafts" | "archive" | "trash" | "doraduza" | "project" | "custom";

export interface MailFolder {
  id: string;
  mailboxId: string;
  parentId: string | null;
  name: string;
  kind: FolderKind;
  projectId?: string | null;
  graph?: { id: string };
}

export interface Mailbox {
  id: string;
  kind: "personal" | "shared";
  name: string;
  address: string;
  ownerId?: string;
  categories?: { displayName: string; color: string }[];
}

// Positions of filled placeholders: where the filled text sits in subject or body.
export interface Mark {
  field: "subject" | "body";
  start: number;
  end: number;
  key: string;
}

export interface TemplateSource {
  subject: string;
  body: string;
  to: Address[];
  // the values filled in, by placeholder path
  filled: { values: Record<string, string>; to: Address[] };
}

export interface Mail {
  id: string;
  mailboxId: string;
  folderId: string;
  conversationId: string;
  direction: "in" | "out";
  from: Address;
  to: Address[];
  cc?: Address[];
  bcc?: Address[];
  subject: string;
  body: string;
  date: string;
  read: boolean;
  done: boolean;
  flagged: boolean;
  flagDue?: string;
  categories?: string[];
  attachments: Attachment[];
  isDraft?: boolean;
  internetMessageId?: string;
  item?: "own" | "merged";
  // the conversation a merged mail was put into
  mergedInto?: string;
  references?: string[];
  // attachments: the Outlook ids of a draft's attachments, as last paired
  graph?: { id: string; etag?: string; webUrl?: string; conflict?: unknown; attachments?: string[] };
  archivedFolderId?: string;
  // drafts
  savedAt?: string;
  templateSource?: TemplateSource;
  marks?: Mark[];
  sendAt?: string;
  // the mail a reply or forward was started from; Outlook makes it from that one
  origin?: { mailId: string; kind: "reply" | "forward" };
}

export const MAIL_PREFIX = "m";

// Every mail made here (composer, project templates, samples) comes from this, so the fields the
// views read are always there and a draft is one Outlook will take.
export function makeMail(f: Pick<Mail, "id" | "mailboxId" | "folderId" | "from" | "date"> & Partial<Mail>): Mail {
  return {
    conversationId: `local-${f.id}`,
    direction: "out",
    to: [],
    subject: "",
    body: "",
    read: true,
    done: false,
    flagged: false,
    attachments: [],
    ...Object.fromEntries(Object.entries(f).filter(([, v]) => v !== undefined)),
  } as unknown as Mail;
}
export const folderId = (mailboxId: string, kind: string) => `${mailboxId}:${kind}`;
export const projectFolderId = (mailboxId: string, projectId: string) => `${mailboxId}:p:${projectId}`;

export const mailsOf = (s: AppState) => s.mails as unknown as Mail[];
export const foldersOf = (s: AppState) => s.mailFolders as unknown as MailFolder[];
export const mailboxesOf = (s: AppState) => s.mailboxes as unknown as Mailbox[];
export const mailById = (s: AppState, id: string) => mailsOf(s).find((m) => m.id === id);

export const folderKindOf = (s: AppState, id: string): FolderKind | undefined => foldersOf(s).find((f) => f.id === id)?.kind;
export const inTrash = (s: AppState, m: Mail) => folderKindOf(s, m.folderId) === "trash";
export const inArchive = (s: AppState, m: Mail) => folderKindOf(s, m.folderId) === "archive";

export interface Conversation {
  id: string;
  mails: Mail[];
  projectId: string | null;
  hasIncoming: boolean;
  done: boolean;
  flagged: boolean;
  unread: boolean;
  trashed: boolean;
  archived: boolean;
  subject: string;
  latestId: string;
  latestDate: string;
}

const byDate = (a: Mail, b: Mail) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0);

// The conversation a mail is shown in: its own when treated as its own item, the chosen one when merged.
export const conversationKey = (m: Mail) => (m.item === "own" ? `own-${m.id}` : (m.item === "merged" && m.mergedInto) || m.conversationId || m.id);

// The conversations of the given mails, each with its mails oldest first.
export function conversationsOf(s: AppState, mails: readonly Mail[]): Conversation[] {
  const groups = new Map<string, Mail[]>();
  for (const m of mails) {
    const key = conversationKey(m);
    const g = groups.get(key);
    if (g) g.push(m);
    else groups.set(key, [m]);
  }
  return conversationsOfGroups(s, [...groups]);
}

// The conversations of mails already grouped by conversation (each group a list of its own).
export function conversationsOfGroups(s: AppState, groups: readonly [string, Mail[]][]): Conversation[] {
  const kinds = new Map(foldersOf(s).map((f) => [f.id, f.kind]));
  return groups.map(([id, list]) => {
    const projectId = s.conversations[id] ?? null;
    const k = kept.get(list[0]);
    if (k && k.folders === s.mailFolders && k.conversation.projectId === projectId && k.conversation.id === id && sameMails(k.group, list)) return k.conversation;
    const group = list.length === 1 ? list : [...list];
    const c = conversationOf(id, list, projectId, kinds);
    kept.set(group[0], { conversation: c, folders: s.mailFolders, group });
    return c;
  });
}

// A conversation, kept under its first mail while its mails (the same records, in the same
// order), its project and the folders stay: a mailbox of tens of thousands is grouped again at
// every change of the state.
const kept = new WeakMap<Mail, { conversation: Conversation; folders: unknown; group: readonly Mail[] }>();
const sameMails = (a: readonly Mail[], b: readonly Mail[]) => a.length === b.length && a.every((m, i) => m === b[i]);

function conversationOf(id: string, list: Mail[], projectId: string | null, kinds: Map<string, unknown>): Conversation {
  list.sort(byDate);
  const incoming = list.filter((m) => m.direction === "in");
  const latest = list[list.length - 1];
  const named = [...list].reverse().find((m) => !m.isDraft) ?? latest;
  return {
    id,
    mails: list,
    projectId,
    hasIncoming: incoming.length > 0,
    done: incoming.length > 0 && incoming.every((m) => m.done),
    flagged: list.some((m) => m.flagged),
    unread: incoming.some((m) => !m.read),
    trashed: list.every((m) => kinds.get(m.folderId) === "trash"),
    archived: incoming.length > 0 && incoming.every((m) => kinds.get(m.folderId) === "archive"),
    subject: named.subject,
    latestId: latest.id,
    latestDate: latest.date,
  };
}

export const addressText = (a: Address) => (a.name && a.name !== a.email ? `${a.name} <${a.email}>` : a.email);

// A subject without its reply and forward prefixes.
export const cleanSubject = (subject: string) => subject.replace(/^\s*((re|aw|wg|fw|fwd|antw)\s*:\s*)+/i, "").trim();

export type MailRec = Mail & Rec;
