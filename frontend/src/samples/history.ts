// The generated history of working time and activities: drawn by Park–Miller from state 7, so two
// generations on one day give the same records.
import type { AppState } from "../state/store";

type Bag = Record<string, any>;
import { holidayOn } from "../frame/dates/holidays";
import { regionOf } from "../model/calendar/records";
import { atDay, dueDay, workdayOffset } from "./dates";
import { parkMiller } from "./random";
import { sampleText as S } from "./text";

export interface HistoryIds {
  lead: string;
  tech: string;
  field: string;
  office: string;
}
type Choice = [project: string, service: string, task?: string];

const CHOICES: Record<"lead" | "tech" | "field", Choice[]> = {
  lead: [["26-014", "svc-innen"], ["26-021", "svc-innen"], ["26-009", "svc-innen"], ["26-018", "svc-bespr"], ["26-003", "svc-innen"], ["26-014", "svc-bespr"]],
  tech: [["26-014", "svc-innen"], ["26-009", "svc-innen"], ["26-018", "svc-innen"], ["26-021", "svc-innen"]],
  field: [["26-014", "svc-aussen"], ["26-009", "svc-aussen"], ["26-003", "svc-aussen"], ["26-018", "svc-fahrt"]],
};
const INVOICE: Record<string, string> = { "26-014": "104", "26-009": "107" };

const clock = (min: number) => `${String(Math.floor(min / 60)).padStart(2, "0")}:${String(min % 60).padStart(2, "0")}`;

export function addHistory(s: AppState, ids: HistoryIds, pids: Record<string, string>, now: Date): void {
  const r = parkMiller(7);
  let counter = 0;
  const billedAt = atDay(workdayOffset(-21, now), "16:00", now);
  const numberOf = new Map(Object.entries(pids).map(([num, id]) => [id, num]));
  // nobody of the sample works on the company's public holidays
  const region = regionOf(s);
  for (const who of ["lead", "tech", "field"] as const) {
    const userId = ids[who];
    const first = (s.people.find((p) => p.id === userId)?.name as string).split(" ")[0].toLowerCase();
    const choices = CHOICES[who];
    for (let n = -40; n <= (who === "lead" ? -6 : -4); n++) {
      if (r() < 0.06) continue;
      const day = workdayOffset(n, now);
      if (holidayOn(dueDay(day, now), region)) continue;
      const start = 450 + Math.floor(40 * r());
      const pause = 715 + Math.floor(30 * r());
      const resume = pause + 30 + Math.floor(15 * r());
      const end = resume + 200 + Math.floor(90 * r());
      for (const [from, to, closedBy] of [[start, pause, "pause"], [resume, end, "out"]] as const) {
        const wid = `work-h-${first}-${++counter}`;
        s.work.push({ id: wid, userId, start: atDay(day, clock(from), now), end: atDay(day, clock(to), now), closedBy });
        for (let pos = from + 5; pos < to - 20; ) {
          const [num, serviceTypeId, taskId] = choices[Math.floor(r() * choices.length)];
          const len = Math.min(to - pos - 5, 45 + Math.floor(120 * r()));
          if (len < 15) break;
          const a: Bag = { id: `act-h-${++counter}`, userId, workIntervalId: wid, projectId: pids[num], serviceTypeId, start: atDay(day, clock(pos), now), end: atDay(day, clock(pos + len), now) };
          if (taskId) a.taskId = taskId;
          if (n < -22 && num !== "26-003") a.billing = { status: "billed", invoice: `RE-2026-${INVOICE[num] ?? "109"}`, at: billedAt, by: ids.office };
          s.activities.push(a as AppState["activities"][number]);
          pos += len + (r() < 0.3 ? 10 : 0);
        }
      }
    }
  }
  const prev = workdayOffset(-1, now);
  s.activities.push({ id: `act-h-${++counter}`, userId: ids.lead, projectId: "", source: "outlook", title: S("Telefonat Stadtwerke"), start: atDay(prev, "11:50", now), end: atDay(prev, "12:00", now) });
  const gone = s.activities.findIndex((a) => a.userId === ids.lead && a.id.startsWith("act-h-") && a.end && a.projectId === pids["26-018"]);
  if (gone >= 0) {
    const p = s.doraduza.find((x) => x.id === pids["26-018"]);
    s.activities.splice(gone, 1);
    s.timeNotices = [{ id: "tn-h-1", kind: "deleted", userId: ids.lead, at: atDay(-2, "08:12", now), text: `${S("In Outlook gelöscht")}: ${numberOf.get(pids["26-018"])} ${p?.name ?? ""}` }];
  }
}
