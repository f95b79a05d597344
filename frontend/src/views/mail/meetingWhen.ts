// When an invitation's meeting is, as the reading pane shows it. The service answers in UTC; an
// all-day meeting is a day, not the instant of a midnight, so it is shown as that day in any zone.
import { localeText } from "../../frame/dates";
import { allDayDay } from "../../sync/graph/days";
import type { Meeting } from "../../sync/graph/mailview";

export function meetingWhen(meeting: Pick<Meeting, "start" | "isAllDay">, locale: string): string {
  if (!meeting.start) return "";
  if (meeting.isAllDay) {
    // the day itself, formatted where no zone can move it
    const [y, m, d] = allDayDay({ dateTime: meeting.start, timeZone: "UTC" }).split("-").map(Number);
    return localeText(new Date(Date.UTC(y, m - 1, d)), locale, { dateStyle: "medium", timeZone: "UTC" });
  }
  return localeText(new Date(meeting.start.replace(/Z?$/, "Z")), locale, { dateStyle: "medium", timeStyle: "short" });
}
