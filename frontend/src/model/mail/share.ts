// Sharing a mail with its project's team: the mail's MIME copy as a file in the project's hidden
// folder ".tolvenar/mails", named in the folder's "index.json"; the team's marks on shared mails
// (done, by whom) in ".tolvenar/mails.json". A shared mail carries `share` {projectId, at, by}.
import { translate as t } from "../../frame/texts/texte";
import { defineOp, runOp, type OpResult, type OpTarget } from "../../state/op";
import type { AppState, Rec } from "../../state/store";
import { mailById, mailsOf, type Address, type Mail } from "./records";
import "./texts";

export interface MailShare {
  projectId: string;
  at: string;
  by: string;
  // the mail file's name once written
  file?: string;
}
export type SharedMail = Mail & { share?: MailShare; shared?: boolean };

export const MAILS_DIR = "mails";
export const INDEX_FILE = "index.json";
export const MARKS_FILE = "mails.json";

// One file per mail: its id with anything but letters, digits, "-" and "_" made "_".
export const shareFileName = (mailId: string) => `${mailId.replace(/[^A-Za-z0-9_-]/g, "_").slice(0, 120)}.eml`;

export interface IndexEntry {
  id: string;
  file: string;
  subject: string;
  from: Address;
  to: Address[];
  date: string;
  conversationId: string;
  internetMessageId?: string;
  attachments: number;
  sharedBy: { id: string; name: string; email: string };
  sharedAt: string;
}

export function indexEntry(s: AppState, m: SharedMail): IndexEntry {
  const share = m.share!;
  const by = s.people.find((p) => p.id === share.by);
  return {
    id: m.id,
    file: share.file ?? shareFileName(m.id),
    subject: m.subject,
    from: m.from,
    to: m.to,
    date: m.date,
    conversationId: m.conversationId,
    ...(m.internetMessageId ? { internetMessageId: m.internetMessageId } : {}),
    attachments: m.attachments.filter((a) => !a.inline).length,
    sharedBy: { id: share.by, name: String(by?.name ?? ""), email: String(by?.email ?? "") },
    sharedAt: share.at,
  };
}

type Doc = Record<string, unknown>;
const listOf = (doc: Doc | null) => (Array.isArray(doc?.mails) ? (doc!.mails as Rec[]).filter((x) => x && typeof x.id === "string") : []);

// The index with my entry put in (or taken out), every other entry of the stored one kept.
export function indexWith(theirs: Doc | null, entry: IndexEntry | null, removeId?: string): Doc {
  const drop = entry?.id ?? removeId;
  const mails = listOf(theirs).filter((x) => x.id !== drop);
  return { ...(theirs ?? {}), format: 1, mails: entry ? [...mails, entry] : mails };
}

// The marks with one mail's marks set (or removed); a list by id, so that a removal survives the
// laying over the stored document.
export function marksWith(theirs: Doc | null, id: string, marks: { done: boolean; at: string; by: string } | null): Doc {
  const mails = listOf(theirs).filter((x) => x.id !== id);
  return { ...(theirs ?? {}), format: 1, mails: marks ? [...mails, { id, ...marks }] : mails };
}

const projectOfMail = (s: AppState, m: Mail) => s.conversations[m.conversationId] ?? null;

// Every mail of the ids that can be shared is; nothing to share says why.
export const shareMailOp = defineOp<{ ids: string[] }>({
  name: "mail.share",
  label: () => t("share.madeShared"),
  perform: (d, { ids }, ctx) => {
    if ((d.setup as Rec | undefined)?.shareProjectMails === false) return { ok: false, reason: t("share.off") };
    let reason = t("mail.nothingChanged");
    let count = 0;
    for (const id of ids) {
      const m = mailById(d, id) as SharedMail | undefined;
      if (!m || m.isDraft) continue;
      if (m.share || m.shared) {
        reason = t("share.already");
        continue;
      }
      const projectId = projectOfMail(d, m);
      if (!projectId || !d.doraduza.some((p) => p.id === projectId && !p.deleted)) {
        reason = t("share.noProject");
        continue;
      }
      m.share = { projectId, at: ctx.now.toISOString(), by: ctx.me };
      count += 1;
    }
    return count ? { ok: true, count } : { ok: false, reason };
  },
});

export const unshareMailOp = defineOp<{ ids: string[] }>({
  name: "mail.unshare",
  label: () => t("share.unshared"),
  perform: (d, { ids }) => {
    let count = 0;
    for (const id of ids) {
      const m = mailById(d, id) as SharedMail | undefined;
      if (m?.share && m.share.by === d.me) {
        delete m.share;
        count += 1;
      }
    }
    return count ? { ok: true, count } : { ok: false, reason: t("mail.nothingChanged") };
  },
});

export const shareMails = (ids: string[], target?: OpTarget): OpResult => runOp(shareMailOp, { ids }, target);
export const unshareMails = (ids: string[], target?: OpTarget): OpResult => runOp(unshareMailOp, { ids }, target);

// The writes a change of shares asks for: a new share puts the copy, a removed one deletes it,
// a changed done mark of a shared mail patches the team's marks.
export function shareOperations(before: AppState, after: AppState): ({ kind: string; ref: string; data?: Record<string, unknown>; fields?: Record<string, unknown>; base?: Record<string, unknown> } | { cancel: string })[] {
  if (before.mails === after.mails) return [];
  const old = new Map((mailsOf(before) as SharedMail[]).map((m) => [m.id, m]));
  const out: ReturnType<typeof shareOperations> = [];
  const gone = (b: SharedMail) => out.push(b.share?.file ? { kind: "mailShare.delete", ref: b.id, data: { projectId: b.share.projectId, file: b.share.file } } : { cancel: `mailShare.put:${b.id}` });
  const now = new Set<string>();
  for (const m of mailsOf(after) as SharedMail[]) {
    now.add(m.id);
    const b = old.get(m.id);
    // a copy read from the project, or a share written before, has nothing to put
    if (m.share && !b?.share) {
      if (!m.shared && !m.share.file) out.push({ kind: "mailShare.put", ref: m.id });
    }
    else if (!m.share && b?.share) gone(b);
    else if (m.share?.file && b?.share && m.done !== b.done) out.push({ kind: "mailShare.patch", ref: m.id, fields: { done: m.done }, base: { done: b.done } });
  }
  for (const b of old.values()) if (!now.has(b.id) && b.share) gone(b);
  return out;
}
