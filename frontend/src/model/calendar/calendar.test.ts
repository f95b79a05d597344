// Calendar times are Berlin's, with its DST changes on 29 March and 25 October 2026.
process.env.TZ = "Europe/Berlin";
import { describe, expect, it, vi } from "vitest";

import { performOp } from "../../state/op";
import { emptyState, type AppState } from "../../state/store";
import { useFixedDate, workspace } from "../../test/workspace";
import { eventOperations } from "./capture";
import {
  createEvent,
  deleteEvent,
  deleteSeries,
  deleteWork,
  duplicateEvent,
  markDone,
  moveActivity,
  moveEvent,
  moveEvents,
  patchEvent,
  respond,
  restartActivity,
  setActivityWork,
  setRecurrence,
  stopActivity,
  stretchedWork,
  trackTime,
} from "./ops";
import {
  checkSlot,
  eventsIn,
  expandSeries,
  keepEventIndexWarm,
  findFreeSlot,
  fitDays,
  hourWindow,
  layoutLane,
  mergeEvents,
  outlookColor,
  patternText,
  personColors,
  rangeOf,
  roomTaken,
  stepCursor,
  extraNamesOf,
  withExtraParagraph,
  type CalendarEvent,
  type Recurrence,
} from "./records";

const at = (day: string, hm = "00:00") => {
  const [y, m, d] = day.split("-").map(Number);
  const [h, mi] = hm.split(":").map(Number);
  return new Date(y, m - 1, d, h, mi).toISOString();
};
const local = (iso: string) => {
  const d = new Date(iso);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
};
const ev = (over: Partial<CalendarEvent> & { start: string; end: string }): CalendarEvent => ({ id: "ev-1", ownerId: "u1", title: "Jour fixe", allDay: false, response: "accepted", isOrganizer: true, ...over });
const days = (e: CalendarEvent, from: string, to: string) => expandSeries(e, new Date(at(from)), new Date(at(to))).map((o) => o.id.split("@")[1]);

useFixedDate(new Date(2026, 2, 23, 10, 0)); // Monday 23 March 2026

describe("expandSeries", () => {
  const series = (r: Partial<Recurrence>, start = "2026-03-02", hm = ["09:00", "10:00"]) => ev({ start: at(start, hm[0]), end: at(start, hm[1]), recurrence: { freq: "daily", interval: 1, ...r } });
  it.each<[string, Partial<Recurrence>, string, string, string[]]>([
    ["daily every 3 days", { freq: "daily", interval: 3 }, "2026-03-02", "2026-03-12", ["2026-03-02", "2026-03-05", "2026-03-08", "2026-03-11"]],
    ["weekdays", { freq: "weekdays" }, "2026-03-05", "2026-03-11", ["2026-03-05", "2026-03-06", "2026-03-09", "2026-03-10"]],
    ["weekly Mon+Thu every 2 weeks", { freq: "weekly", interval: 2, days: [1, 4] }, "2026-03-02", "2026-03-30", ["2026-03-02", "2026-03-05", "2026-03-16", "2026-03-19"]],
    ["weekly without days", { freq: "weekly", interval: 1 }, "2026-03-02", "2026-03-24", ["2026-03-02", "2026-03-09", "2026-03-16", "2026-03-23"]],
    ["until stops on that day", { freq: "daily", interval: 1, until: "2026-03-04" }, "2026-03-01", "2026-03-10", ["2026-03-02", "2026-03-03", "2026-03-04"]],
    ["exception shows nothing", { freq: "daily", interval: 1, exceptions: ["2026-03-03"] }, "2026-03-02", "2026-03-05", ["2026-03-02", "2026-03-04"]],
    ["foreign is never expanded", { freq: "daily", interval: 1, foreign: { type: "relativeMonthly" } }, "2026-03-03", "2026-03-10", []],
  ])("%s", (_, r, from, to, want) => expect(days(series(r), from, to)).toEqual(want));

  it("skips months without the 31st", () => {
    expect(days(series({ freq: "monthly", interval: 1 }, "2026-01-31"), "2026-01-01", "2026-08-01")).toEqual(["2026-01-31", "2026-03-31", "2026-05-31", "2026-07-31"]);
  });

  it.each<[string, Recurrence, string, string, string[]]>([
    ["second Tuesday", { freq: "monthly", interval: 1, nth: { index: 2, weekday: 2 } }, "2026-01-01", "2026-04-01", ["2026-01-13", "2026-02-10", "2026-03-10"]],
    ["second Tuesday every 2 months", { freq: "monthly", interval: 2, nth: { index: 2, weekday: 2 } }, "2026-01-01", "2026-06-01", ["2026-01-13", "2026-03-10", "2026-05-12"]],
    ["last Friday", { freq: "monthly", interval: 1, nth: { index: -1, weekday: 5 } }, "2026-01-01", "2026-04-01", ["2026-01-30", "2026-02-27", "2026-03-27"]],
    ["stops after 800 days of walking", { freq: "daily", interval: 100 }, "2026-01-01", "2029-01-01", ["2026-01-13", "2026-04-23", "2026-08-01", "2026-11-09", "2027-02-17", "2027-05-28", "2027-09-05", "2027-12-14"]],
    ["yearly every 2 years", { freq: "yearly", interval: 2 }, "2026-01-01", "2028-03-01", ["2026-01-13", "2028-01-13"]],
    ["yearly on the last Monday of January", { freq: "yearly", interval: 1, nth: { index: -1, weekday: 1 } }, "2026-01-01", "2027-03-01", ["2026-01-26", "2027-01-25"]],
  ])("by position and year: %s", (_, r, from, to, want) => {
    expect(days(ev({ start: at("2026-01-13", "09:00"), end: at("2026-01-13", "10:00"), recurrence: r }), from, to)).toEqual(want);
  });

  it("keeps the wall-clock time across both DST changes", () => {
    const occ = (from: string, to: string) => expandSeries(series({ freq: "weekly", interval: 1 }, "2026-03-23"), new Date(at(from)), new Date(at(to))).map((o) => [local(o.start), local(o.end)]);
    expect(occ("2026-03-23", "2026-04-07")).toEqual([
      ["2026-03-23 09:00", "2026-03-23 10:00"],
      ["2026-03-30 09:00", "2026-03-30 10:00"],
      ["2026-04-06 09:00", "2026-04-06 10:00"],
    ]);
    expect(occ("2026-10-19", "2026-10-27")).toEqual([
      ["2026-10-19 09:00", "2026-10-19 10:00"],
      ["2026-10-26 09:00", "2026-10-26 10:00"],
    ]);
  });

  it("finds an occurrence that began before the range", () => {
    const night = series({ freq: "daily", interval: 1 }, "2026-03-02", ["22:00", "23:59"]);
    const long = { ...night, end: at("2026-03-03", "02:00") };
    expect(days(long, "2026-03-05", "2026-03-06")).toEqual(["2026-03-04", "2026-03-05"]);
  });

  it("carries the done mark of the day", () => {
    const e = { ...series({ freq: "daily", interval: 1 }), doneDays: { "2026-03-03": "x" } };
    expect(expandSeries(e, new Date(at("2026-03-02")), new Date(at("2026-03-04"))).map((o) => o.doneAt)).toEqual([undefined, "x"]);
  });
});

describe("pattern texts", () => {
  it.each<[Recurrence, string]>([
    [{ freq: "weekly", interval: 1, days: [4, 1] }, "Jede Woche am Montag, Donnerstag"],
    [{ freq: "daily", interval: 3 }, "Alle 3 Tage"],
    [{ freq: "monthly", interval: 1, nth: { index: -1, weekday: 5 } }, "Jeden Monat am letzten Freitag"],
    [{ freq: "monthly", interval: 1, nth: { index: 2, weekday: 2 } }, "Jeden Monat am zweiten Dienstag"],
    [{ freq: "weekly", interval: 2, until: "2026-06-30" }, "Alle 2 Wochen am Montag bis 30.06.2026"],
    [{ freq: "yearly", interval: 1 }, "Jedes Jahr am 2. März"],
  ])("%j", (r, want) => expect(patternText(r, "2026-03-02")).toBe(want));
});

describe("ranges", () => {
  it.each([
    ["day", "2026-03-25", "2026-03-25", 1],
    ["three", "2026-03-25", "2026-03-25", 3],
    ["week", "2026-03-29", "2026-03-23", 7],
    ["month", "2026-03-15", "2026-02-23", 42],
    ["agenda", "2026-03-25", "2026-03-25", 30],
  ] as const)("%s of %s starts %s for %i days", (view, cursor, from, n) => expect(rangeOf(view, cursor)).toEqual({ from, days: n }));

  it("steps by the view's length", () => {
    expect(stepCursor("week", "2026-03-25", 1)).toBe("2026-04-01");
    expect(stepCursor("month", "2026-01-31", 1)).toBe("2026-02-01");
    expect(stepCursor("three", "2026-03-25", -1)).toBe("2026-03-22");
  });

  it("drops empty weekends first, then centres on today", () => {
    const week = ["2026-03-23", "2026-03-24", "2026-03-25", "2026-03-26", "2026-03-27", "2026-03-28", "2026-03-29"];
    expect(fitDays(week, 6, (d) => d === "2026-03-29", "2026-03-25")).toEqual([...week.slice(0, 5), "2026-03-29"]);
    expect(fitDays(week, 3, () => false, "2026-03-25")).toEqual(["2026-03-24", "2026-03-25", "2026-03-26"]);
  });
});

describe("layoutLane", () => {
  const M = 60_000;
  const b = (key: string, from: number, to: number, under = false) => ({ key, start: from * M, end: to * M, under });
  // [col, span, cols, indent, base]
  it.each([
    ["apart blocks share a column", [b("a", 0, 60), b("b", 60, 120)], 300, 30, { a: [0, 1, 1, 0, 0], b: [0, 1, 1, 0, 0] }],
    ["same start: side by side", [b("a", 0, 60), b("b", 0, 60)], 300, 30, { a: [0, 1, 2, 0, 0], b: [1, 1, 2, 0, 0] }],
    ["30 minutes later: indented in the same column", [b("a", 0, 120), b("b", 30, 90)], 300, 30, { a: [0, 1, 1, 0, 0], b: [0, 1, 1, 1, 0] }],
    ["later, but inside the other's title line: beside it", [b("a", 0, 120), b("b", 30, 90)], 300, 40, { a: [0, 1, 2, 0, 0], b: [1, 1, 2, 0, 0] }],
    ["a block spans to the next busy column", [b("a", 0, 60), b("b", 0, 30), b("c", 10, 20), b("d", 40, 60)], 400, 30, { a: [0, 1, 3, 0, 0], b: [1, 1, 3, 0, 0], c: [2, 1, 3, 0, 0], d: [0, 3, 3, 1, 0] }],
    ["narrow: side by side while each column keeps 40 px", [b("a", 0, 60), b("b", 10, 60)], 100, 30, { a: [0, 1, 2, 0, 0], b: [1, 1, 2, 0, 0] }],
    ["too narrow even so: one column, indents", [b("a", 0, 60), b("b", 0, 60), b("c", 0, 60)], 100, 30, { a: [0, 1, 1, 0, 0], b: [0, 1, 1, 1, 0], c: [0, 1, 1, 2, 0] }],
    [
      "narrow over working time: it keeps the lane, the entries share the rest",
      [b("w", 0, 480, true), b("a", 0, 240), b("e", 10, 40)],
      105,
      30,
      { w: [0, 1, 1, 0, 0], a: [0, 1, 2, 0, 1], e: [1, 1, 2, 0, 1] },
    ],
    ["narrow over working time, one entry: indented beside its strip", [b("w", 0, 480, true), b("a", 0, 240)], 100, 30, { w: [0, 1, 1, 0, 0], a: [0, 1, 1, 0, 1] }],
    ["short blocks count as 20 minutes", [b("a", 0, 5), b("b", 10, 30)], 300, 30, { a: [0, 1, 2, 0, 0], b: [1, 1, 2, 0, 0] }],
  ])("%s", (_, blocks, width, labelMin, want) => {
    const got = Object.fromEntries(layoutLane(blocks, width, labelMin).map((p) => [p.key, [p.col, p.span, p.cols, p.indent, p.base]]));
    expect(got).toEqual(want);
  });

  it("fills the visible height with the working hours", () => {
    expect(hourWindow({ start: "08:00", end: "17:00" }, null)).toEqual({ first: 6, last: 20, hourPx: 48 });
    expect(hourWindow({ start: "08:00", end: "17:00" }, 700)).toEqual({ first: 6, last: 20, hourPx: 50 });
    expect(hourWindow({ start: "05:00", end: "22:00" }, 100)).toEqual({ first: 4, last: 23, hourPx: 28 });
  });
});

describe("merged blocks and colours", () => {
  it("merges the same event of several people", () => {
    const a = ev({ start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00") });
    const blocks = mergeEvents([a, { ...a, id: "ev-2", ownerId: "u2" }, { ...a, id: "ev-3", title: "Other" }]);
    expect(blocks.map((x) => x.ownerIds)).toEqual([["u1", "u2"], ["u1"]]);
  });

  it.each([
    ["lightTeal", "green"],
    ["lightBrown", "brown"],
    ["#808080", null],
    ["#5a3a10", "brown"],
    ["#e81123", "red"],
    ["#ff8c00", "orange"],
    ["#ffd700", "yellow"],
    ["#00a300", "green"],
    ["#0078d4", "blue"],
    ["#8764b8", "purple"],
    ["#e3008c", "pink"],
    ["nonsense", null],
  ])("Outlook colour %s → %s", (c, want) => expect(outlookColor(c)).toBe(want));

  it("gives the viewer blue, honours choices and Outlook, never twice", () => {
    const s: AppState = {
      ...emptyState(),
      me: "u1",
      people: [{ id: "u1" }, { id: "u2", calendarColor: "lightGreen" }, { id: "u3", calendarColor: "lightGreen" }, { id: "u4" }],
      personalSetup: { u1: { personColors: { u4: "blue" } } },
    };
    const c = personColors(s, "u1");
    expect(c.get("u4")).toBe("blue");
    expect(c.get("u2")).toBe("green");
    expect(c.get("u1")).toBe("orange");
    expect(new Set(c.values()).size).toBe(4);
  });
});

const week = (events: CalendarEvent[], extra: Partial<AppState> = {}): AppState => ({ ...emptyState(), me: "u1", people: [{ id: "u1", name: "Anna" }, { id: "u2", name: "Ben" }], events, ...extra });

describe("checkSlot", () => {
  const busy = ev({ id: "ev-b", title: "Baustelle", start: at("2026-03-24", "09:00"), end: at("2026-03-24", "11:00") });
  const s = week([
    busy,
    ev({ id: "ev-d", title: "Abgesagt", response: "declined", start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00") }),
    ev({ id: "ev-f", title: "Frei", showAs: "free", start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00") }),
    ev({ id: "ev-a", title: "Ganztags", allDay: true, start: at("2026-03-24"), end: at("2026-03-24", "23:59") }),
    ev({ id: "ev-o", ownerId: "u2", title: "Ben", start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00") }),
  ], { setup: { id: "setup", holidays: { region: "BY" } } });
  it.each([
    ["overlap", "2026-03-24", "10:00", "12:00", ["Baustelle"], null],
    ["touching ends are no overlap", "2026-03-24", "11:00", "12:00", [], null],
    ["before working hours", "2026-03-24", "07:00", "08:30", [], "time"],
    ["after working hours", "2026-03-24", "16:30", "17:30", [], "time"],
    ["a Saturday", "2026-03-28", "10:00", "11:00", [], "day"],
    ["Good Friday", "2026-04-03", "10:00", "11:00", [], "holiday"],
  ])("%s", (_, day, a, b, titles, outside) => {
    const c = checkSlot(s, { ownerId: "u1", start: at(day, a), end: at(day, b) });
    expect(c.overlaps.map((e) => e.title)).toEqual(titles);
    expect(c.outside).toBe(outside);
  });
  it("spanning days is outside the time", () => expect(checkSlot(s, { ownerId: "u1", start: at("2026-03-24", "16:00"), end: at("2026-03-25", "09:00") }).outside).toBe("time"));
  it("ignores the event itself", () => expect(checkSlot(s, { ownerId: "u1", start: busy.start, end: busy.end, exceptId: "ev-b" }).overlaps).toEqual([]));
});

describe("findFreeSlot", () => {
  const now = new Date(2026, 2, 27, 15, 10); // Friday afternoon
  it("takes the first common free slot on a working day for all", () => {
    const s = week(
      [
        ev({ ownerId: "u1", start: at("2026-03-27", "15:30"), end: at("2026-03-27", "16:30") }),
        ev({ id: "ev-2", ownerId: "u2", start: at("2026-03-30", "09:00"), end: at("2026-03-30", "10:15") }),
      ],
      { personalSetup: { u2: { targetTime: { workDays: [1, 2, 3, 4], weekHours: 32 } } }, mailboxes: [{ id: "mb1", ownerId: "u2", workingHours: { startTime: "09:00:00.0000000", endTime: "17:00:00.0000000" } }] },
    );
    expect(findFreeSlot(s, { people: ["u1", "u2"], minutes: 60, now })).toEqual({ start: at("2026-03-30", "10:30"), end: at("2026-03-30", "11:30") });
    expect(findFreeSlot(s, { people: [], minutes: 30, now })).toEqual({ start: at("2026-03-27", "16:30"), end: at("2026-03-27", "17:00") });
  });
  it("counts outside busy times and gives up after 14 days", () => {
    const s = week([]);
    const all = [{ start: now.getTime(), end: now.getTime() + 15 * 86_400_000 }];
    expect(findFreeSlot(s, { people: ["u1"], minutes: 30, now, busy: all })).toBeNull();
  });
});

describe("rooms and attendees without invitation", () => {
  it("finds who holds a room, by room or location, not declined", () => {
    const s = week([
      ev({ id: "ev-r", title: "Planung", location: "Besprechungsraum", start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00") }),
      ev({ id: "ev-x", room: "Kleiner Besprechungsraum", response: "declined", start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00") }),
    ]);
    expect(roomTaken(s, "Besprechungsraum", at("2026-03-24", "09:30"), at("2026-03-24", "11:00"))?.id).toBe("ev-r");
    expect(roomTaken(s, "Besprechungsraum", at("2026-03-24", "09:30"), at("2026-03-24", "11:00"), "ev-r")).toBeNull();
    expect(roomTaken(s, "Kleiner Besprechungsraum", at("2026-03-24", "09:30"), at("2026-03-24", "11:00"))).toBeNull();
  });
  it("writes and reads the last paragraph", () => {
    const text = withExtraParagraph("Agenda", ["Eva Roth", "Max Kurz"]);
    expect(text).toBe("Agenda\n\nMit dabei (ohne Einladung): Eva Roth, Max Kurz");
    expect(extraNamesOf(text)).toEqual(["Eva Roth", "Max Kurz"]);
    expect(withExtraParagraph(text, [])).toBe("Agenda");
  });
});

describe("event operations", () => {
  const seriesState = () =>
    workspace({ events: [ev({ id: "ev-s", start: at("2026-03-23", "09:00"), end: at("2026-03-23", "10:00"), recurrence: { freq: "daily", interval: 1 } })] });
  const occ = (s: AppState, from: string, to: string) => eventsIn(s, new Date(at(from)), new Date(at(to))).map((e) => `${e.id.startsWith("ev-s@") ? e.id : e.seriesId ? "detached" : e.id} ${local(e.start)}`);

  it("creates with defaults and without empty lists", () => {
    const w = workspace();
    const r = w.run(createEvent, { title: "  ", start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00"), attendeeIds: [], optional: ["Eva@X.example"] });
    const e = w.get().events.find((x) => x.id === r.id)!;
    expect(e).toMatchObject({ title: "Neuer Termin", ownerId: "u1", response: "accepted", isOrganizer: true, optional: ["eva@x.example"] });
    expect(e.attendeeIds).toBeUndefined();
    expect(w.store.undoLabel()).toBe("Termin angelegt");
  });

  it("detaches a moved occurrence and keeps the series", () => {
    const w = seriesState();
    const r = w.run(moveEvent, { id: "ev-s@2026-03-24", start: at("2026-03-24", "14:00"), end: at("2026-03-24", "15:00") });
    expect(r.ok).toBe(true);
    expect(occ(w.get(), "2026-03-23", "2026-03-26")).toEqual(["ev-s@2026-03-23 2026-03-23 09:00", "detached 2026-03-24 14:00", "ev-s@2026-03-25 2026-03-25 09:00"]);
    expect(w.get().events.find((e) => e.id === "ev-s")!.recurrence.exceptions).toEqual(["2026-03-24"]);
    w.store.undo();
    expect(w.get().events).toHaveLength(1);
  });

  it("changes the whole series by the occurrence's shift", () => {
    const w = seriesState();
    w.run(patchEvent, { id: "ev-s@2026-03-25", series: true, fields: { start: at("2026-03-25", "10:00"), end: at("2026-03-25", "11:30"), location: "Büro" } });
    expect(occ(w.get(), "2026-03-23", "2026-03-24")).toEqual(["ev-s@2026-03-23 2026-03-23 10:00"]);
    expect(w.get().events[0]).toMatchObject({ location: "Büro", end: at("2026-03-23", "11:30") });
  });

  it("removes fields set to nothing and keeps the title when empty", () => {
    const w = workspace({ events: [ev({ location: "Büro", start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00") })] });
    w.run(patchEvent, { id: "ev-1", fields: { location: undefined, title: "" } });
    expect(w.get().events[0].location).toBeUndefined();
    expect(w.get().events[0].title).toBe("Neuer Termin");
  });

  it.each([
    ["end before start", { isOrganizer: true }, "10:00", "09:00", "Ende liegt vor dem Beginn"],
    ["another organiser", { isOrganizer: false }, "10:00", "11:00", "Diesen Termin hat jemand anderes angelegt – Zeit und Teilnehmer ändert nur der Organisator."],
    ["read only", { readOnly: true, ownerId: "u2" }, "10:00", "11:00", "Nur lesen – Ben Wolf hat den Kalender nicht zum Bearbeiten freigegeben"],
  ])("refuses a move: %s", (_, over, a, b, reason) => {
    const w = workspace({ events: [ev({ ...over, start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00") })] });
    const before = w.get();
    expect(w.run(moveEvent, { id: "ev-1", start: at("2026-03-24", a), end: at("2026-03-24", b) })).toEqual({ ok: false, reason });
    expect(w.get()).toBe(before);
  });

  it("tells what the new slot meets", () => {
    const w = workspace({ events: [ev({ start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00") }), ev({ id: "ev-2", title: "Baustelle", start: at("2026-03-24", "11:00"), end: at("2026-03-24", "12:00") })] });
    expect(w.run(moveEvent, { id: "ev-1", start: at("2026-03-24", "11:30"), end: at("2026-03-24", "12:30") }).notice).toBe("Verschoben · überschneidet sich mit „Baustelle“");
    expect(w.run(moveEvent, { id: "ev-1", start: at("2026-03-24", "18:00"), end: at("2026-03-24", "19:00") }).notice).toBe("Verschoben · außerhalb der Arbeitszeit");
    expect(w.run(moveEvent, { id: "ev-1", start: at("2026-03-24", "14:00"), end: at("2026-03-24", "15:00") }).notice).toBeUndefined();
  });

  it("copies with Alt: a fresh event, the original stays", () => {
    const w = workspace({ events: [ev({ isOrganizer: false, response: "tentative", graph: { id: "g1" } as never, linkKey: "k", start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00") })] });
    const r = w.run(moveEvent, { id: "ev-1", copy: true, start: at("2026-03-25", "09:00"), end: at("2026-03-25", "10:00") });
    expect(r.ok).toBe(true);
    const c = w.get().events.find((e) => e.id === r.id)!;
    expect(c).toMatchObject({ response: "accepted", isOrganizer: true });
    expect(c.graph).toBeUndefined();
    expect(c.linkKey).toBeUndefined();
    expect(w.get().events[0].start).toBe(at("2026-03-24", "09:00"));
  });

  it("moves only the merged copies the user may change", () => {
    const a = ev({ start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00") });
    const w = workspace({ events: [a, { ...a, id: "ev-2", ownerId: "u2", isOrganizer: false }] });
    const r = w.run(moveEvents, { ids: ["ev-1", "ev-2"], shiftMs: 3_600_000 });
    expect(r.moved).toBe(1);
    expect(w.get().events.map((e) => local(e.start))).toEqual(["2026-03-24 10:00", "2026-03-24 09:00"]);
  });

  it.each([
    ["a timed event at its end", false, "09:00", "10:30", "2026-03-24 10:30"],
    ["one without length an hour later", false, "09:00", "09:00", "2026-03-24 10:00"],
    ["an all-day event a day later", true, "00:00", "23:59", "2026-03-25 00:00"],
  ])("duplicates %s", (_, allDay, a, b, want) => {
    const w = workspace({ events: [ev({ allDay, start: at("2026-03-24", a), end: at("2026-03-24", b) })] });
    const r = w.run(duplicateEvent, { id: "ev-1" });
    expect(local(w.get().events.find((e) => e.id === r.id)!.start)).toBe(want);
  });

  it("deletes an occurrence as an exception and a series with its detached ones", () => {
    const w = seriesState();
    w.run(moveEvent, { id: "ev-s@2026-03-24", start: at("2026-03-24", "14:00"), end: at("2026-03-24", "15:00") });
    w.run(deleteEvent, { id: "ev-s@2026-03-25" });
    expect(w.get().events.find((e) => e.id === "ev-s")!.recurrence.exceptions).toEqual(["2026-03-24", "2026-03-25"]);
    w.run(deleteSeries, { id: "ev-s@2026-03-26" });
    expect(w.get().events).toEqual([]);
  });

  it("keeps exceptions when the pattern changes, and removes it", () => {
    const w = seriesState();
    w.run(deleteEvent, { id: "ev-s@2026-03-24" });
    w.run(setRecurrence, { id: "ev-s", recurrence: { freq: "weekdays", interval: 0 } });
    expect(w.get().events[0].recurrence).toEqual({ freq: "weekdays", interval: 1, exceptions: ["2026-03-24"] });
    w.run(setRecurrence, { id: "ev-s", recurrence: null });
    expect(w.get().events[0].recurrence).toBeUndefined();
  });

  it("marks occurrences done and drops marks older than 62 days", () => {
    const w = workspace({ events: [ev({ id: "ev-s", start: at("2026-01-01", "09:00"), end: at("2026-01-01", "10:00"), recurrence: { freq: "daily", interval: 1 }, doneDays: { "2026-01-05": "old", "2026-03-01": "kept" } })] });
    w.run(markDone, { id: "ev-s@2026-03-23", done: true });
    expect(Object.keys(w.get().events[0].doneDays)).toEqual(["2026-03-01", "2026-03-23"]);
    w.run(markDone, { id: "ev-s@2026-03-23", done: false });
    expect(Object.keys(w.get().events[0].doneDays)).toEqual(["2026-03-01"]);
  });

  it("sets the own response once", () => {
    const s = week([ev({ start: at("2026-03-24", "09:00"), end: at("2026-03-24", "10:00"), isOrganizer: false, response: undefined })]);
    const r = performOp(s, respond, { id: "ev-1", response: "declined" });
    expect(r.state.events[0].response).toBe("declined");
    expect(performOp(r.state, respond, { id: "ev-1", response: "declined" }).result.ok).toBe(false);
  });
});

describe("eventOperations", () => {
  const linked = () =>
    week([
      ev({ id: "ev-s", start: at("2026-03-23", "09:00"), end: at("2026-03-23", "10:00"), recurrence: { freq: "daily", interval: 1 }, graph: { id: "g-s" } as never }),
      ev({ id: "ev-1", start: at("2026-03-24", "12:00"), end: at("2026-03-24", "13:00"), graph: { id: "g-1" } as never }),
    ]);
  const kinds = (before: AppState, after: AppState) => eventOperations(before, after).map((o) => ("kind" in o ? `${o.kind} ${o.ref} ${JSON.stringify(o.data ?? o.fields ?? {})}` : `cancel ${o.cancel}`));
  const ctx = { now: new Date(), me: "u1", uid: () => "ev-new" };
  it.each<[string, (s: AppState) => AppState, string[]]>([
    ["a moved occurrence is detached from its series", (s) => performOp(s, moveEvent, { id: "ev-s@2026-03-25", start: at("2026-03-25", "14:00"), end: at("2026-03-25", "15:00") }, ctx).state, ['event.detach ev-new {"seriesGraphId":"g-s","day":"2026-03-25","ownerId":"u1"}']],
    ["a deleted occurrence is cancelled", (s) => performOp(s, deleteEvent, { id: "ev-s@2026-03-26" }, ctx).state, ['event.cancelOccurrence ev-s {"graphId":"g-s","ownerId":"u1","day":"2026-03-26"}']],
    ["a move is a patch of start and end", (s) => performOp(s, moveEvent, { id: "ev-1", start: at("2026-03-24", "14:00"), end: at("2026-03-24", "15:00") }, ctx).state, [`event.patch ev-1 ${JSON.stringify({ start: at("2026-03-24", "14:00"), end: at("2026-03-24", "15:00") })}`]],
    ["a removed event is deleted with its identity", (s) => performOp(s, deleteEvent, { id: "ev-1" }, ctx).state, ['event.delete ev-1 {"graphId":"g-1","ownerId":"u1"}']],
    ["a new one is created, an unsent one's creation cancelled", (s) => performOp(s, duplicateEvent, { id: "ev-1" }, ctx).state, ["event.create ev-new {}"]],
  ])("%s", (_, change, want) => {
    const s = linked();
    expect(kinds(s, change(s))).toEqual(want);
  });
  it("drops the creation of an event removed before it was sent", () => {
    const s = linked();
    const made = performOp(s, duplicateEvent, { id: "ev-1" }, ctx).state;
    expect(kinds(made, performOp(made, deleteEvent, { id: "ev-new" }, ctx).state)).toEqual(["cancel event.create:ev-new"]);
  });
});

describe("activities and working time", () => {
  const base = () =>
    workspace({
      doraduza: [{ id: "p1", name: "Rathaus" }, { id: "p2", name: "Kita" }],
      tasks: [{ id: "t1", projectId: "p1", title: "Dach" }],
      work: [{ id: "work-1", userId: "u1", start: at("2026-03-23", "08:00"), end: at("2026-03-23", "16:00"), closedBy: "clock-out" }],
      activities: [
        { id: "act-1", userId: "u1", workIntervalId: "work-1", projectId: "p1", start: at("2026-03-23", "09:00"), end: at("2026-03-23", "11:00") },
        { id: "act-2", userId: "u1", workIntervalId: "work-1", projectId: "p1", start: at("2026-03-23", "13:00"), end: at("2026-03-23", "14:00") },
      ],
    });
  it("stretches the working time only when asked", () => {
    const w = base();
    expect(stretchedWork(w.get(), "act-1", at("2026-03-23", "07:00"), at("2026-03-23", "09:00"))).toEqual({ id: "work-1", start: at("2026-03-23", "07:00"), end: at("2026-03-23", "16:00") });
    expect(stretchedWork(w.get(), "act-1", at("2026-03-23", "10:00"), at("2026-03-23", "12:00"))).toBeNull();
    w.run(moveActivity, { id: "act-1", start: at("2026-03-23", "07:00"), end: at("2026-03-23", "09:00"), extend: true });
    expect(w.get().work[0].start).toBe(at("2026-03-23", "07:00"));
  });
  it("keeps a task inside its project", () => {
    const w = base();
    expect(w.run(setActivityWork, { id: "act-1", projectId: "p2", taskId: "t1" })).toEqual({ ok: false, reason: "Aufgabe gehört zu einem anderen Projekt" });
    expect(w.run(trackTime, { projectId: "", start: at("2026-03-23", "11:00"), end: at("2026-03-23", "12:00") }).reason).toBe("Projekt wählen");
    expect(w.run(trackTime, { projectId: "p1", start: at("2026-03-23", "11:00"), end: at("2026-03-23", "12:00") }).ok).toBe(true);
    expect(w.get().activities.at(-1)).toMatchObject({ userId: "u1", projectId: "p1", workIntervalId: "work-1", source: "manual" });
  });
  it("deletes closed working time with the activities inside", () => {
    const w = base();
    expect(w.run(deleteWork, { id: "work-1" })).toMatchObject({ ok: true, removed: 2 });
    expect(w.get().activities).toEqual([]);
  });
  it("pauses the running activity and its working time", () => {
    const w = workspace({ work: [{ id: "work-2", userId: "u1", start: at("2026-03-23", "08:00") }], activities: [{ id: "act-3", userId: "u1", workIntervalId: "work-2", projectId: "p1", start: at("2026-03-23", "09:00") }] });
    w.run(stopActivity, { id: "act-3", pause: true });
    expect(w.get().work[0]).toMatchObject({ end: at("2026-03-23", "10:00"), closedBy: "pause" });
    const r = w.run(restartActivity, { id: "act-3" });
    expect(w.get().activities.find((a) => a.id === r.id)).toMatchObject({ projectId: "p1", start: at("2026-03-23", "10:00") });
  });
});

describe("a range's events from the list's index are the plain walk's", () => {
  // plain, long, zero-length, all-day and unreadable events, a series and a foreign pattern
  // with its occurrences stored, in no order of their starts
  const list: CalendarEvent[] = [
    ev({ id: "late", start: at("2026-03-27", "15:00"), end: at("2026-03-27", "16:00") }),
    ev({ id: "long", start: at("2026-02-01", "08:00"), end: at("2026-03-25", "08:00") }),
    ev({ id: "s", start: at("2026-03-02", "09:00"), end: at("2026-03-02", "09:30"), recurrence: { freq: "weekly", interval: 1, days: [1, 3] } }),
    ev({ id: "zero", start: at("2026-03-24", "12:00"), end: at("2026-03-24", "12:00") }),
    ev({ id: "f", start: at("2026-03-03", "10:00"), end: at("2026-03-03", "11:00"), recurrence: { freq: "monthly", interval: 1, foreign: true } }),
    ev({ id: "f@1", seriesId: "f", start: at("2026-03-24", "10:00"), end: at("2026-03-24", "11:00") }),
    ev({ id: "day", start: at("2026-03-24"), end: at("2026-03-25"), allDay: true }),
    ev({ id: "same", start: at("2026-03-24", "12:00"), end: at("2026-03-24", "12:00") }),
    ev({ id: "bad", start: "", end: "" }),
    ev({ id: "early", start: at("2026-03-20", "09:00"), end: at("2026-03-23", "00:30") }),
  ];
  const ids = (events: readonly CalendarEvent[], [from, to]: string[], keep?: (e: CalendarEvent) => boolean) => eventsIn({ ...emptyState(), events } as unknown as AppState, new Date(from), new Date(to), keep).map((e) => `${e.id} ${e.start}`);
  it.each([
    ["a week", at("2026-03-23"), at("2026-03-30")],
    ["a day", at("2026-03-24"), at("2026-03-25")],
    ["a month", at("2026-03-01"), at("2026-04-01")],
    ["before all", at("2025-01-01"), at("2025-02-01")],
    ["the zero-length events' minute", at("2026-03-24", "12:00"), at("2026-03-24", "12:01")],
  ])("%s", (_n, ...range) => {
    const hit = ids(list, range);
    const frozen = Object.freeze(list.slice());
    expect(ids(frozen, range)).toEqual(hit);
    expect(ids(frozen, range, (e) => e.id !== "long")).toEqual(hit.filter((x) => !x.startsWith("long ")));
    // the same index built in idle slices, the list's events before thousands of others
    vi.useFakeTimers();
    const padded = Object.freeze([...list, ...Array.from({ length: 4500 }, (_, i) => ev({ id: `old${i}`, start: at("2020-01-01", "08:00"), end: at("2020-01-01", "09:00") }))]);
    const stop = keepEventIndexWarm({ getState: () => ({ ...emptyState(), events: padded }) as unknown as AppState, subscribe: () => () => undefined });
    vi.advanceTimersByTime(60_000);
    stop();
    vi.useRealTimers();
    expect(ids(padded, range)).toEqual(hit);
  });
});
