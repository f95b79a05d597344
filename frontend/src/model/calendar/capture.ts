// Event changes as write operations for the outbound queue: new events, field changes, responses,
// removed events, occurrences cancelled or detached from a series.
import type { AppState, Rec } from "../../state/store";
import type { NewOperation } from "../../sync/engine/queue";

export const EVENT_FIELDS = ["title", "start", "end", "allDay", "location", "room", "description", "showAs", "reminderMin", "categories", "attendeeIds", "external", "optional", "online", "pattern"] as const;

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
// the pattern without its exceptions: those travel as cancelled or detached occurrences
const valueOf = (e: Rec, f: string) => {
  if (f !== "pattern") return e[f];
  if (!e.recurrence) return null;
  const { exceptions: _x, ...rest } = e.recurrence;
  return rest;
};
const ids = (e: Rec) => ({ graphId: e.graph?.id, etag: e.graph?.etag, ownerId: e.ownerId });

export function eventOperations(before: AppState, after: AppState): NewOperation[] {
  if (before.events === after.events) return [];
  const ops: NewOperation[] = [];
  const old = new Map(before.events.map((e) => [e.id, e]));
  const now = new Map(after.events.map((e) => [e.id, e]));
  // the days each series lost in this change, taken first by its new detached occurrences
  const lost = new Map<string, string[]>();
  for (const e of after.events) {
    const b = old.get(e.id);
    if (!b?.recurrence || !e.recurrence) continue;
    const had = new Set<string>(b.recurrence.exceptions ?? []);
    const days = ((e.recurrence.exceptions ?? []) as string[]).filter((d) => !had.has(d));
    if (days.length) lost.set(e.id, days);
  }
  for (const e of after.events) {
    const b = old.get(e.id);
    if (!b) {
      const series = e.seriesId ? now.get(e.seriesId) : undefined;
      const day = series ? lost.get(series.id)?.shift() : undefined;
      if (series?.graph?.id && day) ops.push({ kind: "event.detach", ref: e.id, data: { seriesGraphId: series.graph.id, day, ownerId: series.ownerId } });
      else if (!e.graph?.id) ops.push({ kind: "event.create", ref: e.id });
      continue;
    }
    const changed = EVENT_FIELDS.filter((f) => !same(valueOf(e, f), valueOf(b, f)));
    if (changed.length && e.graph?.id) ops.push({ kind: "event.patch", ref: e.id, fields: Object.fromEntries(changed.map((f) => [f, valueOf(e, f) ?? null])), base: Object.fromEntries(changed.map((f) => [f, valueOf(b, f) ?? null])) });
    if (e.response !== b.response && e.response && e.isOrganizer === false) ops.push({ kind: "event.respond", ref: e.id, data: { response: e.response } });
    // the project travels as the event's link property, for a colleague's series on its master
    if ((e.projectId ?? null) !== (b.projectId ?? null) && (e.graph?.id || e.seriesId)) ops.push({ kind: "eventLink.set", ref: e.id, fields: { projectId: e.projectId ?? null }, base: { projectId: b.projectId ?? null } });
  }
  for (const [sid, days] of lost) {
    const s = now.get(sid)!;
    if (s.graph?.id) for (const day of days) ops.push({ kind: "event.cancelOccurrence", ref: sid, data: { ...ids(s), day } });
  }
  for (const b of before.events) if (!now.has(b.id)) ops.push(b.graph?.id ? { kind: "event.delete", ref: b.id, data: ids(b) } : { cancel: `event.create:${b.id}` });
  return ops;
}
