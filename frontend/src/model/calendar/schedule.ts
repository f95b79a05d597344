// Free/busy of attendees through Graph: up to 15 days from the event's day, at most 20 addresses
// per request, busy intervals by start with their show-as; failures mark an address unknown.
import { addDays, dayStart } from "../../frame/dates";
import type { GraphHttp } from "../../sync/graph/http";

export const SCHEDULE_CHUNK = 20;
export const SCHEDULE_DAYS = 15;

export interface BusySpan {
  start: number;
  end: number;
  showAs: "busy" | "tentative" | "oof" | "elsewhere";
}
export type Schedule = { busy: BusySpan[] } | { error: string } | "missing" | "unknown";

const SHOWN = new Set(["busy", "tentative", "oof", "elsewhere"]);
const utcText = (ms: number) => new Date(ms).toISOString().slice(0, 19);
const utcMs = (t: { dateTime?: string } | undefined) => Date.parse(String(t?.dateTime ?? "").replace(/(Z|[+-]\d\d:\d\d)?$/, (m) => m || "Z"));

export async function getSchedule(graph: GraphHttp, addresses: string[], day: string, days = SCHEDULE_DAYS): Promise<Map<string, Schedule>> {
  const list = [...new Set(addresses.map((a) => a.toLowerCase()))];
  const from = dayStart(day).getTime();
  const to = dayStart(addDays(day, Math.min(days, SCHEDULE_DAYS))).getTime();
  const out = new Map<string, Schedule>();
  for (let i = 0; i < list.length; i += SCHEDULE_CHUNK) {
    const chunk = list.slice(i, i + SCHEDULE_CHUNK);
    const res = await graph.request({
      method: "POST",
      path: "/me/calendar/getSchedule",
      headers: { prefer: 'outlook.timezone="UTC"' },
      body: { schedules: chunk, startTime: { dateTime: utcText(from), timeZone: "UTC" }, endTime: { dateTime: utcText(to), timeZone: "UTC" }, availabilityViewInterval: 30 },
    });
    const answers = res.status >= 200 && res.status < 300 && Array.isArray(res.body?.value) ? (res.body.value as any[]) : null;
    for (const address of chunk) {
      if (!answers) {
        out.set(address, "unknown");
        continue;
      }
      const a = answers.find((x) => String(x?.scheduleId ?? "").toLowerCase() === address);
      if (!a) out.set(address, "missing");
      else if (a.error) out.set(address, { error: String(a.error.responseCode ?? a.error.message ?? "error") });
      else
        out.set(address, {
          busy: ((a.scheduleItems ?? []) as any[])
            .filter((x) => SHOWN.has(x?.status))
            .map((x) => ({ start: utcMs(x.start), end: utcMs(x.end), showAs: x.status }))
            .filter((x) => x.end > x.start)
            .sort((x, y) => x.start - y.start),
        });
    }
  }
  return out;
}
