// The contact entries of the catalogue, on the contacts model's operations; another user's
// personal contacts are unknown here as in the view.
import { createContactOp, deleteContactOp, importVcardsOp, mergeContactsOp, pasteContactsOp, updateContactOp } from "../model/contacts/ops";
import { contactById, contactMatches, contactsOf, inProject, visibleTo, type Contact } from "../model/contacts/records";
import type { Project } from "../model/projects/records";
import type { AppState } from "../state/store";
import { apply, notFound, projectRef, tx, type Wiring } from "./common";
import { bool, id, list, str } from "./schema";

export const contactView = (c: Contact) => ({
  id: c.id,
  name: c.name,
  organization: c.organization ?? "",
  jobTitle: c.jobTitle ?? "",
  emails: c.emails,
  phones: c.phones,
  address: c.address ?? "",
  notes: c.notes ?? "",
  personal: !!c.ownerId,
  suggested: c.status === "suggested",
  projectIds: c.projectIds,
});

const contactRef = (s: AppState, ref: string) => {
  const c = contactById(s, ref);
  if (!c || !visibleTo(c, s.me)) throw notFound("contact", ref);
  return c;
};
const nameOf = (s: AppState, ref: string) => contactById(s, ref)?.name ?? ref;
const FIELDS = {
  name: str({ maxLength: 255 }),
  organization: str(),
  jobTitle: str(),
  emails: list(str({ format: "email" }), { maxItems: 20 }),
  phones: list(str(), { maxItems: 20 }),
  address: str(),
  notes: str({ maxLength: 20_000 }),
};
const IDS = { contactIds: list(id(), { maxItems: 500, description: tx("api.f.contactIds") }) };

export const CONTACTS: Record<string, Wiring> = {
  contacts_list: {
    in: { projectId: id(tx("api.f.projectId")), query: str({ description: tx("api.f.query") }) },
    run: (c, i) => {
      const s = c.state();
      const p = i.projectId ? (projectRef(s, i.projectId) as Project) : null;
      const q = String(i.query ?? "").trim();
      return { contacts: contactsOf(s).filter((x) => visibleTo(x, s.me) && (!p || inProject(x, p)) && (!q || contactMatches(x, q))).slice(0, 500).map(contactView) };
    },
  },
  contact_create: {
    in: { ...FIELDS, projectId: id(tx("api.f.projectId")), personal: bool(tx("api.f.personal")) },
    req: ["name"],
    describe: (_s, i) => String(i.name ?? ""),
    run: (c, i, title) => {
      const { projectId, ...fields } = i;
      const r = apply(c, title, createContactOp, { ...fields, ...(projectId ? { projectId: projectRef(c.state(), projectId).id } : {}) });
      return contactView(contactById(c.state(), r.id!)!);
    },
  },
  contact_update: {
    in: FIELDS,
    describe: (s, i) => nameOf(s, i.contactId),
    run: (c, i, title) => {
      const { contactId, ...fields } = i;
      apply(c, title, updateContactOp, { id: contactRef(c.state(), contactId).id, fields });
      return contactView(contactById(c.state(), contactId)!);
    },
  },
  contact_delete: { describe: (s, i) => nameOf(s, i.contactId), run: (c, i, title) => (apply(c, title, deleteContactOp, { id: contactRef(c.state(), i.contactId).id }), { deleted: i.contactId }) },
  contacts_merge: {
    in: { keepId: id(tx("api.f.keepId")), dropId: id(tx("api.f.dropId")) },
    req: ["keepId", "dropId"],
    describe: (s, i) => `${nameOf(s, i.dropId)} → ${nameOf(s, i.keepId)}`,
    run: (c, i, title) => {
      const s = c.state();
      apply(c, title, mergeContactsOp, { keepId: contactRef(s, i.keepId).id, dropId: contactRef(s, i.dropId).id });
      return contactView(contactById(c.state(), i.keepId)!);
    },
  },
  contacts_copy: {
    in: { ...IDS, projectId: id(tx("api.f.projectId")), fromProjectId: str({ description: tx("api.f.cutFrom") }) },
    req: ["contactIds", "projectId"],
    run: (c, i, title) => {
      const s = c.state();
      const ids = (i.contactIds as string[]).map((x) => contactRef(s, x).id);
      const r = apply(c, title, pasteContactsOp, { ids, projectId: projectRef(s, i.projectId).id, ...(i.fromProjectId ? { cutFrom: projectRef(s, i.fromProjectId).id } : {}) });
      return { count: r.count };
    },
  },
  contacts_import: {
    in: { vcard: id(tx("api.f.vcard")), projectId: id(tx("api.f.projectId")) },
    req: ["vcard"],
    run: (c, i, title) => {
      const r = apply(c, title, importVcardsOp, { texts: [i.vcard], ...(i.projectId ? { projectId: projectRef(c.state(), i.projectId).id } : {}) });
      return { created: r.created ?? 0, updated: r.updated ?? 0 };
    },
  },
};
