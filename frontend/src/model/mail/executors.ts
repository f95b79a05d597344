// Executors of mail writes to Outlook: drafts (created with the local id as an extended property,
// so a retry after an unknown answer finds the one it made), sending, read, done, flag and
// category marks, moves and deletions. A mail that changed its Graph id by a move keeps the new one.
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import type { GraphHttp } from "../../sync/graph/http";
import { dayZoned, userZone } from "../../sync/graph/days";
import { dayKeyIn } from "../../frame/dates";
import { encodePath } from "../../sync/graph/ids";
import { expandProps, extProp, IN_REPLY_TO, mailboxBase, REFERENCES } from "../../sync/graph/mailbox";
import { fromBase64 } from "../../sync/graph/mime";
import { findMade, outcomeOf, registerExecutors, takenBy, type Executor, type Outcome } from "../../sync/engine/run";
import type { Operation } from "../../sync/engine/queue";
import type { Address, Attachment, Mail } from "./records";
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

// The message made earlier by a request whose answer was lost: still a draft, or sent already.
async function findDraft(graph: GraphHttp, base: string, localId: string): Promise<Rec | null | Outcome> {
  const mine = (r: Rec) => (r.singleValueExtendedProperties ?? []).some((p: Rec) => String(p.id).toLowerCase() === TOLVENAR_ID.toLowerCase() && p.value === localId);
  for (const folder of ["drafts", "sentitems"]) {
    const path = `${base}/mailFolders/${folder}/messages?$select=id,changeKey,webLink,isDraft&$expand=${expandProps([TOLVENAR_ID])}&$top=100`;
    const found = await findMade(graph, { unknown: true, createdAt: 0 }, path, mine);
    if ("fail" in found) return found.fail;
    if (found.made) return found.made;
  }
  return null;
}

type Made = { made: Rec } | { fail: Outcome };

async function untaggedReply(graph: GraphHttp, state: AppState, base: string, origId: string, m: Mail, op: Pick<Operation, "unknown" | "createdAt">): Promise<{ made: Rec | null } | { fail: Outcome }> {
  // in a mailbox others write to, an untagged draft of the conversation may be a colleague's,
  // which would be written over and sent: a second draft of ours is the lesser harm
  if (base !== "/me") return { made: null };
  const conv = await graph.request({ path: `${base}/messages/${encodePath(origId)}?$select=conversationId` });
  if (!ok(conv.status)) return { fail: outcomeOf("GET", `${base}/messages/…`, conv) };
  const path = `${base}/mailFolders/drafts/messages?$select=id,changeKey,webLink,isDraft,createdDateTime,conversationId&$expand=${expandProps([TOLVENAR_ID])}&$top=100`;
  const untagged = (r: Rec) => r.conversationId === conv.body?.conversationId && !(r.singleValueExtendedProperties ?? []).some((p: Rec) => String(p.id).toLowerCase() === TOLVENAR_ID.toLowerCase());
  return findMade(graph, op, path, untagged, { since: true, taken: takenBy(state.mails as Rec[], m.id) });
}

// Outlook's message for a mail: a reply or forward is made by Outlook's own action on the
// original, so it stays in the conversation and carries In-Reply-To and References; without the
// original in Outlook those two go along as properties of a new message.
async function createMessage(graph: GraphHttp, state: AppState, base: string, m: Mail, op: Pick<Operation, "unknown" | "createdAt">): Promise<Made> {
  if (op.unknown) {
    const found = await findDraft(graph, base, m.id);
    if (found && "result" in found) return { fail: found as Outcome };
    if (found) return { made: found };
  }
  const tag = { id: TOLVENAR_ID, value: m.id };
  const orig = m.origin ? mailOf(state, m.origin.mailId) : undefined;
  if (m.origin && orig?.graph?.id && orig.mailboxId === m.mailboxId) {
    const path = `${base}/messages/${encodePath(orig.graph.id)}/${m.origin.kind === "forward" ? "createForward" : "createReply"}`;
    // a reply made by a try whose answer was lost is in the drafts, in the conversation, without our mark yet
    const again = op.unknown ? await untaggedReply(graph, state, base, orig.graph.id, m, op) : { made: null };
    if ("fail" in again) return again;
    const res = again.made ? { status: 201, headers: {}, body: again.made } : await graph.request({ method: "POST", path, body: {} });
    if (ok(res.status) && res.body?.id) {
      const at = `${base}/messages/${encodePath(res.body.id)}`;
      const put = await graph.request({ method: "PATCH", path: at, body: { ...draftBody(m), singleValueExtendedProperties: [tag] } });
      return ok(put.status) ? { made: put.body ?? res.body } : { fail: outcomeOf("PATCH", at, put) };
    }
    if (res.status !== 404) return { fail: outcomeOf("POST", path, res) };
  }
  const refs = m.references ?? [];
  const headers = refs.length ? [{ id: IN_REPLY_TO, value: refs[refs.length - 1] }, { id: REFERENCES, value: refs.join(" ") }] : [];
  const path = `${base}/mailFolders/drafts/messages`;
  const res = await graph.request({ method: "POST", path, body: { ...draftBody(m), singleValueExtendedProperties: [tag, ...headers] } });
  return ok(res.status) ? { made: res.body } : { fail: outcomeOf("POST", path, res) };
}

// Outlook's attachments of the draft brought to the mail's: missing ones uploaded (small ones in
// the request, large ones by an upload session), removed ones deleted. Outlook reports a size
// above the content's bytes (its stored properties count), so its size alone names nothing: an
// attachment Outlook told us the id of is matched by that id; one we never learnt the id of (made
// by an upload session, by a try whose answer was lost, copied by a forward) by its name and a
// size at most that much above ours. The ids learnt are kept, so a draft update uploads nothing
// twice and a file swapped for another of the same name is uploaded anew.
const INLINE_MAX = 3 * 1024 * 1024;
const CHUNK = 4 * 320 * 1024;
export const SIZE_SLACK = 4096;
type Paired = { change: (d: AppState) => void } | Outcome;

// Local attachments to Outlook's listed ones (local id → Outlook's): by the id learnt, else by
// name and size, the same size first; `known` ids stand for attachments we know and no longer want.
function pairAttachments(want: Attachment[], there: Rec[], known: Set<string>): Map<string, string> {
  const pairs = new Map<string, string>();
  const taken = new Set<string>();
  const pair = (a: Attachment, x: Rec) => (pairs.set(a.id, String(x.id)), taken.add(String(x.id)));
  for (const a of want) {
    const x = a.graph?.id ? there.find((y) => String(y.id) === a.graph!.id) : undefined;
    if (x) pair(a, x);
  }
  const fits = (a: Attachment, x: Rec, exact: boolean) => !taken.has(String(x.id)) && !known.has(String(x.id)) && String(x.name) === a.name && (exact ? Number(x.size) === a.size : Number(x.size) - a.size >= 0 && Number(x.size) - a.size <= SIZE_SLACK);
  for (const exact of [true, false])
    for (const a of want) {
      if (pairs.has(a.id)) continue;
      const x = there.find((y) => fits(a, y, exact));
      if (x) pair(a, x);
    }
  return pairs;
}

async function syncAttachments(graph: GraphHttp, at: string, m: Mail): Promise<Paired> {
  const listPath = `${at}/attachments?$select=id,name,size`;
  const list = await graph.request({ path: listPath });
  if (!ok(list.status)) return outcomeOf("GET", listPath, list);
  const there = (list.body?.value ?? []) as Rec[];
  const want = (m.attachments ?? []).filter((a) => !a.inline || a.content);
  const known = new Set([...(m.graph?.attachments ?? []), ...want.map((a) => a.graph?.id)].filter((x): x is string => !!x));
  const pairs = pairAttachments(want, there, known);
  const taken = new Set(pairs.values());
  for (const x of there)
    if (!taken.has(String(x.id))) {
      const res = await graph.request({ method: "DELETE", path: `${at}/attachments/${encodePath(String(x.id))}` });
      if (!ok(res.status) && res.status !== 404) return outcomeOf("DELETE", `${at}/attachments/…`, res);
    }
  for (const a of want) {
    if (pairs.has(a.id)) continue;
    if (!a.content) return { result: "failed", text: translate("mail.attachmentMissing", { name: a.name }) };
    const bytes = fromBase64(a.content);
    if (bytes.length <= INLINE_MAX) {
      const path = `${at}/attachments`;
      const res = await graph.request({ method: "POST", path, body: { "@odata.type": "#microsoft.graph.fileAttachment", name: a.name, contentType: a.mime, contentBytes: a.content, ...(a.inline ? { isInline: true } : {}) } });
      if (!ok(res.status)) return outcomeOf("POST", path, res);
      if (res.body?.id) pairs.set(a.id, String(res.body.id));
      continue;
    }
    const path = `${at}/attachments/createUploadSession`;
    const session = await graph.request({ method: "POST", path, body: { AttachmentItem: { attachmentType: "file", name: a.name, size: bytes.length, contentType: a.mime } } });
    if (!ok(session.status) || !session.body?.uploadUrl) return outcomeOf("POST", path, session);
    for (let from = 0; from < bytes.length; from += CHUNK) {
      const to = Math.min(bytes.length, from + CHUNK);
      const res = await graph.uploadChunk(String(session.body.uploadUrl), bytes.subarray(from, to), { "content-range": `bytes ${from}-${to - 1}/${bytes.length}` });
      // a half-written session lapses by itself; the retry starts a new one
      if (!ok(res.status)) return outcomeOf("PUT", "/upload", res);
    }
  }
  return { change: learntAttachments(m.id, pairs) };
}

// The Outlook ids of the draft's attachments, as the last pairing found them.
const learntAttachments = (id: string, pairs: Map<string, string>) => (d: AppState) => {
  const m = (d.mails as Rec[]).find((x) => x.id === id);
  if (!m) return;
  for (const a of (m.attachments ?? []) as Rec[]) {
    const gid = pairs.get(a.id);
    if (gid) a.graph = { ...(a.graph ?? {}), id: gid };
  }
  m.graph = { ...(m.graph ?? {}), attachments: [...pairs.values()] };
};

const both =
  (...fs: (((d: AppState) => void) | undefined)[]) =>
  (d: AppState) => {
    for (const f of fs) f?.(d);
  };

// Outlook's draft of the mail, made or brought up to date. A mail sent before its draft reached
// Outlook still gets one here, since its send needs it.
const mailDraft: Executor = async (op, { state, graph }) => {
  const m = mailOf(state, op.ref);
  if (!m || (!m.isDraft && m.graph?.id)) return { result: "done" };
  const base = baseOf(state, m.mailboxId);
  if (m.graph?.id) {
    const path = `${base}/messages/${encodePath(m.graph.id)}`;
    const res = await graph.request({ method: "PATCH", path, body: draftBody(m) });
    if (res.status === 404) return { result: "failed", text: translate("mail.draftGone") };
    if (!ok(res.status)) return outcomeOf("PATCH", path, res);
    const paired = m.attachments?.length ? await syncAttachments(graph, path, m) : null;
    if (paired && "result" in paired) return paired;
    return { result: "done", change: both(setGraph(m.id, res.body ?? { id: m.graph.id }), paired?.change) };
  }
  const r = await createMessage(graph, state, base, m, op);
  if ("fail" in r) return r.fail;
  const paired = m.attachments?.length && r.made.isDraft !== false ? await syncAttachments(graph, `${base}/messages/${encodePath(r.made.id)}`, m) : null;
  // the message exists now and is kept; what the attachments still need is tried again
  if (paired && "result" in paired) return { result: "done", change: setGraph(m.id, r.made), followUps: [{ kind: "mail.draft", ref: m.id }] };
  return { result: "done", change: both(setGraph(m.id, r.made), paired?.change) };
};

// Sent: the mail takes the id of Outlook's sent copy (a message of its own, with attachments of
// their own), and its send can no longer be taken back.
const sentAs = (id: string, copy: Rec | null, files = new Map<string, string>()) => (d: AppState) => {
  const m = (d.mails as Rec[]).find((x) => x.id === id);
  if (!m) return;
  delete m.sendAt;
  if (!copy) return;
  m.graph = { id: copy.id, ...(copy.changeKey ? { etag: copy.changeKey } : {}), ...(copy.webLink ? { webUrl: copy.webLink } : {}) };
  for (const a of (m.attachments ?? []) as Rec[]) {
    const gid = files.get(a.id);
    if (gid) a.graph = { id: gid };
    else delete a.graph;
  }
};

// The change that records the sent copy and the ids of its attachments (they are new too).
async function sentCopy(graph: GraphHttp, base: string, m: Mail, found: Rec): Promise<(d: AppState) => void> {
  let files = new Map<string, string>();
  if (m.attachments?.length) {
    const list = await graph.request({ path: `${base}/messages/${encodePath(String(found.id))}/attachments?$select=id,name,size` });
    if (ok(list.status)) files = pairAttachments(m.attachments, (list.body?.value ?? []) as Rec[], new Set());
  }
  return sentAs(m.id, found, files);
}

async function sentDone(graph: GraphHttp, base: string, m: Mail, before?: (d: AppState) => void): Promise<Outcome> {
  const found = await findDraft(graph, base, m.id);
  if (!found || "result" in found || found.isDraft !== false) return { result: "done", log: "Mail gesendet, gesendete Kopie nicht gefunden", change: both(before, sentAs(m.id, null)) };
  return { result: "done", log: "Mail gesendet", change: both(before, await sentCopy(graph, base, m, found)) };
}

// An attempt whose answer was lost may have sent the mail: its sent copy, found by the local id.
async function sentBefore(graph: GraphHttp, base: string, m: Mail): Promise<Outcome | null> {
  const found = await findDraft(graph, base, m.id);
  if (found && "result" in found) return found as Outcome;
  return found?.isDraft === false ? { result: "done", log: "Mail gesendet", change: await sentCopy(graph, base, m, found) } : null;
}

// Sending takes Outlook's copy with the last text and attachments; a mail whose draft never
// reached Outlook is made here first. The queue holds it back for the send delay.
const mailSend: Executor = async (op, { state, graph }) => {
  const m = mailOf(state, op.ref);
  if (!m || m.isDraft) return { result: "done" };
  const checked = !!op.unknown;
  const base = baseOf(state, m.mailboxId);
  let gid = m.graph?.id;
  let change: ((d: AppState) => void) | undefined;
  if (!gid) {
    const r = await createMessage(graph, state, base, m, op);
    if ("fail" in r) return r.fail;
    gid = String(r.made.id);
    change = setGraph(m.id, r.made);
    // sent by an attempt whose answer was lost
    if (r.made.isDraft === false) return { result: "done", log: "Mail gesendet", change: both(change, await sentCopy(graph, base, m, r.made)) };
    // a retry of this send finds the message by the local id
    op.unknown = true;
  } else {
    const before = checked ? await sentBefore(graph, base, m) : null;
    if (before) return before;
    const put = await graph.request({ method: "PATCH", path: `${base}/messages/${encodePath(gid)}`, body: draftBody(m) });
    // the draft is gone: sent by an attempt whose answer was lost, or deleted in Outlook
    const gone = put.status === 404 ? await sentBefore(graph, base, m) : null;
    if (gone) return gone;
    if (!ok(put.status)) return outcomeOf("PATCH", `${base}/messages/…`, put);
  }
  const at = `${base}/messages/${encodePath(gid)}`;
  const paired = await syncAttachments(graph, at, m);
  if ("result" in paired) return paired;
  change = both(change, paired.change);
  const path = `${at}/send`;
  const res = await graph.request({ method: "POST", path });
  // sent before, by an attempt whose answer was lost
  if (ok(res.status) || (checked && res.status === 400)) return sentDone(graph, base, m, change);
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
    // the service takes a due date only with a start date: today, or the due day when it has passed
    const today = dayKeyIn(Date.now(), userZone());
    body.flag = { flagStatus: status, ...(status === "flagged" && m.flagDue ? { startDateTime: dayZoned(m.flagDue < today ? m.flagDue : today), dueDateTime: dayZoned(m.flagDue) } : {}) };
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
