// The operation catalogue: one ordered table from which the REST routes, the MCP tools and the
// OpenAPI document are made. Each `run` calls the model's operation that the views call.
import { translate as t } from "../frame/texts/texte";
import type { AppState, Rec } from "../state/store";
import { createProjectOp, updateProjectOp, type ProjectPatch } from "../model/projects/ops";
import { PALETTE, projectById, projectsOf, setupOf } from "../model/projects/records";
import {
  addCommentOp,
  assignOp,
  checklistOp,
  createStatusOp,
  createTaskOp,
  deleteCommentOp,
  deleteStatusOp,
  deleteTaskOp,
  moveStatusOp,
  moveTaskOp,
  pasteTextOp,
  renameStatusOp,
  renameTaskOp,
  restoreTaskOp,
  setDueOp,
  setExternalsOp,
  updateTaskOp,
} from "../model/tasks/ops";
import { KINDS, isDone, statusesOf, taskById, tasksOf } from "../model/tasks/records";
import { projectRootId } from "../model/projects/records";
import { badNodeName, relPathOf, createFolder, duplicateNodes, emptyTrash, placeNodes, renameNode, restoreNodes, setFavorite, trashNodes, deleteForever, trashedIn } from "../model/files/ops";
import { manualRun } from "./automationRun";
import { ApiError } from "./errors";
import {
  apply,
  applyFiles,
  findPerson,
  notFound,
  ownFolder,
  personView,
  projectDisplayTitle,
  projectRef,
  projectView,
  statusOf,
  taskRef,
  taskView,
  tx,
  type ApiContext,
  type ApiOperation,
  type Input,
  type Method,
  type Module,
  type RawResult,
  type Wiring,
} from "./common";
import { CALENDAR } from "./calendar";
import { CHAT } from "./chat";
import { CONTACTS } from "./contacts";
import { NOTES } from "./notes";
import { WORK } from "./work";
import { MAIL } from "./mail";
import { SETUP } from "./setup";
import { BILLING } from "./billing";
import { DOCUMENTS } from "./documents";
import { FILE_FOLDERS } from "./filefolders";
import { FILE_SHARING } from "./fileshare";
import { ACCESS } from "./places";
export { conversationsOf, findPerson, openTasksOf, projectDisplayTitle, projectRef, projectView, taskView } from "./common";
export type { ApiContext, ApiOperation, ApprovalRequest, Client, ConfirmRequest, Input, Method, Module, RawResult, Scope } from "./common";
import { bool, id, int, list, nullable, obj, str, type Schema } from "./schema";
import "./texts";

// ---- changes ------------------------------------------------------------------------------------



const rootOfProject = (s: AppState, ref: string) => projectRootId(projectRef(s, ref).id);
const fileIds = (s: AppState, ids: string[]) => {
  for (const f of ids) if (!s.files.some((n) => n.id === f)) throw notFound("file", f);
  return ids;
};
const fileView = (f: Rec) => ({ id: f.id, name: f.name, kind: f.kind, parentId: f.parentId, size: f.size ?? null, modifiedAt: f.modifiedAt ?? null, favorite: !!f.favorite });

// Files moved or copied into a project's folder, as a drop or a paste does.
const place = (mode: "move" | "copy", key: string) => (c: ApiContext, i: Input, title: string) => {
  const s = c.state();
  const rootId = rootOfProject(s, i.projectId);
  const target = { rootId, folderId: ownFolder(s, rootId, i.folderId) };
  const r = applyFiles(c, title, () => placeNodes(fileIds(s, i.fileIds), target, mode));
  if (r.error) throw new ApiError(409, t(r.error));
  return { [key]: r.placed };
};

// ---- the table ----------------------------------------------------------------------------------

interface Def {
  name: string;
  method: Method;
  path: string;
  tag: string;
  read?: boolean;
  in?: Record<string, Schema>;
  req?: string[];
  destructive?: boolean;
  module?: Module;
  permission?: string;
  describe?: (state: AppState, input: Input) => string;
  run?: (ctx: ApiContext, input: Input, title: string) => unknown;
}

const P = { projectId: id(tx("api.f.projectId")) };
const ids = (key = "api.f.fileIds") => list(id(), { maxItems: 500, description: tx(key) });
const priority = str({ enum: ["urgent", "important", "medium", "low"] });
const repeat = str({ enum: ["daily", "weekdays", "weekly", "monthly", "yearly"] });

const D: Def[] = [
  // core
  {
    name: "doraduza_list", method: "GET", path: "/doraduza", tag: "doraduza", read: true,
    in: { includeArchived: bool(tx("api.f.includeArchived")), query: str({ description: tx("api.f.query") }) },
    run: (c, i) => {
      const q = String(i.query ?? "").trim().toLowerCase();
      return {
        doraduza: projectsOf(c.state())
          .filter((p) => (i.includeArchived || !p.archived) && (!q || projectDisplayTitle(p).toLowerCase().includes(q)))
          .map((p) => ({ id: p.id, number: p.number, name: p.name, title: projectDisplayTitle(p), archived: !!p.archived, lastActivity: p.lastActivity })),
      };
    },
  },
  { name: "project_get", method: "GET", path: "/doraduza/{projectId}", tag: "doraduza", read: true, run: (c, i) => projectView(c.state(), projectRef(c.state(), i.projectId)) },
  {
    name: "project_create", method: "POST", path: "/doraduza", tag: "doraduza",
    in: { name: id(), number: str(), templateId: str(), ownerId: str({ description: tx("api.f.person") }), memberIds: list(str(), { maxItems: 200 }) },
    req: ["name"],
    describe: (_s, i) => String(i.name ?? ""),
    run: (c, i, title) => {
      const s = c.state();
      const person = (ref: string) => findPerson(s, ref)?.id ?? ref;
      const r = apply(c, title, createProjectOp, {
        name: i.name,
        ...(i.number ? { number: i.number } : {}),
        ...(i.templateId ? { templateId: i.templateId } : {}),
        ...(i.ownerId ? { ownerId: person(i.ownerId) } : {}),
        ...(i.memberIds ? { memberIds: (i.memberIds as string[]).map(person) } : {}),
        folderLater: true,
      });
      return projectView(c.state(), projectById(c.state(), r.id!)!);
    },
  },
  { name: "templates_list", method: "GET", path: "/templates", tag: "doraduza", read: true, run: (c) => ({ templates: c.state().templates.map((x) => ({ id: x.id, name: x.name ?? "" })) }) },
  {
    name: "people_list", method: "GET", path: "/people", tag: "people", read: true, in: { query: str({ description: tx("api.f.query") }) },
    run: (c, i) => {
      const q = String(i.query ?? "").trim().toLowerCase();
      return { people: c.state().people.map((p) => ({ ...personView(p), ...(p.id === c.state().me ? { me: true } : {}) })).filter((p) => !q || `${p.name} ${p.email}`.toLowerCase().includes(q)) };
    },
  },
  {
    name: "tasks_list", method: "GET", path: "/tasks", tag: "tasks", read: true, module: "tasks",
    in: { projectId: P.projectId, assignee: str({ description: tx("api.f.person") }), includeDone: bool(tx("api.f.includeDone")) },
    run: (c, i) => {
      const s = c.state();
      const pid = i.projectId ? projectRef(s, i.projectId).id : null;
      const who = i.assignee ? findPerson(s, i.assignee)?.id ?? i.assignee : null;
      return {
        tasks: tasksOf(s)
          .filter((x) => !x.deleted && (!pid || x.projectId === pid) && (!who || x.assigneeIds.includes(who)) && (i.includeDone || !isDone(x, statusOf(s, x))))
          .map((x) => taskView(s, x)),
      };
    },
  },
  { name: "task_get", method: "GET", path: "/tasks/{taskId}", tag: "tasks", read: true, module: "tasks", run: (c, i) => taskView(c.state(), taskRef(c.state(), i.taskId)) },
  {
    name: "task_create", method: "POST", path: "/tasks", tag: "tasks", module: "tasks",
    in: { projectId: P.projectId, title: id(), notes: str(), due: str({ format: "date" }), assignees: list(str({ description: tx("api.f.person") }), { maxItems: 50 }), priority, statusId: str() },
    req: ["projectId", "title"],
    describe: (_s, i) => String(i.title ?? ""),
    run: (c, i, title) => {
      const s = c.state();
      const r = apply(c, title, createTaskOp, {
        projectId: projectRef(s, i.projectId).id,
        title: i.title,
        ...(i.notes ? { notes: i.notes } : {}),
        ...(i.due ? { due: i.due } : {}),
        ...(i.priority ? { priority: i.priority } : {}),
        ...(i.statusId ? { bucketId: i.statusId } : {}),
        ...(i.assignees ? { assigneeIds: (i.assignees as string[]).map((a) => findPerson(s, a)?.id ?? a) } : {}),
      });
      return taskView(c.state(), taskById(c.state(), r.id!)!);
    },
  },
  {
    name: "task_update", method: "PATCH", path: "/tasks/{taskId}", tag: "tasks", module: "tasks",
    in: { title: id(), notes: str(), due: nullable(str({ format: "date", description: tx("api.f.due") })), priority, color: str({ enum: [...PALETTE] }), reminder: nullable(str({ format: "date-time" })), repeat: nullable(repeat) },
    describe: (s, i) => taskById(s, i.taskId)?.title ?? i.taskId,
    run: (c, i, title) => {
      const x = taskRef(c.state(), i.taskId);
      const { taskId: _, due, title: name, ...fields } = i;
      if (name !== undefined && String(name).trim() !== x.title) apply(c, title, renameTaskOp, { id: x.id, title: name });
      if (due !== undefined) apply(c, title, setDueOp, { id: x.id, due });
      if (Object.keys(fields).length) apply(c, title, updateTaskOp, { id: x.id, fields });
      return taskView(c.state(), taskById(c.state(), x.id)!);
    },
  },
  {
    name: "task_move", method: "POST", path: "/tasks/{taskId}/move", tag: "tasks", module: "tasks", in: { statusId: id(tx("api.f.statusId")) }, req: ["statusId"],
    describe: (s, i) => taskById(s, i.taskId)?.title ?? i.taskId,
    run: (c, i, title) => {
      apply(c, title, moveTaskOp, { id: taskRef(c.state(), i.taskId).id, bucketId: i.statusId });
      return taskView(c.state(), taskById(c.state(), i.taskId)!);
    },
  },
  {
    name: "task_assign", method: "POST", path: "/tasks/{taskId}/assign", tag: "tasks", module: "tasks", in: { assignees: list(str({ description: tx("api.f.person") }), { maxItems: 50 }) }, req: ["assignees"],
    describe: (s, i) => taskById(s, i.taskId)?.title ?? i.taskId,
    run: (c, i, title) => {
      const s = c.state();
      apply(c, title, assignOp, { id: taskRef(s, i.taskId).id, assigneeIds: (i.assignees as string[]).map((a) => findPerson(s, a)?.id ?? a) });
      return taskView(c.state(), taskById(c.state(), i.taskId)!);
    },
  },
  {
    name: "task_comment", method: "POST", path: "/tasks/{taskId}/comments", tag: "tasks", module: "tasks", in: { text: id() }, req: ["text"],
    describe: (_s, i) => String(i.text ?? ""),
    run: (c, i, title) => ({ commentId: apply(c, title, addCommentOp, { id: taskRef(c.state(), i.taskId).id, text: i.text }).commentId }),
  },
  {
    name: "task_delete", method: "DELETE", path: "/tasks/{taskId}", tag: "tasks", module: "tasks", destructive: true,
    describe: (s, i) => taskById(s, i.taskId)?.title ?? i.taskId,
    run: (c, i, title) => (apply(c, title, deleteTaskOp, { id: taskRef(c.state(), i.taskId).id }), { deleted: i.taskId }),
  },
  { name: "mails_list", method: "GET", path: "/mails", tag: "mail", read: true, in: { projectId: P.projectId, folder: str() } },
  { name: "mail_get", method: "GET", path: "/mails/{mailId}", tag: "mail", read: true },
  { name: "mail_assign", method: "POST", path: "/mails/{mailId}/assign", tag: "mail", in: P, req: ["projectId"] },
  { name: "mail_set_done", method: "POST", path: "/mails/{mailId}/done", tag: "mail", in: { done: bool() } },
  { name: "mail_draft_create", method: "POST", path: "/mails/drafts", tag: "mail" },
  { name: "mail_task_create", method: "POST", path: "/mails/{mailId}/task", tag: "mail", module: "tasks" },
  { name: "mail_categories_list", method: "GET", path: "/mail/categories", tag: "mail", read: true },
  { name: "mail_categorize", method: "POST", path: "/mails/{mailId}/categorize", tag: "mail" },
  {
    name: "files_list", method: "GET", path: "/files", tag: "files", read: true, in: { projectId: P.projectId, folderId: str({ description: tx("api.f.folderId") }) }, req: ["projectId"],
    run: (c, i) => {
      const s = c.state();
      const rootId = rootOfProject(s, i.projectId);
      return { files: s.files.filter((f) => f.rootId === rootId && (f.parentId ?? null) === (i.folderId || null) && !f.trashedAt).map(fileView) };
    },
  },
  {
    name: "files_search", method: "GET", path: "/files/search", tag: "files", read: true, in: { query: id(tx("api.f.query")), projectId: P.projectId }, req: ["query"],
    run: (c, i) => {
      const s = c.state();
      const rootId = i.projectId ? rootOfProject(s, i.projectId) : null;
      const q = String(i.query).trim().toLowerCase();
      const roots = new Map((s.fileRoots as Rec[]).map((r) => [r.id, String(r.kind ?? "")]));
      // with its place, so a caller can tell a company file from a project's by its path
      return {
        files: s.files
          .filter((f) => !f.trashedAt && (!rootId || f.rootId === rootId) && String(f.name).toLowerCase().includes(q))
          .slice(0, 200)
          .map((f) => ({ ...fileView(f), area: roots.get(String(f.rootId)) ?? "", path: relPathOf(s, String(f.rootId), String(f.id)) ?? f.name })),
      };
    },
  },
  { name: "document_templates_list", method: "GET", path: "/templates/documents", tag: "files", read: true },
  { name: "document_from_template", method: "POST", path: "/files/from-template", tag: "files" },
  { name: "file_read", method: "GET", path: "/files/content", tag: "files", read: true, in: { fileId: id(tx("api.f.fileId")) }, req: ["fileId"] },
  { name: "file_write", method: "POST", path: "/files/content", tag: "files" },
  {
    name: "file_copy", method: "POST", path: "/files/copy", tag: "files", in: { fileIds: ids(), projectId: P.projectId, folderId: nullable(str({ description: tx("api.f.folderId") })) }, req: ["fileIds", "projectId"],
    run: place("copy", "copied"),
  },
  {
    name: "folder_create", method: "POST", path: "/files", tag: "files", in: { projectId: P.projectId, parentId: str({ description: tx("api.f.folderId") }), name: id() }, req: ["projectId", "name"],
    describe: (_s, i) => String(i.name ?? ""),
    run: (c, i, title) => {
      const s = c.state();
      const rootId = rootOfProject(s, i.projectId);
      const name = String(i.name).trim();
      // one entry of its folder: nothing that climbs out or splits into several
      if (badNodeName(name)) throw new ApiError(400, t("api.e.badName", { name: i.name }));
      const parentId = ownFolder(s, rootId, i.parentId);
      // a folder of that name already there is the answer: a repeated call makes no second one
      const had = s.files.find((f) => f.rootId === rootId && (f.parentId ?? null) === parentId && f.kind === "folder" && !f.trashedAt && f.name === name);
      if (had) return { id: had.id, existed: true };
      return { id: applyFiles(c, title, () => createFolder({ rootId, folderId: parentId }, name)) };
    },
  },
  {
    name: "automations_list", method: "GET", path: "/automations", tag: "automations", read: true,
    run: async (c) => {
      const { listDefinitions, effectiveTrigger } = await import("../automations/definitions");
      return {
        automations: listDefinitions(c.state()).map((l) => ({
          id: l.def.id, name: l.def.manifest.name, scope: l.scope, ownerId: l.ownerId, enabled: l.def.enabled, trigger: effectiveTrigger(l.def), permissions: l.def.manifest.permissions ?? null,
        })),
      };
    },
  },
  {
    // by hand on the project, mail or file its trigger asks for (a file of one of its extensions)
    name: "automation_run", method: "POST", path: "/automations/{automationId}/run", tag: "automations",
    in: { projectId: P.projectId, mailId: str({ description: tx("api.f.mailId") }), fileId: str({ description: tx("api.f.fileId") }) },
    run: async (c, i) => {
      const [{ listDefinitions }, runManually] = await Promise.all([import("../automations/definitions"), manualRun()]);
      const l = listDefinitions(c.state()).find((x) => x.def.id === i.automationId);
      if (!l) throw new ApiError(404, t("api.e.notFound", { what: t("api.what.automation"), id: i.automationId }));
      const target = i.fileId ? { kind: "file" as const, id: String(i.fileId) } : i.mailId ? { kind: "mail" as const, id: String(i.mailId) } : i.projectId ? { kind: "project" as const, id: projectRef(c.state(), i.projectId).id } : undefined;
      const r = await runManually(l, {
        ...(target ? { target } : {}),
        on: { getState: c.state, mutate: (label, recipe, o) => c.mutate(label, recipe as (d: AppState) => void, o) },
        by: { client: c.client, confirm: c.confirm },
        ...(c.approve ? { approve: c.approve } : {}),
      });
      return { runId: r.id, status: r.status, error: r.error ?? null, logs: r.logs };
    },
  },
  {
    name: "automation_save", method: "POST", path: "/automations", tag: "automations",
    in: { code: id(), scope: str({ enum: ["personal", "company", "template", "project"] }), ownerId: str(), automationId: str(), enabled: bool() }, req: ["code"],
    // the code the person allows to be saved is the code that is saved
    describe: (_s, i) => [[i.automationId, i.scope].filter(Boolean).join(" · "), String(i.code ?? "")].filter(Boolean).join("\n\n"),
    run: async (c, i) => {
      const { saveFromCode } = await import("../automations/definitions");
      const scope = i.scope ?? "personal";
      const client = { id: c.client.id, name: c.client.name };
      const r = await saveFromCode(i.code, scope, scope === "personal" ? c.state().me : (i.ownerId ?? null), { ...(i.automationId ? { id: i.automationId } : {}), ...(i.enabled !== undefined ? { enabled: i.enabled } : {}), client }, {
        getState: c.state,
        mutate: (l, recipe, o) => c.mutate(l, recipe as (d: AppState) => void, o),
      });
      if (!r.ok) throw new ApiError(400, r.problems.join("; "), r.problems);
      return { id: r.id };
    },
  },
  { name: "events_list", method: "GET", path: "/events", tag: "calendar", read: true, in: { projectId: P.projectId, from: str({ format: "date" }), to: str({ format: "date" }) } },
  { name: "time_segments", method: "GET", path: "/time/segments", tag: "time", read: true, module: "time" },
  { name: "time_export", method: "GET", path: "/time/export", tag: "time", read: true, module: "time", in: { format: str({ enum: ["csv", "json"] }) } },
  { name: "work_times", method: "GET", path: "/time/work", tag: "time", read: true, module: "time" },
  { name: "contacts_list", method: "GET", path: "/contacts", tag: "contacts", read: true, in: { projectId: P.projectId } },
  { name: "contact_create", method: "POST", path: "/contacts", tag: "contacts" },
  {
    name: "search", method: "GET", path: "/search", tag: "search", read: true, permission: "files.read", in: { query: id(tx("api.f.query")) }, req: ["query"],
    run: (c, i) => {
      const s = c.state();
      const q = String(i.query).trim().toLowerCase();
      const has = (x: unknown) => String(x ?? "").toLowerCase().includes(q);
      return {
        doraduza: projectsOf(s).filter((p) => has(projectDisplayTitle(p))).slice(0, 50).map((p) => ({ id: p.id, title: projectDisplayTitle(p) })),
        tasks: tasksOf(s).filter((x) => !x.deleted && has(x.title)).slice(0, 50).map((x) => ({ id: x.id, projectId: x.projectId, title: x.title })),
        files: s.files.filter((f) => !f.trashedAt && has(f.name)).slice(0, 50).map(fileView),
      };
    },
  },
  // files
  {
    name: "file_rename", method: "POST", path: "/files/{fileId}/rename", tag: "files", in: { name: id() }, req: ["name"],
    run: (c, i, title) => {
      fileIds(c.state(), [i.fileId]);
      if (!applyFiles(c, title, () => renameNode(i.fileId, i.name))) throw new ApiError(409, t("api.e.refused", { reason: title }));
      return fileView(c.state().files.find((f) => f.id === i.fileId)!);
    },
  },
  {
    name: "files_move", method: "POST", path: "/files/move", tag: "files", in: { fileIds: ids(), projectId: P.projectId, folderId: nullable(str({ description: tx("api.f.folderId") })) }, req: ["fileIds", "projectId"],
    run: place("move", "moved"),
  },
  { name: "files_duplicate", method: "POST", path: "/files/duplicate", tag: "files", in: { fileIds: ids() }, req: ["fileIds"], run: (c, i, title) => ({ ids: applyFiles(c, title, () => duplicateNodes(fileIds(c.state(), i.fileIds))) }) },
  { name: "files_trash", method: "POST", path: "/files/trash", tag: "files", destructive: true, in: { fileIds: ids() }, req: ["fileIds"], run: (c, i, title) => (applyFiles(c, title, () => trashNodes(fileIds(c.state(), i.fileIds))), { trashed: i.fileIds }) },
  {
    name: "trash_list", method: "GET", path: "/files/trash", tag: "files", read: true, in: P, req: ["projectId"],
    run: (c, i) => ({ files: trashedIn(c.state(), [rootOfProject(c.state(), i.projectId)]).map(fileView) }),
  },
  { name: "files_restore", method: "POST", path: "/files/restore", tag: "files", in: { fileIds: ids() }, req: ["fileIds"], run: (c, i, title) => (applyFiles(c, title, () => restoreNodes(fileIds(c.state(), i.fileIds))), { restored: i.fileIds }) },
  { name: "files_purge", method: "POST", path: "/files/purge", tag: "files", destructive: true, in: { fileIds: ids() }, req: ["fileIds"], run: (c, i, title) => (applyFiles(c, title, () => deleteForever(fileIds(c.state(), i.fileIds))), { deleted: i.fileIds }) },
  { name: "trash_empty", method: "POST", path: "/files/trash/empty", tag: "files", destructive: true, in: P, req: ["projectId"], run: (c, i, title) => (applyFiles(c, title, () => emptyTrash([rootOfProject(c.state(), i.projectId)])), {}) },
  { name: "files_favorite", method: "POST", path: "/files/favorite", tag: "files", in: { fileIds: ids(), on: bool() }, req: ["fileIds", "on"], run: (c, i, title) => (applyFiles(c, title, () => setFavorite(fileIds(c.state(), i.fileIds), i.on)), {}) },
  { name: "file_versions", method: "GET", path: "/files/{fileId}/versions", tag: "files", read: true },
  { name: "file_version_restore", method: "POST", path: "/files/{fileId}/versions/restore", tag: "files", in: { versionId: id() }, req: ["versionId"] },
  { name: "share_link_create", method: "POST", path: "/files/{fileId}/share-link", tag: "files", permission: "files.share" },
  { name: "share_link_remove", method: "POST", path: "/files/{fileId}/share-link/remove", tag: "files", permission: "files.share" },
  { name: "intake_folder_set", method: "POST", path: "/files/intake-folder", tag: "files" },
  { name: "downloads_open", method: "GET", path: "/files/downloads", tag: "files", read: true },
  { name: "downloads_done", method: "POST", path: "/files/downloads/done", tag: "files" },
  { name: "linked_folder_add", method: "POST", path: "/doraduza/{projectId}/linked-folders", tag: "files" },
  { name: "linked_folder_update", method: "PATCH", path: "/doraduza/{projectId}/linked-folders/{rootId}", tag: "files" },
  // mail
  { name: "mail_read", method: "POST", path: "/mails/{mailId}/read", tag: "mail", in: { read: bool() } },
  { name: "mail_flag", method: "POST", path: "/mails/{mailId}/flag", tag: "mail", in: { flagged: bool() } },
  { name: "mail_archive", method: "POST", path: "/mails/{mailId}/archive", tag: "mail" },
  { name: "mail_move", method: "POST", path: "/mails/{mailId}/move", tag: "mail", in: { folderId: id() }, req: ["folderId"] },
  { name: "mail_trash", method: "POST", path: "/mails/trash", tag: "mail", destructive: true, in: { mailIds: ids() }, req: ["mailIds"] },
  { name: "mails_restore", method: "POST", path: "/mails/restore", tag: "mail", in: { mailIds: ids() }, req: ["mailIds"] },
  { name: "mails_purge", method: "POST", path: "/mails/purge", tag: "mail", destructive: true, in: { mailIds: ids() }, req: ["mailIds"] },
  { name: "mail_trash_empty", method: "POST", path: "/mails/trash/empty", tag: "mail", destructive: true },
  { name: "mail_folder_read", method: "POST", path: "/mail/folders/{folderId}/read", tag: "mail" },
  { name: "mail_categories_clear", method: "POST", path: "/mails/{mailId}/categories/clear", tag: "mail" },
  { name: "mail_message_done", method: "POST", path: "/mails/messages/{messageId}/done", tag: "mail" },
  { name: "mail_send", method: "POST", path: "/mails/drafts/{draftId}/send", tag: "mail", permission: "mail.send" },
  { name: "mail_unsend", method: "POST", path: "/mails/{mailId}/unsend", tag: "mail", permission: "mail.send" },
  { name: "mail_draft_discard", method: "POST", path: "/mails/drafts/{draftId}/discard", tag: "mail", destructive: true, permission: "mail.draft" },
  { name: "mail_attachment_save", method: "POST", path: "/mails/{mailId}/attachments/save", tag: "mail", permission: "files.write" },
  { name: "mail_attachments_file", method: "POST", path: "/mails/{mailId}/attachments/file", tag: "mail", permission: "files.write" },
  { name: "mail_file_eml", method: "POST", path: "/mails/{mailId}/file", tag: "mail", permission: "files.write" },
  { name: "mail_share", method: "POST", path: "/mails/{mailId}/share", tag: "mail" },
  { name: "mail_folders_list", method: "GET", path: "/mail/folders", tag: "mail", read: true },
  { name: "mail_no_reply_list", method: "GET", path: "/mail/no-reply", tag: "mail", read: true },
  { name: "mail_no_reply_done", method: "POST", path: "/mail/no-reply/done", tag: "mail" },
  { name: "mail_folder_update", method: "PATCH", path: "/mail/folders/{folderId}", tag: "mail" },
  { name: "project_outlook_folder", method: "POST", path: "/doraduza/{projectId}/outlook-folder", tag: "mail" },
  { name: "mail_signature_set", method: "POST", path: "/mail/signature", tag: "mail", permission: "settings.personal" },
  // task board
  {
    name: "status_create", method: "POST", path: "/statuses", tag: "tasks", module: "tasks", in: { projectId: P.projectId, kind: str({ enum: [...KINDS] }), name: str() }, req: ["projectId", "kind"],
    run: (c, i, title) => ({ id: apply(c, title, createStatusOp, { projectId: projectRef(c.state(), i.projectId).id, kind: i.kind, ...(i.name ? { name: i.name } : {}) }).id }),
  },
  { name: "status_update", method: "PATCH", path: "/statuses/{statusId}", tag: "tasks", module: "tasks", in: { name: id() }, req: ["name"], run: (c, i, title) => (apply(c, title, renameStatusOp, { id: i.statusId, name: i.name }), {}) },
  { name: "status_move", method: "POST", path: "/statuses/{statusId}/move", tag: "tasks", module: "tasks", in: { by: int({ minimum: -1, maximum: 1 }) }, req: ["by"], run: (c, i, title) => (apply(c, title, moveStatusOp, { id: i.statusId, by: i.by < 0 ? -1 : 1 }), {}) },
  {
    name: "status_delete", method: "DELETE", path: "/statuses/{statusId}", tag: "tasks", module: "tasks", destructive: true, in: { targetId: str({ description: tx("api.f.statusId") }) },
    describe: (s, i) => String(statusesOf(s).find((b) => b.id === i.statusId)?.name ?? i.statusId),
    run: (c, i, title) => (apply(c, title, deleteStatusOp, { id: i.statusId, ...(i.targetId ? { targetId: i.targetId } : {}) }), {}),
  },
  { name: "task_place", method: "POST", path: "/tasks/{taskId}/place", tag: "tasks", module: "tasks", in: { statusId: id(tx("api.f.statusId")), beforeId: nullable(str()), afterId: nullable(str()) }, req: ["statusId"], run: (c, i, title) => (apply(c, title, moveTaskOp, { id: taskRef(c.state(), i.taskId).id, bucketId: i.statusId, beforeId: i.beforeId ?? null, afterId: i.afterId ?? null }), taskView(c.state(), taskById(c.state(), i.taskId)!)) },
  { name: "task_checklist_add", method: "POST", path: "/tasks/{taskId}/checklist", tag: "tasks", module: "tasks", in: { text: id() }, req: ["text"], run: (c, i, title) => ({ itemId: apply(c, title, checklistOp, { id: taskRef(c.state(), i.taskId).id, change: { op: "add", text: i.text } }).itemId }) },
  {
    name: "task_checklist_update", method: "PATCH", path: "/tasks/{taskId}/checklist/{itemId}", tag: "tasks", module: "tasks", in: { text: id(), done: bool() },
    run: (c, i, title) => {
      const x = taskRef(c.state(), i.taskId);
      const item = x.checklist.find((k) => k.id === i.itemId);
      if (!item) throw notFound("task", i.itemId);
      if (i.text !== undefined) apply(c, title, checklistOp, { id: x.id, change: { op: "edit", itemId: i.itemId, text: i.text } });
      if (i.done !== undefined && i.done !== item.done) apply(c, title, checklistOp, { id: x.id, change: { op: "toggle", itemId: i.itemId } });
      return taskView(c.state(), taskById(c.state(), x.id)!);
    },
  },
  { name: "task_attach", method: "POST", path: "/tasks/{taskId}/attachments", tag: "tasks", module: "tasks" },
  { name: "task_attachment_remove", method: "DELETE", path: "/tasks/{taskId}/attachments/{attachmentId}", tag: "tasks", module: "tasks" },
  { name: "task_comment_delete", method: "DELETE", path: "/tasks/{taskId}/comments/{commentId}", tag: "tasks", module: "tasks", destructive: true, run: (c, i, title) => (apply(c, title, deleteCommentOp, { id: taskRef(c.state(), i.taskId).id, commentId: i.commentId }), {}) },
  { name: "task_duplicate", method: "POST", path: "/tasks/{taskId}/duplicate", tag: "tasks", module: "tasks" },
  {
    name: "task_restore", method: "POST", path: "/tasks/{taskId}/restore", tag: "tasks", module: "tasks",
    run: (c, i, title) => {
      if (!taskById(c.state(), i.taskId)) throw notFound("task", i.taskId);
      apply(c, title, restoreTaskOp, { id: i.taskId });
      return taskView(c.state(), taskById(c.state(), i.taskId)!);
    },
  },
  { name: "tasks_copy", method: "POST", path: "/tasks/copy", tag: "tasks", module: "tasks", in: { taskIds: ids("api.f.taskId"), projectId: P.projectId }, req: ["taskIds", "projectId"] },
  { name: "tasks_from_text", method: "POST", path: "/tasks/from-text", tag: "tasks", module: "tasks", in: { projectId: P.projectId, text: id() }, req: ["projectId", "text"], run: (c, i, title) => ({ ids: apply(c, title, pasteTextOp, { text: i.text, target: { projectId: projectRef(c.state(), i.projectId).id } }).ids ?? [] }) },
  { name: "task_externals", method: "POST", path: "/tasks/{taskId}/externals", tag: "tasks", module: "tasks", in: { contactIds: list(str(), { maxItems: 50 }) }, req: ["contactIds"], run: (c, i, title) => (apply(c, title, setExternalsOp, { id: taskRef(c.state(), i.taskId).id, contactIds: i.contactIds }), taskView(c.state(), taskById(c.state(), i.taskId)!)) },
  { name: "task_reminder", method: "POST", path: "/tasks/{taskId}/reminder", tag: "tasks", module: "tasks", in: { reminder: nullable(str({ format: "date-time" })) }, req: ["reminder"], run: (c, i, title) => (apply(c, title, updateTaskOp, { id: taskRef(c.state(), i.taskId).id, fields: { reminder: i.reminder } }), taskView(c.state(), taskById(c.state(), i.taskId)!)) },
  { name: "task_repeat", method: "POST", path: "/tasks/{taskId}/repeat", tag: "tasks", module: "tasks", in: { repeat: nullable(repeat) }, req: ["repeat"], run: (c, i, title) => (apply(c, title, updateTaskOp, { id: taskRef(c.state(), i.taskId).id, fields: { repeat: i.repeat } }), taskView(c.state(), taskById(c.state(), i.taskId)!)) },
  // calendar and time
  { name: "event_create", method: "POST", path: "/events", tag: "calendar" },
  { name: "event_update", method: "PATCH", path: "/events/{eventId}", tag: "calendar" },
  { name: "event_delete", method: "DELETE", path: "/events/{eventId}", tag: "calendar", destructive: true },
  { name: "event_respond", method: "POST", path: "/events/{eventId}/respond", tag: "calendar", in: { response: str({ enum: ["accept", "tentative", "decline"] }) }, req: ["response"] },
  { name: "event_done", method: "POST", path: "/events/{eventId}/done", tag: "calendar" },
  { name: "event_attendee", method: "POST", path: "/events/{eventId}/attendees", tag: "calendar" },
  { name: "event_recurrence", method: "POST", path: "/events/{eventId}/recurrence", tag: "calendar" },
  { name: "events_copy", method: "POST", path: "/events/copy", tag: "calendar" },
  { name: "calendar_settings", method: "POST", path: "/calendar/settings", tag: "calendar", permission: "settings.personal" },
  { name: "timer", method: "POST", path: "/time/timer", tag: "time", module: "time" },
  { name: "activity_add", method: "POST", path: "/time/entries", tag: "time", module: "time" },
  { name: "time_entry_update", method: "PATCH", path: "/time/entries/{id}", tag: "time", module: "time" },
  // contacts, chat and notes
  { name: "contact_update", method: "PATCH", path: "/contacts/{contactId}", tag: "contacts" },
  { name: "contact_delete", method: "DELETE", path: "/contacts/{contactId}", tag: "contacts", destructive: true },
  { name: "contacts_merge", method: "POST", path: "/contacts/merge", tag: "contacts", destructive: true },
  { name: "contacts_copy", method: "POST", path: "/contacts/copy", tag: "contacts" },
  { name: "contacts_import", method: "POST", path: "/contacts/import", tag: "contacts" },
  { name: "chats_list", method: "GET", path: "/chats", tag: "chat", read: true, module: "chat" },
  { name: "chat_messages", method: "GET", path: "/chats/{chatId}/messages", tag: "chat", read: true, module: "chat" },
  { name: "chat_send", method: "POST", path: "/chats/{chatId}/messages", tag: "chat", module: "chat" },
  { name: "chat_message_update", method: "PATCH", path: "/chats/messages/{messageId}", tag: "chat", module: "chat" },
  { name: "chat_resend", method: "POST", path: "/chats/messages/{messageId}/resend", tag: "chat", module: "chat" },
  { name: "chat_forward", method: "POST", path: "/chats/messages/{messageId}/forward", tag: "chat", module: "chat" },
  { name: "chat_create", method: "POST", path: "/chats", tag: "chat", module: "chat" },
  { name: "chat_attachment_save", method: "POST", path: "/chats/messages/{messageId}/attachments/save", tag: "chat", module: "chat", permission: "files.write" },
  { name: "chat_task_create", method: "POST", path: "/chats/messages/{messageId}/task", tag: "chat", module: "chat", permission: "tasks.write" },
  { name: "notes_list", method: "GET", path: "/notes", tag: "notes", read: true, module: "notes" },
  { name: "note_page_save", method: "POST", path: "/notes", tag: "notes", module: "notes" },
  // insights and billing
  { name: "service_type_save", method: "POST", path: "/billing/service-types", tag: "insights", module: "insights" },
  { name: "rate_save", method: "POST", path: "/billing/rates", tag: "insights", module: "insights" },
  { name: "project_budget", method: "POST", path: "/doraduza/{projectId}/budget", tag: "insights", module: "insights" },
  { name: "time_segments_update", method: "POST", path: "/time/segments", tag: "insights", module: "insights", permission: "time.write" },
  { name: "time_notice", method: "POST", path: "/time/notice", tag: "time", module: "time", permission: "time.write" },
  { name: "insights_policy", method: "POST", path: "/billing/policy", tag: "insights", module: "insights", permission: "settings.write" },
  // doraduza and links
  {
    name: "project_update", method: "PATCH", path: "/doraduza/{projectId}", tag: "doraduza",
    in: { number: str(), icon: str(), iconColor: str({ enum: [...PALETTE] }), ownerId: str({ description: tx("api.f.person") }), memberIds: list(str(), { maxItems: 200 }), archived: bool() },
    describe: (s, i) => { const p = projectById(s, i.projectId); return p ? projectDisplayTitle(p) : i.projectId; },
    run: (c, i, title) => {
      const s = c.state();
      const p = projectRef(s, i.projectId);
      const person = (ref: string) => findPerson(s, ref)?.id ?? ref;
      const { projectId: _, ...given } = i;
      const patch: ProjectPatch = { ...given, ...(given.ownerId ? { ownerId: person(given.ownerId) } : {}), ...(given.memberIds ? { memberIds: (given.memberIds as string[]).map(person) } : {}) };
      apply(c, title, updateProjectOp, { id: p.id, patch });
      return projectView(c.state(), projectById(c.state(), p.id)!);
    },
  },
  { name: "project_pin", method: "POST", path: "/doraduza/{projectId}/pin", tag: "doraduza", permission: "settings.personal" },
  { name: "project_value_set", method: "POST", path: "/doraduza/{projectId}/values", tag: "doraduza" },
  { name: "project_attach_mail", method: "POST", path: "/doraduza/{projectId}/attach-mail", tag: "doraduza", permission: "mail.write" },
  { name: "folder_candidates", method: "POST", path: "/doraduza/folder-candidates", tag: "doraduza", permission: "doraduza.create" },
  { name: "template_from_project", method: "POST", path: "/doraduza/{projectId}/template", tag: "doraduza", permission: "templates.write" },
  { name: "project_links", method: "POST", path: "/doraduza/{projectId}/links", tag: "doraduza" },
  { name: "deadline_variable", method: "POST", path: "/doraduza/{projectId}/deadline", tag: "doraduza" },
  { name: "task_from", method: "POST", path: "/tasks/from", tag: "tasks", module: "tasks" },
  { name: "task_link", method: "POST", path: "/tasks/{taskId}/link", tag: "tasks", module: "tasks" },
  { name: "event_from", method: "POST", path: "/events/from", tag: "calendar", permission: "calendar.write" },
  { name: "save_as_file", method: "POST", path: "/files/save-as", tag: "files", permission: "files.write" },
  { name: "move_to_project", method: "POST", path: "/doraduza/{projectId}/move-in", tag: "doraduza" },
  {
    name: "automation_update", method: "PATCH", path: "/automations/{automationId}", tag: "automations", in: { enabled: bool() }, req: ["enabled"],
    run: async (c, i, title) => {
      const { listDefinitions, setEnabledOp } = await import("../automations/definitions");
      const l = listDefinitions(c.state()).find((x) => x.def.id === i.automationId);
      if (!l) throw new ApiError(404, t("api.e.notFound", { what: t("api.what.automation"), id: i.automationId }));
      if (l.def.enabled !== i.enabled) apply(c, title, setEnabledOp, { scope: l.scope, ownerId: l.ownerId, id: l.def.id, enabled: i.enabled, client: { id: c.client.id, name: c.client.name } });
      return { id: l.def.id, enabled: i.enabled };
    },
  },
  // settings
  { name: "company_settings", method: "PATCH", path: "/settings/company", tag: "settings", in: { values: obj({}, [], true) } },
  { name: "rights_update", method: "POST", path: "/settings/rights", tag: "settings" },
  { name: "mailbox_access", method: "POST", path: "/settings/mailbox-access", tag: "settings" },
  { name: "company_workflow", method: "POST", path: "/settings/workflow", tag: "settings" },
  { name: "company_preset_apply", method: "POST", path: "/settings/preset", tag: "settings" },
  { name: "naming_apply", method: "POST", path: "/settings/naming", tag: "settings" },
  { name: "project_bases", method: "POST", path: "/settings/project-bases", tag: "settings" },
  { name: "folders_adopt", method: "POST", path: "/settings/folders-adopt", tag: "settings", permission: "doraduza.create" },
  { name: "personal_settings", method: "PATCH", path: "/settings/personal", tag: "settings", permission: "settings.personal", in: { values: obj({}, [], true) } },
];

// The permissions of the core entries; the others name theirs or take their area's.
const CORE_PERMISSION: Record<string, string> = {
  doraduza_list: "doraduza.read", project_get: "doraduza.read", project_create: "doraduza.create", templates_list: "doraduza.read", people_list: "people.read",
  tasks_list: "tasks.read", task_get: "tasks.read", task_create: "tasks.write", task_update: "tasks.write", task_move: "tasks.write", task_assign: "tasks.write",
  task_comment: "tasks.write", task_delete: "tasks.write", mails_list: "mail.read", mail_get: "mail.read", mail_assign: "mail.write", mail_set_done: "mail.write",
  mail_draft_create: "mail.draft", mail_task_create: "tasks.write", mail_categories_list: "mail.read", mail_categorize: "mail.write", files_list: "files.read",
  files_search: "files.read", document_templates_list: "files.read", document_from_template: "documents.render", file_read: "files.read", file_write: "files.write",
  file_copy: "files.write", folder_create: "files.write", automations_list: "automations.read", automation_run: "automations.write", automation_save: "automations.write",
  events_list: "calendar.read", time_segments: "time.read", time_export: "time.read", work_times: "time.read", contacts_list: "contacts.read",
  contact_create: "contacts.write",
};
const AREA_PERMISSION: Record<string, string> = {
  doraduza: "doraduza.write", tasks: "tasks.write", files: "files.write", mail: "mail.write", calendar: "calendar.write", time: "time.write", contacts: "contacts.write",
  chat: "chat.write", notes: "notes.write", insights: "billing.write", settings: "settings.write", automations: "automations.write", people: "people.read", search: "files.read",
};

export const PATH_PARAM = /^\{(.+)\}$/;
export const pathParams = (path: string): string[] =>
  path
    .split("/")
    .map((s) => PATH_PARAM.exec(s)?.[1])
    .filter((x): x is string => !!x);

function entry(d: Def): ApiOperation {
  const params = pathParams(d.path);
  const properties: Record<string, Schema> = {};
  for (const p of params) properties[p] = d.in?.[p] ?? (p === "projectId" ? P.projectId : id());
  Object.assign(properties, d.in ?? {});
  const required = [...new Set([...params, ...(d.req ?? [])])];
  const permission = d.permission ?? (d.name in CORE_PERMISSION ? undefined : d.read ? AREA_PERMISSION[d.tag].replace(".write", ".read") : AREA_PERMISSION[d.tag]);
  const op: ApiOperation = {
    name: d.name,
    get title() {
      return t(`api.op.${d.name}`);
    },
    get description() {
      return t(`api.op.${d.name}.d`);
    },
    get tag() {
      return d.tag === "mail" ? "Mail" : t(`api.tag.${d.tag}`);
    },
    scope: d.read ? "read" : "write",
    method: d.method,
    path: d.path,
    input: obj(properties, required),
    destructive: !!d.destructive,
    ...(d.module ? { module: d.module } : {}),
    ...(permission ? { permission } : {}),
    ...(d.describe ? { describe: d.describe } : {}),
    ...(ACCESS[d.name] ? { access: ACCESS[d.name] } : {}),
    available: !!d.run,
    run: (ctx, input) => {
      if (!d.run) throw new ApiError(501, t("api.e.unavailable", { name: op.title }));
      return d.run(ctx, input, op.title);
    },
  };
  return op;
}

// The areas' entries whose runs live beside their model.
const WIRED: Record<string, Wiring> = { ...MAIL, ...CALENDAR, ...CONTACTS, ...CHAT, ...NOTES, ...WORK, ...SETUP, ...BILLING, ...DOCUMENTS, ...FILE_SHARING, ...FILE_FOLDERS };

export const CATALOGUE: readonly ApiOperation[] = D.map((d) => entry({ ...d, ...WIRED[d.name] }));
export const operationByName = (name: string): ApiOperation | undefined => CATALOGUE.find((o) => o.name === name);

// The permission that automation packages and the document name for an entry.
export const permissionOf = (o: ApiOperation): string => o.permission ?? CORE_PERMISSION[o.name] ?? o.name;

// The company's switch for the module, else in use.
export function moduleInUse(state: AppState, module: Module): boolean {
  const set = setupOf(state).modules?.[module];
  return typeof set === "boolean" ? set : true;
}

export const isRaw = (v: unknown): v is RawResult =>
  typeof v === "object" && v !== null && "raw" in v && typeof (v as RawResult).raw?.contentType === "string" && typeof (v as RawResult).raw?.body === "string";
