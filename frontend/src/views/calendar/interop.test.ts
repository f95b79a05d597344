// The drag an event block hands to the workspace.
import { describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { mergeEvents, type CalendarEvent } from "../../model/calendar/records";
import { eventDrag } from "./interop";

const ev = (id: string, ownerId: string, o: Partial<CalendarEvent> = {}): CalendarEvent => ({ id, ownerId, title: "Abnahme", start: "2026-03-23T08:00:00.000Z", end: "2026-03-23T09:00:00.000Z", allDay: false, ...o });

describe("eventDrag", () => {
  it.each<[string, CalendarEvent[], string]>([
    ["a merged meeting drags my own copy", [ev("ev-b", "u2"), ev("ev-a", "u1")], "ev-a"],
    ["a colleague's event drags theirs", [ev("ev-b", "u2")], "ev-b"],
  ])("%s", (_, events, id) => {
    const s = { ...emptyState(), me: "u1", events } as AppState;
    const [block] = mergeEvents(events);
    expect(eventDrag(s, block)).toEqual({ kind: "event", items: [{ kind: "event", id, title: "Abnahme" }], copy: false });
  });

  it("activities and working time are not dragged out", () => {
    const s = { ...emptyState(), me: "u1" } as AppState;
    expect(eventDrag(s, { key: "a", kind: "activity", ids: ["act-1"], ownerIds: ["u1"], title: "", start: 0, end: 1, allDay: false } as never)).toBeNull();
  });
});
