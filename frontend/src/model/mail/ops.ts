// Mail operations: the conversation actions, drafts, sending and its undo, each one labelled
// change of the store (the outbound synchronisation writes them back to Outlook).
import { isDraft, original } from "immer";

import { translate as t } from "../../frame/texts/texte";
import { copyOf, defineOp, runOp, type OpContext, type OpResult, type OpTarget } from "../../state/op";
import { personalSetupOf, type AppState, type Rec, type StateStore } from "../../state/store";
import { addOlderMails } from "../../sync/apply/mails";
import { learnContactsOp, learnFromMails } from "../contacts/ops";
import { importIncoming, type Incoming } from "../files/ops";
import { emlFileName, mailAsEml } from "./compose";
import { projectRootId, type ProjectVariable } from "../projects/records";
import { createTaskOp, linkTaskOp, mailTaskDraft } from "../tasks/ops";
import { conversationKey, conversationsOf, folderId, foldersOf, mailboxesOf, mailsOf, makeMail, projectFolderId, type Address, type Attachment, type Mail, type MailFolder } from "./records";
import { behaviorOn } from "./behavior";
import { sendHeld } from "./sendhold";
import "./texts";

type Ids = { ids: string[] };
// The mails of the ids, found among the records as they were before the change: reading each of
// tens of thousands of mails through the draft would make a draft of every one.
const pick = (d: AppState, ids: readonly string[]) => {
  const want = new Set(ids);
  const list = mailsOf(d);
  const base = isDraft(list) ? (original(list) as Mail[]) : list;
  const out: Mail[] = [];
  base.forEach((m, i) => want.has(m.id) && out.push(list[i]));
  return out;
};
const none = (): OpResult => ({ ok: false, reason: t("mail.nothingChanged") });

// A well-known folder of the mail's mailbox, made locally when the pull has not brought it yet.
function wellKnown(d: AppState, mailboxId: string, kind: "inbox" | "sent" | "drafts" | "archive" | "trash"): string {
  const id = folderId(mailboxId, kind);
  if (!foldersOf(d).some((f) => f.id === id)) d.mailFolders.push({ id, mailboxId, parentId: null, name: t(`mail.folder.${kind}`), kind });
  return id;
}

function setEach(d: AppState, ids: readonly string[], change: (m: Mail) => boolean): OpResult {
  let n = 0;
  for (const m of pick(d, ids)) if (change(m)) n += 1;
  return n ? { ok: true, count: n } : none();
}

export const markReadOp = defineOp<Ids & { read: boolean }>({
  name: "mail.markRead",
  label: () => t("mail.readStatusChanged"),
  perform: (d, { ids, read }) => setEach(d, ids, (m) => m.direction === "in" && m.read !== read && ((m.read = read), true)),
});

export const markDoneOp = defineOp<Ids & { done: boolean }>({
  name: "mail.markDone",
  label: (i) => t(i.done ? "mail.markedAsDone" : "mail.doneStatusChanged"),
  perform: (d, { ids, done }) =>
    setEach(d, ids, (m) => {
      if (m.direction !== "in" || m.done === done) return false;
      m.done = done;
      if (done) {
        m.flagged = false;
        delete m.flagDue;
      }
      return true;
    }),
});

export const flagOp = defineOp<Ids & { flagged: boolean; due?: string | null }>({
  name: "mail.flag",
  label: (i) => t(i.flagged ? "mail.flagSet" : "mail.flagRemoved"),
  perform: (d, { ids, flagged, due }) =>
    setEach(d, ids, (m) => {
      if (m.flagged === flagged && (m.flagDue ?? null) === (due ?? null)) return false;
      m.flagged = flagged;
      if (flagged) m.done = false;
      if (flagged && due) m.flagDue = due;
      else delete m.flagDue;
      return true;
    }),
});

export const setCategoriesOp = defineOp<Ids & { categories: string[] }>({
  name: "mail.categories",
  label: (i) => t(i.categories.length ? "mail.categoryChanged" : "mail.categoriesRemoved"),
  perform: (d, { ids, categories }) =>
    setEach(d, ids, (m) => {
      if (JSON.stringify(m.categories ?? []) === JSON.stringify(categories)) return false;
      if (categories.length) m.categories = [...categories];
      else delete m.categories;
      return true;
    }),
});

// Archiving and deleting remember the folder a mail came from, so restoring puts it back.
export const archiveOp = defineOp<Ids>({
  name: "mail.archive",
  label: () => t("common.archived"),
  perform: (d, { ids }) =>
    setEach(d, ids, (m) => {
      const to = wellKnown(d, m.mailboxId, "archive");
      if (m.folderId === to || m.isDraft) return false;
      m.archivedFolderId = m.folderId;
      m.folderId = to;
      return true;
    }),
});

const restoreTo = (d: AppState, m: Mail) => m.archivedFolderId && foldersOf(d).some((f) => f.id === m.archivedFolderId) ? m.archivedFolderId : wellKnown(d, m.mailboxId, m.isDraft ? "drafts" : m.direction === "in" ? "inbox" : "sent");

// Back from the archive or from deleted items, to the folder the mail was in.
const restoreFrom = (kind: "archive" | "trash", name: string, key: string) =>
  defineOp<Ids>({
    name,
    label: () => t(key),
    perform: (d, { ids }) =>
      setEach(d, ids, (m) => {
        if (m.folderId !== folderId(m.mailboxId, kind)) return false;
        m.folderId = restoreTo(d, m);
        delete m.archivedFolderId;
        return true;
      }),
  });
export const restoreFromArchiveOp = restoreFrom("archive", "mail.unarchive", "mail.restoredFromArchive");
export const restoreOp = restoreFrom("trash", "mail.restore", "common.restored");

export const deleteOp = defineOp<Ids>({
  name: "mail.delete",
  label: () => t("mail.movedToDeletedItems"),
  perform: (d, { ids }) =>
    setEach(d, ids, (m) => {
      const to = wellKnown(d, m.mailboxId, "trash");
      if (m.folderId === to) return false;
      m.archivedFolderId = m.folderId;
      m.folderId = to;
      return true;
    }),
});

export const deletePermanentlyOp = defineOp<Ids>({
  name: "mail.deletePermanently",
  label: () => t("mail.deletedPermanently"),
  perform: (d, { ids }) => {
    const want = new Set(ids);
    const before = d.mails.length;
    d.mails = d.mails.filter((m) => !want.has(m.id));
    return before === d.mails.length ? none() : { ok: true, count: before - d.mails.length };
  },
});

export const emptyTrashOp = defineOp<{ mailboxId: string }>({
  name: "mail.emptyTrash",
  label: () => t("mail.deletedPermanently"),
  perform: (d, { mailboxId }) => {
    const trash = folderId(mailboxId, "trash");
    const before = d.mails.length;
    d.mails = d.mails.filter((m) => m.folderId !== trash);
    return before === d.mails.length ? none() : { ok: true, count: before - d.mails.length };
  },
});

export const markAllReadOp = defineOp<{ folderId: string }>({
  name: "mail.markAllRead",
  label: () => t("mail.allMarkedAsRead"),
  perform: (d, i) => setEach(d, mailsOf(d).filter((m) => m.folderId === i.folderId).map((m) => m.id), (m) => m.direction === "in" && !m.read && ((m.read = true), true)),
});

export const moveToFolderOp = defineOp<Ids & { folderId: string }>({
  name: "mail.move",
  label: () => t("mail.moved"),
  perform: (d, { ids, folderId: to }) => {
    if (!foldersOf(d).some((f) => f.id === to)) return { ok: false, reason: t("mail.folderMissing") };
    return setEach(d, ids, (m) => m.folderId !== to && ((m.folderId = to), true));
  },
});

export const assignProjectOp = defineOp<{ conversationId: string; projectId: string | null }>({
  name: "mail.assign",
  label: (i) => t(i.projectId ? "common.projectAssigned" : "mail.assignmentRemoved"),
  reverted: () => t("mail.assignmentReverted"),
  perform: (d, { conversationId, projectId }, ctx) => {
    const was = d.conversations[conversationId] ?? null;
    if (was === projectId) return none();
    if (projectId && !d.doraduza.some((p) => p.id === projectId)) return { ok: false, reason: t("common.projectNotFound") };
    if (!projectId) {
      delete d.conversations[conversationId];
      return { ok: true };
    }
    d.conversations[conversationId] = projectId;
    // its senders become the project's suggested contacts
    learnFromMails(d, mailsOf(d).filter((m) => conversationKey(m) === conversationId).map((m) => m.id), ctx);
    return { ok: true };
  },
});

/** Incoming mails that reached a project between two states: new ones, and those whose conversation gained a project. */
export function arrivedInProjects(before: AppState, after: AppState): string[] {
  if (before.mails === after.mails && before.conversations === after.conversations) return [];
  const had = new Set(mailsOf(before).map((m) => m.id));
  return mailsOf(after)
    .filter((m) => {
      if (m.direction !== "in" || m.isDraft) return false;
      const key = conversationKey(m);
      const project = after.conversations[key];
      return !!project && (!had.has(m.id) || before.conversations[key] !== project);
    })
    .map((m) => m.id);
}

/** After a pull: the senders of the mails that reached a project, as one labelled change. */
export function learnArrived(before: AppState, after: AppState, target?: OpTarget): void {
  const ids = arrivedInProjects(before, after);
  if (ids.length) runOp(learnContactsOp, { mailIds: ids }, target);
}

export type DraftInput = Pick<Mail, "mailboxId" | "from" | "to" | "subject" | "body"> &
  Partial<Pick<Mail, "id" | "conversationId" | "cc" | "bcc" | "attachments" | "references" | "templateSource" | "marks" | "origin">>;

export function draftRecord(i: DraftInput, ctx: Pick<OpContext, "now" | "uid">, folder: string): Mail {
  const id = i.id ?? ctx.uid("m");
  const at = ctx.now.toISOString();
  return makeMail({
    id,
    mailboxId: i.mailboxId,
    folderId: folder,
    conversationId: i.conversationId,
    from: i.from,
    to: i.to,
    ...(i.cc?.length ? { cc: i.cc } : {}),
    ...(i.bcc?.length ? { bcc: i.bcc } : {}),
    subject: i.subject,
    body: i.body,
    date: at,
    savedAt: at,
    attachments: i.attachments,
    isDraft: true,
    ...(i.references?.length ? { references: i.references } : {}),
    ...(i.templateSource ? { templateSource: i.templateSource } : {}),
    ...(i.marks?.length ? { marks: i.marks } : {}),
    ...(i.origin ? { origin: i.origin } : {}),
  });
}

// The composer's autosave: quiet and not undoable (undo would take typed text away).
export const saveDraftOp = defineOp<DraftInput, OpResult & { id: string }>({
  name: "mail.saveDraft",
  label: () => t("mail.draftSaved"),
  undoable: false,
  perform: (d, i, ctx) => {
    const old = i.id ? mailsOf(d).find((m) => m.id === i.id) : undefined;
    if (old && !old.isDraft) return { ok: false, id: old.id, reason: t("mail.alreadySent") };
    const rec = draftRecord(i, ctx, old?.folderId ?? wellKnown(d, i.mailboxId, "drafts"));
    if (old) Object.assign(old, { ...rec, graph: old.graph, conversationId: old.conversationId });
    else d.mails.push(rec as unknown as Rec);
    return { ok: true, id: rec.id };
  },
});

export const discardDraftOp = defineOp<{ id: string }>({
  name: "mail.discardDraft",
  label: () => t("mail.draftDiscarded"),
  perform: (d, { id }) => {
    const i = mailsOf(d).findIndex((m) => m.id === id && m.isDraft);
    if (i < 0) return none();
    d.mails.splice(i, 1);
    return { ok: true };
  },
});

// Drafts from the journal, put back as they were typed.
export const restoreDraftsOp = defineOp<{ drafts: Mail[] }>({
  name: "mail.restoreDrafts",
  label: (i) => t(i.drafts.length === 1 ? "mail.draftRestored" : "mail.draftsRestored", { count: i.drafts.length }),
  undoable: false,
  perform: (d, { drafts }) => {
    for (const draft of drafts) {
      const i = mailsOf(d).findIndex((m) => m.id === draft.id);
      const rec = { ...copyOf(draft), isDraft: true, folderId: draft.folderId || wellKnown(d, draft.mailboxId, "drafts") };
      if (i >= 0) d.mails[i] = rec as unknown as Rec;
      else d.mails.push(rec as unknown as Rec);
    }
    return drafts.length ? { ok: true } : none();
  },
});

// Sending moves the draft to the sent folder; the outbound synchronisation sends it after its delay.
export const sendMailOp = defineOp<{ id: string }>({
  name: "mail.send",
  label: () => t("mail.emailSent"),
  perform: (d, { id }, ctx) => {
    const m = mailsOf(d).find((x) => x.id === id);
    if (!m?.isDraft) return none();
    delete m.isDraft;
    m.folderId = wellKnown(d, m.mailboxId, "sent");
    m.date = ctx.now.toISOString();
    m.sendAt = m.date;
    return { ok: true };
  },
});

// Undo of a send: the mail becomes a draft again, while its send has not begun.
export const cancelSendOp = defineOp<{ id: string }>({
  name: "mail.cancelSend",
  label: () => t("mail.sendCancelled"),
  perform: (d, { id }, ctx) => {
    const m = mailsOf(d).find((x) => x.id === id);
    if (!m || m.isDraft) return none();
    // delivered (the send's mark is cleared then), begun, or past its delay
    if (!m.sendAt || !sendHeld(id, ctx.now.getTime() - Date.parse(m.sendAt), ctx.mode)) return { ok: false, reason: t("mail.alreadySent") };
    m.isDraft = true;
    delete m.sendAt;
    m.folderId = wellKnown(d, m.mailboxId, "drafts");
    return { ok: true };
  },
});

// Sending is undoable as a change only in demo mode; elsewhere the undo is the send's own.
export function sendMail(id: string, target?: OpTarget): OpResult {
  const mode = target?.getMode?.() ?? "demo";
  return runOp({ ...sendMailOp, undoable: mode === "demo" }, { id }, target);
}

export const NO_REPLY_DAYS = 3;
const PRUNE_MS = 180 * 86400_000;

export interface NoReplySettings {
  days?: number;
  done?: Record<string, string>;
}
export const messageKey = (m: Mail) => m.internetMessageId || m.id;

// My no-reply settings in the personal settings; older states kept the days as `noReplyDays` and
// the done marks in the state's own `noReply`, both read until the next change moves them.
export function noReplySettingsOf(s: AppState, me = s.me): NoReplySettings {
  const e = personalSetupOf(s, me);
  const own = (e?.noReply && typeof e.noReply === "object" ? e.noReply : {}) as NoReplySettings;
  const old = ((s as Record<string, unknown>).noReply ?? {}) as NoReplySettings;
  const days = [own.days, e?.noReplyDays, old.days].find((x): x is number => typeof x === "number");
  const done = { ...(old.done ?? {}), ...(own.done ?? {}) };
  return { ...(days !== undefined ? { days } : {}), ...(Object.keys(done).length ? { done } : {}) };
}

function setNoReply(d: AppState, me: string, next: NoReplySettings): boolean {
  if (!d.personalSetup || typeof d.personalSetup !== "object" || Array.isArray(d.personalSetup)) d.personalSetup = {};
  const all = d.personalSetup as Record<string, Rec>;
  const e = (all[me] ??= { id: me });
  const before = JSON.stringify([e.noReply ?? null, e.noReplyDays ?? null]);
  const kept = { ...(next.days !== undefined && next.days !== NO_REPLY_DAYS ? { days: next.days } : {}), ...(next.done && Object.keys(next.done).length ? { done: next.done } : {}) };
  if (Object.keys(kept).length) e.noReply = kept;
  else delete e.noReply;
  // the older places go once the settings live in their own
  delete e.noReplyDays;
  const moved = "noReply" in d;
  delete (d as Record<string, unknown>).noReply;
  return moved || JSON.stringify([e.noReply ?? null, e.noReplyDays ?? null]) !== before;
}

// The days after which a mail without an answer counts; stored only when they differ from 3.
export const setNoReplyDaysOp = defineOp<{ days: number }>({
  name: "setNoReplyDays",
  label: () => t("mail.noReplyDaysChanged"),
  perform(d, { days }, ctx) {
    if (!Number.isInteger(days) || days < 1 || days > 60) return { ok: false, reason: t("mail.nothingChanged") };
    const cur = noReplySettingsOf(d, ctx.me);
    return setNoReply(d, ctx.me, { ...cur, days }) ? { ok: true } : none();
  },
});


// Conversations waiting for an answer: my newest outgoing mail in my own mailboxes to someone
// outside is older than the days, nothing came in after it, and it was not marked done.
export function noReplyConversations(s: AppState, settings: NoReplySettings, now: Date): { conversationId: string; mailId: string }[] {
  const days = settings.days ?? NO_REPLY_DAYS;
  const own = new Set((s.mailboxes as Rec[]).filter((b) => b.kind === "personal").map((b) => b.id));
  const domain = String(s.company?.domain ?? "").toLowerCase();
  const external = (a: Address) => !domain || !a.email.toLowerCase().endsWith(`@${domain}`);
  const trash = new Set(foldersOf(s).filter((f) => f.kind === "trash").map((f) => f.id));
  const last = new Map<string, Mail>();
  const lastIn = new Map<string, string>();
  for (const m of mailsOf(s)) {
    if (m.isDraft || trash.has(m.folderId)) continue;
    if (m.direction === "in") {
      if ((lastIn.get(conversationKey(m)) ?? "") < m.date) lastIn.set(conversationKey(m), m.date);
    } else if (own.has(m.mailboxId) && [...m.to, ...(m.cc ?? [])].some(external)) {
      const l = last.get(conversationKey(m));
      if (!l || l.date < m.date) last.set(conversationKey(m), m);
    }
  }
  const cut = now.getTime() - days * 86400_000;
  const out: { conversationId: string; mailId: string }[] = [];
  for (const [cid, m] of last) {
    if (new Date(m.date).getTime() > cut) continue;
    if ((lastIn.get(cid) ?? "") > m.date) continue;
    if (settings.done?.[messageKey(m)]) continue;
    out.push({ conversationId: cid, mailId: m.id });
  }
  return out;
}

// A done mark for one mail; marks older than 180 days go when a new one is added.
export function withNoReplyDone(settings: NoReplySettings, key: string, now: Date): NoReplySettings {
  const done: Record<string, string> = {};
  for (const [k, at] of Object.entries(settings.done ?? {})) if (now.getTime() - new Date(at).getTime() <= PRUNE_MS) done[k] = at;
  done[key] = now.toISOString();
  return { ...(settings.days !== undefined && settings.days !== NO_REPLY_DAYS ? { days: settings.days } : {}), done };
}

// A conversation waiting for an answer set aside: its newest outgoing mail gets the done mark.
export const noReplyDoneOp = defineOp<{ mailId: string }>({
  name: "mail.noReplyDone",
  label: () => t("mail.markedAsDone"),
  perform: (d, { mailId }, ctx) => {
    const m = mailsOf(d).find((x) => x.id === mailId);
    if (!m) return { ok: false, reason: t("mail.nothingChanged") };
    const settings = noReplySettingsOf(d, ctx.me);
    if (settings.done?.[messageKey(m)]) return none();
    return setNoReply(d, ctx.me, withNoReplyDone(settings, messageKey(m), ctx.now)) ? { ok: true } : none();
  },
});

// Mails fetched on demand: Outlook's own, nothing to undo.
export const addOlderMailsOp = defineOp<{ mailboxId: string; folderId: string; messages: unknown[] }, OpResult & { added: number }>({
  name: "mail.addOlder",
  label: () => t("mail.olderLoaded"),
  undoable: false,
  perform: (d, i) => {
    const added = addOlderMails(d, i.mailboxId, i.folderId, i.messages as never[]);
    return added ? { ok: true, added } : { ok: false, added: 0 };
  },
});

// An invitation whose event is in the state is answered there; the synchronisation sends it.
export const answerMeetingOp = defineOp<{ eventGraphId: string; answer: "accept" | "tentativelyAccept" | "decline" }>({
  name: "mail.answerMeeting",
  label: () => t("calendar.responseSent"),
  perform: (d, { eventGraphId, answer }) => {
    const ev = d.events.find((e) => e.graph?.id === eventGraphId);
    if (!ev) return none();
    ev.response = answer === "accept" ? "accepted" : answer === "decline" ? "declined" : "tentativelyAccepted";
    return { ok: true };
  },
});

// Demo mode: the first outside recipient answers a sent mail.
export const demoReplyOp = defineOp<{ id: string }, OpResult & { name?: string }>({
  name: "mail.demoReply",
  label: () => t("mail.newEmailShort"),
  undoable: false,
  perform: (d, { id }, ctx) => {
    const m = mailsOf(d).find((x) => x.id === id);
    const domain = String(d.company?.domain ?? "").toLowerCase();
    const who = m?.to.find((a) => !domain || !a.email.toLowerCase().endsWith(`@${domain}`));
    if (!m || m.isDraft || !who) return none();
    d.mails.push({
      id: ctx.uid("m"),
      mailboxId: m.mailboxId,
      folderId: wellKnown(d, m.mailboxId, "inbox"),
      conversationId: m.conversationId,
      direction: "in",
      from: who,
      to: [m.from],
      subject: `AW: ${m.subject}`,
      body: t("mail.demoReplyText"),
      date: ctx.now.toISOString(),
      read: false,
      done: false,
      flagged: false,
      attachments: [],
    });
    return { ok: true, name: who.name || who.email };
  },
});

const conversation = (d: AppState, id: string) => conversationsOf(d, mailsOf(d).filter((m) => conversationKey(m) === id))[0];
const projectOf = (d: AppState, id: string) => d.doraduza.find((p) => p.id === id) as (Rec & { name: string; outlookFolderIds?: string[] }) | undefined;

// A task from the conversation's newest mail, in its project (or the one given), linked to it.
export const taskFromMailOp = defineOp<{ conversationId: string; projectId?: string }, OpResult & { id?: string }>({
  name: "mail.taskFromMail",
  label: (_, s) => t(behaviorOn(s, s.me, "std.task-from-mail.complete-mail") ? "dnd.taskCreatedEmailDone" : "common.taskFromEmail"),
  perform: (d, { conversationId, projectId }, ctx) => {
    const c = conversation(d, conversationId);
    if (!c) return none();
    const pid = projectId ?? c.projectId;
    if (!pid || !projectOf(d, pid)) return { ok: false, reason: t(pid ? "common.projectNotFound" : "mail.taskNeedsProject") };
    const m = [...c.mails].reverse().find((x) => !x.isDraft) ?? c.mails[c.mails.length - 1];
    const draft = mailTaskDraft({ conversationId: c.id, subject: m.subject, from: m.from.name || m.from.email, at: m.date, text: m.body });
    const r = createTaskOp.perform(d, { projectId: pid, title: draft.title, notes: draft.notes }, ctx);
    if (!r.ok || !r.id) return r;
    const task = d.tasks.find((x) => x.id === r.id);
    if (task) task.attachments = draft.attachments ?? [];
    if (behaviorOn(d, ctx.me, "std.task-from-mail.complete-mail")) markDoneOp.perform(d, { ids: c.mails.map((x) => x.id), done: true }, ctx);
    return { ok: true, id: r.id };
  },
});

// A mail of a conversation becomes a conversation of its own, or joins another one.
export const ownItemOp = defineOp<{ mailId: string }>({
  name: "mail.ownItem",
  label: () => t("mailview.treatAsOwnItem"),
  perform: (d, { mailId }) => setEach(d, [mailId], (m) => m.item !== "own" && ((m.item = "own"), delete m.mergedInto, true)),
});

export const mergeIntoConversationOp = defineOp<{ ids: string[]; conversationId: string }>({
  name: "mail.mergeInto",
  label: () => t("mailview.mergeIntoConversation"),
  perform: (d, { ids, conversationId }) => {
    if (!mailsOf(d).some((m) => conversationKey(m) === conversationId && !ids.includes(m.id))) return { ok: false, reason: t("mail.conversationMissing") };
    return setEach(d, ids, (m) => {
      if (conversationKey(m) === conversationId) return false;
      if (m.conversationId === conversationId) delete m.item;
      else m.item = "merged";
      if (m.item) m.mergedInto = conversationId;
      else delete m.mergedInto;
      return true;
    });
  },
});

// A folder of Outlook tied to a project: its mails' conversations count as the project's.
function linkFolder(d: AppState, f: MailFolder, projectId: string): string[] {
  const p = projectOf(d, projectId)!;
  p.outlookFolderIds = [...new Set([...(p.outlookFolderIds ?? []), f.id])];
  f.projectId = projectId;
  if (f.kind === "custom") f.kind = "project";
  const taken: string[] = [];
  for (const m of mailsOf(d))
    if (m.folderId === f.id && !m.isDraft && !d.conversations[conversationKey(m)]) {
      d.conversations[conversationKey(m)] = projectId;
      taken.push(m.id);
    }
  return taken;
}

export const linkFolderOp = defineOp<{ folderId: string; projectId: string }>({
  name: "mail.linkFolder",
  label: () => t("mail.folderLinkedUndo"),
  perform: (d, { folderId: fid, projectId }, ctx) => {
    const f = foldersOf(d).find((x) => x.id === fid);
    if (!f) return { ok: false, reason: t("mail.folderMissing") };
    if (!projectOf(d, projectId)) return { ok: false, reason: t("common.projectNotFound") };
    if (["inbox", "sent", "drafts", "archive", "trash", "doraduza"].includes(f.kind)) return { ok: false, reason: t("mail.folderNotLinkable") };
    if (f.projectId === projectId) return none();
    if (f.projectId) unlinkFolder(d, f);
    learnFromMails(d, linkFolder(d, f, projectId), ctx);
    return { ok: true };
  },
});

function unlinkFolder(d: AppState, f: MailFolder): void {
  const p = f.projectId ? projectOf(d, f.projectId) : undefined;
  if (p) p.outlookFolderIds = (p.outlookFolderIds ?? []).filter((x) => x !== f.id);
  delete f.projectId;
  const parent = foldersOf(d).find((x) => x.id === f.parentId);
  if (parent?.kind !== "doraduza") f.kind = "custom";
}

export const unlinkFolderOp = defineOp<{ folderId: string }>({
  name: "mail.unlinkFolder",
  label: () => t("mailview.unlinkFolder"),
  perform: (d, { folderId: fid }) => {
    const f = foldersOf(d).find((x) => x.id === fid);
    if (!f?.projectId) return none();
    unlinkFolder(d, f);
    return { ok: true };
  },
});

// The project's own folder under the mailbox's projects folder; the synchronisation makes it in Outlook.
export const createOutlookFolderOp = defineOp<{ projectId: string; mailboxId: string }, OpResult & { id?: string }>({
  name: "mail.createProjectFolder",
  label: () => t("common.outlookFolderCreated"),
  perform: (d, { projectId, mailboxId }) => {
    const p = projectOf(d, projectId);
    if (!p) return { ok: false, reason: t("common.projectNotFound") };
    if (!d.mailboxes.some((b) => b.id === mailboxId)) return { ok: false, reason: t("mail.folderMissing") };
    const id = projectFolderId(mailboxId, projectId);
    if (foldersOf(d).some((f) => f.id === id || (f.mailboxId === mailboxId && f.projectId === projectId))) return { ok: false, reason: t("mail.projectFolderExists") };
    let top = foldersOf(d).find((f) => f.mailboxId === mailboxId && f.kind === "doraduza");
    if (!top) d.mailFolders.push((top = { id: folderId(mailboxId, "doraduza"), mailboxId, parentId: null, name: t("mail.folder.doraduza"), kind: "doraduza" }) as unknown as Rec);
    const f: MailFolder = { id, mailboxId, parentId: top.id, name: p.name, kind: "project", projectId };
    d.mailFolders.push(f as unknown as Rec);
    linkFolder(d, foldersOf(d).find((x) => x.id === id)!, projectId);
    return { ok: true, id };
  },
});

// A value typed into a project placeholder ("variables.<key>"), kept in the project for the next mails.
export const fillInOp = defineOp<{ projectId: string; path: string; value: string }>({
  name: "mail.fillIn",
  label: () => t("fill.filledIn"),
  perform: (d, { projectId, path, value }) => {
    const p = projectOf(d, projectId);
    if (!p) return { ok: false, reason: t("common.projectNotFound") };
    const key = /^variables\.([\p{L}\p{N}_.-]+)$/u.exec(path)?.[1];
    const v = value.trim();
    if (!key || !v) return none();
    const vars = (p.variables ??= []) as ProjectVariable[];
    const had = vars.find((x) => x.key.toLowerCase() === key.toLowerCase());
    if (had?.value === v) return none();
    if (had) had.value = v;
    else vars.push({ key, label: key, type: "text", value: v });
    return { ok: true };
  },
});

export interface FiledAttachment {
  mail: Mail;
  attachment: Attachment;
}

/** The attachments a conversation would file: the non-inline ones of its mails. */
export const fileableAttachments = (s: AppState, conversationId: string): FiledAttachment[] =>
  (conversation(s, conversationId)?.mails ?? []).flatMap((mail) => mail.attachments.filter((a) => !a.inline).map((attachment) => ({ mail, attachment })));

const bytesOf = (base64: string) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));

/**
 * Files a conversation's attachments (or the chosen ones) into the project's storage as one
 * undoable change; bytes not kept with the mail come from `load` (Graph). Gives the number filed.
 */
export async function fileAttachments(
  s: AppState,
  i: { conversationId: string; projectId: string; attachmentIds?: string[]; folderId?: string | null; inline?: boolean },
  load: (f: FiledAttachment) => Promise<string>,
  on?: Pick<StateStore, "mutate">,
): Promise<OpResult & { count?: number }> {
  if (!projectOf(s, i.projectId)) return { ok: false, reason: t("common.projectNotFound") };
  const rootId = projectRootId(i.projectId);
  if (!s.fileRoots.some((r) => r.id === rootId)) return { ok: false, reason: t("mail.noProjectStorage") };
  const all = i.inline ? (conversation(s, i.conversationId)?.mails ?? []).flatMap((mail) => mail.attachments.map((attachment) => ({ mail, attachment }))) : fileableAttachments(s, i.conversationId);
  const chosen = all.filter((f) => !i.attachmentIds || i.attachmentIds.includes(f.attachment.id));
  if (!chosen.length) return none();
  const incoming: Incoming[] = [];
  // a sender's name for the file: control characters (a NUL cuts a name on disk) become "_"
  for (const f of chosen) incoming.push({ name: f.attachment.name.replace(/[\u0000-\u001f\u007f]/g, "_"), type: f.attachment.mime, data: bytesOf(f.attachment.content ?? (await load(f))) });
  const label = t(chosen.length === 1 ? "common.attachmentFiled" : "mail.saveAllAttachments", { count: chosen.length });
  const count = await importIncoming({ rootId, folderId: i.folderId ?? null }, incoming, "keep-both", label, on);
  return { ok: count > 0, count };
}

/** The mail itself as a message file in the project's storage, as one undoable change. */
export async function fileMailAsEml(s: AppState, i: { mailId: string; projectId: string; folderId?: string | null }, on?: Pick<StateStore, "mutate">): Promise<OpResult & { count?: number }> {
  const m = mailsOf(s).find((x) => x.id === i.mailId);
  if (!m) return none();
  if (!projectOf(s, i.projectId)) return { ok: false, reason: t("common.projectNotFound") };
  const rootId = projectRootId(i.projectId);
  if (!s.fileRoots.some((r) => r.id === rootId)) return { ok: false, reason: t("mail.noProjectStorage") };
  const data = new TextEncoder().encode(mailAsEml(m));
  const count = await importIncoming({ rootId, folderId: i.folderId ?? null }, [{ name: emlFileName(m.subject), type: "message/rfc822", data }], "keep-both", t("mail.emlFiled"), on);
  return { ok: count > 0, count };
}

// Who sees the company's shared mailboxes in the workspace: everyone, or the chosen people.
export interface MailboxAccess {
  mode: "all" | "selected";
  ids?: string[];
}
export const mailboxAccessOf = (s: AppState): MailboxAccess => {
  const a = (s.setup as Rec | undefined)?.mailboxAccess as MailboxAccess | undefined;
  return a?.mode === "selected" ? { mode: "selected", ids: [...(a.ids ?? [])] } : { mode: "all" };
};
export const seesSharedMailboxes = (s: AppState, personId = s.me): boolean => {
  const a = mailboxAccessOf(s);
  return a.mode === "all" || (a.ids ?? []).includes(personId);
};
// The mailboxes the mail tab shows me: my own, and the shared ones when the policy lets me.
export const visibleMailboxes = (s: AppState) => mailboxesOf(s).filter((b) => b.kind !== "shared" || seesSharedMailboxes(s));

export const setMailboxAccessOp = defineOp<MailboxAccess>({
  name: "mail.setMailboxAccess",
  label: () => t("mail.mailboxAccessChanged"),
  perform(d, i) {
    if (i.mode === "selected") {
      const known = new Set(d.people.map((p) => String(p.id)));
      const unknown = (i.ids ?? []).find((id) => !known.has(id));
      if (unknown) return { ok: false, reason: t("mail.unknownPerson", { id: unknown }) };
    }
    const next: MailboxAccess = i.mode === "selected" ? { mode: "selected", ids: [...new Set(i.ids ?? [])] } : { mode: "all" };
    if (JSON.stringify(next) === JSON.stringify(mailboxAccessOf(d))) return none();
    const setup = ((d.setup as Rec | undefined) ?? (d.setup = { id: "setup" } as Rec)) as Rec;
    if (next.mode === "all") delete setup.mailboxAccess;
    else setup.mailboxAccess = next;
    return { ok: true };
  },
});

// The conversations of the given mails, each once, named by its subject.
export function conversationsOfMails(s: AppState, mailIds: readonly string[]): { id: string; name: string }[] {
  const out = new Map<string, string>();
  for (const id of mailIds) {
    const m = mailsOf(s).find((x) => x.id === id);
    if (m && !out.has(conversationKey(m))) out.set(conversationKey(m), m.subject);
  }
  return [...out].map(([id, name]) => ({ id, name }));
}

// Dragged mails onto a project: their conversations belong to it.
export const assignConversationsOp = defineOp<{ mailIds: string[]; projectId: string }, OpResult & { count?: number }>({
  name: "mail.assignMany",
  label: () => t("common.projectAssigned"),
  reverted: () => t("mail.assignmentReverted"),
  perform(d, { mailIds, projectId }, ctx) {
    if (!d.doraduza.some((p) => p.id === projectId)) return { ok: false, reason: t("common.projectNotFound") };
    let count = 0;
    // each through the single assignment, so the senders are learned as there
    for (const c of conversationsOfMails(d, mailIds)) if (assignProjectOp.perform(d, { conversationId: c.id, projectId }, ctx).ok) count++;
    return { ok: count > 0, count };
  },
});

// Dragged mails onto a task: their conversations pinned to it, each once.
export const pinMailsToTaskOp = defineOp<{ mailIds: string[]; taskId: string }, OpResult & { count?: number }>({
  name: "mail.pinToTask",
  label: () => t("mail.label.pinnedToTask"),
  perform(d, { mailIds, taskId }, ctx) {
    let count = 0;
    for (const c of conversationsOfMails(d, mailIds)) {
      const r = linkTaskOp.perform(d, { taskId, name: c.name || t("mail.noSubject"), conversationId: c.id }, ctx);
      if (r.ok) count++;
      else if (r.reason) return r;
    }
    return { ok: count > 0, count };
  },
});
