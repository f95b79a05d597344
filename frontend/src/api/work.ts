// The remaining task, billing and settings entries of the catalogue, on the tasks, time and
// projects models' operations. Settings take only the fields the settings dialogs offer.
import { translate as t } from "../frame/texts/texte";
import { taskFromMessageOp } from "../model/chat/ops";
import { mailById } from "../model/mail/records";
import { setCompanySettingOp, setPersonalSettingOp, updateProjectOp } from "../model/projects/ops";
import { NO_REPLY_DAYS, assignProjectOp, mailboxAccessOf, setMailboxAccessOp, setNoReplyDaysOp } from "../model/mail/ops";
import { attachFilesOp, linkTaskOp, moveTasksToProjectOp, removeAttachmentOp, pasteMailOp, pasteTasksOp, taskFromFilesOp } from "../model/tasks/ops";
import { KINDS, taskById, type StatusDef } from "../model/tasks/records";
import { normalizeStatuses } from "../model/tasks/statuses";
import { PALETTE } from "../model/projects/records";
import { mayChangeCompany } from "../presets/plan";
import { PERSON_COLORS } from "../model/calendar/records";
import { addRateOp, addServiceOp, markBilledOp, setSegmentsBillingOp } from "../model/time/ops";
import { defineOp, type OpResult } from "../state/op";
import type { AppState } from "../state/store";
import { type ApiContext, apply, findPerson, type Input, notFound, projectRef, taskRef, taskView, tx, type Wiring } from "./common";
import { ApiError } from "./errors";
import { bool, id, int, list, nullable, num, obj, str, validateInput, type Schema } from "./schema";

const tasksOut = (c: ApiContext, ids: string[] | undefined) => ({ tasks: (ids ?? []).map((x) => taskById(c.state(), x)).filter((x) => !!x).map((x) => taskView(c.state(), x!)) });

// A mail as the task board takes it from a drop: its conversation, subject, sender and text.
function taskFromMail(c: ApiContext, title: string, mailId: string, projectId: string) {
  const m = mailById(c.state(), mailId);
  if (!m) throw notFound("mail", mailId);
  const mail = { conversationId: m.conversationId || m.id, subject: m.subject, from: m.from?.name || m.from?.email || "", at: m.date, text: m.body ?? "" };
  return tasksOut(c, apply(c, title, pasteMailOp, { mail, target: { projectId } }).ids);
}

const fileIds = (s: AppState, ids: string[]) => {
  for (const f of ids) if (!s.files.some((n) => n.id === f)) throw notFound("file", f);
  return ids;
};

// The settings a client may change, each with the form the dialog writes.
const COMPANY: Record<string, Schema> = {
  shareProjectMails: bool(),
  unassignedTasksFor: str(),
  contactSuggestions: obj({ enabled: bool(), excludeDomains: list(str(), { maxItems: 200 }) }),
  currency: str({ enum: ["EUR", "CHF", "USD", "GBP"] }),
  numberScheme: str({ maxLength: 60 }),
};
const PERSONAL: Record<string, Schema> = {
  areaCount: str({ enum: ["intake", "all"] }),
  eventCount: str({ enum: ["day", "eve", "now"] }),
  noReplyDays: int({ minimum: 1, maximum: 60 }),
  targetTime: obj({ weekHours: num({ minimum: 0, maximum: 80 }), workDays: list(int({ minimum: 0, maximum: 6 }), { maxItems: 7 }) }),
  timeCalendar: bool(),
  timeCalendarWork: bool(),
};
// The calendar's part of my settings: colours per person, working days and hours, the time calendar.
const CALENDAR_FIELDS = (values: Input): Record<string, Schema> => ({
  personColors: obj(Object.fromEntries(Object.keys(values.personColors ?? {}).map((k) => [k, str({ enum: [...PERSON_COLORS] })]))),
  targetTime: PERSONAL.targetTime,
  timeCalendar: PERSONAL.timeCalendar,
  timeCalendarWork: PERSONAL.timeCalendarWork,
});
// All given fields in one change, so one undo takes the call back.
const settingsOp = (op: typeof setCompanySettingOp) =>
  defineOp<{ values: Input }>({
    name: op.name,
    label: (i, s) => op.label({ field: "", value: undefined, name: Object.keys(i.values).join(", ") }, s),
    perform(d, { values }, ctx) {
      let changed = false;
      // null clears a field back to its default
      for (const [field, value] of Object.entries(values)) {
        // the days live in the mail's no-reply settings, under the name the mail view reads
        if (op === setPersonalSettingOp && field === "noReplyDays") changed = setNoReplyDaysOp.perform(d, { days: Number(value ?? NO_REPLY_DAYS) }, ctx).ok || changed;
        else changed = op.perform(d, { field, value: value ?? undefined, name: field }, ctx).ok || changed;
      }
      return { ok: changed };
    },
  });
const COMPANY_OP = settingsOp(setCompanySettingOp);
const PERSONAL_OP = settingsOp(setPersonalSettingOp);

function settings(fields: Record<string, Schema> | ((values: Input) => Record<string, Schema>), company: boolean): Wiring {
  return {
    run: (c, i, title) => {
      const values = i.values as Input;
      const problems = validateInput(obj(typeof fields === "function" ? fields(values) : fields, []), values, "values");
      if (problems.length) throw new ApiError(400, problems.join("; "), problems);
      if (company) companyRight(c.state());
      try {
        apply(c, title, company ? COMPANY_OP : PERSONAL_OP, { values });
      } catch (e) {
        // values that are already set are no refusal
        if (e instanceof ApiError && e.status === 409) return { changed: [] };
        throw e;
      }
      return { changed: Object.keys(values) };
    },
  };
}

// The company's settings change only for whom the settings dialog lets change them.
export function companyRight(s: AppState): void {
  if (!mayChangeCompany(s)) throw new ApiError(409, t("api.e.refused", { reason: t("presets.readOnly") }));
}
// Company fields given at the top of the input, in one change.
function companyFields(pick: (c: ApiContext, i: Input) => Input): Wiring["run"] {
  return (c, i, title) => {
    companyRight(c.state());
    const values = pick(c, i);
    try {
      apply(c, title, COMPANY_OP, { values });
    } catch (e) {
      if (e instanceof ApiError && e.status === 409) return { changed: [] };
      throw e;
    }
    return { changed: Object.keys(values) };
  };
}
const RULE = str({ enum: ["members", "owners", "selected"] });
const people = (c: ApiContext, refs: string[]) => refs.map((x) => (findPerson(c.state(), x) ?? (() => { throw notFound("person", x); })()).id);
const STATUS = obj({ name: id(), kind: str({ enum: [...KINDS] }), icon: str(), color: str({ enum: [...PALETTE] }), isDefault: bool(), review: bool(), actionable: bool() }, ["name", "kind"]);

// Tasks and conversations into a project in one change, so one undo takes the call back.
const moveInOp = defineOp<{ projectId: string; taskIds: string[]; conversationIds: string[] }, OpResult & { ids?: string[] }>({
  name: "moveToProject",
  label: (i, s) => moveTasksToProjectOp.label({ taskIds: i.taskIds, projectId: i.projectId }, s),
  perform(d, i, ctx) {
    const tasks = i.taskIds.length ? moveTasksToProjectOp.perform(d, { taskIds: i.taskIds, projectId: i.projectId }, ctx) : { ok: false, ids: [] };
    let ok = tasks.ok;
    for (const conversationId of i.conversationIds) ok = assignProjectOp.perform(d, { conversationId, projectId: i.projectId }, ctx).ok || ok;
    return ok ? { ok, ids: tasks.ids ?? [] } : { ok, reason: tasks.reason };
  },
});

// A value as the property's field writes it: dates "YYYY-MM-DD", numbers as digits, booleans "true"/"false".
function variableText(type: string, value: unknown): string | null {
  if (type === "boolean") return typeof value === "boolean" ? String(value) : value === "true" || value === "false" ? value : null;
  if (type === "number" || type === "money") return typeof value === "number" && Number.isFinite(value) ? String(value) : typeof value === "string" && value.trim() !== "" && Number.isFinite(Number(value)) ? value.trim() : null;
  if (type === "date") return typeof value === "string" && /^\d{4}-\d{2}-\d{2}$/.test(value) ? value : null;
  return typeof value === "string" ? value : null;
}

export const WORK: Record<string, Wiring> = {
  project_attach_mail: {
    in: { mailId: id(tx("api.f.mailId")) },
    req: ["mailId"],
    describe: (s, i) => mailById(s, i.mailId)?.subject ?? i.mailId,
    run: (c, i, title) => {
      const s = c.state();
      const m = mailById(s, i.mailId);
      if (!m) throw notFound("mail", i.mailId);
      const p = projectRef(s, i.projectId);
      apply(c, title, assignProjectOp, { conversationId: m.conversationId || m.id, projectId: p.id });
      return { mailId: m.id, projectId: p.id };
    },
  },
  // Tasks and mail conversations moved into the project, as a drop on it does.
  move_to_project: {
    in: { taskIds: list(id(), { maxItems: 500, description: tx("api.f.taskId") }), mailIds: list(id(), { maxItems: 500, description: tx("api.f.mailIds") }) },
    run: (c, i, title) => {
      const s = c.state();
      const p = projectRef(s, i.projectId);
      const taskIds = ((i.taskIds as string[] | undefined) ?? []).map((x) => taskRef(s, x).id);
      const mails = ((i.mailIds as string[] | undefined) ?? []).map((x) => mailById(s, x) ?? (() => { throw notFound("mail", x); })());
      if (!taskIds.length && !mails.length) throw new ApiError(400, t("api.v.missing", { value: "", key: "taskIds" }));
      const r = apply(c, title, moveInOp, { projectId: p.id, taskIds, conversationIds: [...new Set(mails.map((m) => m.conversationId || m.id))] });
      const moved = r.ids ?? [];
      return { tasks: moved, mails: mails.map((m) => m.id) };
    },
  },
  project_value_set: {
    in: { key: id(tx("api.f.variableKey")), value: nullable(str({ description: tx("api.f.variableValue") })) },
    req: ["key", "value"],
    describe: (_s, i) => `${i.key}: ${i.value ?? ""}`,
    run: (c, i, title) => {
      const p = projectRef(c.state(), i.projectId);
      const vars = p.variables ?? [];
      const v = vars.find((x) => x.key === i.key);
      if (!v) throw notFound("variable", i.key);
      const text = i.value === null ? "" : variableText(v.type, i.value);
      if (text === null) throw new ApiError(400, t("api.e.variableType", { key: i.key, type: v.type }));
      apply(c, title, updateProjectOp, { id: p.id, patch: { variables: vars.map((x) => (x.key === v.key ? { ...x, value: text } : x)) } });
      return { key: v.key, value: text };
    },
  },
  mail_task_create: {
    in: { projectId: id(tx("api.f.projectId")) },
    req: ["projectId"],
    describe: (s, i) => mailById(s, i.mailId)?.subject ?? i.mailId,
    run: (c, i, title) => taskFromMail(c, title, i.mailId, projectRef(c.state(), i.projectId).id).tasks[0],
  },
  // A task from a mail, from files (the first names it) or from a chat message.
  task_from: {
    in: { projectId: id(tx("api.f.projectId")), mailId: str({ description: tx("api.f.mailId") }), fileIds: list(id(), { maxItems: 100, description: tx("api.f.fileIds") }), messageId: str({ description: tx("api.f.messageId") }) },
    req: ["projectId"],
    run: (c, i, title) => {
      const pid = projectRef(c.state(), i.projectId).id;
      if (i.mailId) return taskFromMail(c, title, i.mailId, pid);
      if (i.fileIds?.length) return tasksOut(c, [apply(c, title, taskFromFilesOp, { projectId: pid, fileIds: fileIds(c.state(), i.fileIds) }).id!]);
      if (i.messageId) return tasksOut(c, [apply(c, title, taskFromMessageOp, { id: i.messageId, projectId: pid }).id!]);
      throw new ApiError(400, t("api.v.missing", { value: "", key: "mailId" }));
    },
  },
  tasks_copy: {
    in: { taskIds: list(id(), { maxItems: 500, description: tx("api.f.taskId") }), projectId: id(tx("api.f.projectId")), move: bool(tx("api.f.move")) },
    req: ["taskIds", "projectId"],
    run: (c, i, title) => {
      const s = c.state();
      const ids = (i.taskIds as string[]).map((x) => taskRef(s, x).id);
      return tasksOut(c, apply(c, title, pasteTasksOp, { taskIds: ids, target: { projectId: projectRef(s, i.projectId).id }, ...(i.move ? { cut: true } : {}) }).ids);
    },
  },
  task_duplicate: {
    describe: (s, i) => taskById(s, i.taskId)?.title ?? i.taskId,
    run: (c, i, title) => {
      const x = taskRef(c.state(), i.taskId);
      return tasksOut(c, apply(c, title, pasteTasksOp, { taskIds: [x.id], target: { afterTaskId: x.id } }).ids).tasks[0];
    },
  },
  task_attach: {
    in: { fileIds: list(id(), { maxItems: 100, description: tx("api.f.fileIds") }) },
    req: ["fileIds"],
    describe: (s, i) => taskById(s, i.taskId)?.title ?? i.taskId,
    run: (c, i, title) => (apply(c, title, attachFilesOp, { taskId: taskRef(c.state(), i.taskId).id, fileIds: fileIds(c.state(), i.fileIds) }), taskView(c.state(), taskById(c.state(), i.taskId)!)),
  },
  task_attachment_remove: {
    describe: (s, i) => taskById(s, i.taskId)?.attachments?.find((a) => a.id === i.attachmentId)?.name ?? i.attachmentId,
    run: (c, i, title) => {
      const x = taskRef(c.state(), i.taskId);
      if (!(x.attachments ?? []).some((a) => a.id === i.attachmentId)) throw notFound("attachment", i.attachmentId);
      apply(c, title, removeAttachmentOp, { taskId: x.id, attachmentId: i.attachmentId });
      return taskView(c.state(), taskById(c.state(), x.id)!);
    },
  },
  // A web address or a mail's conversation attached to the task.
  task_link: {
    in: { url: str({ maxLength: 2000, description: tx("api.f.url") }), mailId: str({ description: tx("api.f.mailId") }), name: str({ maxLength: 255 }) },
    describe: (s, i) => taskById(s, i.taskId)?.title ?? i.taskId,
    run: (c, i, title) => {
      const s = c.state();
      const x = taskRef(s, i.taskId);
      if (!i.url === !i.mailId) throw new ApiError(400, t("api.v.missing", { value: "", key: "url" }));
      const m = i.mailId ? mailById(s, i.mailId) ?? (() => { throw notFound("mail", i.mailId); })() : null;
      const r = apply(c, title, linkTaskOp, { taskId: x.id, name: i.name ?? m?.subject ?? "", ...(m ? { conversationId: m.conversationId || m.id } : { url: i.url }) });
      return { attachmentId: r.id, task: taskView(c.state(), taskById(c.state(), x.id)!) };
    },
  },
  service_type_save: { in: { name: id() }, req: ["name"], describe: (_s, i) => String(i.name ?? ""), run: (c, i, title) => ({ id: apply(c, title, addServiceOp, { name: i.name }).id }) },
  rate_save: {
    in: { kind: str({ enum: ["sell", "cost"] }), amount: num({ minimum: 0, maximum: 100_000 }), validFrom: str({ format: "date" }), projectId: id(tx("api.f.projectId")), personId: str({ description: tx("api.f.person") }), role: str(), serviceTypeId: str() },
    req: ["amount"],
    run: (c, i, title) => {
      const { projectId, ...rest } = i;
      return { id: apply(c, title, addRateOp, { ...rest, ...(projectId ? { projectId: projectRef(c.state(), projectId).id } : {}) }).id };
    },
  },
  time_segments_update: {
    in: { ids: list(id(), { maxItems: 1000, description: tx("api.f.segmentIds") }), billed: bool(), invoice: str(), serviceTypeId: nullable(str()), billable: nullable(bool()) },
    req: ["ids"],
    run: (c, i, title) => {
      if (i.billed !== undefined) apply(c, title, markBilledOp, { ids: i.ids, billed: i.billed, ...(i.invoice ? { invoice: i.invoice } : {}) });
      if (i.serviceTypeId !== undefined || i.billable !== undefined) apply(c, title, setSegmentsBillingOp, { ids: i.ids, ...(i.serviceTypeId !== undefined ? { serviceTypeId: i.serviceTypeId } : {}), ...(i.billable !== undefined ? { billable: i.billable } : {}) });
      return { updated: i.ids };
    },
  },
  company_settings: { in: { values: obj({}, [], true) }, req: ["values"], ...settings(COMPANY, true) },
  calendar_settings: { in: { values: obj({}, [], true) }, req: ["values"], ...settings(CALENDAR_FIELDS, false) },
  personal_settings: { in: { values: obj({}, [], true) }, req: ["values"], ...settings(PERSONAL, false) },
  // Who may create projects and edit templates.
  rights_update: {
    in: { createDoraduza: RULE, createDoraduzaIds: list(str({ description: tx("api.f.person") }), { maxItems: 500 }), editTemplates: RULE, editTemplatesIds: list(str({ description: tx("api.f.person") }), { maxItems: 500 }) },
    run: companyFields((c, i) => ({
      ...i,
      ...(i.createDoraduzaIds ? { createDoraduzaIds: people(c, i.createDoraduzaIds) } : {}),
      ...(i.editTemplatesIds ? { editTemplatesIds: people(c, i.editTemplatesIds) } : {}),
    })),
  },
  // Who sees the shared mailboxes, as the company settings set it.
  mailbox_access: {
    in: { mode: str({ enum: ["all", "selected"], description: tx("api.f.mailboxAccess") }), personIds: list(str({ description: tx("api.f.person") }), { maxItems: 500 }) },
    req: ["mode"],
    run: (c, i, title) => {
      companyRight(c.state());
      const ids = i.mode === "selected" ? people(c, i.personIds ?? []) : [];
      try {
        apply(c, title, setMailboxAccessOp, i.mode === "selected" ? { mode: "selected", ids } : { mode: "all" });
      } catch (e) {
        // the same policy again changes nothing
        if (!(e instanceof ApiError && e.status === 409 && JSON.stringify(mailboxAccessOf(c.state())) === JSON.stringify(i.mode === "selected" ? { mode: "selected", ids: [...new Set(ids)] } : { mode: "all" }))) throw e;
      }
      return mailboxAccessOf(c.state());
    },
  },
  // The company's default workflow, completed as every workflow is (a start and a done status).
  company_workflow: {
    in: { workflow: list(STATUS, { maxItems: 30 }), kindLabels: obj(Object.fromEntries(KINDS.map((k) => [k, str({ maxLength: 60 })]))) },
    run: companyFields((_c, i) => ({ ...(i.workflow ? { workflow: normalizeStatuses(i.workflow as StatusDef[]) } : {}), ...(i.kindLabels ? { kindLabels: i.kindLabels } : {}) })),
  },
};
