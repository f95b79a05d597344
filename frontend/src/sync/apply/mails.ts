// Graph messages as mail records, and older mails fetched on demand added to the state.
import type { AppState, Rec } from "../../state/store";
import { htmlText } from "../../model/notes/convert";
import { idFromGraph } from "../graph/ids";
import { extProp, IN_REPLY_TO, REFERENCES } from "../graph/mailbox";

const addr = (r: any) => ({ name: String(r?.emailAddress?.name ?? ""), email: String(r?.emailAddress?.address ?? "").toLowerCase() });
const list = (v: any) => (Array.isArray(v) ? v.map(addr) : []);
export const propOf = (g: any, id: string): string | undefined => (g.singleValueExtendedProperties ?? []).find((p: any) => String(p.id ?? "").toLowerCase() === id.toLowerCase())?.value;
const angleIds = (text: string | undefined) => (text ? (text.match(/<[^<>\s]+>/g) ?? []) : []);

// The plain text of an HTML body, without parsing it as markup of the page.
export function htmlToText(html: string): string {
  // outside a page (the tests under Node) the inert text scan does the same
  if (typeof DOMParser === "undefined") return htmlText(html);
  const doc = new DOMParser().parseFromString(html, "text/html");
  doc.querySelectorAll("script,style,head").forEach((n) => n.remove());
  doc.querySelectorAll("br").forEach((n) => n.replaceWith("\n"));
  doc.querySelectorAll("p,div,tr,li,h1,h2,h3,h4,h5,h6").forEach((n) => n.append("\n"));
  return (doc.body?.textContent ?? "").replace(/\n{3,}/g, "\n\n");
}

export function mailFromGraph(m: any, mailbox: Rec, folderId: string): Rec {
  const body = m.body?.contentType === "html" ? htmlToText(String(m.body?.content ?? "")) : String(m.body?.content ?? "");
  const from = addr(m.from ?? m.sender);
  const out = Boolean(m.isDraft) || from.email === String(mailbox.address ?? "").toLowerCase();
  const cc = list(m.ccRecipients);
  const bcc = list(m.bccRecipients);
  const categories = Array.isArray(m.categories) && m.categories.length ? [...m.categories] : undefined;
  const item = propOf(m, extProp("TolvenarItem"));
  const references = [...new Set([...angleIds(propOf(m, IN_REPLY_TO)), ...angleIds(propOf(m, REFERENCES))])].filter((r) => r !== m.internetMessageId);
  return {
    id: idFromGraph("m", m.id),
    mailboxId: mailbox.id,
    folderId,
    conversationId: String(m.conversationId ?? m.id),
    direction: out ? "out" : "in",
    from,
    to: list(m.toRecipients),
    ...(cc.length ? { cc } : {}),
    ...(bcc.length ? { bcc } : {}),
    subject: String(m.subject ?? ""),
    body: body.replace(/\r\n/g, "\n").trim(),
    date: String((out ? m.sentDateTime : m.receivedDateTime) ?? m.receivedDateTime ?? ""),
    read: Boolean(m.isRead),
    done: m.flag?.flagStatus === "complete",
    flagged: m.flag?.flagStatus === "flagged",
    ...(m.flag?.flagStatus === "flagged" && m.flag?.dueDateTime?.dateTime ? { flagDue: String(m.flag.dueDateTime.dateTime).slice(0, 10) } : {}),
    ...(categories ? { categories } : {}),
    attachments: (Array.isArray(m.attachments) ? m.attachments : []).map((a: any) => ({ id: idFromGraph("att", a.id), name: String(a.name ?? ""), mime: String(a.contentType || "application/octet-stream"), size: Number(a.size ?? 0), inline: Boolean(a.isInline), graph: { id: a.id } })),
    ...(m.isDraft ? { isDraft: true } : {}),
    ...(m.internetMessageId ? { internetMessageId: m.internetMessageId } : {}),
    ...(item === "own" || item === "merged" ? { item } : {}),
    ...(references.length ? { references } : {}),
    graph: { id: m.id, etag: m.changeKey, webUrl: m.webLink },
  };
}

// Adds fetched older mails; mails already present by Graph id are skipped. A mail added to a
// project's folder assigns its conversation when it has none yet and the mail is no draft.
export function addOlderMails(d: AppState, mailboxId: string, folderId: string, messages: any[]): number {
  const mailbox = d.mailboxes.find((b) => b.id === mailboxId);
  if (!mailbox) return 0;
  const known = new Set(d.mails.map((m) => m.graph?.id).filter(Boolean));
  const folder = d.mailFolders.find((f) => f.id === folderId);
  let n = 0;
  for (const g of messages) {
    if (!g?.id || known.has(g.id) || g["@removed"]) continue;
    const rec = mailFromGraph(g, mailbox, folderId);
    d.mails.push(rec);
    known.add(g.id);
    n += 1;
    if (folder?.projectId && !rec.isDraft && !d.conversations[rec.conversationId]) d.conversations[rec.conversationId] = folder.projectId;
  }
  return n;
}
