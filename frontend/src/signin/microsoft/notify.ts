// Desktop notifications after a synchronisation (never the first): new unread mails from others
// in my own inbox, mails others shared into my projects, and tasks newly given to me outside To Do;
// at most three per change, the third a summary of the rest.
import { systemNotify } from "../../frame/notices/notify";
import { areaHash, projectHash } from "../../frame/route";
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import "../../model/mail/texts";

export interface Note {
  tag: string;
  kind: "mail" | "shared" | "tasks";
  title: string;
  body: string;
  target: string;
}

const MAX = 3;

export function updatesOf(before: AppState, after: AppState, newInbox: readonly string[]): Note[] {
  const me = after.people.find((p) => p.id === after.me);
  const myMail = String(me?.email ?? "").toLowerCase();
  const own = new Set(after.mailboxes.filter((m) => m.kind === "personal" && (m.ownerId === after.me || String(m.address).toLowerCase() === myMail)).map((m) => `${m.id}:inbox`));
  const known = new Set(before.mails.map((m) => m.id));
  const fresh = new Set(newInbox);
  const notes: Note[] = [];
  for (const m of after.mails) {
    if (known.has(m.id) || !fresh.has(m.conversationId) || !own.has(m.folderId) || m.read || m.direction !== "in" || m.from?.email === myMail) continue;
    notes.push({ tag: `mail:${m.id}`, kind: "mail", title: m.from?.name || m.from?.email || "", body: m.subject, target: areaHash("personal", "mail", m.conversationId) });
  }
  const myProjects = new Map(after.doraduza.filter((p) => !p.deleted && (p.ownerId === after.me || (p.memberIds ?? []).includes(after.me))).map((p) => [p.id, p]));
  const sharedBefore = new Set(before.mails.filter((m) => m.share).map((m) => m.id));
  for (const m of after.mails) {
    const share = m.share as { projectId?: string; by?: string } | undefined;
    const project = share?.projectId ? myProjects.get(share.projectId) : undefined;
    if (!project || sharedBefore.has(m.id) || share!.by === after.me) continue;
    notes.push({ tag: `shared:${m.id}`, kind: "shared", title: translate("notify.sharedTitle", { project: String(project.name ?? "") }), body: m.subject, target: projectHash(project.id, "mail", m.conversationId) });
  }
  const had = new Map(before.tasks.map((t) => [t.id, t]));
  const mine = (t: Rec | undefined) => !!t && !t.deleted && (t.assigneeIds ?? []).includes(after.me);
  for (const t of after.tasks) {
    if (!mine(t) || mine(had.get(t.id)) || t.graph?.extra?.listId || !t.graph?.id) continue;
    notes.push({ tag: `task:${t.id}`, kind: "tasks", title: translate("notify.taskTitle"), body: t.title, target: t.projectId ? projectHash(t.projectId, "tasks", t.id) : areaHash("personal", "tasks", t.id) });
  }
  if (notes.length <= MAX) return notes;
  const rest = notes.slice(MAX - 1);
  const tasks = rest.every((n) => n.kind === "tasks");
  return [...notes.slice(0, MAX - 1), { tag: "more", kind: tasks ? "tasks" : "mail", title: translate("notify.more", { count: rest.length }), body: "", target: areaHash("personal", tasks ? "tasks" : "mail") }];
}

export function notifyUpdates(before: AppState, after: AppState, newInbox: readonly string[], show = systemNotify): number {
  const notes = updatesOf(before, after, newInbox);
  for (const n of notes) show(n.tag, n.title, n.body, n.target);
  return notes.length;
}
