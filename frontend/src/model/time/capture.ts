// Time records as write operations for the user's Outlook time calendar: ended segments are
// created, then kept in step field by field; removed ones are deleted. Working time only when the
// user chose it; running records wait until they end.
import { personalSetupOf, type AppState, type Rec } from "../../state/store";
import type { NewOperation } from "../../sync/engine/queue";
import { append } from "../../frame/lists";

export const SEGMENT_FIELDS = ["start", "end", "title", "projectId", "taskId", "serviceTypeId"] as const;
export const WORK_FIELDS = ["start", "end"] as const;

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

// Absent means on for segments and off for working time.
export function timeCalendarChoice(s: AppState): { segments: boolean; work: boolean } {
  const e = personalSetupOf(s, s.me);
  return { segments: e?.timeCalendar !== false, work: e?.timeCalendar !== false && e?.timeCalendarWork === true };
}

function diff(before: Rec[], after: Rec[], me: string, kind: string, fields: readonly string[]): NewOperation[] {
  const out: NewOperation[] = [];
  const mine = (r: Rec) => r.userId === me;
  const old = new Map(before.filter(mine).map((r) => [r.id, r]));
  const now = new Set<string>();
  for (const r of after) {
    if (!mine(r)) continue;
    now.add(r.id);
    const b = old.get(r.id);
    if (!r.graph?.id) {
      if (r.end && (!b || !b.end || fields.some((f) => !same(r[f], b[f])))) out.push({ kind: `${kind}.create`, ref: r.id });
      continue;
    }
    if (!b) continue;
    const changed = fields.filter((f) => !same(r[f], b[f]));
    if (changed.length) out.push({ kind: `${kind}.patch`, ref: r.id, fields: Object.fromEntries(changed.map((f) => [f, r[f] ?? null])), base: Object.fromEntries(changed.map((f) => [f, b[f] ?? null])) });
  }
  for (const [id, b] of old) if (!now.has(id)) out.push(b.graph?.id ? { kind: `${kind}.delete`, ref: id, data: { graphId: b.graph.id } } : { cancel: `${kind}.create:${id}` });
  return out;
}

export function timeOperations(before: AppState, after: AppState): NewOperation[] {
  if (before.activities === after.activities && before.work === after.work) return [];
  const on = timeCalendarChoice(after);
  const ops: NewOperation[] = [];
  if (on.segments) append(ops, diff(before.activities, after.activities, after.me, "segment", SEGMENT_FIELDS));
  if (on.work) append(ops, diff(before.work, after.work, after.me, "workSegment", WORK_FIELDS));
  return ops;
}
