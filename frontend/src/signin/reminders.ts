// The reminder watch of the main window: every 30 s the task reminders that fell due give a
// toast and a system notification; on phones they are planned ahead with the native schedule.
import { invoke } from "../frame/bridge";
import { appLog, errorText } from "../frame/log";
import { keepLocal, notifyId, notifyPermission, openTapped, openTarget, systemNotify } from "../frame/notices/notify";
import { platform } from "../frame/platform";
import { toast } from "../frame/ui";
import { checkReminders, dueReminders, REMINDER_EVERY_MS, reminderMessage } from "../model/tasks/reminders";
import type { AppState } from "../state/store";

export const PLAN_HORIZON_MS = 336 * 3600_000;
export const PLAN_MAX = 64;
export const PLAN_AFTER_CHANGE_MS = 3000;
export const PLAN_EVERY_MS = 6 * 3600_000;
export const ASKED_KEY = "tolvenar-projects:notify-asked";

export interface Planned {
  id: number;
  at: number;
  title: string;
  body: string;
}

// The reminders of the next 14 days, earliest first, at most 64.
export function reminderPlan(s: AppState, now: number): Planned[] {
  return dueReminders(s, now, now + PLAN_HORIZON_MS)
    .map((task) => {
      const m = reminderMessage(task);
      return { id: notifyId(m.notification.tag), at: Date.parse(task.reminder!), title: m.notification.title, body: m.notification.body };
    })
    .sort((a, b) => a.at - b.at)
    .slice(0, PLAN_MAX);
}

// One look: a toast per hit, and except on phones a system notification.
export function remindNow(s: AppState, storage: Storage, now = Date.now()): number {
  const hits = checkReminders(s, storage, now);
  for (const task of hits) {
    const m = reminderMessage(task);
    toast(m.toast, { label: m.action, run: () => openTarget(m.href) });
    if (!platform.caps.mobile) systemNotify(m.notification.tag, m.notification.title, m.notification.body, m.href);
  }
  return hits.length;
}

export function startReminders(getState: () => AppState, onChange: (cb: () => void) => () => void): () => void {
  if (!platform.caps.mobile) {
    const tick = () => void (getState().signedIn && remindNow(getState(), localStorage));
    const timer = setInterval(tick, REMINDER_EVERY_MS);
    tick();
    return () => clearInterval(timer);
  }
  let sent = "";
  let timer: ReturnType<typeof setTimeout> | null = null;
  const plan = async () => {
    const items = reminderPlan(getState(), Date.now());
    const text = JSON.stringify(items);
    if (text === sent) return;
    try {
      if (items.length && !localStorage.getItem(ASKED_KEY)) {
        keepLocal(ASKED_KEY, "1");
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
    timer = setTimeout(() => void plan(), PLAN_AFTER_CHANGE_MS);
  };
  const off = onChange(soon);
  const every = setInterval(() => void plan(), PLAN_EVERY_MS);
  soon();
  void openTapped((text) => appLog("info", "meldung", text));
  return () => {
    off();
    clearInterval(every);
    if (timer) clearTimeout(timer);
  };
}
