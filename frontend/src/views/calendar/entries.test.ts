process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { defaultLayers } from "../../model/calendar/layers";
import { atTime, blocksIn, fitTitle, fmtRange, hhmmOf, onDay, retime } from "./entries";

describe("retime", () => {
  const a = atTime("2026-03-24", "09:00");
  const z = atTime("2026-03-24", "10:30");
  it.each([
    ["a start change keeps the duration", { start: "14:00" }, "14:00", "15:30", undefined],
    ["a day change keeps the times", { day: "2026-03-30" }, "09:00", "10:30", undefined],
    ["a later end", { end: "11:00" }, "09:00", "11:00", undefined],
    ["an end before the start keeps the duration", { end: "08:00" }, "09:00", "10:30", true],
  ])("%s", (_, change, start, end, kept) => {
    const r = retime(a, z, change);
    expect([hhmmOf(r.start), hhmmOf(r.end), r.kept]).toEqual([start, end, kept]);
  });
});

describe("blocksIn", () => {
  const at = (h: number) => new Date(2026, 2, 24, h).toISOString();
  const s: AppState = {
    ...emptyState(),
    me: "u1",
    events: [
      { id: "e1", ownerId: "u1", title: "Mine", start: at(9), end: at(10), allDay: false },
      { id: "e2", ownerId: "u2", title: "Mine", start: at(9), end: at(10), allDay: false, projectId: "p1" },
      { id: "e3", ownerId: "u2", title: "Linked copy", start: at(11), end: at(12), allDay: false, linked: true, projectId: "p1" },
    ],
    activities: [{ id: "act-1", userId: "u1", projectId: "p1", start: at(13) }],
    work: [{ id: "work-1", userId: "u1", start: at(8), end: at(17) }],
  };
  const from = new Date(2026, 2, 24);
  const to = new Date(2026, 2, 25);
  const now = new Date(2026, 2, 24, 15).getTime();
  it.each([
    ["personal: my events, activities, working time", { scope: "personal", projectId: null }, ["event:Mine:u1", "activity::u1", "work::u1"]],
    ["company: everyone's events merged, no linked copies", { scope: "company", projectId: null }, ["event:Mine:u1,u2"]],
    ["project: its events with linked ones, its activities", { scope: "company", projectId: "p1" }, ["event:Mine:u2", "event:Linked copy:u2", "activity::u1"]],
  ] as const)("%s", (_, place, want) => {
    expect(blocksIn(s, place, from, to, now).map((b) => `${b.kind}:${b.title}:${b.ownerIds.join(",")}`)).toEqual(want);
  });
  it.each([
    ["a colleague added in the personal scope", { people: ["u1", "u2"] }, ["event:Mine:u1,u2", "activity::u1", "work::u1"]],
    ["only the colleague, events alone", { people: ["u2"], work: false, acts: false }, ["event:Mine:u2"]],
    ["working time off", { people: ["u1"], work: false }, ["event:Mine:u1", "activity::u1"]],
  ] as const)("layers: %s", (_, change, want) => {
    const layers = { ...defaultLayers("personal", "u1"), ...change, people: [...change.people] };
    expect(blocksIn(s, { scope: "personal", projectId: null }, from, to, now, layers).map((b) => `${b.kind}:${b.title}:${b.ownerIds.join(",")}`)).toEqual(want);
  });
  it("ends a running activity at now", () => expect(blocksIn(s, { scope: "personal", projectId: null }, from, to, now).find((b) => b.kind === "activity")?.end).toBe(now));
  it("splits a night event over its days", () => {
    const b = { key: "k", kind: "event" as const, ids: [], ownerIds: [], title: "", start: new Date(2026, 2, 24, 22).getTime(), end: new Date(2026, 2, 25, 2).getTime(), allDay: false };
    expect(onDay(b, "2026-03-25")).toEqual({ start: new Date(2026, 2, 25).getTime(), end: b.end });
    expect(onDay(b, "2026-03-26")).toBeNull();
  });
});

describe("working time parts", () => {
  it("lists the activities inside and the gaps between them", async () => {
    const { partsOf } = await import("./TimePages");
    const at = (h: number, m = 0) => new Date(2026, 2, 24, h, m).toISOString();
    const s: AppState = { ...emptyState(), activities: [{ id: "a2", userId: "u1", workIntervalId: "w", start: at(13), end: at(14) }, { id: "a1", userId: "u1", workIntervalId: "w", start: at(8), end: at(10, 30) }] };
    const { acts, gaps } = partsOf(s, { id: "w", userId: "u1", start: at(8), end: at(16) });
    expect(acts.map((a) => a.id)).toEqual(["a1", "a2"]);
    expect(gaps.map((g) => [new Date(g.start).getHours(), new Date(g.end).getHours()])).toEqual([[10, 13], [14, 16]]);
  });
});

describe("fitTitle", () => {
  // 10 px a character, spaces included; lines of 60 px
  const measure = (x: string) => x.length * 10;
  it.each<[string, string, number, string, string]>([
    ["what fits stays whole", "Bau am Hang", 3, "Bau am Hang", ""],
    ["one line shows it all on that line", "Bau am", 1, "", "Bau am"],
    ["the words of the lines before the last, then the rest", "Bau am Hang Nord Ost", 2, "Bau am", "Hang Nord Ost"],
    ["a word wider than the line gets a line of its own", "Ortstermin Bauamt Nord", 2, "Ortstermin", "Bauamt Nord"],
    ["a wide word where the last line starts", "Bau Ortstermin", 2, "Bau", "Ortstermin"],
    ["several lines before the last", "ab cd ef gh ij kl mn", 3, "ab cd ef gh", "ij kl mn"],
    ["spaces of any kind between words", "  Bau\tam   Hang ", 3, "Bau am Hang", ""],
  ])("%s", (_n, title, lines, head, rest) => {
    expect(fitTitle(title, 60, lines, measure)).toEqual({ head, rest });
  });
});

// an hour in the night the clock goes back reads as two times of the same or a shorter look
describe("a time range across a change of the clock names the offsets", () => {
  it.each([
    ["Europe/Berlin", "2026-10-25T00:00:00Z", "02:00 MESZ – 02:00 MEZ"],
    ["America/Santiago", "2026-04-05T02:00:00Z", "23:00 GMT-3 – 23:00 GMT-4"],
    ["Australia/Lord_Howe", "2026-04-04T14:30:00Z", "01:30 GMT+11 – 02:00 GMT+10:30"],
    ["Europe/Berlin", "2026-06-11T08:00:00Z", "10:00 – 11:00"],
  ])("%s, an hour from %s", (zone, from, want) => {
    process.env.TZ = zone;
    try {
      expect(fmtRange({ start: Date.parse(from), end: Date.parse(from) + 3_600_000 })).toBe(want);
    } finally {
      process.env.TZ = "Europe/Berlin";
    }
  });
});
