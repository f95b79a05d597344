// Executors of contact writes to Outlook contacts: personal ones in the user's contacts, company
// ones in the shared mailbox's when there is one. The contact id and its project ids travel in
// two extended properties.
import type { AppState, Rec } from "../../state/store";
import { encodePath } from "../../sync/graph/ids";
import { expandProps, extProp } from "../../sync/graph/mailbox";
import { fieldNames, patchCompared } from "../../sync/engine/reread";
import { translate } from "../../frame/texts/texte";
import { findOrPost, outcomeOf, registerExecutors, type Executor } from "../../sync/engine/run";
import { addressParts } from "../projects/records";
import { splitName, type Contact } from "./records";

export const CONTACT_ID_PROP = extProp("TolvenarId");
export const PROJECTS_PROP = extProp("TolvenarProject");
const ok = (s: number) => s >= 200 && s <= 299;

export const businessAddress = addressParts;

export function contactBody(c: Contact): Record<string, unknown> {
  const { given, family } = splitName(c.name);
  return {
    displayName: c.name,
    givenName: given,
    surname: family,
    companyName: c.organization ?? "",
    jobTitle: c.jobTitle ?? "",
    emailAddresses: c.emails.map((address) => ({ address, name: c.name })),
    businessPhones: c.phones,
    businessAddress: businessAddress(c.address),
    personalNotes: c.notes ?? "",
    singleValueExtendedProperties: [
      { id: CONTACT_ID_PROP, value: c.id },
      { id: PROJECTS_PROP, value: c.projectIds.join(",") },
    ],
  };
}

// The mailbox of a contact: "me" for a personal one, else the shared mailbox's address.
export function mailboxOf(s: AppState, c: Pick<Contact, "ownerId">): string {
  if (c.ownerId) return "me";
  const box = s.mailboxes.find((m) => m.id === s.company.sharedMailboxId);
  return String(box?.address ?? "").toLowerCase() || "me";
}
export const contactsPath = (mailbox: string) => (mailbox === "me" ? "/me/contacts" : `/users/${encodePath(mailbox)}/contacts`);

const find = (s: AppState, id: string) => (s.contacts as unknown as Contact[]).find((c) => c.id === id);
const link = (ref: string, made: Rec, mailbox: string) => (d: AppState) => {
  const c = d.contacts.find((x) => x.id === ref);
  if (c) c.graph = { id: made.id, etag: made["@odata.etag"], extra: { mailbox } };
};

const contactCreate: Executor = async (op, { state, graph }) => {
  const c = find(state, op.ref);
  if (!c || c.graph?.id) return { result: "done" };
  const mailbox = mailboxOf(state, c);
  const path = contactsPath(mailbox);
  const list = `${path}?$top=100&$expand=${encodeURIComponent(`singleValueExtendedProperties($filter=id eq '${CONTACT_ID_PROP}')`)}`;
  const mine = (r: Rec) => (r.singleValueExtendedProperties ?? []).some((p: Rec) => p.value === c.id);
  const got = await findOrPost(graph, op, list, mine, path, contactBody(c));
  if ("fail" in got) return got.fail;
  return { result: "done", change: link(op.ref, got.made, mailbox) };
};

const itemPath = (c: Contact | undefined, data: Record<string, unknown> | undefined) => {
  const gid = (c?.graph?.id ?? data?.graphId) as string | undefined;
  const box = String(c?.graph?.extra?.mailbox ?? data?.mailbox ?? "me");
  return gid ? `${contactsPath(box)}/${encodePath(gid)}` : null;
};

const contactPatch: Executor = async (op, { state, graph }) => {
  const c = find(state, op.ref);
  if (!c) return { result: "done" };
  const path = itemPath(c, op.data);
  if (!path) return { result: "defer", reason: "contact.create" };
  const now = contactBody(c);
  const was = contactBody({ ...c, ...(op.base ?? {}) } as Contact);
  const parts = (b: Record<string, unknown>) => Object.fromEntries(Object.entries(BODY_OF).map(([f, keys]) => [f, Object.fromEntries(keys.map((k) => [k, b[k]]))]));
  const got = await patchCompared(graph, { path, read: `${path}?$expand=${encodeURIComponent(expandProps([CONTACT_ID_PROP, PROJECTS_PROP]))}`, etag: c.graph?.etag, first: now, now: parts(now), before: parts(was) });
  if ("fail" in got) return got.fail;
  if (got.clash.length) return { result: "conflict", text: `PATCH ${path}: 412 – ${translate("sync.changedElsewhere", { fields: fieldNames(got.clash) })}` };
  return { result: "done", change: (d) => void Object.assign(d.contacts.find((x) => x.id === op.ref)?.graph ?? {}, { etag: got.body?.["@odata.etag"] }) };
};
// The contact's fields and the properties of the contact body each is written to.
const BODY_OF: Record<string, string[]> = {
  name: ["displayName", "givenName", "surname"],
  organization: ["companyName"],
  jobTitle: ["jobTitle"],
  emails: ["emailAddresses"],
  phones: ["businessPhones"],
  address: ["businessAddress"],
  notes: ["personalNotes"],
  projectIds: ["singleValueExtendedProperties"],
};

const contactDelete: Executor = async (op, { graph }) => {
  const path = itemPath(undefined, op.data);
  if (!path) return { result: "done" };
  const res = await graph.request({ method: "DELETE", path });
  return ok(res.status) || res.status === 404 ? { result: "done" } : outcomeOf("DELETE", path, res);
};

registerExecutors({ "contact.create": contactCreate, "contact.patch": contactPatch, "contact.delete": contactDelete });
