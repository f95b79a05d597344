// Suggestions while inviting: people of the company not yet invited (not the organiser), then the
// confirmed contacts the user may see whose first address is not invited yet, each sorted by name.
import type { AppState } from "../../state/store";
import { visibleTo, type Contact } from "../contacts/records";
import type { CalendarEvent } from "./records";
import { collator } from "../../frame/dates/format";

export const MAX_SUGGESTIONS = 12;
export interface Suggestion {
  kind: "person" | "contact";
  id: string;
  name: string;
  email: string;
}

const names = collator("de", { sensitivity: "base" });
const byName = (a: Suggestion, b: Suggestion) => names.compare(a.name, b.name);

export function attendeeSuggestions(s: AppState, e: Pick<CalendarEvent, "ownerId" | "attendeeIds" | "external">, text: string): Suggestion[] {
  const q = text.trim().toLowerCase();
  if (!q) return [];
  const invitedIds = new Set(e.attendeeIds ?? []);
  const invited = new Set<string>((e.external ?? []).map((x) => x.email.toLowerCase()));
  for (const p of s.people) if (invitedIds.has(p.id) && p.email) invited.add(String(p.email).toLowerCase());
  const hit = (...fields: unknown[]) => fields.some((f) => typeof f === "string" && f.toLowerCase().includes(q));
  const people = s.people
    .filter((p) => p.id !== e.ownerId && !p.hidden && !invitedIds.has(p.id) && hit(p.name, p.email, p.title))
    .map((p) => ({ kind: "person" as const, id: p.id, name: String(p.name ?? p.email ?? p.id), email: String(p.email ?? "") }))
    .sort(byName);
  const taken = new Set([...invited, ...people.map((p) => p.email.toLowerCase()), ...s.people.map((p) => String(p.email ?? "").toLowerCase())]);
  const contacts = (s.contacts as unknown as Contact[])
    .filter((c) => c.status === "confirmed" && visibleTo(c, s.me) && c.emails?.[0] && !taken.has(c.emails[0].toLowerCase()) && hit(c.name, ...(c.emails ?? []), c.jobTitle))
    .map((c) => ({ kind: "contact" as const, id: c.id, name: c.name || c.emails[0], email: c.emails[0] }))
    .sort(byName);
  return [...people, ...contacts].slice(0, MAX_SUGGESTIONS);
}
