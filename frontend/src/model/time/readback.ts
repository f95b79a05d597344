// Reading the Outlook time calendar back after each merged pull, by the calendar view's delta:
// entries moved or renamed in Outlook move or rename their records (a moved activity stretches its
// working time, a moved working time clips its activities), entries gone from the calendar are
// removed with a restorable notice, unknown entries are taken over, a deleted calendar switches
// the feature off. Records with queued local changes are left alone.
import { translate } from "../../frame/texts/texte";
import type { OpContext } from "../../state/op";
import type { AppState, Decide, Rec } from "../../state/store";
import { registerPassStep, type PassContext } from "../../sync/engine/run";
import { encodePath } from "../../sync/graph/ids";
import { expandProps } from "../../sync/graph/mailbox";
import { graphBatch, graphDelta, isGraphError } from "../../sync/graph/requests";
import { moveActivity, stretchedWork } from "../calendar/ops";
import { timeCalendarChoice } from "./capture";
import { calendarCacheKey, calendarOwner, defaultSubject, dropTimeLinks, TIME_ID, TIME_KIND, TIME_PROJECT, TIME_TASK } from "./executors";
import { addTimeNotice } from "./notices";
import "./texts";

const DAY = 86_400_000;
export const READ_BACK_DAYS = 30;
// a window kept for up to a week: it reaches that far past the day it was opened
const WINDOW_SLACK_DAYS = 7;
const PROPS = [TIME_ID, TIME_KIND, TIME_PROJECT, TIME_TASK];
export const timeDeltaKey = (s: AppState) => `delta:time:${calendarOwner(s)}`;
interface SavedRead {
  link: string;
  calendarId: string;
  from: string;
}

const prop = (g: Rec, id: string) => ((g.singleValueExtendedProperties ?? []) as Rec[]).find((p) => String(p.id).toLowerCase() === id.toLowerCase())?.value as string | undefined;
const isoOf = (t: { dateTime?: string } | undefined) => (t?.dateTime ? new Date(/Z|[+-]\d\d:\d\d$/.test(t.dateTime) ? t.dateTime : `${t.dateTime}Z`).toISOString() : "");

// What Outlook holds changes the state (inside one change); `from` bounds the removals, which are
// the events named in `gone` (a delta round) or, with `removals`, all not among `events` (a
// complete read).
// What the state decides on its own (a working time stretched over an activity, an activity clipped
// to its working time or a new working time) is named to `decide`: Outlook learns it from us.
export function applyTimeCalendar(d: AppState, events: Rec[], o: { from: string; pending: Set<string>; ctx: OpContext; removals?: boolean; gone?: Set<string>; decide?: Decide }): number {
  let changed = 0;
  const decide: Decide = o.decide ?? (() => undefined);
  const mine = (r: Rec) => r.userId === d.me;
  const seen = new Set<string>();
  // working time first: what its move clipped keeps the clipped times over Outlook's old ones
  const clipped = new Set<string>();
  const ordered = [...events].sort((a, b) => Number(prop(b, TIME_KIND) === "work") - Number(prop(a, TIME_KIND) === "work"));
  for (const g of ordered) {
    if (g.isAllDay || g.isCancelled) continue;
    seen.add(String(g.id));
    const id = prop(g, TIME_ID);
    const kind = prop(g, TIME_KIND) === "work" ? "work" : "activity";
    const list = (kind === "work" ? d.work : d.activities) as Rec[];
    const r = list.find((x) => mine(x) && (x.id === id || x.graph?.id === g.id));
    if (!r) {
      if (!(id && (o.pending.has(id) || clipped.has(id)))) changed += takeOver(d, g, kind, id, o.ctx, decide);
      continue;
    }
    if (o.pending.has(r.id) || !r.end || clipped.has(r.id)) continue;
    const start = isoOf(g.start);
    const end = isoOf(g.end);
    if (start && end && end > start && (start !== new Date(r.start).toISOString() || end !== new Date(r.end).toISOString())) {
      changed++;
      if (kind === "work") {
        r.start = start;
        r.end = end;
        changed += clip(d, r, o.ctx, clipped, decide);
      } else {
        const stretched = stretchedWork(d, r.id, start, end);
        const moved = moveActivity.perform(d, { id: r.id, start, end, extend: true }, o.ctx);
        if (moved.ok && stretched) decide("work", stretched.id);
        if (!moved.ok) {
          r.start = start;
          r.end = end;
          const text = translate("tm.cal.movedInOutlook", { defaultSubject: r.title || defaultSubject(d, r, "activity"), reason: moved.reason ?? "" });
          addTimeNotice(d, { kind: "conflict", text, ref: r.id }, o.ctx);
        }
      }
    }
    if (kind === "activity" && typeof g.subject === "string") {
      const subject = g.subject.trim();
      const shown = r.title || defaultSubject(d, r, "activity");
      if (subject && subject !== shown) {
        r.title = subject === defaultSubject(d, { ...r, title: undefined }, "activity") ? undefined : subject;
        if (r.title === undefined) delete r.title;
        changed++;
      }
    }
    if (r.graph?.id !== g.id) r.graph = { ...(r.graph ?? {}), id: g.id };
  }
  // ended entries of the period that Outlook no longer holds
  if (o.removals !== false || o.gone?.size)
  for (const [key, kind] of [["activities", "activity"], ["work", "work"]] as const) {
    const keep: Rec[] = [];
    for (const r of d[key] as Rec[]) {
      const missing = o.gone ? o.gone.has(String(r.graph?.id)) && !seen.has(String(r.graph?.id)) : !seen.has(String(r.graph?.id));
      const gone = mine(r) && r.graph?.id && r.end && r.start >= o.from && missing && !o.pending.has(r.id);
      if (!gone) {
        keep.push(r);
        continue;
      }
      const name = kind === "work" ? translate("tm.cal.work") : r.title || defaultSubject(d, r, "activity");
      addTimeNotice(d, { kind: "deleted", text: translate("tm.cal.deletedInOutlook", { value: name }), ref: r.id, [kind]: structuredClone(r) }, o.ctx);
      changed++;
    }
    (d as Record<string, unknown>)[key] = keep;
  }
  return changed;
}

// An event of the time calendar the state does not know becomes working time or an activity: its
// project and task from the properties where the state knows them; one without our id is marked
// as from Outlook, and noticed when it has no project. Every activity is covered by working time.
function takeOver(d: AppState, g: Rec, kind: "work" | "activity", id: string | undefined, ctx: OpContext, decide: Decide): number {
  const start = isoOf(g.start);
  const end = isoOf(g.end);
  if (!start || !end || !(end > start)) return 0;
  const list = (kind === "work" ? d.work : d.activities) as Rec[];
  const prefix = kind === "work" ? "work" : "act";
  const newId = id && id.startsWith(`${prefix}-`) && !list.some((x) => x.id === id) ? id : ctx.uid(prefix);
  const from = id ? {} : { source: "outlook" };
  if (kind === "work") {
    list.push({ id: newId, userId: d.me, start, end, closedBy: "out", ...from, graph: { id: g.id } });
    return 1;
  }
  const taskRef = prop(g, TIME_TASK) ?? "";
  const task = (d.tasks as Rec[]).find((t) => (taskRef.startsWith("g:") ? t.graph?.id === taskRef.slice(2) : t.id === taskRef) && taskRef);
  const projectRef = prop(g, TIME_PROJECT) ?? "";
  const projectId = d.doraduza.some((p) => p.id === projectRef) ? projectRef : String(task?.projectId ?? "");
  const a: Rec = { id: newId, userId: d.me, projectId, start, end, ...from, graph: { id: g.id } };
  if (task && task.projectId === projectId) a.taskId = task.id;
  const subject = typeof g.subject === "string" ? g.subject.trim() : "";
  if (subject && subject !== defaultSubject(d, a, "activity")) a.title = subject;
  a.workIntervalId = coverWith(d, a, decide);
  (d.activities as Rec[]).push(a);
  if (!id && !projectId) addTimeNotice(d, { kind: "created", text: translate("tm.cal.fromOutlook", { value: subject || translate("tm.cal.unassigned") }), ref: a.id }, ctx);
  return 1;
}

// The working time holding an activity: the interval containing it, else an overlapping closed
// one stretched over it, else a new one of the same times.
function coverWith(d: AppState, a: Rec, decide: Decide): string {
  const own = (d.work as Rec[]).filter((w) => w.userId === a.userId);
  const holds = own.find((w) => w.start <= a.start && (!w.end || w.end >= a.end));
  if (holds) return holds.id;
  const near = own.find((w) => w.end && w.start < a.end && w.end > a.start);
  if (near) {
    if (a.start < near.start) near.start = a.start;
    if (a.end > near.end) near.end = a.end;
    decide("work", near.id);
    return near.id;
  }
  const id = `work-${a.id}`;
  decide("work", id);
  (d.work as Rec[]).push({ id, userId: a.userId, start: a.start, end: a.end, closedBy: "out" });
  return id;
}

// A working time moved in Outlook: its activities are clipped to it, those left empty removed.
function clip(d: AppState, w: Rec, ctx: OpContext, clipped: Set<string>, decide: Decide): number {
  let n = 0;
  const keep: Rec[] = [];
  for (const a of d.activities as Rec[]) {
    if (a.workIntervalId !== w.id || !a.end) {
      keep.push(a);
      continue;
    }
    const start = a.start < w.start ? w.start : a.start;
    const end = a.end > w.end ? w.end : a.end;
    if (end <= start) {
      clipped.add(a.id);
      decide("activities", a.id);
      addTimeNotice(d, { kind: "conflict", text: translate("tm.cal.outsideWork", { defaultSubject: a.title || defaultSubject(d, a, "activity") }), ref: a.id, activity: structuredClone(a) }, ctx);
      n++;
      continue;
    }
    if (start !== a.start || end !== a.end) ((a.start = start), (a.end = end), clipped.add(a.id), decide("activities", a.id), n++);
    keep.push(a);
  }
  d.activities = keep;
  return n;
}

// Events of a delta round carry no extended properties: those of known records are taken from
// the state, the others fetched one by one (false when a fetch failed).
async function withProperties(c: Pick<PassContext, "graph" | "state">, items: Rec[]): Promise<boolean> {
  const known = new Map<string, [string, string]>();
  for (const [list, kind] of [[c.state.work, "work"], [c.state.activities, "activity"]] as const)
    for (const r of list as Rec[]) if (r.userId === c.state.me && r.graph?.id) known.set(String(r.graph.id), [r.id, kind]);
  const unknown: Rec[] = [];
  for (const g of items) {
    if (g.singleValueExtendedProperties || g.isAllDay || g.isCancelled) continue;
    const k = known.get(String(g.id));
    if (k) g.singleValueExtendedProperties = [{ id: TIME_ID, value: k[0] }, { id: TIME_KIND, value: k[1] }];
    else unknown.push(g);
  }
  if (!unknown.length) return true;
  const got = await graphBatch<Rec>(c.graph, unknown.map((g) => `/me/events/${encodePath(String(g.id))}?$select=id&$expand=${encodeURIComponent(expandProps(PROPS))}`));
  let all = true;
  got.forEach((r, i) => {
    if (r) unknown[i].singleValueExtendedProperties = r.singleValueExtendedProperties ?? [];
    else all = false;
  });
  return all;
}

// The pass step: the changes of the time calendar since the last read, in a window from the last
// days to a week ahead; the first read, a new calendar or a window more than a week old read it
// whole.
export async function readTimeCalendar(c: Pick<PassContext, "graph" | "kv" | "state" | "apply" | "pending">, now = Date.now()): Promise<boolean> {
  if (!c.apply || !timeCalendarChoice(c.state).segments) return false;
  const cal = await c.kv.get(calendarCacheKey(c.state));
  if (!cal?.id) return false;
  const key = timeDeltaKey(c.state);
  const saved = (await c.kv.get(key)) as SavedRead | null;
  const start = now - READ_BACK_DAYS * DAY;
  const usable = !!saved?.link && saved.calendarId === cal.id && Math.abs(Date.parse(saved.from) - start) <= WINDOW_SLACK_DAYS * DAY;
  const window = `startDateTime=${encodeURIComponent(new Date(start).toISOString())}&endDateTime=${encodeURIComponent(new Date(now + (WINDOW_SLACK_DAYS + 1) * DAY).toISOString())}`;
  const initial = `/me/calendars/${encodePath(cal.id)}/calendarView/delta?${window}`;
  let read: Awaited<ReturnType<typeof graphDelta<Rec>>>;
  try {
    read = await graphDelta<Rec>(c.graph, initial, usable ? saved!.link : null, { prefer: 'outlook.timezone="UTC", odata.maxpagesize=100' });
  } catch (e) {
    if (!isGraphError(e) || e.status !== 404) throw e;
    await c.kv.set(calendarCacheKey(c.state), null);
    await c.kv.set(key, null);
    c.apply((d) => dropTimeLinks(d, d.me), translate("tm.cal.gone", { name: String(cal.name ?? translate("tm.cal.name")) }));
    return true;
  }
  const from = read.full ? new Date(start).toISOString() : saved!.from;
  const complete = await withProperties(c, read.items);
  const pending = c.pending ?? new Set<string>();
  const gone = read.full ? undefined : new Set(read.removed.map((r) => String(r.id)));
  // only a whole read tells what is gone without being named
  c.apply((d, decide) => void applyTimeCalendar(d, read.items, { from, pending, gone, decide, removals: read.full && !read.broken, ctx: { now: new Date(now), me: d.me, uid: (p) => `${p}-${now.toString(36)}${Math.random().toString(36).slice(2, 6)}` } }));
  // an event whose properties did not come is read again with the same round next time
  if (complete) await c.kv.set(key, { link: read.deltaLink, calendarId: cal.id, from } satisfies SavedRead);
  return true;
}

registerPassStep(async (c) => void (await readTimeCalendar(c)));
