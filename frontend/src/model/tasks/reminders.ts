// The reminder watch's data: which tasks remind now, and since when it last looked.
import { translate } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { projectById } from "../projects/records";
import { flagsOf, isDone, REMINDERS_CHECKED_KEY, type Status, type Task } from "./records";
import "./texts";

export const REMINDER_EVERY_MS = 30_000;
const REACH_BACK_MS = 24 * 3600_000;

// The tasks whose reminder fell after `since` and at most `now`.
export function dueReminders(state: AppState, since: number, now: number): Task[] {
  const statuses = new Map((state.buckets as Status[]).map((b) => [b.id, b]));
  return (state.tasks as Task[]).filter((t) => {
    if (!t.reminder || t.deleted) return false;
    const at = Date.parse(t.reminder);
    if (!(at > since && at <= now)) return false;
    const s = statuses.get(t.bucketId);
    if (isDone(t, s) || (s && !flagsOf(s).reminders)) return false;
    // To Do reminds by itself
    if (t.graph?.extra && (t.graph.extra as Record<string, unknown>).todoListId) return false;
    if (t.assigneeIds.length) return t.assigneeIds.includes(state.me);
    const p = projectById(state, t.projectId);
    return !!p && (p.ownerId === state.me || p.memberIds.includes(state.me));
  });
}

export interface ReminderStorage {
  getItem(k: string): string | null;
  setItem(k: string, v: string): void;
}

// One look of the watch: the hits since the last look (never more than 24 hours back).
export function checkReminders(state: AppState, storage: ReminderStorage, now = Date.now()): Task[] {
  const stored = Number(storage.getItem(REMINDERS_CHECKED_KEY));
  const since = Math.max(Number.isFinite(stored) && stored > 0 ? stored : now, now - REACH_BACK_MS);
  storage.setItem(REMINDERS_CHECKED_KEY, String(now));
  return dueReminders(state, since, now);
}

// What a hit shows: the toast, the system notification and where "Öffnen" leads.
export function reminderMessage(t: Task) {
  return {
    toast: translate("tk.reminder.toast", { title: t.title }),
    action: translate("tk.reminder.open"),
    href: `#/project/${encodeURIComponent(t.projectId)}/tasks?item=${encodeURIComponent(t.id)}`,
    notification: { title: translate("tk.reminder.title"), body: t.title, tag: `tolvenar-reminder-${t.id}` },
  };
}
