process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import type { Snapshot } from "../graph/pull";
import { eventsIn } from "../../model/calendar/records";
import { applyEvents, recurrenceIn, zoneOfGraph } from "./events";
import { ianaZone } from "../../frame/dates";

const AT = Date.parse("2026-03-23T12:00:00Z");
const t = (s: string) => ({ dateTime: s, timeZone: "UTC" });
const snap = (calendars: Snapshot["calendars"]): Snapshot => ({ at: AT, caps: {} as never, me: null, mailboxes: [], limited: [], calendars });
const master = { id: "g-m", type: "seriesMaster", subject: "Jour fixe", start: t("2026-03-23T08:00:00"), end: t("2026-03-23T09:00:00"), isOrganizer: true, recurrence: { pattern: { type: "weekly", interval: 1, daysOfWeek: ["monday"] }, range: { type: "endDate", startDate: "2026-03-23", endDate: "2026-04-13" } } };
const occ = (day: string, extra = {}) => ({ id: `g-o-${day}`, type: "occurrence", seriesMasterId: "g-m", originalStart: `${day}T08:00:00Z`, subject: "Jour fixe", start: t(`${day}T08:00:00`), end: t(`${day}T09:00:00`), ...extra });

function state(): AppState {
  return { ...emptyState(), me: "u1", people: [{ id: "u1", email: "anna@firma.test" }, { id: "u2", email: "ben@firma.test" }] };
}

describe("applyEvents", () => {
  it("keeps masters with their missing days as exceptions and changed occurrences as detached", () => {
    const d = state();
    const events = [
      master,
      occ("2026-03-23"),
      occ("2026-04-06"),
      occ("2026-04-13", { id: "g-x", type: "exception", subject: "Jour fixe (verlegt)", start: t("2026-04-14T10:00:00"), end: t("2026-04-14T11:00:00") }),
      { id: "g-s", type: "singleInstance", subject: " Baustelle ", start: t("2026-03-24T09:00:00"), end: t("2026-03-24T10:00:00"), showAs: "workingElsewhere", isOrganizer: false, responseStatus: { response: "tentativelyAccepted" }, location: { displayName: "Rathaus" }, attendees: [{ type: "required", emailAddress: { address: "Ben@firma.test", name: "Ben" }, status: { response: "accepted" } }, { type: "optional", emailAddress: { address: "eva@extern.test", name: "Eva" } }] },
    ];
    applyEvents(d, snap([{ owner: "me", events, calendar: null, masters: [] }]), new Set(), () => undefined);
    const m = d.events.find((e) => e.graph?.id === "g-m")!;
    expect(m.recurrence).toEqual({ freq: "weekly", interval: 1, days: [1], until: "2026-04-13", exceptions: ["2026-03-30"] });
    expect(d.events.find((e) => e.graph?.id === "g-x")).toMatchObject({ seriesId: m.id, title: "Jour fixe (verlegt)" });
    expect(d.events.some((e) => String(e.graph?.id).startsWith("g-o-"))).toBe(false);
    expect(d.events.find((e) => e.graph?.id === "g-s")).toMatchObject({ title: "Baustelle", showAs: "elsewhere", response: "tentative", isOrganizer: false, location: "Rathaus", attendeeIds: ["u2"], external: [{ name: "Eva", email: "eva@extern.test" }], optional: ["eva@extern.test"], responses: { "ben@firma.test": "accepted" } });
  });

  it.each([
    ["as midnights", "2026-12-31T00:00:00.0000000", "2027-01-01T00:00:00.0000000"],
    ["as the UTC instants of Berlin's midnights", "2026-12-30T23:00:00.0000000", "2026-12-31T23:00:00.0000000"],
  ])("reads an all-day event answered %s as the day it is on", (_n, start, end) => {
    const d = state();
    applyEvents(d, snap([{ owner: "me", events: [{ id: "g-a", type: "singleInstance", subject: "Silvester", isAllDay: true, start: t(start), end: t(end) }], calendar: null, masters: [] }]), new Set(), () => undefined);
    const e = d.events.find((x) => x.graph?.id === "g-a")!;
    expect([new Date(e.start).toString().slice(0, 15), e.allDay]).toEqual(["Thu Dec 31 2026", true]);
    expect(new Date(e.end).getDate()).toBe(31);
  });

  // the series answered in UTC, made in Berlin: its wall-clock time there holds for a viewer anywhere
  it.each([
    ["Thursdays 10:00 made in Berlin, seen in New York", "America/New_York", "2026-03-05T09:00:00", "thursday", "W. Europe Standard Time", ["2026-03-05T09:00:00Z", "2026-03-12T09:00:00Z", "2026-03-19T09:00:00Z", "2026-03-26T09:00:00Z", "2026-04-02T08:00:00Z", "2026-04-09T08:00:00Z"]],
    ["Mondays 22:00 made in Berlin, seen in Kolkata", "Asia/Kolkata", "2026-03-02T21:00:00", "monday", "Europe/Berlin", ["2026-03-02T21:00:00Z", "2026-03-09T21:00:00Z", "2026-03-16T21:00:00Z", "2026-03-23T21:00:00Z", "2026-03-30T20:00:00Z", "2026-04-06T20:00:00Z"]],
  ])("%s", (_n, viewer, start, weekday, zone, want) => {
    const before = process.env.TZ;
    try {
      process.env.TZ = viewer;
      const d = state();
      const end = new Date(Date.parse(`${start}Z`) + 3_600_000).toISOString().slice(0, 19);
      const m = { id: "g-w", type: "seriesMaster", subject: "Jour fixe", originalStartTimeZone: zone, start: t(start), end: t(end), isOrganizer: true, recurrence: { pattern: { type: "weekly", interval: 1, daysOfWeek: [weekday] }, range: { type: "endDate", startDate: start.slice(0, 10), endDate: "2026-04-10" } } };
      // Outlook lists every occurrence but the third
      const listed = want.filter((_, i) => i !== 2).map((w, i) => ({ id: `g-w-${i}`, type: "occurrence", seriesMasterId: "g-w", originalStart: w, start: t(w.slice(0, 19)), end: t(w.slice(0, 19)) }));
      applyEvents(d, { ...snap([{ owner: "me", events: [m, ...listed], calendar: null, masters: [] }]), at: Date.parse("2026-03-20T12:00:00Z") }, new Set(), () => undefined);
      const rec = d.events.find((e) => e.graph?.id === "g-w")!;
      expect([rec.timeZone, rec.recurrence.exceptions]).toEqual(["Europe/Berlin", [want[2].slice(0, 10)]]);
      const starts = eventsIn(d, new Date(Date.UTC(2026, 2, 1)), new Date(Date.UTC(2026, 3, 12))).map((e) => e.start);
      expect(starts).toEqual(want.filter((_, i) => i !== 2).map((w) => new Date(w).toISOString()));
    } finally {
      process.env.TZ = before;
    }
  });

  it.each([
    ["answered in UTC, written in a Windows zone", { start: t("2026-03-05T09:00:00"), originalStartTimeZone: "W. Europe Standard Time" }, "Europe/Berlin"],
    ["answered in UTC, written in an IANA zone", { start: t("2026-03-05T09:00:00"), originalStartTimeZone: "Asia/Kolkata" }, "Asia/Kolkata"],
    ["answered in its own Windows zone", { start: { dateTime: "2026-03-05T10:00:00", timeZone: "Eastern Standard Time" }, originalStartTimeZone: "UTC" }, "America/New_York"],
    ["written in UTC", { start: t("2026-03-05T09:00:00"), originalStartTimeZone: "UTC" }, "UTC"],
    ["written in a custom zone", { start: t("2026-03-05T09:00:00"), originalStartTimeZone: "tzone://Microsoft/Custom" }, null],
    ["without a zone it was written in", { start: t("2026-03-05T09:00:00") }, null],
  ])("the zone of an event %s", (_n, g, want) => expect(zoneOfGraph({ id: "g", ...g })).toBe(want && ianaZone(want)));

  it("keeps records with unsent changes and removes the vanished ones of that owner", () => {
    const d = state();
    d.events.push({ id: "ev-p", ownerId: "u1", title: "Lokal geändert", start: "2026-03-25T08:00:00.000Z", end: "2026-03-25T09:00:00.000Z", graph: { id: "g-p" } });
    d.events.push({ id: "ev-v", ownerId: "u1", title: "Weg", start: "2026-03-26T08:00:00.000Z", end: "2026-03-26T09:00:00.000Z", graph: { id: "g-v" } });
    d.events.push({ id: "ev-b", ownerId: "u2", title: "Bens", start: "2026-03-26T08:00:00.000Z", end: "2026-03-26T09:00:00.000Z", graph: { id: "g-b" } });
    const remote = { id: "g-p", type: "singleInstance", subject: "Remote", start: t("2026-03-25T08:00:00"), end: t("2026-03-25T09:00:00") };
    applyEvents(d, snap([{ owner: "me", events: [remote], calendar: null, masters: [] }]), new Set(["ev-p"]), () => undefined);
    expect(d.events.map((e) => `${e.id} ${e.title}`)).toEqual(["ev-p Lokal geändert", "ev-b Bens"]);
  });

  it.each([
    [{ pattern: { type: "weekly", interval: 1, daysOfWeek: ["monday", "tuesday", "wednesday", "thursday", "friday"] }, range: { type: "noEnd" } }, { freq: "weekdays", interval: 1 }],
    [{ pattern: { type: "relativeMonthly", interval: 2, daysOfWeek: ["friday"], index: "last" }, range: { type: "noEnd" } }, { freq: "monthly", interval: 2, nth: { index: -1, weekday: 5 } }],
    [{ pattern: { type: "relativeMonthly", interval: 1, daysOfWeek: ["monday", "friday"], index: "first" }, range: { type: "noEnd" } }, null],
    [{ pattern: { type: "daily", interval: 1 }, range: { type: "numbered", numberOfOccurrences: 5 } }, null],
  ])("reads the pattern %j", (r, want) => expect(recurrenceIn(r)).toEqual(want));

  it("stores a pattern it cannot express as foreign", () => {
    const d = state();
    const odd = { ...master, recurrence: { pattern: { type: "daily", interval: 1 }, range: { type: "numbered", numberOfOccurrences: 3 } } };
    applyEvents(d, snap([{ owner: "ben@firma.test", events: [odd, occ("2026-03-23"), occ("2026-03-24")], calendar: { canEdit: false }, masters: [] }]), new Set(), () => undefined);
    expect(d.events[0]).toMatchObject({ ownerId: "u2", readOnly: true, recurrence: { foreign: "daily" } });
    // its occurrences stand for it in the grid
    expect(eventsIn(d, new Date(2026, 2, 23), new Date(2026, 2, 25)).map((e) => e.graph?.id)).toEqual(["g-o-2026-03-23", "g-o-2026-03-24"]);
  });
});
