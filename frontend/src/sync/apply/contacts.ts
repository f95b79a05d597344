// Contacts of the pull (the user's and the shared mailbox's) into the state: ids kept from the
// contact's own property, else derived from the Graph id; contacts Graph no longer returns are
// removed, also from project roles. Contacts with unsent changes stay as they are.
import type { Contact } from "../../model/contacts/records";
import type { Project } from "../../model/projects/records";
import type { AppState, Rec } from "../../state/store";
import { idFromGraph } from "../graph/ids";
import { extProp } from "../graph/mailbox";
import type { Snapshot } from "../graph/pull";

const ID_PROP = extProp("TolvenarId").toLowerCase();
const PROJECT_PROP = extProp("TolvenarProject").toLowerCase();
const prop = (g: Rec, id: string) => (g.singleValueExtendedProperties ?? []).find((p: Rec) => String(p.id).toLowerCase() === id)?.value as string | undefined;

function addressOf(a: Rec | undefined): string {
  if (!a) return "";
  const city = [a.postalCode, a.city].filter(Boolean).join(" ");
  return [a.street, city].filter(Boolean).join(", ");
}

function fromGraph(g: Rec, id: string, mailbox: string, me: string, createdAt: string): Contact {
  const projects = prop(g, PROJECT_PROP);
  const notes = String(g.personalNotes ?? "").trim();
  const c: Contact = {
    id,
    name: String(g.displayName ?? "").trim() || [g.givenName, g.surname].filter(Boolean).join(" "),
    emails: (g.emailAddresses ?? []).map((e: Rec) => String(e.address ?? "").trim()).filter(Boolean),
    phones: [...(g.businessPhones ?? []), g.mobilePhone, ...(g.homePhones ?? [])].filter(Boolean).map(String),
    status: "confirmed",
    projectIds: projects ? projects.split(",").filter(Boolean) : [],
    source: "manual",
    createdAt: String(g.createdDateTime ?? createdAt),
    ...(mailbox === "me" ? { ownerId: me } : {}),
    graph: { id: g.id, etag: g["@odata.etag"], extra: { mailbox } },
  };
  if (g.companyName) c.organization = String(g.companyName);
  if (g.jobTitle) c.jobTitle = String(g.jobTitle);
  const address = addressOf(g.businessAddress) || addressOf(g.homeAddress);
  if (address) c.address = address;
  if (notes) c.notes = notes;
  return c;
}

export function applyContacts(d: AppState, snap: Snapshot, pending: Set<string>, now: string, count: (c: string) => void): void {
  if (!snap.contacts) return;
  for (const { owner, contacts } of snap.contacts) {
    const mailbox = owner === "me" ? "me" : owner.toLowerCase();
    const seen = new Set<string>();
    for (const g of contacts) {
      seen.add(g.id);
      const list = d.contacts as unknown as Contact[];
      const known = list.find((c) => c.graph?.id === g.id);
      if (known && pending.has(known.id)) continue;
      const own = prop(g, ID_PROP);
      const ownFree = !!own && /^c-/.test(own) && !list.some((c) => c.id === own && c.graph?.id && c.graph.id !== g.id);
      const id = known?.id ?? (ownFree ? own! : idFromGraph("c", g.id));
      const next = fromGraph(g, id, mailbox, d.me, now);
      const local = known ?? list.find((c) => c.id === id);
      if (local) {
        if (local.graph?.etag === next.graph?.etag && local.graph?.id === g.id) continue;
        if (pending.has(local.id)) continue;
        Object.assign(local, { ...next, createdAt: local.createdAt || next.createdAt, source: local.source ?? next.source });
        for (const k of ["organization", "jobTitle", "address", "notes"] as const) if (!(k in next)) delete local[k];
      } else d.contacts.push(next as unknown as Rec);
      count("contacts");
    }
    const gone = (d.contacts as unknown as Contact[]).filter((c) => c.graph?.id && (c.graph.extra?.mailbox ?? "me") === mailbox && !seen.has(c.graph.id) && !pending.has(c.id));
    if (gone.length) {
      const ids = new Set(gone.map((c) => c.id));
      d.contacts = d.contacts.filter((c) => !ids.has(c.id));
      for (const p of d.doraduza as unknown as Project[]) for (const r of p.roles ?? []) r.contactIds = r.contactIds.filter((x) => !ids.has(x));
      count("contacts");
    }
  }
}
