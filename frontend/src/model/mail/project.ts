// A new project from a conversation: the proposal (name, the other party and its contact, the
// attachments not yet shared) that the project creation takes.
import type { AppState } from "../../state/store";
import { cleanSubject, foldersOf, mailsOf, type Address, type Mail } from "./records";

export interface ProjectProposal {
  conversationId: string;
  name: string;
  party: Address | null;
  contactId: string | null;
  attachments: number;
}

export function proposeProject(s: AppState, conversationId: string): ProjectProposal | null {
  const trash = new Set(foldersOf(s).filter((f) => f.kind === "trash").map((f) => f.id));
  const mails = mailsOf(s)
    .filter((m) => m.conversationId === conversationId && !m.isDraft && !trash.has(m.folderId))
    .sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
  if (!mails.length) return null;
  const people = new Set(s.people.map((p) => String(p.email ?? "").toLowerCase()).filter(Boolean));
  const own = new Set((s.mailboxes as { address?: string }[]).map((b) => String(b.address ?? "").toLowerCase()));
  const domain = String(s.company?.domain ?? "").toLowerCase();
  const outside = (a: Address | undefined): a is Address => {
    const e = a?.email?.toLowerCase() ?? "";
    return !!e && !people.has(e) && !own.has(e) && !(domain && e.endsWith(`@${domain}`));
  };
  const sender = mails.find((m) => m.direction === "in" && outside(m.from))?.from;
  const party = sender ?? mails.flatMap((m: Mail) => [...m.to, ...(m.cc ?? [])]).find(outside) ?? null;
  const mail = party?.email.toLowerCase();
  const contact = mail ? s.contacts.find((c) => ((c.emails as string[] | undefined) ?? [c.email]).some((e) => String(e ?? "").toLowerCase() === mail)) : undefined;
  const attachments = mails.filter((m) => !(m as Mail & { shared?: boolean }).shared).reduce((n, m) => n + m.attachments.filter((a) => !a.inline).length, 0);
  return { conversationId, name: cleanSubject(mails[mails.length - 1].subject ?? mails[0].subject), party, contactId: contact?.id ?? null, attachments };
}
