// Task reminders while the app runs, as toasts and system notifications; on phones planned ahead
// through the native reminder schedule instead.
import { invoke } from "../bridge";
import { appLog, errorText } from "../log";
import { platform } from "../platform";
import { navigate, parseRoute } from "../route";
import { translate as t } from "../texts/texte";
import { toast } from "../ui";
import type { AppState, Rec } from "../../state/store";

export const CHECK_MS = 30_000;
export const LOOKBACK_MS = 24 * 3600_000;
export const CHECKED_KEY = "tolvenar-projects:reminders-checked";
export const TARGETS_KEY = "tolvenar-projects:notify-targets";
export const ASKED_KEY = "tolvenar-projects:notify-asked";
export const PLAN_HORIZON_MS = 336 * 3600_000;
export const PLAN_MAX = 64;

const NO_REMINDER_KINDS = new Set(["done", "canceled"]);

// Positive 31-bit id from a tag: FNV-1a over the UTF-16 code units, shifted right by one.
export function notifyId(tag: string): number {
  let h = 2166136261;
  for (let i = 0; i < tag.length; i++) {
    h ^= tag.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 1 || 1;
}

function mine(s: AppState, task: Rec): boolean {
  const assignees = (task.assigneeIds ?? []) as string[];
  if (assignees.length) return assignees.includes(s.me);
  const p = s.doraduza.find((x) => x.id === task.projectId);
  return !!p && (p.ownerId === s.me || ((p.memberIds ?? []) as string[]).includes(s.me));
}
function remindsIn(s: AppState, task: Rec): boolean {
  const b = s.buckets.find((x) => x.id === task.bucketId);
  if (!b) return true;
  return typeof b.reminders === "boolean" ? b.reminders : !NO_REMINDER_KINDS.has(String(b.kind));
}

// Tasks whose reminder fell in (from, to].
export function dueReminders(s: AppState, from: number, to: number): Rec[] {
  return s.tasks.filter((task) => {
    const at = Date.parse(String(task.reminder ?? ""));
    if (!(at > from && at <= to)) return false;
    if (task.deleted || task.completedAt || task.graph?.extra?.todoListId) return false;
    return remindsIn(s, task) && mine(s, task);
  });
}

export const taskTarget = (task: Rec) => `#/project/${task.projectId}/tasks?item=${encodeURIComponent(task.id)}`;

function readNumber(key: string): number | null {
  try {
    const v = Number(localStorage.getItem(key));
    return Number.isFinite(v) && v > 0 ? v : null;
  } catch {
    return null;
  }
}
function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // a full or missing store only loses the memory
  }
}

const go = (hash: string) => navigate(parseRoute(hash));

export async function notifyPermission(request: boolean): Promise<string> {
  if (platform.caps.mobile) return String(await invoke("notify_permission", { request }));
  const N = (globalThis as any).Notification;
  if (!N) return "denied";
  if (N.permission === "default" && request) return N.requestPermission();
  return N.permission;
}

export function systemNotify(tag: string, title: string, body: string, target: string): void {
  if (platform.caps.mobile) {
    const id = notifyId(tag);
    void invoke("notify_show", { id, title, body }).catch(() => undefined);
    let targets: [number, string][] = [];
    try {
      targets = JSON.parse(localStorage.getItem(TARGETS_KEY) ?? "[]");
    } catch {
      targets = [];
    }
    targets = [...targets.filter(([i]) => i !== id), [id, target] as [number, string]].slice(-200);
    write(TARGETS_KEY, JSON.stringify(targets));
    return;
  }
  const N = (globalThis as any).Notification;
  if (!N || N.permission !== "granted") return;
  try {
    const n = new N(title, { body, tag });
    n.onclick = () => {
      window.focus();
      go(target);
    };
  } catch {
    // a refused notification changes nothing
  }
}

// One check: toasts and notifications for what fell due; returns the new check time.
export function checkReminders(s: AppState, now: number, last: number | null): number {
  const from = Math.max(last ?? now - CHECK_MS, now - LOOKBACK_MS);
  for (const task of dueReminders(s, from, now)) {
    const title = String(task.title ?? "");
    const target = taskTarget(task);
    toast(t("tasks.selfReminder.due", { title }), { label: t("common.open2"), run: () => go(target) });
    if (!platform.caps.mobile) systemNotify(`tolvenar-reminder-${task.id}`, t("tasks.selfReminder.title"), title, target);
  }
  return now;
}

export interface Planned {
  id: number;
  at: number;
  title: string;
  body: string;
}
export function reminderPlan(s: AppState, now: number): Planned[] {
  return dueReminders(s, now, now + PLAN_HORIZON_MS)
    .map((task) => ({ id: notifyId(`tolvenar-reminder-${task.id}`), at: Date.parse(task.reminder), title: t("tasks.selfReminder.title"), body: String(task.title ?? "") }))
    .sort((a, b) => a.at - b.at)
    .slice(0, PLAN_MAX);
}

export function startReminders(getState: () => AppState, onChange: (cb: () => void) => () => void): () => void {
  if (platform.caps.mobile) {
    let sent = "";
    let timer: ReturnType<typeof setTimeout> | null = null;
    const plan = async () => {
      const items = reminderPlan(getState(), Date.now());
      const text = JSON.stringify(items);
      if (text === sent) return;
      try {
        if (items.length && !localStorage.getItem(ASKED_KEY)) {
          write(ASKED_KEY, "1");
          await notifyPermission(true);
        }
        await invoke("reminders_schedule", { items });
        sent = text;
      } catch (e) {
        appLog("warn", "notify", `Erinnerungen nicht geplant: ${errorText(e)}`);
      }
    };
    const soon = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void plan(), 3000);
    };
    const off = onChange(soon);
    const every = setInterval(() => void plan(), 6 * 3600_000);
    soon();
    return () => {
      off();
      clearInterval(every);
      if (timer) clearTimeout(timer);
    };
  }
  const tick = () => {
    if (!getState().signedIn) return;
    write(CHECKED_KEY, String(checkReminders(getState(), Date.now(), readNumber(CHECKED_KEY))));
  };
  const timer = setInterval(tick, CHECK_MS);
  tick();
  return () => clearInterval(timer);
}
