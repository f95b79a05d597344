// Task attachments into Microsoft 365: what has an address (a link, a file of the online storage,
// a mail in Outlook) becomes a reference of the Planner task's details or a linked resource of
// the To Do task; a file of the workspace without an address goes to a To Do task as its content
// (Planner holds no files: there it waits). Queued after each pull for the tasks that hold such an
// attachment not sent yet; what is there already (by address, or by name and size) only gets its
// mark, so a repeat sends nothing twice.
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import { encodePath } from "../../sync/graph/ids";
import type { NewOperation, Operation } from "../../sync/engine/queue";
import { outcomeOf, recordOf, registerExecutors, type Executor, type Outcome } from "../../sync/engine/run";
import type { GraphHttp } from "../../sync/graph/http";
import { readNodeBytes } from "../files";
import type { FileNode } from "../files/records";
import { ATTACHMENT_LIMITS, plannerRefKey, plannerRefType, type Task, type TaskAttachment } from "./records";

const ok = (s: number) => s >= 200 && s <= 299;
const APP = "Tolvenar Doraduza";

// The address in Microsoft 365 an attachment points at, or null while it has none; the newest
// mail of each conversation is looked up once per state.
const newestMail = new WeakMap<object, Map<string, string>>();
export function attachmentAddress(s: AppState, a: TaskAttachment): string | null {
  if (a.url) return a.url;
  if (a.fileId) return ((s.files as Rec[]).find((f) => f.id === a.fileId)?.graph?.webUrl as string | undefined) ?? null;
  if (!a.conversationId) return null;
  let index = newestMail.get(s.mails);
  if (!index) {
    const at = new Map<string, string>();
    index = new Map();
    for (const m of s.mails as Rec[]) {
      const url = m.graph?.webUrl as string | undefined;
      if (!url || !m.conversationId) continue;
      const date = String(m.date ?? "");
      if (!index.has(m.conversationId) || date > (at.get(m.conversationId) ?? "")) index.set(m.conversationId, url), at.set(m.conversationId, date);
    }
    newestMail.set(s.mails, index);
  }
  return index.get(a.conversationId) ?? null;
}

const isTodo = (t: Task) => !!(t.graph?.extra as { listId?: string } | undefined)?.listId;
const fileOf = (s: AppState, a: TaskAttachment) => (a.fileId ? ((s.files as unknown as FileNode[]).find((f) => f.id === a.fileId && !f.trashedAt) ?? null) : null);
// a file To Do can take as content: in the workspace, without an address in Microsoft 365
const contentFile = (s: AppState, t: Task, a: TaskAttachment) => (isTodo(t) && !attachmentAddress(s, a) ? fileOf(s, a) : null);
const unsent = (s: AppState, t: Task) => (t.attachments ?? []).filter((a) => !a.inM365 && !a.error && (attachmentAddress(s, a) || contentFile(s, t, a)));

// After a pull: one operation per task in Planner or To Do with attachments to send.
export function attachmentOperations(s: AppState): NewOperation[] {
  return (s.tasks as unknown as Task[]).filter((t) => t.graph?.id && !t.deleted && t.attachments?.length && unsent(s, t).length).map((t) => ({ kind: "task.attachments", ref: t.id }));
}

type Mark = Pick<TaskAttachment, "inM365" | "ref" | "todo" | "error">;
const marking = (ref: string, marks: Map<string, Mark>, etc?: (t: Rec) => void) => (d: AppState) => {
  const t = recordOf(d.tasks, ref);
  if (!t) return;
  t.attachments = ((t.attachments ?? []) as TaskAttachment[]).map((a) => (marks.has(a.id) ? { ...a, ...marks.get(a.id) } : a));
  etc?.(t);
};

// Planner: the references go into the task details with their eTag (read first); at most ten.
async function plannerRefs(op: Operation, graph: GraphHttp, s: AppState, task: Task, gid: string): Promise<Outcome> {
  const path = `/planner/tasks/${encodePath(gid)}/details`;
  for (let round = 0; round < 4; round++) {
    const now = await graph.request({ path });
    if (!ok(now.status)) return outcomeOf("GET", path, now);
    const etag = now.body?.["@odata.etag"] ?? now.headers.etag;
    const there = (now.body?.references ?? {}) as Record<string, unknown>;
    let held = Object.values(there).filter(Boolean).length;
    const marks = new Map<string, Mark>();
    const refs: Record<string, unknown> = {};
    for (const a of unsent(s, task)) {
      const url = attachmentAddress(s, a)!;
      const key = plannerRefKey(url);
      if (there[key]) marks.set(a.id, { inM365: true, ref: url });
      else if (held >= ATTACHMENT_LIMITS.references) marks.set(a.id, { error: { code: "tooMany" } });
      else {
        held++;
        refs[key] = { "@odata.type": "#microsoft.graph.plannerExternalReference", alias: a.name || url, type: plannerRefType(a.name || url), previewPriority: " !" };
        marks.set(a.id, { inM365: true, ref: url });
      }
    }
    if (!Object.keys(refs).length) return { result: "done", change: marking(op.ref, marks), ownRecord: true };
    const res = await graph.request({ method: "PATCH", path, headers: { ...(etag ? { "if-match": etag } : {}), prefer: "return=representation" }, body: { references: refs } });
    if (ok(res.status)) {
      const tag = res.body?.["@odata.etag"] ?? res.headers.etag;
      return { result: "done", change: marking(op.ref, marks, (t) => tag && t.graph && (t.graph.detailsEtag = tag)), ownRecord: true };
    }
    // someone wrote the details meanwhile: read again, their references stand
    if (res.status !== 412 && res.status !== 409) return outcomeOf("PATCH", path, res);
  }
  return { result: "retry", error: `PATCH ${path}: 412` };
}

// To Do: a linked resource per address, unless the task has one for it already.
async function todoLinks(op: Operation, graph: GraphHttp, s: AppState, task: Task, listId: string, gid: string): Promise<Outcome> {
  const coll = `/me/todo/lists/${encodePath(listId)}/tasks/${encodePath(gid)}/linkedResources`;
  const list = await graph.request({ path: coll });
  if (!ok(list.status)) return outcomeOf("GET", coll, list);
  const there = new Map<string, string>(((list.body?.value ?? []) as Rec[]).map((r) => [String(r.webUrl ?? ""), String(r.id)]));
  const marks = new Map<string, Mark>();
  let fail: Outcome | null = null;
  let files: Map<string, string> | null = null;
  for (const a of unsent(s, task)) {
    const url = attachmentAddress(s, a);
    if (!url) {
      files ??= await todoFiles(graph, coll.replace(/\/linkedResources$/, "/attachments"));
      if (!files) {
        fail = { result: "retry", error: "GET attachments" };
        break;
      }
      const sent = await todoFile(graph, coll.replace(/\/linkedResources$/, "/attachments"), contentFile(s, task, a)!, files);
      if ("outcome" in sent) {
        fail = sent.outcome;
        break;
      }
      marks.set(a.id, sent.mark);
      continue;
    }
    let id = there.get(url);
    if (!id) {
      const res = await graph.request({ method: "POST", path: coll, body: { webUrl: url, applicationName: APP, displayName: a.name || url } });
      if (!ok(res.status)) {
        fail = outcomeOf("POST", coll, res);
        break;
      }
      id = String(res.body?.id ?? "");
      there.set(url, id);
    }
    marks.set(a.id, { inM365: true, ref: url, todo: { kind: "link", id } });
  }
  // what went out stays marked even when a later one failed
  if (fail && !marks.size) return fail;
  if (fail) return { result: "done", change: marking(op.ref, marks), ownRecord: true, followUps: [{ kind: "task.attachments", ref: op.ref }] };
  return { result: "done", change: marking(op.ref, marks), ownRecord: true };
}

// The task's file attachments already there, by name and size.
async function todoFiles(graph: GraphHttp, coll: string): Promise<Map<string, string> | null> {
  const res = await graph.request({ path: `${coll}?$select=id,name,size` });
  if (!ok(res.status)) return null;
  return new Map(((res.body?.value ?? []) as Rec[]).map((r) => [`${String(r.name)}\u0000${Number(r.size)}`, String(r.id)]));
}

const CHUNK = 4 * 320 * 1024;
function base64(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(out);
}

// One file as a To Do attachment: up to the small limit in the request, up to the large one by an
// upload session, beyond that marked as too large (it stays in the workspace).
async function todoFile(graph: GraphHttp, coll: string, file: FileNode, there: Map<string, string>): Promise<{ mark: Mark } | { outcome: Outcome }> {
  let bytes: Uint8Array;
  try {
    bytes = await readNodeBytes(file);
  } catch (e) {
    return { outcome: { result: "retry", error: `${file.name}: ${e instanceof Error ? e.message : String(e)}` } };
  }
  const done = (id: string): { mark: Mark } => ({ mark: { inM365: true, todo: { kind: "file", id } } });
  const key = `${file.name}\u0000${bytes.length}`;
  const had = there.get(key);
  if (had) return done(had);
  if (bytes.length > ATTACHMENT_LIMITS.large) return { mark: { error: { code: "tooLarge" } } };
  const contentType = String((file as unknown as Rec).mime ?? "") || "application/octet-stream";
  if (bytes.length <= ATTACHMENT_LIMITS.small) {
    const res = await graph.request({ method: "POST", path: coll, body: { "@odata.type": "#microsoft.graph.taskFileAttachment", name: file.name, contentType, contentBytes: base64(bytes) } });
    if (!ok(res.status)) return { outcome: outcomeOf("POST", coll, res) };
    there.set(key, String(res.body?.id ?? ""));
    return done(String(res.body?.id ?? ""));
  }
  const path = `${coll}/createUploadSession`;
  const session = await graph.request({ method: "POST", path, body: { attachmentInfo: { attachmentType: "file", name: file.name, size: bytes.length, contentType } } });
  if (!ok(session.status) || !session.body?.uploadUrl) return { outcome: outcomeOf("POST", path, session) };
  for (let from = 0; from < bytes.length; from += CHUNK) {
    const to = Math.min(bytes.length, from + CHUNK);
    const res = await graph.uploadChunk(String(session.body.uploadUrl), bytes.subarray(from, to), { "content-range": `bytes ${from}-${to - 1}/${bytes.length}` });
    // a half-written session lapses by itself; the retry starts a new one
    if (!ok(res.status)) return { outcome: outcomeOf("PUT", "/upload", res) };
  }
  // the session's last answer names no attachment: it is found by name and size
  const now = await todoFiles(graph, coll);
  const id = now?.get(key);
  if (!id) return { outcome: { result: "retry", error: `${file.name}: upload not listed` } };
  there.set(key, id);
  return done(id);
}

const taskAttachments: Executor = async (op, { state, graph }) => {
  const task = (state.tasks as unknown as Task[]).find((t) => t.id === op.ref);
  if (!task || task.deleted) return { result: "done" };
  const gid = task.graph?.id;
  if (!gid) return { result: "defer", reason: translate("sync.taskIsStillBeingCreated") };
  if (!unsent(state, task).length) return { result: "done" };
  const extra = (task.graph?.extra ?? {}) as { listId?: string };
  return extra.listId ? todoLinks(op, graph, state, task, extra.listId, gid) : plannerRefs(op, graph, state, task, gid);
};

registerExecutors({ "task.attachments": taskAttachments });
export { taskAttachments };
