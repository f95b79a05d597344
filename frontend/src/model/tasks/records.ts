// Tasks and their statuses ("buckets"): the records, the kinds with their flags, the default
// workflow, the id rules, the states derived from a task's status, and the storage keys.
import type { AppState } from "../../state/store";
import type { GraphIdentity, PaletteColor } from "../projects/records";

export type Priority = "urgent" | "important" | "medium" | "low";
export type Repeat = "daily" | "weekdays" | "weekly" | "monthly" | "yearly";

export interface ChecklistItem {
  id: string;
  text: string;
  done: boolean;
}
export interface TaskComment {
  id: string;
  by: string;
  at: string;
  text: string;
}
export interface HistoryEntry {
  at: string;
  by: string;
  text: string;
  fromBucketId?: string;
}
export interface TaskAttachment {
  id: string;
  name: string;
  fileId?: string;
  url?: string;
  conversationId?: string;
  inM365?: boolean;
  ref?: string;
  todo?: { kind: string; id: string };
  error?: { code: string; wait?: number };
}

export interface Task {
  id: string;
  projectId: string;
  bucketId: string;
  title: string;
  notes: string;
  color: PaletteColor;
  assigneeIds: string[];
  externalIds?: string[];
  createdBy: string;
  createdAt: string;
  due?: string;
  completedAt?: string;
  priority?: Priority;
  reminder?: string;
  repeat?: Repeat;
  repeatDay?: number;
  order: number;
  checklist: ChecklistItem[];
  comments: TaskComment[];
  attachments: TaskAttachment[];
  history: HistoryEntry[];
  deleted?: boolean;
  graph?: GraphIdentity;
}

export type StatusKind = "open" | "active" | "waiting" | "done" | "canceled";
export const KINDS: readonly StatusKind[] = ["open", "active", "waiting", "done", "canceled"];

export interface StatusFlags {
  countsDone: boolean;
  countsTotal: boolean;
  actionable: boolean;
  parksProject: boolean;
  reminders: boolean;
  stopsTimer?: boolean;
}

export interface Status extends Partial<StatusFlags> {
  id: string;
  projectId: string;
  name: string;
  kind: StatusKind;
  order: number;
  icon?: string;
  color?: PaletteColor;
  isDefault?: boolean;
  review?: boolean;
  unconfirmed?: boolean;
  graph?: GraphIdentity;
}

// A status definition of a template or of the company workflow: a status without project.
export type StatusDef = Omit<Status, "id" | "projectId" | "order"> & { id?: string };

export const KIND_TABLE: Record<StatusKind, StatusFlags & { percent: number; icon: string; color: PaletteColor }> = {
  open: { countsDone: false, countsTotal: true, actionable: true, parksProject: false, reminders: true, percent: 0, icon: "circle", color: "default" },
  active: { countsDone: false, countsTotal: true, actionable: true, parksProject: false, reminders: true, percent: 50, icon: "circle-dot", color: "blue" },
  waiting: { countsDone: false, countsTotal: true, actionable: false, parksProject: true, reminders: true, percent: 50, icon: "clock-3", color: "orange" },
  done: { countsDone: true, countsTotal: true, actionable: false, parksProject: false, reminders: false, percent: 100, icon: "circle-check", color: "green" },
  canceled: { countsDone: false, countsTotal: false, actionable: false, parksProject: false, reminders: false, percent: 100, icon: "circle-slash", color: "grey" },
};

// A status's flags: its own overrides over its kind's defaults.
// A committed status is frozen and never changes: its flags are worked out once (a board reads
// them several times per task).
const flagsKept = new WeakMap<object, Required<StatusFlags>>();
export function flagsOf(s: Pick<Status, "kind"> & Partial<StatusFlags>): Required<StatusFlags> {
  const kept = flagsKept.get(s);
  if (kept) return kept;
  const f = statusFlags(s);
  if (Object.isFrozen(s)) flagsKept.set(s, Object.freeze(f));
  return f;
}
function statusFlags(s: Pick<Status, "kind"> & Partial<StatusFlags>): Required<StatusFlags> {
  const k = KIND_TABLE[s.kind] ?? KIND_TABLE.open;
  const f = {
    countsDone: s.countsDone ?? k.countsDone,
    countsTotal: s.countsTotal ?? k.countsTotal,
    actionable: s.actionable ?? k.actionable,
    parksProject: s.parksProject ?? k.parksProject,
    reminders: s.reminders ?? k.reminders,
  };
  return { ...f, stopsTimer: s.stopsTimer ?? (!f.actionable || !f.countsTotal || f.countsDone) };
}

// A status that can be a start status: not done, not canceled, not counting as done.
export const canStart = (s: StatusDef | Status): boolean =>
  s.kind !== "done" && s.kind !== "canceled" && !flagsOf(s).countsDone;

// The default workflow; names are catalogue keys of the tasks module.
export const DEFAULT_WORKFLOW: readonly (StatusDef & { nameKey: string })[] = [
  { nameKey: "tk.wf.backlog", name: "", kind: "open", icon: "circle-dashed", color: "grey" },
  { nameKey: "tk.wf.todo", name: "", kind: "open", isDefault: true },
  { nameKey: "tk.wf.doing", name: "", kind: "active" },
  { nameKey: "tk.wf.waiting", name: "", kind: "waiting" },
  { nameKey: "tk.wf.review", name: "", kind: "active", icon: "eye", color: "purple", review: true },
  { nameKey: "tk.wf.done", name: "", kind: "done" },
];

export const TASK_PREFIX = "task";
export const TEMPLATE_TASK_PREFIX = "t";
export const CHECKLIST_PREFIX = "cl";
export const BUCKET_PREFIX = "bucket";
export const HISTORY_LIMIT = 50;
export const ORDER_STEP = 10;

// 32-bit FNV-1a, written in base 36.
export function fnv1a36(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(36);
}

// A generated default status keeps its id however often it is made.
export const defaultStatusId = (projectId: string, index: number): string =>
  `${BUCKET_PREFIX}-${fnv1a36(`${projectId}|ablauf|${index}`)}`;

// The id of an attachment that came from Microsoft 365.
export function m365AttachmentId(a: Pick<TaskAttachment, "todo" | "url" | "name">): string {
  const base = a.todo ? `${a.todo.kind}:${a.todo.id}` : `u:${a.url || a.name}`;
  return `ta-m-${fnv1a36(base)}`;
}

export const ATTACHMENT_LIMITS = { references: 10, small: 3_145_728, large: 26_214_400 } as const;

// A Planner reference key: the address with "%", ".", ":", "@" and "#" percent-encoded.
export const plannerRefKey = (url: string): string => url.replace(/[%.:@#]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);

const REF_TYPES: [RegExp, string][] = [
  [/^(doc|docx|docm|dot|dotx|rtf)$/, "Word"],
  [/^(xls|xlsx|xlsm|xlsb|csv)$/, "Excel"],
  [/^(ppt|pptx|pptm|pps|ppsx)$/, "PowerPoint"],
  [/^one$/, "OneNote"],
  [/^mpp$/, "Project"],
  [/^(vsd|vsdx|vsdm)$/, "Visio"],
  [/^pdf$/, "Pdf"],
];
// A reference's type from the extension of its name or address.
export function plannerRefType(name: string): string {
  const ext = /\.([^./?#]+)(?:[?#].*)?$/.exec(name)?.[1]?.toLowerCase() ?? "";
  return REF_TYPES.find(([re]) => re.test(ext))?.[1] ?? "Other";
}

// What the project document keeps of an attachment: only those with a file, address or conversation.
export function storedAttachment(a: TaskAttachment): Pick<TaskAttachment, "id" | "name" | "fileId" | "url" | "conversationId"> | null {
  if (a.fileId) return { id: a.id, name: a.name, fileId: a.fileId };
  if (a.url) return { id: a.id, name: a.name, url: a.url };
  if (a.conversationId) return { id: a.id, name: a.name, conversationId: a.conversationId };
  return null;
}

// Where the records sit.
export const tasksOf = (s: AppState): Task[] => s.tasks as unknown as Task[];
export const statusesOf = (s: AppState): Status[] => s.buckets as unknown as Status[];
export const projectStatuses = (s: AppState, projectId: string): Status[] =>
  statusesOf(s)
    .filter((b) => b.projectId === projectId)
    .sort((a, b) => a.order - b.order);
export const taskById = (s: AppState, id: string): Task | undefined => tasksOf(s).find((t) => t.id === id);

// ---- states derived from the status ------------------------------------------------------------

// "YYYY-MM-DD" of a local date.
// the last day asked for: a board asks for the same day once per task
let lastDay: { at: number; day: string } = { at: NaN, day: "" };
export function isoDay(d: Date): string {
  const at = d.getTime();
  if (at === lastDay.at) return lastDay.day;
  const p = (n: number) => String(n).padStart(2, "0");
  const day = `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
  lastDay = { at, day };
  return day;
}

export function isDone(t: Task, status: Status | undefined): boolean {
  return !!t.completedAt || (!!status && flagsOf(status).countsDone);
}
export function isOpen(t: Task, status: Status | undefined): boolean {
  return !isDone(t, status) && (!status || flagsOf(status).countsTotal);
}
export function isOverdue(t: Task, status: Status | undefined, today: string): boolean {
  return isOpen(t, status) && !!t.due && t.due < today;
}
// A waiting task whose due date has come counts as open work again.
export function waitOver(t: Task, status: Status | undefined, today: string): boolean {
  if (!status || !t.due || t.completedAt || t.due > today) return false;
  // open (neither done nor left out of the count), with the status's flags looked up once: a
  // board asks for each of thousands of tasks
  const f = flagsOf(status);
  return !f.countsDone && f.countsTotal && !f.actionable && (f.parksProject || status.kind === "waiting");
}

// ---- storage keys ------------------------------------------------------------------------------
export const REMINDERS_CHECKED_KEY = "tolvenar-projects:reminders-checked";
export const taskKeys = {
  tableSort: "tasks:tablesort",
  mode: (scope: string) => `tasks:mode:${scope}`,
  group: (scope: string) => `tasks:group:${scope}`,
  groupProject: "tasks:group:project",
  collapsed: (scope: string, grouping: string) => `tasks:collapsed:${scope}:${grouping}`,
  phoneMode: (scope: string) => `tasks:mmode:${scope}`,
  phoneGroup: (scope: string) => `tasks:mgroup:${scope}`,
  phoneCollapsed: (scope: string, grouping: string) => `tasks:mcollapsed:${scope}:${grouping}`,
  quickProject: "tasks:quick:project",
} as const;
