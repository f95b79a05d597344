// The mail entries of the catalogue, on the mail model's operations. A conversation action on one
// mail acts on its whole conversation, as the reading pane's buttons do.
import { windowBinding } from "../frame/route";
import { translate as t } from "../frame/texts/texte";
import { sendCheck, signatureKey } from "../model/mail/compose";
import {
  archiveOp,
  assignProjectOp,
  cancelSendOp,
  deleteOp,
  deletePermanentlyOp,
  discardDraftOp,
  createOutlookFolderOp,
  emptyTrashOp,
  fileAttachments,
  fileMailAsEml,
  linkFolderOp,
  noReplyDoneOp,
  unlinkFolderOp,
  type FiledAttachment,
  flagOp,
  markAllReadOp,
  markDoneOp,
  markReadOp,
  moveToFolderOp,
  noReplyConversations,
  noReplySettingsOf,
  restoreOp,
  saveDraftOp,
  sendMailOp,
  setCategoriesOp,
} from "../model/mail/ops";
import { foldersOf, mailboxesOf, mailById, mailsOf, type Address, type Mail } from "../model/mail/records";
import { takeBack } from "../model/mail/takeback";
import type { AppState } from "../state/store";
import { type ApiContext, apply, notFound, ownFolder, projectRef, tx, type Wiring } from "./common";
import { ApiError } from "./errors";
import { bool, id, list, nullable, str } from "./schema";
import { filedAttachmentBytes } from "../sync/graph/mailview";
import { projectRootId } from "../model/projects/records";
import type { OpResult } from "../state/op";
import { compareText } from "../frame/dates/format";

const projectOf = (s: AppState, m: Mail) => s.conversations[m.conversationId || m.id] ?? null;

export const mailView = (s: AppState, m: Mail) => ({
  id: m.id,
  conversationId: m.conversationId || m.id,
  mailboxId: m.mailboxId,
  folderId: m.folderId,
  subject: m.subject,
  from: m.from ?? null,
  to: m.to ?? [],
  date: m.date,
  direction: m.direction,
  read: !!m.read,
  done: !!m.done,
  flagged: !!m.flagged,
  draft: !!m.isDraft,
  categories: m.categories ?? [],
  attachments: (m.attachments ?? []).map((a) => a.name),
  projectId: projectOf(s, m),
});

const mailRef = (s: AppState, ref: string): Mail => {
  const m = mailById(s, ref);
  if (!m) throw notFound("mail", ref);
  return m;
};
const mailIds = (s: AppState, ids: string[]) => ids.map((x) => mailRef(s, x).id);
// The mails of the given mail's conversation, as the reading pane acts on them.
const conversation = (s: AppState, ref: string) => {
  const m = mailRef(s, ref);
  const cid = m.conversationId || m.id;
  return mailsOf(s).filter((x) => (x.conversationId || x.id) === cid).map((x) => x.id);
};
const subjectOf = (s: AppState, ref: string) => mailById(s, ref)?.subject || ref;
const address = (email: string): Address => ({ name: "", email: email.trim() });
// My own mailbox, where new drafts go when none is named.
const ownMailbox = (s: AppState, ref?: string) => {
  const boxes = mailboxesOf(s);
  const box = ref ? boxes.find((b) => b.id === ref || b.address.toLowerCase() === ref.toLowerCase()) : boxes.find((b) => b.kind === "personal" && (!b.ownerId || b.ownerId === s.me)) ?? boxes[0];
  if (!box) throw notFound("mailbox", ref ?? "");
  return box;
};
const after = (c: ApiContext, ref: string) => mailView(c.state(), mailById(c.state(), ref)!);
const conversationAct = (run: (c: ApiContext, ids: string[], i: Record<string, any>, title: string) => void): Wiring => ({
  describe: (s, i) => subjectOf(s, i.mailId),
  run: (c, i, title) => (run(c, conversation(c.state(), i.mailId), i, title), after(c, i.mailId)),
});
const several = (op: Parameters<typeof apply>[2], key: string): Wiring => ({
  in: { mailIds: list(id(), { maxItems: 500, description: tx("api.f.mailIds") }) },
  req: ["mailIds"],
  describe: (s, i) => (i.mailIds as string[]).map((x) => subjectOf(s, x)).join(", "),
  run: (c, i, title) => (apply(c, title, op, { ids: mailIds(c.state(), i.mailIds) }), { [key]: i.mailIds }),
});
const MAIL_ID = { mailId: id(tx("api.f.mailId")) };

// The project a mail is filed into: the given one, else its conversation's.
const targetProject = (c: ApiContext, m: Mail, i: Record<string, any>) => {
  const pid = i.projectId ? projectRef(c.state(), i.projectId).id : projectOf(c.state(), m);
  if (!pid) throw new ApiError(400, t("api.v.missing", { value: "", key: "projectId" }));
  return pid;
};
// A folder of the project's own storage, else not found.
const folderIn = (c: ApiContext, m: Mail, i: Record<string, any>): string => {
  const rootId = projectRootId(targetProject(c, m, i));
  return ownFolder(c.state(), rootId, i.folderId)!;
};
const loadAttachment = (c: ApiContext) => async (f: FiledAttachment) => {
  const { graphTransport } = await import("../sync/graph/boot");
  return filedAttachmentBytes(graphTransport(), c.state().mailboxes as never, f as never);
};
// The filed files are the client's own change, made through its context.
const through = (c: ApiContext) => ({ mutate: (label: string, recipe: (d: AppState) => void, o?: { undoable?: boolean }) => c.mutate(label, recipe, o) });
const filing = (run: (c: ApiContext, m: Mail, i: Record<string, any>) => Promise<OpResult & { count?: number }>): Wiring => ({
  describe: (s, i) => subjectOf(s, i.mailId),
  run: async (c, i, title) => {
    if (c.dry) throw new ApiError(409, t("api.e.refused", { reason: t("api.e.dryFiles") }));
    const r = await run(c, mailRef(c.state(), i.mailId), i).catch((e: unknown) => {
      if (e instanceof ApiError) throw e;
      throw new ApiError(409, t("api.e.refused", { reason: String((e as Error)?.message ?? e) }));
    });
    if (!r.ok) throw new ApiError(409, t("api.e.refused", { reason: r.reason ?? title }));
    c.changed(title);
    return { filed: r.count ?? 0 };
  },
});

export const MAIL: Record<string, Wiring> = {
  mails_list: {
    in: { projectId: id(tx("api.f.projectId")), folderId: str({ description: tx("api.f.mailFolder") }), unread: bool(tx("api.f.unread")) },
    run: (c, i) => {
      const s = c.state();
      const pid = i.projectId ? projectRef(s, i.projectId).id : null;
      const folder = i.folderId ? foldersOf(s).find((f) => f.id === i.folderId || f.kind === i.folderId) : null;
      if (i.folderId && !folder) throw notFound("mailFolder", i.folderId);
      const mails = mailsOf(s)
        .filter((m) => (!pid || projectOf(s, m) === pid) && (!folder || (folder.id === i.folderId ? m.folderId === folder.id : foldersOf(s).find((f) => f.id === m.folderId)?.kind === folder.kind)) && (!i.unread || !m.read))
        .sort((a, b) => compareText(b.date, a.date))
        .slice(0, 500);
      return { mails: mails.map((m) => mailView(s, m)) };
    },
  },
  mail_get: { in: MAIL_ID, run: (c, i) => { const m = mailRef(c.state(), i.mailId); return { ...mailView(c.state(), m), cc: m.cc ?? [], body: m.body }; } },
  mail_assign: {
    in: { projectId: id(tx("api.f.projectId")) },
    req: ["projectId"],
    describe: (s, i) => subjectOf(s, i.mailId),
    run: (c, i, title) => {
      const s = c.state();
      const m = mailRef(s, i.mailId);
      apply(c, title, assignProjectOp, { conversationId: m.conversationId || m.id, projectId: projectRef(s, i.projectId).id });
      return after(c, m.id);
    },
  },
  mail_set_done: { in: { done: bool() }, ...conversationAct((c, ids, i, title) => apply(c, title, markDoneOp, { ids, done: i.done ?? true })) },
  mail_message_done: {
    in: { done: bool() },
    describe: (s, i) => subjectOf(s, i.messageId),
    run: (c, i, title) => (apply(c, title, markDoneOp, { ids: [mailRef(c.state(), i.messageId).id], done: i.done ?? true }), after(c, i.messageId)),
  },
  mail_draft_create: {
    in: {
      to: list(str({ format: "email" }), { maxItems: 100 }),
      cc: list(str({ format: "email" }), { maxItems: 100 }),
      subject: str({ maxLength: 1000 }),
      body: str({ maxLength: 1_000_000 }),
      mailboxId: str({ description: tx("api.f.mailbox") }),
      replyTo: str({ description: tx("api.f.replyTo") }),
    },
    describe: (_s, i) => String(i.subject ?? ""),
    run: (c, i, title) => {
      const s = c.state();
      const original = i.replyTo ? mailRef(s, i.replyTo) : undefined;
      const box = ownMailbox(s, i.mailboxId ?? original?.mailboxId);
      const r = apply(c, title, saveDraftOp, {
        mailboxId: box.id,
        from: { name: box.name, email: box.address },
        to: ((i.to as string[] | undefined) ?? []).map(address),
        ...(i.cc ? { cc: (i.cc as string[]).map(address) } : {}),
        subject: i.subject ?? "",
        body: i.body ?? "",
        ...(original ? { conversationId: original.conversationId } : {}),
      });
      return after(c, r.id);
    },
  },
  mail_categories_list: {
    in: { mailboxId: str({ description: tx("api.f.mailbox") }) },
    run: (c, i) => ({ categories: (ownMailbox(c.state(), i.mailboxId).categories ?? []).map((x) => ({ name: x.displayName, color: x.color })) }),
  },
  mail_categorize: { in: { categories: list(str(), { maxItems: 25 }) }, req: ["categories"], ...conversationAct((c, ids, i, title) => apply(c, title, setCategoriesOp, { ids, categories: i.categories })) },
  mail_categories_clear: conversationAct((c, ids, _i, title) => apply(c, title, setCategoriesOp, { ids, categories: [] })),
  mail_read: { in: { read: bool() }, ...conversationAct((c, ids, i, title) => apply(c, title, markReadOp, { ids, read: i.read ?? true })) },
  mail_flag: { in: { flagged: bool(), due: str({ format: "date" }) }, ...conversationAct((c, ids, i, title) => apply(c, title, flagOp, { ids, flagged: i.flagged ?? true, ...(i.due ? { due: i.due } : {}) })) },
  mail_archive: conversationAct((c, ids, _i, title) => apply(c, title, archiveOp, { ids })),
  mail_move: { in: { folderId: id(tx("api.f.mailFolder")) }, req: ["folderId"], ...conversationAct((c, ids, i, title) => apply(c, title, moveToFolderOp, { ids, folderId: i.folderId })) },
  mail_trash: several(deleteOp, "trashed"),
  mails_restore: several(restoreOp, "restored"),
  mails_purge: several(deletePermanentlyOp, "deleted"),
  mail_trash_empty: {
    in: { mailboxId: str({ description: tx("api.f.mailbox") }) },
    run: (c, i, title) => (apply(c, title, emptyTrashOp, { mailboxId: ownMailbox(c.state(), i.mailboxId).id }), {}),
  },
  mail_folder_read: {
    describe: (s, i) => foldersOf(s).find((f) => f.id === i.folderId)?.name ?? i.folderId,
    run: (c, i, title) => {
      if (!foldersOf(c.state()).some((f) => f.id === i.folderId)) throw notFound("mailFolder", i.folderId);
      apply(c, title, markAllReadOp, { folderId: i.folderId });
      return {};
    },
  },
  // Sent as from the composer: its checks first; the send's own undo is the app's.
  mail_send: {
    describe: (s, i) => subjectOf(s, i.draftId),
    run: (c, i, title) => {
      const m = mailRef(c.state(), i.draftId);
      if (!m.isDraft) throw new ApiError(409, t("api.e.refused", { reason: t("mail.alreadySent") }));
      const check = sendCheck(m, { attachmentAsked: true });
      if (check.kind !== "ok") throw new ApiError(409, t(`api.e.send.${check.kind}`, { email: check.kind === "invalidAddress" ? check.email : "", join: check.kind === "placeholders" ? check.list.join(", ") : "" }));
      apply(c, title, { ...sendMailOp, undoable: (c.mode?.() ?? "demo") === "demo" }, { id: m.id });
      return after(c, m.id);
    },
  },
  // The composer's undo: the queue decides (through the operation), in a project window the main
  // window's, and after the send has begun the answer is the composer's "already sent".
  mail_unsend: {
    describe: (s, i) => subjectOf(s, i.mailId),
    run: async (c, i, title) => {
      const id = mailRef(c.state(), i.mailId).id;
      if (c.dry || !windowBinding()) apply(c, title, cancelSendOp, { id });
      else if ((await takeBack(id)) === "cancelled") c.changed(title);
      else throw new ApiError(409, t("api.e.refused", { reason: t("mail.alreadySent") }));
      return after(c, i.mailId);
    },
  },
  mail_draft_discard: { describe: (s, i) => subjectOf(s, i.draftId), run: (c, i, title) => (apply(c, title, discardDraftOp, { id: mailRef(c.state(), i.draftId).id }), { discarded: i.draftId }) },
  mail_folders_list: {
    in: { mailboxId: str({ description: tx("api.f.mailbox") }) },
    run: (c, i) => ({
      folders: foldersOf(c.state())
        .filter((f) => !i.mailboxId || f.mailboxId === i.mailboxId)
        .map((f) => ({ id: f.id, mailboxId: f.mailboxId, parentId: f.parentId ?? null, name: f.name, kind: f.kind })),
    }),
  },
  mail_no_reply_list: {
    run: (c) => {
      const s = c.state();
      return { mails: noReplyConversations(s, noReplySettingsOf(s), c.now()).map((x) => mailView(s, mailById(s, x.mailId)!)) };
    },
  },
  // Filing into the project's storage as the conversation menu does; the files change the store itself.
  mail_attachments_file: {
    in: { projectId: id(tx("api.f.projectId")), attachmentIds: list(id(), { maxItems: 100, description: tx("api.f.attachmentIds") }), folderId: str({ description: tx("api.f.folderId") }), inline: bool(tx("api.f.inline")) },
    ...filing((c, m, i) =>
      fileAttachments(
        c.state(),
        { conversationId: m.conversationId || m.id, projectId: targetProject(c, m, i), ...(i.attachmentIds ? { attachmentIds: i.attachmentIds } : {}), ...(i.folderId ? { folderId: folderIn(c, m, i) } : {}), ...(i.inline ? { inline: true } : {}) },
        loadAttachment(c),
        through(c),
      ),
    ),
  },
  mail_attachment_save: {
    in: { attachmentId: id(tx("api.f.attachmentIds")), projectId: id(tx("api.f.projectId")) },
    req: ["attachmentId"],
    ...filing((c, m, i) => {
      if (!m.attachments.some((a) => a.id === i.attachmentId && !a.inline)) throw notFound("attachment", i.attachmentId);
      return fileAttachments(c.state(), { conversationId: m.conversationId || m.id, projectId: targetProject(c, m, i), attachmentIds: [i.attachmentId] }, loadAttachment(c), through(c));
    }),
  },
  mail_file_eml: {
    in: { projectId: id(tx("api.f.projectId")), folderId: str({ description: tx("api.f.folderId") }) },
    ...filing((c, m, i) => fileMailAsEml(c.state(), { mailId: m.id, projectId: targetProject(c, m, i), ...(i.folderId ? { folderId: folderIn(c, m, i) } : {}) }, through(c))),
  },
  mail_no_reply_done: { in: MAIL_ID, req: ["mailId"], describe: (s, i) => subjectOf(s, i.mailId), run: (c, i, title) => (apply(c, title, noReplyDoneOp, { mailId: mailRef(c.state(), i.mailId).id }), { mailId: i.mailId }) },
  // A folder linked to a project or unlinked (null), as the folder menu does.
  mail_folder_update: {
    in: { projectId: nullable(str({ description: tx("api.f.projectId") })) },
    req: ["projectId"],
    run: (c, i, title) => {
      const s = c.state();
      const f = foldersOf(s).find((x) => x.id === i.folderId);
      if (!f) throw notFound("mailFolder", i.folderId);
      if (i.projectId === null) apply(c, title, unlinkFolderOp, { folderId: f.id });
      else apply(c, title, linkFolderOp, { folderId: f.id, projectId: projectRef(s, i.projectId).id });
      return { id: f.id, projectId: foldersOf(c.state()).find((x) => x.id === f.id)?.projectId ?? null };
    },
  },
  project_outlook_folder: {
    in: { mailboxId: str({ description: tx("api.f.mailbox") }) },
    run: (c, i, title) => {
      const s = c.state();
      const r = apply(c, title, createOutlookFolderOp, { projectId: projectRef(s, i.projectId).id, mailboxId: ownMailbox(s, i.mailboxId).id });
      return { id: r.id };
    },
  },
  // The signature as the composer's editor keeps it: a preference, without undo like there.
  mail_signature_set: {
    in: { text: str({ maxLength: 10_000 }), mailboxId: str({ description: tx("api.f.mailbox") }) },
    req: ["text"],
    run: async (c, i, title) => {
      const box = ownMailbox(c.state(), i.mailboxId);
      if (c.dry) throw new ApiError(409, t("api.e.refused", { reason: t("api.e.drySettings") }));
      const { prefs } = await import("../frame/prefs");
      prefs().set(signatureKey(box.id), i.text);
      c.changed(title);
      return { mailboxId: box.id, text: i.text };
    },
  },
};
