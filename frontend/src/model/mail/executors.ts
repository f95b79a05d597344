// Executors of mail writes to Outlook: drafts (created with the local id as an extended property,
// so a retry after an unknown answer finds the one it made), sending, read, done, flag and
// category marks, moves and deletions. A mail that changed its Graph id by a move keeps the new one.
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import type { GraphHttp } from "../../sync/graph/http";
import { encodePath } from "../../sync/graph/ids";
import { expandProps, extProp, mailboxBase } from "../../sync/graph/mailbox";
import { outcomeOf, registerExecutors, type Executor, type Outcome } from "../../sync/engine/run";
import type { Address, Mail } from "./records";
import "./texts";

const ok = (s: number) => s >= 200 && s <= 299;
const TOLVENAR_ID = extProp("TolvenarId");

function baseOf(state: AppState, mailboxId: string): string {
  const box = (state.mailboxes as Rec[]).find((b) => b.id === mailboxId);
  return box?.kind === "shared" ? mailboxBase(String(box.address)) : "/me";
}
const mailOf = (state: AppState, id: string) => (state.mails as unknown as Mail[]).find((m) => m.id === id);
const rcpt = (l: Address[] | undefined) => (l ?? []).map((a) => ({ emailAddress: { address: a.email, ...(a.name ? { name: a.name } : {}) } }));
const setGraph = (id: string, made: Rec) => (d: AppState) => {
  const m = (d.mails as Rec[]).find((x) => x.id === id);
  if (m) m.graph = { ...(m.graph ?? {}), id: made.id, etag: made.changeKey, ...(made.webLink ? { webUrl: made.webLink } : {}) };
};

function draftBody(m: Mail): Record<string, unknown> {
  return {
    subject: m.subject,
    body: { contentType: "text", content: m.body },
    toRecipients: rcpt(m.to),
    ccRecipients: rcpt(m.cc),
    bccRecipients: rcpt(m.bcc),
  };
}

// A draft made earlier by a request whose answer was lost.
async function findDraft(graph: GraphHttp, base: string, localId: string): Promise<Rec | null | Outcome> {
  const path = `${base}/mailFolders/drafts/messages?$select=id,changeKey,webLink&$expand=${expandProps([TOLVENAR_ID])}&$top=100`;
  const res = await graph.request({ path });
  if (!ok(res.status)) return outcomeOf("GET", path, res);
  return ((res.body?.value ?? []) as Rec[]).find((r) => (r.singleValueExtendedProperties ?? []).some((p: Rec) => p.id === TOLVENAR_ID && p.value === localId)) ?? null;
}

const mailDraft: Executor = async (op, { state, graph }) => {
  const m = mailOf(state, op.ref);
  if (!m || (!m.isDraft && !op.data?.sending)) return { result: "done" };
  const base = baseOf(state, m.mailboxId);
  if (m.graph?.id) {
    const path = `${base}/messages/${encodePath(m.graph.id)}`;
    const res = await graph.request({ method: "PATCH", path, body: draftBody(m) });
    if (res.status === 404) return { result: "failed", text: translate("mail.draftGone") };
    return ok(res.status) ? { result: "done", change: setGraph(m.id, res.body ?? { id: m.graph.id }) } : outcomeOf("PATCH", path, res);
  }
  if (op.unknown) {
    const found = await findDraft(graph, base, m.id);
    if (found && "result" in found) return found as Outcome;
    if (found) return { result: "done", change: setGraph(m.id, found), followUps: [{ kind: "mail.draft", ref: m.id }] };
  }
  const path = `${base}/mailFolders/drafts/messages`;
  const res = await graph.request({ method: "POST", path, body: { ...draftBody(m), singleValueExtendedProperties: [{ id: TOLVENAR_ID, value: m.id }] } });
  return ok(res.status) ? { result: "done", change: setGraph(m.id, res.body) } : outcomeOf("POST", path, res);
};

// Sending needs the draft in Outlook first; the queue holds it back for the send delay.
const mailSend: Executor = async (op, { state, graph }) => {
  const m = mailOf(state, op.ref);
  if (!m || m.isDraft) return { result: "done" };
  if (!m.graph?.id) return { result: "defer", reason: translate("mail.draftStillBeingCreated") };
  const base = baseOf(state, m.mailboxId);
  const put = await graph.request({ method: "PATCH", path: `${base}/messages/${encodePath(m.graph.id)}`, body: draftBody(m) });
  if (!ok(put.status)) return outcomeOf("PATCH", `${base}/messages/…`, put);
  const path = `${base}/messages/${encodePath(m.graph.id)}/send`;
  const res = await graph.request({ method: "POST", path });
  // sent before, by an attempt whose answer was lost
  if (ok(res.status) || (op.unknown && res.status === 400)) return { result: "done", log: "Mail gesendet" };
  return outcomeOf("POST", path, res);
};

// Read, done, flag and categories as one patch.
const mailPatch: Executor = async (op, { state, graph }) => {
  const m = mailOf(state, op.ref);
  if (!m?.graph?.id) return m ? { result: "defer", reason: translate("mail.draftStillBeingCreated") } : { result: "done" };
  const f = op.fields ?? {};
  const body: Record<string, unknown> = {};
  if ("read" in f) body.isRead = Boolean(f.read);
  if ("done" in f || "flagged" in f || "flagDue" in f) {
    const status = m.done ? "complete" : m.flagged ? "flagged" : "notFlagged";
    body.flag = { flagStatus: status, ...(status === "flagged" && m.flagDue ? { dueDateTime: { dateTime: `${m.flagDue}T00:00:00`, timeZone: "UTC" } } : {}) };
  }
  if ("categories" in f) body.categories = m.categories ?? [];
  if (!Object.keys(body).length) return { result: "done" };
  const path = `${baseOf(state, m.mailboxId)}/messages/${encodePath(m.graph.id)}`;
  const res = await graph.request({ method: "PATCH", path, body });
  if (ok(res.status)) return { result: "done", change: setGraph(m.id, { ...res.body, id: res.body?.id ?? m.graph.id }) };
  return outcomeOf("PATCH", path, res);
};

// A move to the mail's current folder; Outlook answers with the moved mail and its new id.
const mailMove: Executor = async (op, { state, graph }) => {
  const m = mailOf(state, op.ref);
  if (!m?.graph?.id) return m ? { result: "defer", reason: translate("mail.draftStillBeingCreated") } : { result: "done" };
  const folder = (state.mailFolders as Rec[]).find((x) => x.id === m.folderId);
  const dest = folder?.graph?.id ?? (["inbox", "sent", "drafts", "archive", "trash"].includes(folder?.kind) ? { sent: "sentitems", trash: "deleteditems" }[folder!.kind as string] ?? folder!.kind : null);
  if (!dest) return { result: "defer", reason: translate("mail.folderStillBeingCreated") };
  const path = `${baseOf(state, m.mailboxId)}/messages/${encodePath(m.graph.id)}/move`;
  const res = await graph.request({ method: "POST", path, body: { destinationId: dest } });
  if (ok(res.status)) return { result: "done", change: setGraph(m.id, res.body) };
  return outcomeOf("POST", path, res);
};

// A mail removed from the state: gone for good in Outlook; already gone is done.
const mailDelete: Executor = async (op, { state, graph }) => {
  const gid = op.data?.graphId as string | undefined;
  if (!gid) return { result: "done" };
  const path = `${baseOf(state, String(op.data?.mailboxId ?? ""))}/messages/${encodePath(gid)}/permanentDelete`;
  const res = await graph.request({ method: "POST", path });
  if (ok(res.status) || res.status === 404) return { result: "done" };
  return outcomeOf("POST", path, res);
};

registerExecutors({ "mail.draft": mailDraft, "mail.send": mailSend, "mail.patch": mailPatch, "mail.move": mailMove, "mail.delete": mailDelete });
export { mailDelete, mailDraft, mailMove, mailPatch, mailSend };
