// The conversation menu's actions on other areas: a task, the attachments into the project's
// storage, the project's Outlook folder, own items and merges, moves, flags with a due day, printing.
import { appLog, errorText } from "../../frame/log";
import { translate as t, currentLocaleTag } from "../../frame/texts/texte";
import { openDialog, toast } from "../../frame/ui";
import type { MenuItem } from "../../frame/primitives/primitives";
import { createOutlookFolderOp, fileableAttachments, fileAttachments, flagOp, linkFolderOp, mergeIntoConversationOp, moveToFolderOp, ownItemOp, taskFromMailOp, unlinkFolderOp, type FiledAttachment } from "../../model/mail/ops";
import { addressText, conversationKey, conversationsOf, foldersOf, mailsOf, type Conversation, type MailFolder } from "../../model/mail/records";
import { getState, undoThis } from "../../state/store";
import { graphTransport } from "../../sync/graph/boot";
import { filedAttachmentBytes } from "../../sync/graph/mailview";
import { act } from "./actions";
import { localeText } from "../../frame/dates/format";

// Folders a conversation may be moved into: not the drafts, the sent items or the projects' parent.
export const takesMoves = (f: { kind: string }) => !["drafts", "sent", "doraduza"].includes(f.kind);

// A conversation dropped on a folder: its mails of that mailbox move there.
export function moveConversationOf(mailId: string, folder: MailFolder): boolean {
  const s = getState();
  const m = mailsOf(s).find((x) => x.id === mailId);
  if (!m || m.mailboxId !== folder.mailboxId || !takesMoves(folder)) return false;
  const key = conversationKey(m);
  void act(moveToFolderOp, { ids: mailsOf(s).filter((x) => x.mailboxId === m.mailboxId && conversationKey(x) === key).map((x) => x.id), folderId: folder.id });
  return true;
}

// Bytes of an attachment the mail does not carry, from Graph.
const loadAttachment = (f: FiledAttachment): Promise<string> => filedAttachmentBytes(graphTransport(), getState().mailboxes as never, f as never);

export async function fileConversationAttachments(c: Conversation, projectId: string): Promise<void> {
  try {
    const r = await fileAttachments(getState(), { conversationId: c.id, projectId }, loadAttachment);
    if (!r.ok) return void toast(r.reason ?? t("mail.nothingChanged"));
    toast(t(r.count === 1 ? "common.attachmentFiled" : "mail.saveAllAttachments", { count: r.count }), { label: t("mv.undo"), run: undoThis() });
  } catch (e) {
    appLog("warn", "mail", `Anhang nicht ablegbar: ${errorText(e)}`);
    toast(t("mail.attachmentLoadFailed", { error: errorText(e) }));
  }
}

function withProject(c: Conversation, run: (projectId: string) => void): void {
  if (c.projectId) return run(c.projectId);
  openDialog({ type: "project-pick", current: null, onPick: (id: string | null) => id && run(id) });
}

// Printed as text: nothing of a mail's HTML reaches a document that may run the print dialog.
export function printConversation(c: Conversation): void {
  const frame = document.createElement("iframe");
  frame.style.cssText = "position:fixed;width:0;height:0;border:0;visibility:hidden";
  document.body.append(frame);
  const doc = frame.contentDocument!;
  const el = (tag: string, text: string, parent: HTMLElement = doc.body) => parent.appendChild(Object.assign(doc.createElement(tag), { textContent: text }));
  doc.title = c.subject;
  el("style", "body{font:12pt/1.4 sans-serif}pre{white-space:pre-wrap;font:inherit}h2{font-size:13pt;margin:18pt 0 2pt}p{margin:0;color:#555}", doc.head);
  el("h1", c.subject || t("mv.noSubject"));
  for (const m of c.mails) {
    el("h2", addressText(m.from));
    el("p", `${localeText(new Date(m.date), currentLocaleTag())} · ${t("mv.to")}: ${m.to.map(addressText).join(", ")}`);
    el("pre", m.body);
  }
  frame.contentWindow!.addEventListener("afterprint", () => frame.remove());
  frame.contentWindow!.print();
}

export function conversationItems(c: Conversation): MenuItem[] {
  const s = getState();
  const latest = c.mails[c.mails.length - 1];
  const folder = foldersOf(s).find((f) => f.id === latest.folderId);
  const linkable = folder && (folder.kind === "custom" || folder.kind === "project");
  const hasFolder = c.projectId && foldersOf(s).some((f) => f.mailboxId === latest.mailboxId && f.projectId === c.projectId);
  const others = conversationsOf(s, mailsOf(s).filter((m) => m.mailboxId === latest.mailboxId && conversationKey(m) !== c.id))
    .sort((a, b) => (a.latestDate < b.latestDate ? 1 : -1))
    .slice(0, 8);
  const items: MenuItem[] = [
    { label: t("mv.taskFromMail"), run: () => withProject(c, (projectId) => void act(taskFromMailOp, { conversationId: c.id, projectId })) },
  ];
  if (fileableAttachments(s, c.id).length) items.push({ label: t("mv.fileAttachments"), run: () => withProject(c, (projectId) => void fileConversationAttachments(c, projectId)) });
  if (linkable && folder.projectId) items.push({ label: t("mv.unlinkFolder"), run: () => void act(unlinkFolderOp, { folderId: folder.id }) });
  else if (linkable && c.projectId) items.push({ label: t("mv.linkFolder"), run: () => void act(linkFolderOp, { folderId: folder.id, projectId: c.projectId! }) });
  if (c.projectId && !hasFolder) items.push({ label: t("mv.createFolder"), run: () => void act(createOutlookFolderOp, { projectId: c.projectId!, mailboxId: latest.mailboxId }) });
  if (c.mails.length > 1) items.push({ label: t("mv.ownItem"), run: () => void act(ownItemOp, { mailId: latest.id }) });
  if (others.length) items.push({ label: t("mv.mergeInto"), items: others.map((o) => ({ label: o.subject || t("mv.noSubject"), run: () => void act(mergeIntoConversationOp, { ids: c.mails.map((m) => m.id), conversationId: o.id }) })) });
  const ids = c.mails.map((m) => m.id);
  const targets = foldersOf(s).filter((f) => f.mailboxId === latest.mailboxId && f.id !== latest.folderId && takesMoves(f));
  if (targets.length) items.push({ label: t("mv.moveTo"), items: targets.map((f) => ({ label: f.name, run: () => void act(moveToFolderOp, { ids, folderId: f.id }) })) });
  // a flag with a due day: today, tomorrow or a week from today, in local days
  const day = (n: number) => {
    const d = new Date();
    d.setDate(d.getDate() + n);
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  };
  items.push({ label: t("mv.flagDue"), items: ([["mv.flagToday", 0], ["mv.flagTomorrow", 1], ["mv.flagNextWeek", 7]] as const).map(([key, n]) => ({ label: t(key), run: () => void act(flagOp, { ids, flagged: true, due: day(n) }) })) });
  items.push({ label: t("mv.print"), run: () => printConversation(c) });
  return items;
}
