// The project document ("projekt.json", format 1) built from a project and the state.
import type { AppState, Rec } from "../../state/store";

const FIELDS = ["id", "number", "name", "icon", "iconColor", "createdAt", "ownerId", "memberIds", "templateId", "templateVersion", "archived", "variables", "roles", "lastActivity", "attachmentRule", "automations", "automationOverrides", "contactSuggestions", "links", "budget", "costCenter"];
const STATUS_FIELDS = ["name", "kind", "icon", "color", "countsDone", "countsTotal", "actionable", "parksProject", "reminders", "isDefault"];
const HISTORY_KEPT = 30;

const set = (v: unknown) => v !== undefined && v !== null;

export function projectDoc(state: AppState, project: Rec): Record<string, unknown> {
  const doc: Record<string, unknown> = { format: 1 };
  for (const f of FIELDS) if (set(project[f])) doc[f] = project[f];
  if (Array.isArray(project.automations) && !project.automations.length) delete doc.automations;
  // people of the company are the tenant's users; Planner holds only their assignments
  const company = new Set(state.people.filter((p) => p.graph?.id).map((p) => p.id));
  const tasks: Record<string, Rec> = {};
  for (const t of state.tasks) {
    if (t.projectId !== project.id || t.deleted || !t.graph?.id) continue;
    const keep: Rec = {} as Rec;
    if (set(t.reminder) && !t.graph?.extra?.listId) keep.reminder = t.reminder;
    if (set(t.repeat)) {
      keep.repeat = t.repeat;
      if (set(t.repeatDay)) keep.repeatDay = t.repeatDay;
    }
    if (t.comments?.length) keep.comments = t.comments;
    if (t.attachments?.length) keep.attachments = t.attachments;
    if (t.history?.length) keep.history = t.history.slice(-HISTORY_KEPT);
    const outside = (t.assigneeIds ?? []).filter((id: string) => !company.has(id));
    if (outside.length) keep.assigneeIds = outside;
    if (Object.keys(keep).length) tasks[t.graph.id] = keep;
  }
  if (Object.keys(tasks).length) doc.tasks = tasks;
  const statuses = state.buckets
    .filter((s) => s.projectId === project.id && !s.unconfirmed && !s.deleted)
    .sort((a, b) => a.order - b.order)
    .map((s) => ({ ...Object.fromEntries(STATUS_FIELDS.filter((f) => set(s[f])).map((f) => [f, s[f]])), order: s.order, ...(s.graph?.id ? { graphId: s.graph.id } : { id: s.id }) }));
  if (statuses.length) doc.statuses = statuses;
  const extra = project.graph?.extra ?? {};
  const outlookFolders = Object.fromEntries(Object.entries(extra).filter(([k, v]) => k.startsWith("outlook:") && typeof v === "string").map(([k, v]) => [k.slice(8), v]));
  doc.m365 = { ...(extra.planId ? { planId: extra.planId } : {}), ...(extra.channelId ? { channelId: extra.channelId } : {}), ...(extra.notebookId ? { notebookId: extra.notebookId } : {}), ...(extra.sectionId ? { sectionId: extra.sectionId } : {}), outlookFolders };
  return doc;
}
