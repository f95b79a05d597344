// Contact operations (create, edit, confirm, merge, project roles, vCard import, paste) and the
// demonstration mode's new employee, each one labelled change of the store.
import { translate } from "../../frame/texts/texte";
import { copyOf, defineOp, type OpContext, type OpResult } from "../../state/op";
import type { AppState } from "../../state/store";
import { LOCAL_FOLDERS } from "../../signin/records";
import { conversationKey, foldersOf, mailsOf, type Mail } from "../mail/records";
import type { Project } from "../projects/records";
import { CONTACT_PREFIX, contactById, contactsOf, hasAddress, initialsOf, readMailLine, sameAddress, visibleTo, type Contact } from "./records";
import { looksLikeVcard, readCards, type Card } from "./vcard";
import "./texts";
import { compareText } from "../../frame/dates/format";

export interface ContactResult extends OpResult {
  id?: string;
}

const notFound = (): ContactResult => ({ ok: false, reason: translate("ct.err.notFound") });
const projectOf = (d: AppState, id: string) => d.doraduza.find((p) => p.id === id) as Project | undefined;

const OPTIONAL = ["organization", "jobTitle", "address", "notes"] as const;
type Fields = Partial<Pick<Contact, "name" | "organization" | "jobTitle" | "emails" | "phones" | "address" | "notes">>;

// Trimmed values; empty optional fields are removed; addresses deduplicated without case.
function applyFields(c: Contact, f: Fields): void {
  if (f.name !== undefined) c.name = f.name.trim() || translate("ct.newContact");
  for (const k of OPTIONAL) {
    if (f[k] === undefined) continue;
    const v = f[k]!.trim();
    if (v) c[k] = v;
    else delete c[k];
  }
  if (f.emails) {
    const list: string[] = [];
    for (const e of f.emails.map((x) => x.trim()).filter(Boolean)) if (!hasAddress({ emails: list }, e)) list.push(e);
    c.emails = list;
  }
  if (f.phones) c.phones = f.phones.map((x) => x.trim()).filter(Boolean);
}

function setRole(d: AppState, projectId: string, roleKey: string, contactId: string): boolean {
  const role = projectOf(d, projectId)?.roles?.find((r) => r.key === roleKey && !r.kind);
  if (!role) return false;
  role.contactIds = [contactId];
  return true;
}

function link(c: Contact, projectId: string): void {
  if (!c.projectIds.includes(projectId)) c.projectIds.push(projectId);
}

// ---- create and edit ---------------------------------------------------------------------------

export interface NewContact extends Fields {
  personal?: boolean;
  projectId?: string;
  roleKey?: string;
  status?: Contact["status"];
  source?: Contact["source"];
}

function newContact(d: AppState, input: NewContact, ctx: OpContext): Contact {
  const c: Contact = {
    id: ctx.uid(CONTACT_PREFIX),
    name: "",
    emails: [],
    phones: [],
    status: input.status ?? "confirmed",
    projectIds: [],
    source: input.source ?? "manual",
    createdAt: ctx.now.toISOString(),
    ...(input.personal ? { ownerId: ctx.me } : {}),
  };
  applyFields(c, { ...input, name: input.name ?? "" });
  if (input.projectId) link(c, input.projectId);
  d.contacts.push(c);
  return c;
}

export const createContactOp = defineOp<NewContact, ContactResult>({
  name: "contact.create",
  label: () => translate("ct.label.created"),
  perform(d, input, ctx) {
    if (input.projectId && !projectOf(d, input.projectId)) return { ok: false, reason: translate("ct.err.noProject") };
    const c = newContact(d, input, ctx);
    if (input.projectId && input.roleKey && !setRole(d, input.projectId, input.roleKey, c.id)) return { ok: false, reason: translate("ct.err.noRole") };
    return { ok: true, id: c.id };
  },
});

export const updateContactOp = defineOp<{ id: string; fields: Fields }, ContactResult>({
  name: "contact.update",
  label: () => translate("ct.label.changed"),
  perform(d, { id, fields }) {
    const c = contactById(d, id);
    if (!c) return notFound();
    applyFields(c, fields);
    return { ok: true, id };
  },
});

export const confirmContactOp = defineOp<{ id: string }, ContactResult>({
  name: "contact.confirm",
  label: () => translate("ct.label.confirmed"),
  perform(d, { id }) {
    const c = contactById(d, id);
    if (!c) return notFound();
    c.status = "confirmed";
    return { ok: true, id };
  },
});

// ---- delete ------------------------------------------------------------------------------------

// The roles that nobody holds once the contact is gone, as "<role> (<project>)".
export function rolesFreed(s: AppState, id: string): string[] {
  const out: string[] = [];
  for (const p of s.doraduza as unknown as Project[])
    for (const r of p.roles ?? []) if (!r.kind && r.contactIds.includes(id) && r.contactIds.length === 1) out.push(`${r.label} (${p.name})`);
  return out;
}

// The text of the confirmation beside the name; empty when no role becomes vacant.
export const deleteQuestion = (s: AppState, id: string) => {
  const freed = rolesFreed(s, id);
  return freed.length ? translate("ct.rolesFree", { join: freed.join(", ") }) : "";
};

function removeContact(d: AppState, id: string): void {
  for (const p of d.doraduza as unknown as Project[]) for (const r of p.roles ?? []) r.contactIds = r.contactIds.filter((x) => x !== id);
  d.contacts = d.contacts.filter((c) => c.id !== id);
}

export const deleteContactOp = defineOp<{ id: string }, ContactResult>({
  name: "contact.delete",
  label: () => translate("ct.label.deleted"),
  perform(d, { id }) {
    if (!contactById(d, id)) return notFound();
    removeContact(d, id);
    return { ok: true, id };
  },
});

export const dismissSuggestionOp = defineOp<{ id: string }, ContactResult>({
  name: "contact.dismiss",
  label: () => translate("ct.label.dismissed"),
  perform(d, { id }) {
    const c = contactById(d, id);
    if (!c) return notFound();
    if (c.status !== "suggested") return { ok: false, reason: translate("ct.err.notSuggested") };
    removeContact(d, id);
    return { ok: true, id };
  },
});

// ---- learning from mail -----------------------------------------------------------------------

interface SuggestionRule {
  enabled?: boolean;
  excludeDomains?: string[];
}

const domainOf = (address: string) => address.slice(address.lastIndexOf("@") + 1).toLowerCase();
const excluded = (domain: string, list: readonly string[]) => list.some((x) => domain === x || domain.endsWith(`.${x}`));

// The project an incoming mail belongs to: its conversation's, else its project folder's.
function projectOfMail(d: AppState, m: Mail): Project | undefined {
  const id = d.conversations[conversationKey(m)] ?? foldersOf(d).find((f) => f.id === m.folderId)?.projectId;
  return id ? projectOf(d, id) : undefined;
}

// Addresses of the company itself: its people and its mailboxes.
function ownAddresses(d: AppState): Set<string> {
  const out = new Set<string>();
  for (const p of d.people) if (p.email) out.add(String(p.email).toLowerCase());
  for (const b of d.mailboxes) if (b.address) out.add(String(b.address).toLowerCase());
  return out;
}

/**
 * The senders of the given incoming mails, in date order: an address nobody knows becomes a
 * suggested contact linked to the mail's project, and a suggestion heard again joins that project.
 * The company's own addresses, excluded domains and projects with suggestions off are left out.
 * Gives the ids of the contacts made or linked.
 */
export function learnFromMails(d: AppState, mailIds: readonly string[], ctx: Pick<OpContext, "now" | "uid">): string[] {
  const want = new Set(mailIds);
  const mails = mailsOf(d)
    .filter((m) => want.has(m.id) && m.direction === "in" && !m.isDraft)
    .sort((a, b) => compareText(a.date, b.date));
  const rule = ((d.setup as { contactSuggestions?: SuggestionRule } | undefined)?.contactSuggestions ?? {}) as SuggestionRule;
  const skipDomains = [d.company.domain, ...(rule.excludeDomains ?? [])].map((x) => String(x ?? "").trim().toLowerCase()).filter(Boolean);
  const own = ownAddresses(d);
  const touched: string[] = [];
  for (const m of mails) {
    const address = String(m.from?.email ?? "").trim().toLowerCase();
    if (!/^[^@\s]+@[^@\s]+$/.test(address) || own.has(address) || excluded(domainOf(address), skipDomains)) continue;
    const project = projectOfMail(d, m);
    if (!(project?.contactSuggestions ?? rule.enabled ?? true)) continue;
    const known = contactsOf(d).find((c) => hasAddress(c, address));
    if (known) {
      if (known.status === "suggested" && project && !known.projectIds.includes(project.id)) {
        link(known, project.id);
        touched.push(known.id);
      }
      continue;
    }
    const name = String(m.from?.name ?? "").trim();
    const c: Contact = {
      id: ctx.uid(CONTACT_PREFIX),
      name: name && !sameAddress(name, address) ? name : address.slice(0, address.indexOf("@")),
      emails: [address],
      phones: [],
      status: "suggested",
      projectIds: project ? [project.id] : [],
      source: "mail",
      createdAt: ctx.now.toISOString(),
    };
    d.contacts.push(c);
    touched.push(c.id);
  }
  return touched;
}

export const learnContactsOp = defineOp<{ mailIds: string[] }, ContactResult & { ids: string[] }>({
  name: "contact.learn",
  label: () => translate("ct.suggested"),
  perform(d, { mailIds }, ctx) {
    const ids = learnFromMails(d, mailIds, ctx);
    return ids.length ? { ok: true, ids } : { ok: false, ids, reason: translate("ct.err.nothingLearned") };
  },
});

// ---- projects ----------------------------------------------------------------------------------

export const assignContactOp = defineOp<{ id: string; projectId: string; roleKey?: string }, ContactResult>({
  name: "contact.assign",
  label: () => translate("ct.label.assigned"),
  perform(d, { id, projectId, roleKey }) {
    const c = contactById(d, id);
    const p = projectOf(d, projectId);
    if (!c) return notFound();
    if (!p) return { ok: false, reason: translate("ct.err.noProject") };
    link(c, projectId);
    if (roleKey && !setRole(d, projectId, roleKey, id)) return { ok: false, reason: translate("ct.err.noRole") };
    const role = roleKey ? p.roles.find((r) => r.key === roleKey)?.label : undefined;
    return { ok: true, id, text: translate(role ? "ct.assignedRole" : "ct.assigned", { name: c.name, project: p.name, role }) };
  },
});

function unlink(d: AppState, c: Contact, projectId: string): void {
  c.projectIds = c.projectIds.filter((x) => x !== projectId);
  for (const r of projectOf(d, projectId)?.roles ?? []) r.contactIds = r.contactIds.filter((x) => x !== c.id);
}

export const removeFromProjectOp = defineOp<{ id: string; projectId: string }, ContactResult>({
  name: "contact.removeFromProject",
  label: () => translate("ct.label.removed"),
  perform(d, { id, projectId }) {
    const c = contactById(d, id);
    if (!c) return notFound();
    unlink(d, c, projectId);
    return { ok: true, id };
  },
});

// Copied or cut contacts into another project.
export const pasteContactsOp = defineOp<{ ids: string[]; projectId: string; cutFrom?: string }, ContactResult>({
  name: "contact.paste",
  label: () => translate("ct.label.pasted"),
  perform(d, { ids, projectId, cutFrom }) {
    if (!projectOf(d, projectId)) return { ok: false, reason: translate("ct.err.noProject") };
    const found = ids.map((id) => contactById(d, id)).filter((c): c is Contact => !!c);
    if (!found.length) return { ok: false, reason: translate("ct.nothingPasted") };
    for (const c of found) {
      if (cutFrom && cutFrom !== projectId) unlink(d, c, cutFrom);
      link(c, projectId);
    }
    return { ok: true, count: found.length };
  },
});

// ---- merge and duplicate -----------------------------------------------------------------------

export const mergeContactsOp = defineOp<{ keepId: string; dropId: string }, ContactResult>({
  name: "contact.merge",
  label: () => translate("ct.label.merged"),
  perform(d, { keepId, dropId }) {
    if (keepId === dropId) return { ok: false, reason: translate("ct.err.sameContact") };
    const a = contactById(d, keepId);
    const b = contactById(d, dropId);
    if (!a || !b) return notFound();
    for (const e of b.emails) if (!hasAddress(a, e)) a.emails.push(e);
    for (const p of b.phones) if (!a.phones.includes(p)) a.phones.push(p);
    for (const k of ["organization", "jobTitle", "address"] as const) if (!a[k] && b[k]) a[k] = b[k];
    if (b.notes) a.notes = a.notes ? `${a.notes}\n${b.notes}` : b.notes;
    for (const p of b.projectIds) link(a, p);
    for (const p of d.doraduza as unknown as Project[])
      for (const r of p.roles ?? []) if (r.contactIds.includes(dropId)) r.contactIds = [...new Set(r.contactIds.map((x) => (x === dropId ? keepId : x)))];
    a.status = "confirmed";
    d.contacts = d.contacts.filter((c) => c.id !== dropId);
    return { ok: true, id: keepId };
  },
});

export const duplicateContactOp = defineOp<{ id: string }, ContactResult>({
  name: "contact.duplicate",
  label: () => translate("ct.label.duplicated"),
  perform(d, { id }, ctx) {
    const c = contactById(d, id);
    if (!c) return notFound();
    const copy: Contact = { ...copyOf(c), id: ctx.uid(CONTACT_PREFIX), name: translate("ct.copyName", { name: c.name }), createdAt: ctx.now.toISOString(), source: "manual", status: "confirmed" };
    delete copy.graph;
    d.contacts.push(copy);
    return { ok: true, id: copy.id };
  },
});

// ---- vCard import and paste --------------------------------------------------------------------

export interface ImportResult extends ContactResult {
  created?: number;
  updated?: number;
  // the toast
  text?: string;
}

// A card whose address is known completes that contact: new addresses and phones, empty fields.
function takeCards(d: AppState, cards: Card[], projectId: string | undefined, ctx: OpContext): { created: number; updated: number } {
  let created = 0;
  let updated = 0;
  for (const card of cards) {
    const known = contactsOf(d).find((c) => visibleTo(c, ctx.me) && card.emails.some((e) => hasAddress(c, e)));
    if (known) {
      for (const e of card.emails) if (!hasAddress(known, e)) known.emails.push(e);
      for (const p of card.phones) if (!known.phones.includes(p)) known.phones.push(p);
      for (const k of ["organization", "jobTitle", "address", "notes"] as const) if (!known[k] && card[k]) known[k] = card[k];
      if (projectId) link(known, projectId);
      updated++;
    } else {
      newContact(d, { ...card, projectId }, ctx);
      created++;
    }
  }
  return { created, updated };
}

const importText = (r: { created: number; updated: number }) => translate("ct.imported", { count: r.created, count2: r.updated });

export const importVcardsOp = defineOp<{ texts: string[]; projectId?: string }, ImportResult>({
  name: "contact.import",
  label: () => translate("ct.label.imported"),
  perform(d, { texts, projectId }, ctx) {
    const cards = texts.flatMap(readCards);
    if (!cards.length) return { ok: false, reason: translate("ct.noCards") };
    const r = takeCards(d, cards, projectId, ctx);
    return { ok: true, ...r, text: importText(r) };
  },
});

// Pasted text: a vCard, else "Name <address>" or an address on the first line.
export const pasteContactTextOp = defineOp<{ text: string; projectId?: string }, ImportResult>({
  name: "contact.pasteText",
  label: () => translate("ct.label.pasted"),
  perform(d, { text, projectId }, ctx) {
    if (looksLikeVcard(text)) {
      const cards = readCards(text);
      if (!cards.length) return { ok: false, reason: translate("ct.noCards") };
      const r = takeCards(d, cards, projectId, ctx);
      return { ok: true, ...r, text: importText(r) };
    }
    const line = readMailLine(text);
    if (!line) return { ok: false, reason: translate("ct.nothingPasted") };
    const known = contactsOf(d).find((c) => visibleTo(c, ctx.me) && hasAddress(c, line.email));
    if (known) {
      if (projectId) link(known, projectId);
      return { ok: true, id: known.id, created: 0, updated: 1 };
    }
    const c = newContact(d, { name: line.name, emails: [line.email], projectId }, ctx);
    return { ok: true, id: c.id, created: 1, updated: 0 };
  },
});

// ---- demonstration employee --------------------------------------------------------------------

const FOLD: Record<string, string> = { ä: "ae", ö: "oe", ü: "ue", ß: "ss" };
export function demoAddress(name: string, domain: string): string {
  const local = name
    .trim()
    .toLowerCase()
    .replace(/[äöüß]/g, (ch) => FOLD[ch])
    .split(/\s+/)
    .filter(Boolean)
    .join(".");
  return `${local}@${domain}`;
}
export const demoInitials = (name: string) => initialsOf(name, true);

export const addDemoEmployeeOp = defineOp<{ name: string; title?: string }, ContactResult>({
  name: "person.addDemo",
  label: () => translate("ct.label.employee"),
  perform(d, { name, title }, ctx) {
    if (ctx.mode && ctx.mode !== "demo") return { ok: false, reason: translate("ct.err.demoOnly") };
    const clean = name.trim();
    if (!clean) return { ok: false, reason: translate("ct.err.noName") };
    const id = ctx.uid("u");
    const email = demoAddress(clean, d.company.domain || "example.com");
    d.people.push({ id, name: clean, initials: demoInitials(clean), email, title: title?.trim() ?? "", phone: "", msRoles: ["team-member"] });
    const box = `mb-${id}`;
    d.mailboxes.push({ id: box, kind: "personal", ownerId: id, name: clean, address: email });
    for (const [kind, key] of LOCAL_FOLDERS) d.mailFolders.push({ id: `${box}:${kind}`, mailboxId: box, kind, name: translate(key) });
    d.fileRoots.push({ id: `root:personal:${id}`, kind: "personal", ownerId: id, projectId: null, name: clean, localPaths: {} });
    const general = d.channels.find((c) => c.general || c.isGeneral);
    if (general) general.memberIds = [...new Set([...((general.memberIds as string[]) ?? []), id])];
    return { ok: true, id };
  },
});
