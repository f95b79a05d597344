// Occurrences of a series made 24 hours or more from the viewer's zone: drawn in the viewer's week,
// and found again by their id to be moved, changed or deleted (January: Chatham keeps summer time).
import { afterAll, describe, expect, it } from "vitest";

import { dayStartIn } from "../../frame/dates";
import { workspace } from "../../test/workspace";
import { deleteEvent, moveEvent, patchEvent } from "./ops";
import { eventsIn, findEntry, type CalendarEvent } from "./records";

const H = 3_600_000;
const before = process.env.TZ;
afterAll(() => void (process.env.TZ = before));

describe("a series from a zone a day away", () => {
  it.each([
    ["Pacific/Pago_Pago", "23:30", "Pacific/Kiritimati"],
    ["Pacific/Pago_Pago", "23:30", "Pacific/Chatham"],
    ["Pacific/Kiritimati", "00:00", "Pacific/Pago_Pago"],
  ])("weekly Monday %2$s made in %1$s, seen in %3$s", (made, time, viewer) => {
    process.env.TZ = viewer;
    const [h, m] = time.split(":").map(Number);
    const start = dayStartIn("2025-12-29", made) + (h * 60 + m) * 60_000;
    const series: CalendarEvent = { id: "ev-s", ownerId: "u1", title: "Jour fixe", allDay: false, response: "accepted", isOrganizer: true, timeZone: made, start: new Date(start).toISOString(), end: new Date(start + H).toISOString(), recurrence: { freq: "weekly", interval: 1, days: [1] } };
    const w = workspace({ events: [series] });
    const from = new Date(dayStartIn("2026-01-04", viewer));
    const drawn = eventsIn(w.get(), from, new Date(from.getTime() + 21 * 24 * H)).filter((e) => e.seriesId === "ev-s");
    expect(drawn).toHaveLength(3);
    for (const o of drawn) expect(findEntry(w.get(), o.id)).toMatchObject({ id: o.id, start: o.start, end: o.end });
    const [first, second, third] = drawn;
    const shift = (iso: string) => new Date(Date.parse(iso) + H).toISOString();
    expect(w.run(moveEvent, { id: first.id, start: shift(first.start), end: shift(first.end) }).ok).toBe(true);
    expect(w.run(patchEvent, { id: second.id, fields: { title: "Nur diesmal" } }).ok).toBe(true);
    expect(w.run(deleteEvent, { id: third.id }).ok).toBe(true);
    const days = drawn.map((o) => o.id.split("@")[1]);
    expect(w.get().events.find((e) => e.id === "ev-s")!.recurrence?.exceptions).toEqual(days);
    expect(w.get().events.filter((e) => e.seriesId === "ev-s").map((e) => [e.title, e.start])).toEqual([["Jour fixe", shift(first.start)], ["Nur diesmal", second.start]]);
  });
});
