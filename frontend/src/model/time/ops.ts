// The time clock and timer of the current user, segment editing, and the billing settings (only
// team owners and global administrators change those), each one labelled change of the store.
import { translate } from "../../frame/texts/texte";
import { defineOp, type OpContext, type OpResult } from "../../state/op";
import type { AppState, Rec } from "../../state/store";
import { isGlobalAdmin, isTeamOwner } from "../projects/ops";
import { activitiesOf, billingOf, localDay, workOf, type Activity, type Billing, type Rate, type ServiceType, type WorkInterval } from "./records";
import "./texts";

export interface TimeResult extends OpResult {
  id?: string;
}

const iso = (ctx: OpContext) => ctx.now.toISOString();
const openWork = (d: AppState, me: string) => workOf(d).find((w) => w.userId === me && !w.end);
const runningOf = (d: AppState, me: string) => activitiesOf(d).find((a) => a.userId === me && !a.end);

// Ends a record now; one that would end at or before its start is removed instead.
function endRecord(d: AppState, list: "activities" | "work", r: Activity | WorkInterval, at: string): void {
  if (Date.parse(at) <= Date.parse(r.start)) d[list] = (d[list] as Rec[]).filter((x) => x.id !== r.id);
  else r.end = at;
}

function clockIn(d: AppState, ctx: OpContext): WorkInterval {
  const have = openWork(d, ctx.me);
  if (have) return have;
  const w: WorkInterval = { id: ctx.uid("work"), userId: ctx.me, start: iso(ctx) };
  d.work.push(w as unknown as Rec);
  return w;
}

function endRunning(d: AppState, ctx: OpContext): Activity | undefined {
  const a = runningOf(d, ctx.me);
  if (a) endRecord(d, "activities", a, iso(ctx));
  return a;
}

export const clockInOp = defineOp<Record<string, never>, TimeResult>({
  name: "time.clockIn",
  label: () => translate("tm.label.clockIn"),
  perform(d, _i, ctx) {
    if (openWork(d, ctx.me)) return { ok: false, reason: translate("tm.err.alreadyIn") };
    return { ok: true, id: clockIn(d, ctx).id };
  },
});

function closeWork(d: AppState, ctx: OpContext, closedBy: "pause" | "out"): boolean {
  const w = openWork(d, ctx.me);
  if (!w) return false;
  w.closedBy = closedBy;
  endRecord(d, "work", w, iso(ctx));
  return true;
}

export const pauseOp = defineOp<Record<string, never>, TimeResult>({
  name: "time.pause",
  label: () => translate("tm.label.pause"),
  perform(d, _i, ctx) {
    if (!openWork(d, ctx.me)) return { ok: false, reason: translate("tm.err.notIn") };
    const a = endRunning(d, ctx);
    if (a) d.timerMemory = { projectId: a.projectId, taskId: a.taskId ?? null };
    closeWork(d, ctx, "pause");
    return { ok: true };
  },
});

export const clockOutOp = defineOp<Record<string, never>, TimeResult>({
  name: "time.clockOut",
  label: () => translate("tm.label.clockOut"),
  perform(d, _i, ctx) {
    if (!openWork(d, ctx.me)) return { ok: false, reason: translate("tm.err.notIn") };
    endRunning(d, ctx);
    closeWork(d, ctx, "out");
    d.timerMemory = null;
    return { ok: true };
  },
});

export const startActivityOp = defineOp<{ projectId: string; taskId?: string }, TimeResult>({
  name: "time.start",
  label: () => translate("tm.label.start"),
  perform(d, { projectId, taskId }, ctx) {
    const running = runningOf(d, ctx.me);
    if (running && running.projectId === projectId && (running.taskId ?? "") === (taskId ?? "")) return { ok: false, reason: translate("tm.err.running") };
    const w = clockIn(d, ctx);
    endRunning(d, ctx);
    const a: Activity = { id: ctx.uid("act"), userId: ctx.me, workIntervalId: w.id, projectId, ...(taskId ? { taskId } : {}), start: iso(ctx) };
    d.activities.push(a as unknown as Rec);
    d.timerMemory = { projectId, taskId: taskId ?? null };
    return { ok: true, id: a.id };
  },
});

export const pauseActivityOp = defineOp<Record<string, never>, TimeResult>({
  name: "time.pauseActivity",
  label: () => translate("tm.label.pauseActivity"),
  perform(d, _i, ctx) {
    const a = endRunning(d, ctx);
    if (!a) return { ok: false, reason: translate("tm.err.noneRunning") };
    d.timerMemory = { projectId: a.projectId, taskId: a.taskId ?? null };
    return { ok: true };
  },
});

export const stopActivityOp = defineOp<Record<string, never>, TimeResult>({
  name: "time.stop",
  label: () => translate("tm.label.stop"),
  perform(d, _i, ctx) {
    if (!endRunning(d, ctx)) return { ok: false, reason: translate("tm.err.noneRunning") };
    d.timerMemory = null;
    return { ok: true };
  },
});

// ---- segments ----------------------------------------------------------------------------------

// Only the user's own ended segments change; a new start keeps the duration unless an end is given.
export const editSegmentOp = defineOp<{ id: string; start?: string; end?: string; projectId?: string; taskId?: string | null; title?: string }, TimeResult>({
  name: "segment.edit",
  label: () => translate("tm.label.segment"),
  perform(d, input, ctx) {
    const a = activitiesOf(d).find((x) => x.id === input.id);
    if (!a) return { ok: false, reason: translate("tm.err.noSegment") };
    if (a.userId !== ctx.me || !a.end) return { ok: false, reason: translate("tm.err.notOwnEnded") };
    if (input.start) {
      const length = Date.parse(a.end) - Date.parse(a.start);
      a.start = input.start;
      a.end = input.end ?? new Date(Date.parse(input.start) + length).toISOString();
    } else if (input.end) a.end = input.end;
    if (Date.parse(a.end!) <= Date.parse(a.start)) return { ok: false, reason: translate("tm.err.endBeforeStart") };
    if (input.projectId !== undefined) {
      a.projectId = input.projectId;
      delete a.taskId;
    }
    if (input.taskId) a.taskId = input.taskId;
    if (input.title !== undefined) {
      if (input.title.trim()) a.title = input.title.trim();
      else delete a.title;
    }
    a.source ??= "manual";
    return { ok: true, id: a.id };
  },
});

export const deleteSegmentsOp = defineOp<{ ids: string[] }, TimeResult>({
  name: "segment.delete",
  label: (i) => translate("tm.label.deleted", { count: i.ids.length }),
  perform(d, { ids }, ctx) {
    const mine = new Set(activitiesOf(d).filter((a) => ids.includes(a.id) && a.userId === ctx.me && a.end).map((a) => a.id));
    if (!mine.size) return { ok: false, reason: translate("tm.err.notOwnEnded") };
    d.activities = d.activities.filter((a) => !mine.has(a.id));
    return { ok: true, count: mine.size };
  },
});

// ---- billing -----------------------------------------------------------------------------------

export function mayBill(d: AppState, me: string): boolean {
  const p = d.people.find((x) => x.id === me);
  return !!p && (isTeamOwner(p) || isGlobalAdmin(p));
}
export const refused = (): TimeResult => ({ ok: false, reason: translate("tm.err.billingRights") });

export function billingDraft(d: AppState): Billing {
  const setup = ((d as Record<string, unknown>).setup ??= {}) as Rec;
  setup.billing = { ...billingOf(d), ...(setup.billing ?? {}) };
  return setup.billing as Billing;
}

export const addServiceOp = defineOp<{ name?: string }, TimeResult>({
  name: "billing.addService",
  label: () => translate("tm.label.billing"),
  perform(d, { name }, ctx) {
    if (!mayBill(d, ctx.me)) return refused();
    const svc: ServiceType = { id: ctx.uid("svc"), name: name?.trim() || translate("tm.newService"), billable: true };
    billingDraft(d).serviceTypes.push(svc);
    return { ok: true, id: svc.id };
  },
});

// A service already used is archived instead of removed.
export const removeServiceOp = defineOp<{ id: string }, TimeResult>({
  name: "billing.removeService",
  label: () => translate("tm.label.billing"),
  perform(d, { id }, ctx) {
    if (!mayBill(d, ctx.me)) return refused();
    const b = billingDraft(d);
    const svc = b.serviceTypes.find((x) => x.id === id);
    if (!svc) return { ok: false, reason: translate("tm.err.noService") };
    const used = activitiesOf(d).some((a) => a.serviceTypeId === id) || d.doraduza.some((p) => (p.budget?.positions ?? []).some((x: Rec) => x.serviceTypeId === id));
    if (used) {
      svc.archived = true;
      return { ok: true, text: translate("tm.archived", { name: svc.name }) };
    }
    b.serviceTypes = b.serviceTypes.filter((x) => x.id !== id);
    b.rates = b.rates.filter((r) => r.serviceTypeId !== id);
    return { ok: true };
  },
});

export const addRateOp = defineOp<Partial<Omit<Rate, "id">>, TimeResult>({
  name: "billing.addRate",
  label: () => translate("tm.label.billing"),
  perform(d, input, ctx) {
    if (!mayBill(d, ctx.me)) return refused();
    const r: Rate = { id: ctx.uid("rate"), kind: input.kind ?? "sell", amount: input.amount ?? 90, validFrom: input.validFrom ?? localDay(ctx.now) };
    for (const k of ["projectId", "personId", "role", "serviceTypeId"] as const) if (input[k]) r[k] = input[k];
    billingDraft(d).rates.push(r);
    return { ok: true, id: r.id };
  },
});

// Marks ended segments with a project billed (or open again).
export const markBilledOp = defineOp<{ ids: string[]; billed: boolean; invoice?: string }, TimeResult>({
  name: "segment.bill",
  label: (i) => translate(i.billed ? "tm.label.billed" : "tm.label.unbilled"),
  perform(d, { ids, billed, invoice }, ctx) {
    if (!mayBill(d, ctx.me)) return refused();
    let n = 0;
    for (const a of activitiesOf(d)) {
      if (!ids.includes(a.id) || !a.end || !a.projectId) continue;
      if (billed) a.billing = { status: "billed", ...(invoice?.trim() ? { invoice: invoice.trim() } : {}), at: iso(ctx), by: ctx.me };
      else delete a.billing;
      n++;
    }
    if (!n) return { ok: false, reason: translate("tm.err.nothingToBill") };
    return { ok: true, count: n };
  },
});

export const setSegmentsBillingOp = defineOp<{ ids: string[]; serviceTypeId?: string | null; billable?: boolean | null }, TimeResult>({
  name: "segment.billing",
  label: () => translate("tm.label.segment"),
  perform(d, { ids, serviceTypeId, billable }, ctx) {
    if (!mayBill(d, ctx.me)) return refused();
    for (const a of activitiesOf(d)) {
      if (!ids.includes(a.id)) continue;
      if (serviceTypeId === null) delete a.serviceTypeId;
      else if (serviceTypeId !== undefined) a.serviceTypeId = serviceTypeId;
      if (billable === null) delete a.billable;
      else if (billable !== undefined) a.billable = billable;
    }
    return { ok: true };
  },
});
