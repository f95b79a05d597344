// Executors of time records into the user's own Outlook calendar "Tolvenar Zeiten": the calendar
// is found by its kind property (or its name) and made when missing; segments and working time
// become private, free events without reminder that carry the record's identity.
import { appLog } from "../../frame/log";
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import { findMade, outcomeOf, registerExecutors, type Executor, type ExecutorContext, type Outcome } from "../../sync/engine/run";
import { encodePath } from "../../sync/graph/ids";
import { expandProps, extProp } from "../../sync/graph/mailbox";
import { timeCalendarChoice } from "./capture";
import "./texts";

export const TIME_KIND = extProp("TolvenarKind");
export const TIME_ID = extProp("TolvenarId");
export const TIME_PROJECT = extProp("TolvenarProject");
export const TIME_TASK = extProp("TolvenarTask");
const CALENDAR_NAMES = ["Tolvenar Zeiten", "Tolvenar Time"];

const ok = (s: number) => s >= 200 && s <= 299;
type Kind = "activity" | "work";
const listOf = (s: AppState, kind: Kind) => (kind === "work" ? s.work : s.activities) as Rec[];
// the user's address in lower case: the keys of what is kept per mailbox
export const calendarOwner = (s: AppState) => String(s.people.find((p) => p.id === s.me)?.email ?? s.me).toLowerCase();
export const calendarCacheKey = (s: AppState) => `time-calendar:${calendarOwner(s)}`;
const cacheKey = calendarCacheKey;

// The feature off and the user's time records without their Outlook links.
export function dropTimeLinks(d: AppState, me: string): void {
  if (!d.personalSetup || typeof d.personalSetup !== "object" || Array.isArray(d.personalSetup)) d.personalSetup = {};
  const e = ((d.personalSetup as Record<string, Rec>)[me] ??= { id: me });
  e.timeCalendar = false;
  for (const r of [...d.activities, ...d.work]) if (r.userId === me && r.graph) delete r.graph;
}

// The subject Outlook shows when the segment has no note of its own.
export function defaultSubject(s: AppState, r: Rec, kind: Kind): string {
  if (kind === "work") return translate("tm.cal.work");
  const p = s.doraduza.find((x) => x.id === r.projectId);
  if (!p) return translate("tm.cal.unassigned");
  const t = r.taskId ? s.tasks.find((x) => x.id === r.taskId) : undefined;
  return t ? `${p.name} · ${t.title}` : String(p.name);
}

function bodyText(s: AppState, r: Rec, kind: Kind): string {
  if (kind === "work") return translate("tm.cal.work");
  const p = s.doraduza.find((x) => x.id === r.projectId);
  const t = r.taskId ? s.tasks.find((x) => x.id === r.taskId) : undefined;
  const svc = r.serviceTypeId ? ((s.setup as Rec)?.billing?.serviceTypes ?? []).find((x: Rec) => x.id === r.serviceTypeId) : undefined;
  const lines = [translate("tm.cal.line.project", { value: p ? [p.number, p.name].filter(Boolean).join(" ") : translate("tm.cal.unassigned") })];
  if (t) lines.push(translate("tm.cal.line.task", { title: t.title }));
  if (svc) lines.push(translate("tm.cal.line.service", { name: svc.name }));
  return lines.join("\n");
}

const utc = (t: string) => ({ dateTime: new Date(t).toISOString().slice(0, 23), timeZone: "UTC" });

function properties(s: AppState, r: Rec, kind: Kind): { id: string; value: string }[] {
  const task = r.taskId ? s.tasks.find((x) => x.id === r.taskId) : undefined;
  return [
    { id: TIME_ID, value: r.id },
    { id: TIME_KIND, value: kind },
    { id: TIME_PROJECT, value: String(r.projectId ?? "") },
    { id: TIME_TASK, value: task?.graph?.id ? `g:${task.graph.id}` : String(r.taskId ?? "") },
  ];
}

export function timeEventOut(s: AppState, r: Rec, kind: Kind, creating: boolean): Record<string, unknown> {
  const body: Record<string, unknown> = {
    subject: r.title || defaultSubject(s, r, kind),
    start: utc(r.start),
    end: utc(r.end),
    body: { contentType: "text", content: bodyText(s, r, kind) },
    singleValueExtendedProperties: properties(s, r, kind),
  };
  if (creating) Object.assign(body, { categories: [translate("tm.cal.category")], sensitivity: "private", isReminderOn: false, showAs: "free" });
  return body;
}

// The time calendar's id: remembered per mailbox, else found by its kind or name, else made.
async function calendarId({ state, graph, kv }: ExecutorContext): Promise<{ id: string } | { fail: Outcome }> {
  const known = await kv?.get(cacheKey(state));
  if (known?.id) return { id: known.id };
  const list = `/me/calendars?$select=id,name&$top=100&$expand=${encodeURIComponent(expandProps([TIME_KIND]))}`;
  const res = await graph.request({ path: list });
  if (!ok(res.status)) return { fail: outcomeOf("GET", list, res) };
  const cals = (res.body?.value ?? []) as Rec[];
  let cal = cals.find((c) => (c.singleValueExtendedProperties ?? []).some((p: Rec) => p.id?.toLowerCase() === TIME_KIND.toLowerCase() && p.value === "time-calendar")) ?? cals.find((c) => CALENDAR_NAMES.includes(c.name));
  if (!cal) {
    const made = await graph.request({ method: "POST", path: "/me/calendars", body: { name: translate("tm.cal.name"), singleValueExtendedProperties: [{ id: TIME_KIND, value: "time-calendar" }] } });
    if (!ok(made.status)) return { fail: outcomeOf("POST", "/me/calendars", made) };
    cal = made.body;
    appLog("info", "zeit", `Zeitkalender „${cal?.name}“ angelegt`);
  }
  await kv?.set(cacheKey(state), { id: cal!.id, name: cal!.name });
  return { id: cal!.id };
}

// The calendar is gone: the feature goes off and the user's records lose their Outlook links.
async function calendarGone(ctx: ExecutorContext): Promise<Outcome> {
  const known = (await ctx.kv?.get(cacheKey(ctx.state))) ?? {};
  await ctx.kv?.set(cacheKey(ctx.state), null);
  const text = translate("tm.cal.gone", { name: String(known.name ?? translate("tm.cal.name")) });
  appLog("warn", "zeit", text);
  const me = ctx.state.me;
  return {
    result: "done",
    log: text,
    change: (d) => dropTimeLinks(d, me),
  };
}

// After a write without an answer: the event made for this record, looked for around its time.
async function madeBefore(graph: ExecutorContext["graph"], cal: string, r: Rec): Promise<{ made: Rec | null } | { fail: Outcome }> {
  const from = new Date(Date.parse(r.start) - 86400_000).toISOString();
  const to = new Date(Date.parse(r.end) + 86400_000).toISOString();
  const path = `/me/calendars/${encodePath(cal)}/calendarView?startDateTime=${encodeURIComponent(from)}&endDateTime=${encodeURIComponent(to)}&$select=id&$top=100&$expand=${encodeURIComponent(expandProps([TIME_ID]))}`;
  // a listing that fails says nothing: posting then could make the event twice
  return findMade(graph, { unknown: true, createdAt: 0 }, path, (e: Rec) => (e.singleValueExtendedProperties ?? []).some((p: Rec) => p.id?.toLowerCase() === TIME_ID.toLowerCase() && p.value === r.id));
}

const linkTo = (kind: Kind, ref: string, made: Rec) => (d: AppState) => {
  const r = listOf(d, kind).find((x) => x.id === ref);
  if (r) r.graph = { ...(r.graph ?? {}), id: made.id, etag: made["@odata.etag"] ?? made.changeKey, webUrl: made.webLink };
};

const enabled = (s: AppState, kind: Kind) => (kind === "work" ? timeCalendarChoice(s).work : timeCalendarChoice(s).segments);

function create(kind: Kind): Executor {
  return async (op, ctx) => {
    const { state, graph } = ctx;
    const r = listOf(state, kind).find((x) => x.id === op.ref);
    if (!r || r.graph?.id || !r.end || !enabled(state, kind)) return { result: "done" };
    const cal = await calendarId(ctx);
    if ("fail" in cal) return cal.fail;
    if (op.unknown) {
      const found = await madeBefore(graph, cal.id, r);
      if ("fail" in found) return found.fail;
      if (found.made) return { result: "done", change: linkTo(kind, op.ref, found.made) };
    }
    const path = `/me/calendars/${encodePath(cal.id)}/events`;
    const res = await graph.request({ method: "POST", path, body: timeEventOut(state, r, kind, true) });
    if (res.status === 404) return calendarGone(ctx);
    if (!ok(res.status)) return outcomeOf("POST", path, res);
    return { result: "done", change: linkTo(kind, op.ref, res.body ?? {}) };
  };
}

function patch(kind: Kind): Executor {
  return async (op, ctx) => {
    const { state, graph } = ctx;
    const r = listOf(state, kind).find((x) => x.id === op.ref);
    if (!r || !enabled(state, kind)) return { result: "done" };
    if (!r.graph?.id) return { result: "defer", reason: "time event not created yet" };
    const path = `/me/events/${encodePath(r.graph.id)}`;
    const res = await graph.request({ method: "PATCH", path, body: timeEventOut(state, r, kind, false) });
    // the event was removed in Outlook: the next read of the calendar settles it
    if (res.status === 404) return { result: "done" };
    if (!ok(res.status)) return outcomeOf("PATCH", path, res);
    return { result: "done", change: linkTo(kind, op.ref, { ...res.body, id: r.graph.id }) };
  };
}

const remove: Executor = async (op, { graph }) => {
  const gid = op.data?.graphId as string | undefined;
  if (!gid) return { result: "done" };
  const path = `/me/events/${encodePath(gid)}`;
  const res = await graph.request({ method: "DELETE", path });
  return ok(res.status) || res.status === 404 ? { result: "done" } : outcomeOf("DELETE", path, res);
};

registerExecutors({
  "segment.create": create("activity"),
  "segment.patch": patch("activity"),
  "segment.delete": remove,
  "workSegment.create": create("work"),
  "workSegment.patch": patch("work"),
  "workSegment.delete": remove,
});
