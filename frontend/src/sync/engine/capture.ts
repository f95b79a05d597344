// Turning a local change into write operations: the state at the last capture against the current
// one, record by record (projects, statuses, tasks). Copies of a record lose its remote link first,
// so that the copy is created anew instead of writing over the original.
import { appLog } from "../../frame/log";
import type { AppState, Rec } from "../../state/store";
import { eventOperations } from "../../model/calendar/capture";
import { CREATABLE_FOLDERS } from "../../model/mail/folderExecutors";
import { shareOperations } from "../../model/mail/share";
import { mailLinkOperations } from "../../model/mail/linkExecutors";
import { fileOperations } from "../../model/files/capture";
import { companyDoc } from "../docs/company";
import { timeOperations } from "../../model/time/capture";
import { personalDoc } from "../docs/personal";
import { teamDoc } from "../docs/team";
import { timeDoc } from "../docs/time";
import type { NewOperation } from "./queue";
import { append } from "../../frame/lists";

const TASK_FIELDS = ["title", "notes", "due", "completedAt", "priority", "bucketId", "assigneeIds", "checklist", "color", "order"];
const BUCKET_FIELDS = ["name", "order"];
// what an Outlook contact carries; suggestions from mail stay local until confirmed
const CONTACT_FIELDS = ["name", "organization", "jobTitle", "emails", "phones", "address", "notes", "projectIds"];
const PROJECT_DOC_FIELDS = ["number", "icon", "iconColor", "ownerId", "memberIds", "archived", "variables", "roles", "attachmentRule", "automations", "automationOverrides", "contactSuggestions", "links", "budget", "costCenter"];

// What the project document keeps of tasks and statuses: their changes rewrite the document.
const TASK_DOC_FIELDS = ["reminder", "repeat", "repeatDay", "comments", "attachments", "history", "assigneeIds"];
const STATUS_DOC_FIELDS = ["name", "kind", "icon", "color", "countsDone", "countsTotal", "actionable", "parksProject", "reminders", "isDefault", "order", "unconfirmed"];

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
const byId = (list: Rec[]) => new Map(list.map((r) => [r.id, r]));

// Records that carry another record's remote id under a new local id.
export function copiesOf(before: AppState, after: AppState, list: "doraduza" | "buckets" | "tasks" | "contacts"): string[] {
  const old = byId(before[list] as Rec[]);
  const owner = new Map<string, string>();
  for (const r of before[list] as Rec[]) if (r.graph?.id) owner.set(r.graph.id, r.id);
  const out: string[] = [];
  for (const r of after[list] as Rec[]) {
    const gid = r.graph?.id;
    if (!gid || old.has(r.id)) continue;
    const was = owner.get(gid);
    if (was && was !== r.id) out.push(r.id);
  }
  return out;
}

// kinds whose deleted records come back (restored, or by undo), maybe after the deletion went out
const RESTORABLE = new Set(["task", "bucket"]);

function diffList(before: Rec[], after: Rec[], kind: string, fields: string[], extra: (r: Rec) => Record<string, unknown>, copies: Set<string>): NewOperation[] {
  const out: NewOperation[] = [];
  const old = byId(before);
  const now = byId(after);
  for (const r of after) {
    const b = old.get(r.id);
    if (!b) {
      if (!r.graph?.id || copies.has(r.id)) out.push({ kind: `${kind}.create`, ref: r.id });
      continue;
    }
    if (r.deleted && !b.deleted) {
      out.push({ kind: `${kind}.delete`, ref: r.id, data: extra(b) });
      continue;
    }
    if (!r.deleted && b.deleted && RESTORABLE.has(kind)) {
      if (r.graph?.id) out.push({ cancel: `${kind}.delete:${r.id}` }, { kind: `${kind}.restore`, ref: r.id });
      else out.push({ kind: `${kind}.create`, ref: r.id });
      continue;
    }
    const changed = fields.filter((f) => !same(r[f], b[f]));
    if (changed.length) out.push({ kind: `${kind}.patch`, ref: r.id, fields: Object.fromEntries(changed.map((f) => [f, r[f] ?? null])), base: Object.fromEntries(changed.map((f) => [f, b[f] ?? null])) });
  }
  for (const b of before)
    if (!now.has(b.id)) out.push(b.graph?.id ? { kind: `${kind}.delete`, ref: b.id, data: extra(b) } : { cancel: `${kind}.create:${b.id}` });
  return out;
}

const onNetwork = (s: AppState, projectId: string) => (s.fileRoots as Rec[]).some((r) => r.projectId === projectId && r.kind === "project" && r.storage?.kind === "network");

// Doraduza whose document holds a changed part of these records (added, removed or a field).
function docTouched(before: Rec[], after: Rec[], fields: string[]): string[] {
  const old = byId(before);
  const now = byId(after);
  const out: string[] = [];
  for (const r of after) {
    const b = old.get(r.id);
    if (!b || fields.some((f) => !same(r[f], b[f])) || !!r.deleted !== !!b.deleted) out.push(r.projectId);
  }
  for (const b of before) if (!now.has(b.id)) out.push(b.projectId);
  return out;
}

const DRAFT_FIELDS = ["subject", "body", "to", "cc", "bcc"];
const MARK_FIELDS = ["read", "done", "flagged", "flagDue", "categories"];

// Mails: drafts made and kept in step, a draft that left the drafts is sent (the queue holds it
// back for the send delay, an undo in time cancels it), marks, moves and removals.
function mailOperations(before: AppState, after: AppState): NewOperation[] {
  const out: NewOperation[] = [];
  const old = byId(before.mails);
  const now = byId(after.mails);
  for (const m of after.mails) {
    const b = old.get(m.id);
    if (m.isDraft) {
      if (!b || DRAFT_FIELDS.some((f) => !same(m[f], b[f])) || !b.isDraft) out.push({ kind: "mail.draft", ref: m.id });
      if (b && !b.isDraft && b.sendAt) out.push({ cancel: `mail.send:${m.id}` });
      continue;
    }
    if (!b) {
      // drafted and sent within one settling: Outlook gets the draft first, then the send
      if (m.sendAt && !m.graph?.id) out.push({ kind: "mail.draft", ref: m.id, data: { sending: true } }, { kind: "mail.send", ref: m.id });
      continue;
    }
    if (b.isDraft) {
      out.push({ kind: "mail.send", ref: m.id });
      continue;
    }
    if (!m.graph?.id) continue;
    const marks = MARK_FIELDS.filter((f) => !same(m[f], b[f]));
    if (marks.length) out.push({ kind: "mail.patch", ref: m.id, fields: Object.fromEntries(marks.map((f) => [f, m[f] ?? null])), base: Object.fromEntries(marks.map((f) => [f, b[f] ?? null])) });
    if (m.folderId !== b.folderId) out.push({ kind: "mail.move", ref: m.id });
  }
  for (const b of before.mails) {
    if (now.has(b.id)) continue;
    if (b.graph?.id) out.push({ kind: "mail.delete", ref: b.id, data: { graphId: b.graph.id, mailboxId: b.mailboxId } });
    else out.push({ cancel: `mail.draft:${b.id}` });
  }
  return out;
}

// Messages: new ones are posted, then edits, reactions, pins and deletions of those in Teams;
// chats and channels: new ones, and chat renames.
function chatOperations(before: AppState, after: AppState): NewOperation[] {
  const out: NewOperation[] = [];
  const old = byId(before.chat);
  const now = byId(after.chat);
  for (const m of after.chat) {
    const b = old.get(m.id);
    if (!b) {
      if (!m.graph?.id && !m.deleted) out.push({ kind: "message.post", ref: m.id });
      continue;
    }
    if (!m.graph?.id) {
      if (m.deleted && !b.deleted) out.push({ cancel: `message.post:${m.id}` });
      continue;
    }
    if (m.deleted && !b.deleted) {
      out.push({ kind: "message.delete", ref: m.id });
      continue;
    }
    if (m.text !== b.text) out.push({ kind: "message.edit", ref: m.id, fields: { text: m.text }, base: { text: b.text } });
    if (!same(m.reactions, b.reactions)) out.push({ kind: "message.react", ref: m.id, fields: { reactions: m.reactions ?? [] }, base: { reactions: b.reactions ?? [] } });
    if (!same(m.pinned, b.pinned)) out.push({ kind: "message.pin", ref: m.id });
  }
  for (const b of before.chat) {
    if (now.has(b.id)) continue;
    if (!b.graph?.id) out.push({ cancel: `message.post:${b.id}` });
    else out.push({ kind: "message.delete", ref: b.id, data: { channelId: b.channelId, graphId: b.graph.id, parentId: b.parentId ?? null } });
  }
  const oldChannels = byId(before.channels);
  for (const c of after.channels) {
    const b = oldChannels.get(c.id);
    if (!b) {
      if (!c.graph?.id) out.push({ kind: c.kind === "chat" ? "chat.create" : "channel.create", ref: c.id });
    } else if (c.kind === "chat" && c.name !== b.name && c.graph?.id) out.push({ kind: "chat.rename", ref: c.id });
  }
  return out;
}

// Joining, leaving or restoring points the workspace at another setup: the pull brings that one,
// and writing mine there would overwrite it.
const switchedSetup = (before: AppState, after: AppState) =>
  !same((before.graph as Rec | undefined)?.joinedSetup, (after.graph as Rec | undefined)?.joinedSetup) || !same((before.setup as Rec | undefined)?.doraduzaStorage, (after.setup as Rec | undefined)?.doraduzaStorage);

// The personal, time, setup and team documents: rewritten when what they hold changed.
function documentOperations(before: AppState, after: AppState): NewOperation[] {
  const out: NewOperation[] = [];
  const changed = (keys: string[]) => keys.some((k) => before[k] !== after[k]);
  if (changed(["personalSetup", "devices", "me"]) && !same(personalDoc(before), personalDoc(after))) out.push({ kind: "doc.personal", ref: "personal" });
  if (changed(["setup", "templates", "company", "notebooks", "mailboxes"]) && after.setup && !switchedSetup(before, after) && !same(companyDoc(before), companyDoc(after))) out.push({ kind: "doc.setup", ref: "setup" });
  if (changed(["work", "activities", "timerMemory", "me"]) && !same(timeDoc(before), timeDoc(after))) out.push({ kind: "doc.time", ref: "time" });
  if (changed(["doraduza", "contacts"])) {
    const old = byId(before.doraduza);
    for (const p of after.doraduza) {
      const b = old.get(p.id);
      if (b && p.graph?.extra?.folderId && !same(teamDoc(before, b), teamDoc(after, p))) out.push({ kind: "project.team", ref: p.id });
    }
  }
  return out;
}

// A second plan merged into the project leaves Planner once its tasks are gone (the queue holds it
// back a minute, so an undo cancels it); the originals' Planner ids let the removal tell them from
// tasks a colleague added meanwhile.
function mergedPlanOperations(after: AppState, p: Rec, b: Rec): NewOperation[] {
  const now: string[] = p.mergingPlans ?? [];
  const was: string[] = b.mergingPlans ?? [];
  const key = (planId: string) => `plan.delete:${p.id}:${planId}`;
  const out: NewOperation[] = now
    .filter((id) => !was.includes(id))
    .map((planId) => ({ kind: "plan.delete", ref: p.id, key: key(planId), data: { planId, taskIds: after.tasks.filter((t) => t.projectId === p.id && t.deleted && t.graph?.extra?.planId === planId).map((t) => t.graph!.id) } }));
  for (const planId of was) if (!now.includes(planId)) out.push({ cancel: key(planId) });
  return out;
}

// Copies count as new records; the caller strips their remote link (see copiesOf). Ids of file
// deletions held back for want of a confirmation go into `held`.
export function deriveOperations(before: AppState, after: AppState, held?: string[]): NewOperation[] {
  const ops: NewOperation[] = [];
  const projectCopies = new Set(copiesOf(before, after, "doraduza"));
  // projects: a new one gets its folder, its plan when it holds tasks, and its document
  const oldProjects = byId(before.doraduza);
  for (const p of after.doraduza) {
    const b = oldProjects.get(p.id);
    if (!b) {
      if (p.graph?.id && !projectCopies.has(p.id)) continue;
      ops.push({ kind: "project.folder", ref: p.id });
      if (after.tasks.some((t) => t.projectId === p.id) && (projectCopies.has(p.id) || !p.graph?.extra?.planId)) ops.push({ kind: "project.plan", ref: p.id });
      ops.push({ kind: "project.doc", ref: p.id });
      continue;
    }
    if (p.name !== b.name) ops.push({ kind: "project.rename", ref: p.id, fields: { name: p.name }, base: { name: b.name } });
    append(ops, mergedPlanOperations(after, p, b));
    if (PROJECT_DOC_FIELDS.some((f) => !same(p[f], b[f]))) ops.push({ kind: "project.doc", ref: p.id });
  }
  const graphIds = (r: Rec) => ({ graphId: r.graph?.id, etag: r.graph?.etag, planId: r.graph?.extra?.planId, listId: r.graph?.extra?.listId, projectId: r.projectId });
  append(ops, diffList(before.buckets, after.buckets, "bucket", BUCKET_FIELDS, graphIds, new Set(copiesOf(before, after, "buckets"))));
  // a removed task carries what it held, so that a changed eTag can tell a colleague's edit from our own
  const taskIds = (r: Rec) => ({ ...graphIds(r), was: { title: r.title, due: r.due ?? null, completedAt: r.completedAt ?? null, priority: r.priority ?? null, bucketId: r.bucketId } });
  append(ops, diffList(before.tasks, after.tasks, "task", TASK_FIELDS, taskIds, new Set(copiesOf(before, after, "tasks"))));
  // a task in a project that has neither plan nor list yet needs one to land in
  const asked = new Set(ops.filter((o) => "kind" in o && o.kind === "project.plan").map((o) => (o as { ref: string }).ref));
  for (const o of [...ops]) {
    if (!("kind" in o) || o.kind !== "task.create") continue;
    const pid = after.tasks.find((t) => t.id === o.ref)?.projectId;
    const p = after.doraduza.find((x) => x.id === pid);
    if (!p || p.deleted || asked.has(p.id) || p.graph?.extra?.planId || p.graph?.extra?.listId) continue;
    asked.add(p.id);
    ops.push({ kind: "project.plan", ref: p.id });
  }
  append(ops, eventOperations(before, after));
  append(ops, timeOperations(before, after));
  const confirmed = (s: AppState) => s.contacts.filter((c) => c.status !== "suggested");
  const contactIds = (r: Rec) => ({ graphId: r.graph?.id, etag: r.graph?.etag, mailbox: r.graph?.extra?.mailbox });
  append(ops, diffList(confirmed(before), confirmed(after), "contact", CONTACT_FIELDS, contactIds, new Set(copiesOf(before, after, "contacts"))));
  const docs = new Set([...docTouched(before.buckets, after.buckets, STATUS_DOC_FIELDS), ...docTouched(before.tasks, after.tasks, TASK_DOC_FIELDS)]);
  const queued = new Set(ops.filter((o) => "kind" in o && o.kind === "project.doc").map((o) => (o as { ref: string }).ref));
  for (const pid of docs) if (!queued.has(pid) && after.doraduza.some((p) => p.id === pid && p.graph)) ops.push({ kind: "project.doc", ref: pid });
  // a project folder on a network drive keeps its document on this device
  append(ops, chatOperations(before, after));
  append(ops, mailOperations(before, after));
  append(ops, shareOperations(before, after));
  append(ops, mailLinkOperations(before, after));
  // mail folders: new ones of our own kinds are made in Outlook
  const oldFolders = byId(before.mailFolders);
  const nowFolders = byId(after.mailFolders);
  for (const f of after.mailFolders) if (!oldFolders.has(f.id) && !f.graph?.id && CREATABLE_FOLDERS.has(f.kind)) ops.push({ kind: "mailFolder.create", ref: f.id });
  for (const b of before.mailFolders) if (!nowFolders.has(b.id) && !b.graph?.id) ops.push({ cancel: `mailFolder.create:${b.id}` });
  // and renamed, moved or removed there as here
  for (const f of after.mailFolders) {
    const b = oldFolders.get(f.id);
    if (!b || !f.graph?.id || !CREATABLE_FOLDERS.has(f.kind)) continue;
    const changed = ["name", "parentId"].filter((k) => !same(f[k], b[k]));
    if (changed.length) ops.push({ kind: "mailFolder.patch", ref: f.id, fields: Object.fromEntries(changed.map((k) => [k, f[k] ?? null])), base: Object.fromEntries(changed.map((k) => [k, b[k] ?? null])) });
  }
  for (const b of before.mailFolders) if (!nowFolders.has(b.id) && b.graph?.id && CREATABLE_FOLDERS.has(b.kind)) ops.push({ kind: "mailFolder.delete", ref: b.id, data: { graphId: b.graph.id, mailboxId: b.mailboxId } });
  // notes: OneNote takes new notebooks, sections and pages from here, nothing else
  for (const [list, kind] of [["notebooks", "notebook"], ["sections", "section"], ["pages", "page"]] as const) {
    const old = byId(before[list] as Rec[]);
    const now = byId(after[list] as Rec[]);
    for (const r of after[list] as Rec[]) if (!old.has(r.id) && !r.graph?.id) ops.push({ kind: `${kind}.create`, ref: r.id });
    for (const b of before[list] as Rec[]) if (!now.has(b.id) && !b.graph?.id) ops.push({ cancel: `${kind}.create:${b.id}` });
  }
  const files = fileOperations(before, after);
  append(ops, files.ops);
  if (held) append(held, files.held);
  append(ops, documentOperations(before, after));
  return ops.filter((o) => {
    if (!("kind" in o) || o.kind !== "project.doc" || !onNetwork(after, o.ref)) return true;
    appLog("info", "schreiben", `projekt.json ${o.ref}: nicht geschrieben – Projektordner auf einem Netzlaufwerk, bleibt auf diesem Gerät`);
    return false;
  });
}

// On sign-in: the creations of every local record that has no remote counterpart yet, as the
// capture would have queued them had each been made now; a pending send is left to the user.
export function creationsOf(s: AppState): NewOperation[] {
  const empty = Object.fromEntries(Object.entries(s).map(([k, v]) => [k, Array.isArray(v) ? [] : v])) as AppState;
  return deriveOperations(empty, s).filter((o) => "kind" in o && o.kind !== "mail.send" && !o.kind.endsWith(".detach") && !o.kind.startsWith("doc."));
}
