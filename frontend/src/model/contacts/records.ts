// Contacts and people: the outside contacts of the company and its employees, their scopes, the
// search with German collation, merge candidates and the reading of a pasted line.
import type { AppState } from "../../state/store";
import type { Project, ProjectRole } from "../projects/records";
import { compareText } from "../../frame/dates/format";

export const CONTACT_PREFIX = "c";

export interface Contact {
  id: string;
  name: string;
  organization?: string;
  jobTitle?: string;
  emails: string[];
  phones: string[];
  // one text, lines separated by ", "
  address?: string;
  notes?: string;
  status: "confirmed" | "suggested";
  projectIds: string[];
  source: "manual" | "mail" | "directory";
  createdAt: string;
  // a personal contact, visible only to that user
  ownerId?: string;
  fromProject?: string;
  graph?: { id?: string; etag?: string; extra?: { mailbox?: string } };
}

// A person's initials: the first letters of the first and the last word of the name, a single
// word's first two letters. Dots, underscores and hyphens part words as blanks do, so a system
// user name "v.mueller" reads "VM". `firstTwo`: the first letters of the first two words instead.
export function initialsOf(name: string, firstTwo = false): string {
  const words = name.trim().split(/[\s._-]+/).filter(Boolean).map((w) => [...w]);
  const letters = words.length > 1 ? [words[0][0], words[firstTwo ? 1 : words.length - 1][0]] : (words[0] ?? []).slice(0, 2);
  return letters.join("").toUpperCase();
}

// A person's name and the initials drawn from it, set together wherever a name is given.
export function namePerson(p: { [k: string]: unknown }, name: string): void {
  p.name = name;
  p.initials = initialsOf(name);
}

export interface Person {
  id: string;
  name: string;
  initials?: string;
  email?: string;
  title?: string;
  phone?: string;
  msRoles?: string[];
  graph?: { id?: string };
  calendarColor?: string;
  former?: boolean;
}

export const contactsOf = (s: AppState) => s.contacts as unknown as Contact[];
export const peopleOf = (s: AppState) => s.people as unknown as Person[];
export const contactById = (s: AppState, id: string) => contactsOf(s).find((c) => c.id === id);

const lower = (v: string) => v.trim().toLowerCase();
export const sameAddress = (a: string, b: string) => lower(a) === lower(b);
export const hasAddress = (c: Pick<Contact, "emails">, address: string) => (c.emails ?? []).some((e) => sameAddress(e, address));

// The newest mails exchanged with any of the addresses (sender or recipient), drafts aside.
export function recentMailsWith(s: AppState, addresses: readonly string[], n: number): AppState["mails"] {
  const want = new Set(addresses.map(lower));
  const party = (x: { email?: string } | undefined) => !!x?.email && want.has(lower(x.email));
  return s.mails
    .filter((m) => !m.isDraft && [m.from, ...(m.to ?? []), ...(m.cc ?? [])].some(party))
    .sort((a, b) => compareText(String(b.date ?? ""), String(a.date ?? "")))
    .slice(0, n);
}

// The German collation of names: "Arzt" before "Ärzte" before "Ober".
const collator = new Intl.Collator("de", { sensitivity: "base", numeric: true });
export const byName = <T extends { name?: string }>(a: T, b: T) => collator.compare(a.name ?? "", b.name ?? "");

// ---- scopes ------------------------------------------------------------------------------------

export type ContactScope = "personal" | "company" | "project";
export type ContactFilter = "all" | "suggestions" | "mine" | "company" | "employees" | "external";
export const SCOPE_FILTERS: Record<ContactScope, ContactFilter[]> = {
  personal: ["all", "suggestions", "mine", "company"],
  company: ["all", "employees", "external", "suggestions"],
  project: ["all", "suggestions"],
};

// What a user may see at all: company contacts and the user's own personal ones.
export const visibleTo = (c: Contact, me: string) => !c.ownerId || c.ownerId === me;

export const rolesHolding = (p: Project, contactId: string) => (p.roles ?? []).filter((r) => !r.kind && r.contactIds.includes(contactId));
export const inProject = (c: Contact, p: Project) => (c.projectIds ?? []).includes(p.id) || rolesHolding(p, c.id).length > 0;

// One row of the list: a contact or (in the company scope) an employee.
export type Row = { kind: "contact"; contact: Contact; name: string } | { kind: "person"; person: Person; name: string };

const contactText = (c: Contact) => [c.name, c.organization, c.jobTitle, ...(c.emails ?? []), ...(c.phones ?? []), c.address];
const personText = (p: Person) => [p.name, p.title, p.email, p.phone];
export const matches = (fields: (string | undefined)[], query: string) => {
  const q = query.trim().toLowerCase();
  return !q || fields.some((f) => !!f && f.toLowerCase().includes(q));
};
export const contactMatches = (c: Contact, q: string) => matches(contactText(c), q);
export const personMatches = (p: Person, q: string) => matches(personText(p), q);

export function scopeRows(s: AppState, scope: ContactScope, filter: ContactFilter, query: string, projectId?: string | null): Row[] {
  const mine = contactsOf(s).filter((c) => visibleTo(c, s.me));
  let contacts: Contact[] = [];
  let people: Person[] = [];
  if (scope === "project") {
    const p = s.doraduza.find((x) => x.id === projectId) as Project | undefined;
    contacts = p ? mine.filter((c) => inProject(c, p)) : [];
    if (filter === "suggestions") contacts = contacts.filter((c) => c.status === "suggested");
  } else if (scope === "personal") {
    contacts = mine.filter((c) => (filter === "suggestions" ? c.status === "suggested" : filter === "mine" ? c.ownerId === s.me : filter === "company" ? !c.ownerId : true));
  } else {
    const company = mine.filter((c) => !c.ownerId);
    if (filter !== "employees") contacts = filter === "suggestions" ? company.filter((c) => c.status === "suggested") : company;
    if (filter === "all" || filter === "employees") people = peopleOf(s).filter((p) => !p.former);
  }
  const rows: Row[] = [
    ...contacts.filter((c) => contactMatches(c, query)).map((c): Row => ({ kind: "contact", contact: c, name: c.name })),
    ...people.filter((p) => personMatches(p, query)).map((p): Row => ({ kind: "person", person: p, name: p.name })),
  ];
  return rows.sort(byName);
}

// A project's contact roles, "*" marking a required one that nobody fills.
export interface RoleRow {
  role: ProjectRole;
  holders: Contact[];
  vacant: boolean;
}
export function projectRoleRows(s: AppState, projectId: string): RoleRow[] {
  const p = s.doraduza.find((x) => x.id === projectId) as Project | undefined;
  if (!p) return [];
  return (p.roles ?? [])
    .filter((r) => !r.kind)
    .map((role) => {
      const holders = role.contactIds.map((id) => contactById(s, id)).filter((c): c is Contact => !!c);
      return { role, holders, vacant: !!role.required && !holders.length };
    });
}

// ---- merge candidates --------------------------------------------------------------------------

const PROVIDERS = ["gmail", "gmx", "web", "posteo-mail", "mailbox", "landpost", "t-online"];
// The domain of an address, unless it is a common mail provider's.
function ownDomain(address: string): string | null {
  const at = address.lastIndexOf("@");
  if (at < 0) return null;
  const domain = lower(address.slice(at + 1));
  const head = domain.split(".")[0];
  return domain && !PROVIDERS.includes(head) ? domain : null;
}
const nameWords = (name: string) => new Set(name.toLowerCase().split(/[\s,.;()\-]+/).filter((w) => [...w].length > 3));

export function mergeCandidates(s: AppState, id: string): { contact: Contact; score: number }[] {
  const a = contactById(s, id);
  if (!a) return [];
  const domains = new Set((a.emails ?? []).map(ownDomain).filter((d): d is string => !!d));
  const words = nameWords(a.name);
  const org = lower(a.organization ?? "");
  const out: { contact: Contact; score: number }[] = [];
  for (const b of contactsOf(s)) {
    if (b.id === a.id || !visibleTo(b, s.me)) continue;
    let score = 0;
    for (const e of b.emails ?? []) {
      const d = ownDomain(e);
      if (d && domains.has(d)) score += 2;
    }
    for (const w of nameWords(b.name)) if (words.has(w)) score += 1;
    if (org && lower(b.organization ?? "") === org) score += 1;
    if (score > 0) out.push({ contact: b, score });
  }
  return out.sort((x, y) => y.score - x.score || byName(x.contact, y.contact));
}

// ---- a pasted line -----------------------------------------------------------------------------

const ADDRESS = /^[^\s<>@,;]+@[^\s<>@,;]+\.[^\s<>@,;]+$/;
// "Name <address>" or a bare address on the first non-empty line.
export function readMailLine(text: string): { name: string; email: string } | null {
  const first = text.split(/\r?\n/).map((l) => l.trim()).find(Boolean);
  if (!first) return null;
  const angled = /^"?([^"<]*?)"?\s*<([^<>]+)>$/.exec(first);
  const email = (angled ? angled[2] : first).trim().toLowerCase();
  if (!ADDRESS.test(email)) return null;
  const name = angled?.[1].trim() || email.split("@")[0];
  return { name, email };
}

// ---- names -------------------------------------------------------------------------------------

// Given names are all words but the last, the surname the last (one word: all given).
export function splitName(name: string): { given: string; family: string } {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length <= 1) return { given: words[0] ?? "", family: "" };
  return { given: words.slice(0, -1).join(" "), family: words[words.length - 1] };
}

// A file name from a list name: characters Windows refuses become blanks.
export const safeFileName = (name: string) => name.replace(/[\\/:*?"<>|]/g, " ").trim();

export const telHref = (phone: string) => "tel:" + phone.replace(/[^\d+]/g, "");
