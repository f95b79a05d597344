import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import type { AppState } from "../state/store";
import { isRaw } from "./catalogue";
import { apiWorkspace, call, refusal, roundTrip } from "./testing";

const ev = { id: "ev1", ownerId: "u1", title: "Baubesprechung", start: "2026-03-10T09:00:00.000Z", end: "2026-03-10T10:00:00.000Z", allDay: false, response: "tentative", isOrganizer: true };
const seg = (id: string, userId: string) => ({ id, userId, projectId: "", start: "2026-03-09T08:00:00.000Z", end: "2026-03-09T09:00:00.000Z" });
const setup = () => {
  const w = apiWorkspace(undefined, { events: [{ ...ev }], activities: [seg("a1", "u1"), seg("a2", "u2")] });
  w.store.mutate("x", (d) => void d.activities.forEach((a) => (a.projectId = w.projectId)));
  return w;
};
const events = (s: AppState) => s.events;
const activities = (s: AppState) => [s.activities, s.work];

beforeEach(() => applyLanguage("en"));

describe("calendar and time entries", () => {
  it.each([
    ["event_create", { title: "Abnahme", start: "2026-03-11T08:00:00Z", end: "2026-03-11T09:00:00Z", projectId: "26-001", attendees: ["Ben Wolf"] }, events],
    ["event_update", { eventId: "ev1", title: "Abnahme", location: "Halle" }, events],
    ["event_delete", { eventId: "ev1" }, events],
    ["event_respond", { eventId: "ev1", response: "accept" }, events],
    ["event_done", { eventId: "ev1" }, events],
    ["event_attendee", { eventId: "ev1", person: "ben@berg.example" }, events],
    ["event_attendee", { eventId: "ev1", email: "k@kunde.example" }, events],
    ["event_recurrence", { eventId: "ev1", recurrence: { freq: "weekly", days: [2] } }, events],
    ["events_copy", { eventIds: ["ev1"] }, events],
    ["event_from", { taskId: "TASK", start: "2026-03-11T08:00:00Z", end: "2026-03-11T09:00:00Z" }, events],
    ["timer", { action: "start", projectId: "26-001" }, activities],
    ["timer", { action: "clockIn" }, activities],
    ["activity_add", { projectId: "26-001", start: "2026-03-09T10:00:00Z", end: "2026-03-09T11:00:00Z" }, activities],
    ["time_entry_update", { id: "a1", title: "Aufmaß" }, activities],
  ] as const)("%s %j reaches the operation and undo reverts it", async (name, input, look) => {
    const w = setup();
    const r = await roundTrip(w, name, JSON.parse(JSON.stringify(input).replace("TASK", w.taskId)), look);
    expect([r.changed, r.reverted]).toEqual([true, true]);
  });

  it("names an event from a task after it, in its project", async () => {
    const w = setup();
    expect(await call(w, "event_from", { taskId: w.taskId, start: "2026-03-11T08:00:00Z", end: "2026-03-11T09:00:00Z" })).toMatchObject({ title: "Dach prüfen", projectId: w.projectId });
    expect(await refusal(w, "event_from", { start: "2026-03-11T08:00:00Z", end: "2026-03-11T09:00:00Z" })).toEqual([400, "mailId: missing"]);
  });

  it("creates an event with its attendee and lists it in its period", async () => {
    const w = setup();
    const made = (await call(w, "event_create", { title: "Abnahme", start: "2026-03-11T08:00:00Z", end: "2026-03-11T09:00:00Z", projectId: "26-001", attendees: ["Ben Wolf"] })) as { id: string };
    expect(made).toMatchObject({ title: "Abnahme", attendees: ["u2"], projectId: w.projectId, response: "accepted" });
    const list = (await call(w, "events_list", { from: "2026-03-10", to: "2026-03-11" })) as { events: { id: string }[] };
    expect(list.events.map((e) => e.id).sort()).toEqual([made.id, "ev1"].sort());
    expect(((await call(w, "events_list", { projectId: "26-001", from: "2026-03-10", to: "2026-03-11" })) as { events: unknown[] }).events).toHaveLength(1);
  });

  it("a series made through the interface repeats in the zone it was made in, wherever it is read", async () => {
    const before = process.env.TZ;
    try {
      process.env.TZ = "Europe/Berlin";
      const w = setup();
      const made = (await call(w, "event_create", { title: "Jour fixe", start: "2026-03-02T21:00:00Z", end: "2026-03-02T22:00:00Z" })) as { id: string };
      expect(await call(w, "event_recurrence", { eventId: made.id, recurrence: { freq: "weekly", days: [1] } })).toMatchObject({ timeZone: "Europe/Berlin" });
      process.env.TZ = "Asia/Kolkata";
      const list = (await call(w, "events_list", { from: "2026-03-30", to: "2026-04-01" })) as { events: { id: string; start: string }[] };
      expect(list.events.filter((e) => e.id.startsWith(made.id)).map((e) => [e.id, e.start])).toEqual([[`${made.id}@2026-03-30`, "2026-03-30T20:00:00.000Z"]]);
    } finally {
      process.env.TZ = before;
    }
  });

  it("shows only the user's own time while the company shares none", async () => {
    const w = setup();
    expect(((await call(w, "time_segments", { from: "2026-03-01", to: "2026-03-31" })) as { segments: { id: string }[] }).segments.map((x) => x.id)).toEqual(["a1"]);
    const csv = await call(w, "time_export", { from: "2026-03-01", to: "2026-03-31" });
    expect(isRaw(csv) && csv.raw.contentType).toBe("text/csv; charset=utf-8");
    expect(isRaw(csv) && csv.raw.body.split("\n").filter((l) => l.includes("a2"))).toEqual([]);
    const json = await call(w, "time_export", { format: "json", from: "2026-03-01", to: "2026-03-31" });
    expect(isRaw(json) && JSON.parse(json.raw.body)).toBeTruthy();
  });

  it.each([
    ["event_create", { start: "2026-03-11T10:00:00Z", end: "2026-03-11T09:00:00Z" }, [409, expect.stringMatching(/^Not done: /)]],
    ["event_create", { start: "morgen", end: "2026-03-11T09:00:00Z" }, [400, "start: expected a point in time (ISO 8601)"]],
    ["event_respond", { eventId: "ev1", response: "maybe" }, [400, "response: one of accept, tentative, decline"]],
    ["event_delete", { eventId: "nope" }, [404, "Event “nope” not found"]],
    ["timer", { action: "stop" }, [409, expect.stringMatching(/^Not done: /)]],
    ["time_entry_update", { id: "a2", title: "x" }, [409, expect.stringMatching(/^Not done: /)]],
  ] as const)("%s %j is refused", async (name, input, answer) => {
    expect(await refusal(setup(), name, input)).toEqual(answer);
  });
});
