// An invitation's date in the reading pane, in zones east and west of UTC.
import { afterAll, describe, expect, it } from "vitest";

import { meetingWhen } from "./meetingWhen";

const before = process.env.TZ;
afterAll(() => void (process.env.TZ = before));

describe.each(["America/New_York", "Europe/Berlin", "Pacific/Kiritimati", "Asia/Kolkata"])("in %s", (zone) => {
  it.each([
    // the service answers an all-day meeting as the day's midnight, whatever zone is asked for
    ["2026-12-31T00:00:00.0000000", "31.12.2026"],
    ["2027-01-01T00:00:00", "01.01.2027"],
    ["2026-03-29", "29.03.2026"],
  ])("an all-day meeting given as %s is on %s", (start, shown) => {
    process.env.TZ = zone;
    expect(meetingWhen({ start, isAllDay: true }, "de-DE")).toBe(shown);
  });
});

it("a meeting with a time is shown at its local time, and without a start as nothing", () => {
  process.env.TZ = "America/New_York";
  expect(meetingWhen({ start: "2026-12-31T15:30:00.0000000", isAllDay: false }, "de-DE")).toBe("31.12.2026, 10:30");
  expect(meetingWhen({ start: null, isAllDay: false }, "de-DE")).toBe("");
});
