import { describe, expect, it } from "vitest";

import { readDay, readDayTime, readSpan } from "./dates";

describe("reading the segment's day and time", () => {
  it.each([
    ["2026-12-17", "09:05", new Date(2026, 11, 17, 9, 5)],
    ["2026-12-17", "9:05", new Date(2026, 11, 17, 9, 5)],
    ["2026-02-31", "09:00", null],
    ["17.12.2026", "09:00", null],
    ["2026-12-17", "24:00", null],
    ["2026-12-17", "12:60", null],
    ["", "", null],
  ])("%j %j", (day, time, want) => expect(readDayTime(day, time)).toEqual(want));
  it("keeps a leap day and refuses one outside leap years", () => {
    expect(readDay("2028-02-29")).toEqual(new Date(2028, 1, 29));
    expect(readDay("2026-02-29")).toBeNull();
  });
});

describe("reading a segment's span", () => {
  it.each([
    ["the same day", "09:00", "17:30", new Date(2026, 11, 18, 17, 30)],
    ["overnight to 03:00", "22:00", "03:00", new Date(2026, 11, 19, 3, 0)],
    ["to midnight", "22:00", "00:00", new Date(2026, 11, 19, 0, 0)],
  ])("%s", (_, from, to, end) => {
    expect(readSpan("2026-12-18", from, to)?.end).toEqual(end);
  });
  it("refuses what is no time", () => expect(readSpan("2026-12-18", "22:00", "25:00")).toBeNull());
});
