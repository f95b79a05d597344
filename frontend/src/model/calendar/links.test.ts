// Project links of events: series rules, drops on a project, the location from the project.
process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";

import { contextFor, performOp } from "../../state/op";
import { emptyState, type AppState } from "../../state/store";
import { moveEventsToProject, setEventProject } from "./ops";
import { otherProjectLinks, projectAddress, type CalendarEvent } from "./records";

const at = (day: string, h: number) => new Date(`${day}T${String(h).padStart(2, "0")}:00:00`).toISOString();
const ev = (o: Partial<CalendarEvent> & { id: string }): CalendarEvent => ({ ownerId: "u1", title: "Jour fixe", start: at("2026-03-23", 9), end: at("2026-03-23", 10), allDay: false, ...o });
const weekly = { freq: "weekly" as const, interval: 1, days: [1] };
const world = (events: CalendarEvent[], extra: Partial<AppState> = {}): AppState =>
  ({ ...emptyState(), me: "u1", people: [{ id: "u1", name: "Anna" }, { id: "u2", name: "Ben" }], doraduza: [{ id: "p1", name: "Kita Nord" }, { id: "p2", name: "Schule Süd" }], events, ...extra }) as AppState;
const ctx = (s: AppState) => ({ ...contextFor(s), uid: (p: string) => `${p}-new` });
const byId = (s: AppState, id: string) => (s.events as unknown as CalendarEvent[]).find((e) => e.id === id);

describe("setEventProject", () => {
  const series = (ownerId: string, extra: Partial<CalendarEvent> = {}) => [ev({ id: "s", ownerId, recurrence: weekly, ...extra }), ev({ id: "s-d", ownerId, seriesId: "s", start: at("2026-03-30", 11), end: at("2026-03-30", 12) })];

  it.each<[string, CalendarEvent[], string, boolean, Record<string, string | undefined>]>([
    ["a colleague's occurrence links the whole series", series("u2"), "s@2026-04-06", false, { s: "p1", "s-d": "p1" }],
    ["a linked own occurrence links the whole series", series("u1", { linked: true }), "s@2026-04-06", false, { s: "p1", "s-d": "p1" }],
    ["a colleague's detached occurrence links its series too", series("u2"), "s-d", false, { s: "p1", "s-d": "p1" }],
    ["an own occurrence is detached and linked alone", series("u1"), "s@2026-04-06", false, { s: undefined, "s-d": undefined, "ev-new": "p1" }],
    ["an own occurrence for the whole series", series("u1"), "s@2026-04-06", true, { s: "p1", "s-d": "p1" }],
  ])("%s", (_, events, id, whole, want) => {
    const s = world(events);
    const r = performOp(s, setEventProject, { id, projectId: "p1", series: whole }, ctx(s));
    expect(r.result.ok).toBe(true);
    for (const [k, v] of Object.entries(want)) expect(byId(r.state, k)?.projectId).toBe(v);
  });

  it("goes on under the detached id, keeps the day as exception", () => {
    const s = world(series("u1"));
    const r = performOp(s, setEventProject, { id: "s@2026-04-06", projectId: "p1" }, ctx(s));
    expect(r.result.id).toBe("ev-new");
    expect(byId(r.state, "s")?.recurrence?.exceptions).toEqual(["2026-04-06"]);
  });

  it("refuses a read-only calendar and changes nothing", () => {
    const s = world([ev({ id: "e", ownerId: "u2", readOnly: true })]);
    const r = performOp(s, setEventProject, { id: "e", projectId: "p1" }, ctx(s));
    expect(r.result).toMatchObject({ ok: false, reason: "Nur lesen – Ben hat den Kalender nicht zum Bearbeiten freigegeben" });
    expect(r.state).toBe(s);
  });

  it("clears the project of the whole colleague series", () => {
    const s = world(series("u2").map((e) => ({ ...e, projectId: "p1" })));
    const r = performOp(s, setEventProject, { id: "s@2026-04-13", projectId: null }, ctx(s));
    expect([byId(r.state, "s")?.projectId, byId(r.state, "s-d")?.projectId]).toEqual([undefined, undefined]);
  });
});

describe("moveEventsToProject", () => {
  it("lists what took the project; nothing to do is no change", () => {
    const s = world([ev({ id: "a", title: "Abnahme" }), ev({ id: "b", title: "Begehung", projectId: "p2" })]);
    const r = performOp(s, moveEventsToProject, { ids: ["a", "b", "gone"], projectId: "p2" }, ctx(s));
    expect(r.result).toMatchObject({ ok: true, moved: ["Abnahme"] });
    const again = performOp(r.state, moveEventsToProject, { ids: ["a", "b"], projectId: "p2" }, ctx(s));
    expect(again.result.ok).toBe(false);
    expect(again.state).toBe(r.state);
  });

  it("says why a read-only event did not move", () => {
    const s = world([ev({ id: "r", ownerId: "u2", readOnly: true })]);
    expect(performOp(s, moveEventsToProject, { ids: ["r"], projectId: "p1" }, ctx(s)).result.reason).toContain("Ben");
  });
});

describe("project address and other links", () => {
  it.each<[string, { type: string; value: string }[], string | null]>([
    ["the first filled address", [{ type: "text", value: "Nord" }, { type: "address", value: " " }, { type: "address", value: "Hauptstr. 1, 80331 München" }], "Hauptstr. 1, 80331 München"],
    ["a text property is no address", [{ type: "text", value: "Hauptstr. 1" }], null],
    ["no properties", [], null],
  ])("%s", (_, variables, want) => {
    const s = world([], { doraduza: [{ id: "p1", name: "Kita", variables: variables.map((v, i) => ({ key: `k${i}`, label: "x", ...v })) }] } as Partial<AppState>);
    expect(projectAddress(s, "p1")).toBe(want);
    expect(projectAddress(s, undefined)).toBeNull();
  });

  it("names colleagues' copies of the same meeting in another project", () => {
    const mine = ev({ id: "m", linkKey: "uid-1", projectId: "p1" });
    const s = world([mine, ev({ id: "b", ownerId: "u2", linkKey: "uid-1", projectId: "p2" }), ev({ id: "c", ownerId: "u2", linkKey: "uid-2", projectId: "p2" }), ev({ id: "d", ownerId: "u2", linkKey: "uid-1@2026-03-30", projectId: "p1" })]);
    expect(otherProjectLinks(s, mine)).toEqual([{ projectId: "p2", ownerId: "u2" }]);
    expect(otherProjectLinks(s, { ...mine, linkKey: undefined })).toEqual([]);
  });
});
