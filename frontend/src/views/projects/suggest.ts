// Project suggestions for the picker: from the running activity or an event going on now, and
// for a mail conversation from its latest correspondent.
import "./texts";
import { translate as t } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import { compareText } from "../../frame/dates/format";

export interface Suggestion {
  id: string;
  why: string;
}

export function contextSuggestion(s: AppState, now: Date = new Date()): Suggestion | null {
  const running = s.activities.find((a) => a.projectId && !a.end);
  if (running) return { id: running.projectId, why: t("prj.pick.timer") };
  const iso = now.toISOString();
  const ev = s.events.find((e) => e.projectId && !e.allDay && e.start <= iso && (e.end ?? e.start) > iso);
  if (ev) return { id: ev.projectId, why: t("prj.pick.event", { title: String(ev.title ?? ev.subject ?? "") }) };
  return null;
}

const addr = (m: Rec): string => String(m.from?.address ?? m.from ?? "").toLowerCase();

// +3 per project where a contact with the address fills a contact role, +2 per project the
// contact belongs to, + min(count, 3) for the address's other conversations in a project; a tie
// of the first two gives nothing.
export function mailSuggestion(s: AppState, conversationId: string): Suggestion | null {
  const mails = s.mails.filter((m) => m.conversationId === conversationId).sort((a, b) => compareText(String(b.receivedAt ?? b.at ?? ""), String(a.receivedAt ?? a.at ?? "")));
  const latest = mails.find((m) => !m.sent && addr(m)) ?? mails.find((m) => addr(m));
  if (!latest) return null;
  const a = addr(latest);
  const name = String(latest.from?.name ?? a);
  const points = new Map<string, number>();
  const reasons = new Map<string, string[]>();
  const add = (pid: string, n: number, why: string) => {
    points.set(pid, (points.get(pid) ?? 0) + n);
    reasons.set(pid, [...(reasons.get(pid) ?? []), why]);
  };
  const contacts = s.contacts.filter((c) => String(c.email ?? "").toLowerCase() === a);
  for (const p of s.doraduza) {
    for (const r of (p.roles ?? []) as Rec[]) {
      if (r.kind === "person") continue;
      if (contacts.some((c) => (r.contactIds ?? []).includes(c.id))) add(p.id, 3, t("prj.pick.roleOf", { name, role: r.label }));
    }
  }
  for (const c of contacts) for (const pid of (c.projectIds ?? []) as string[]) add(pid, 2, t("prj.pick.contactOf", { name }));
  const others = new Map<string, Set<string>>();
  for (const m of s.mails) {
    if (m.conversationId === conversationId || addr(m) !== a) continue;
    const pid = s.conversations[m.conversationId];
    if (!pid) continue;
    if (!others.has(pid)) others.set(pid, new Set());
    others.get(pid)!.add(m.conversationId);
  }
  for (const [pid, convs] of others) add(pid, Math.min(convs.size, 3), convs.size === 1 ? t("prj.pick.lastMail", { name }) : t("prj.pick.earlierMails", { count: convs.size, name }));
  const ranked = [...points].sort((x, y) => y[1] - x[1]);
  if (!ranked.length || (ranked[1] && ranked[1][1] === ranked[0][1])) return null;
  return { id: ranked[0][0], why: t("prj.pick.why", { reasons: reasons.get(ranked[0][0])!.join(", ") }) };
}
