// Billing settings beyond adding: changing services and rates, removing rates, cost centres, and
// a project's budget with its positions. Only team owners and global administrators change them.
import { translate } from "../../frame/texts/texte";
import { defineOp } from "../../state/op";
import type { Rec } from "../../state/store";
import { billingDraft, mayBill, refused, type TimeResult } from "./ops";
import { sharingOf, type Budget, type Rate, type ServiceType, type Sharing } from "./records";
import "./texts";

const OPTIONAL_RATE = ["projectId", "personId", "role", "serviceTypeId"] as const;

export const changeServiceOp = defineOp<{ id: string; patch: Partial<Omit<ServiceType, "id">> }, TimeResult>({
  name: "billing.changeService",
  label: () => translate("tm.label.billing"),
  perform(d, { id, patch }, ctx) {
    if (!mayBill(d, ctx.me)) return refused();
    const svc = billingDraft(d).serviceTypes.find((x) => x.id === id);
    if (!svc) return { ok: false, reason: translate("tm.err.noService") };
    if (patch.name !== undefined && !patch.name.trim()) return { ok: false, reason: translate("tm.err.noName") };
    for (const [k, v] of Object.entries(patch)) {
      const val = typeof v === "string" ? v.trim() : v;
      if (val === "" || val === undefined) delete (svc as unknown as Rec)[k];
      else (svc as unknown as Rec)[k] = val;
    }
    return { ok: true, id };
  },
});

// Empty optional restrictions are removed; the amount stays a number of at least 0.
export const changeRateOp = defineOp<{ id: string; patch: Partial<Omit<Rate, "id">> }, TimeResult>({
  name: "billing.changeRate",
  label: () => translate("tm.label.billing"),
  perform(d, { id, patch }, ctx) {
    if (!mayBill(d, ctx.me)) return refused();
    const r = billingDraft(d).rates.find((x) => x.id === id);
    if (!r) return { ok: false, reason: translate("tm.err.noRate") };
    if (patch.amount !== undefined && !(Number.isFinite(patch.amount) && patch.amount >= 0)) return { ok: false, reason: translate("tm.err.badAmount") };
    if (patch.validFrom !== undefined && !/^\d{4}-\d{2}-\d{2}$/.test(patch.validFrom)) return { ok: false, reason: translate("tm.err.badDay") };
    if (patch.kind) r.kind = patch.kind;
    if (patch.amount !== undefined) r.amount = patch.amount;
    if (patch.validFrom) r.validFrom = patch.validFrom;
    for (const k of OPTIONAL_RATE) {
      if (!(k in patch)) continue;
      const v = String(patch[k] ?? "").trim();
      if (v) r[k] = v;
      else delete r[k];
    }
    return { ok: true, id };
  },
});

export const removeRateOp = defineOp<{ id: string }, TimeResult>({
  name: "billing.removeRate",
  label: () => translate("tm.label.billing"),
  perform(d, { id }, ctx) {
    if (!mayBill(d, ctx.me)) return refused();
    const b = billingDraft(d);
    if (!b.rates.some((x) => x.id === id)) return { ok: false, reason: translate("tm.err.noRate") };
    b.rates = b.rates.filter((x) => x.id !== id);
    return { ok: true };
  },
});

export const addCostCenterOp = defineOp<{ name: string }, TimeResult>({
  name: "billing.addCostCenter",
  label: () => translate("tm.label.billing"),
  perform(d, { name }, ctx) {
    if (!mayBill(d, ctx.me)) return refused();
    const n = name.trim();
    const b = billingDraft(d);
    if (!n) return { ok: false, reason: translate("tm.err.noName") };
    if (b.costCenters.some((c) => c.toLowerCase() === n.toLowerCase())) return { ok: false, reason: translate("tm.err.costCenterTaken", { name: n }) };
    b.costCenters.push(n);
    return { ok: true };
  },
});

// A project's budget (empty fields removed; positions get ids) and its cost centre.
export const setBudgetOp = defineOp<{ projectId: string; budget?: Budget | null; costCenter?: string | null }, TimeResult>({
  name: "billing.budget",
  label: () => translate("tm.label.budget"),
  perform(d, { projectId, budget, costCenter }, ctx) {
    if (!mayBill(d, ctx.me)) return refused();
    const p = d.doraduza.find((x) => x.id === projectId);
    if (!p) return { ok: false, reason: translate("tm.err.noProject") };
    const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : undefined);
    if (budget === null) delete p.budget;
    else if (budget) {
      const b: Budget = {};
      if (num(budget.hours) !== undefined) b.hours = budget.hours;
      if (num(budget.amount) !== undefined) b.amount = budget.amount;
      if (budget.billable === false) b.billable = false;
      if (budget.costCenter?.trim()) b.costCenter = budget.costCenter.trim();
      const positions = (budget.positions ?? []).map((x) => ({
        id: x.id || ctx.uid("pos"),
        name: String(x.name ?? "").trim() || translate("tm.newPosition"),
        ...(x.serviceTypeId ? { serviceTypeId: x.serviceTypeId } : {}),
        ...(num(x.hours) !== undefined ? { hours: x.hours } : {}),
        ...(num(x.amount) !== undefined ? { amount: x.amount } : {}),
      }));
      if (positions.length) b.positions = positions;
      p.budget = b;
    }
    if (costCenter === null || costCenter?.trim() === "") delete p.costCenter;
    else if (costCenter) p.costCenter = costCenter.trim();
    return { ok: true };
  },
});

// The company's sharing of time records; switching it on records who allowed it and when.
export const setSharingOp = defineOp<{ patch: Partial<Pick<Sharing, "others" | "viewers" | "viewerIds" | "basis">> }, TimeResult>({
  name: "billing.sharing",
  label: () => translate("tm.label.sharing"),
  perform(d, { patch }, ctx) {
    if (!mayBill(d, ctx.me)) return refused();
    const setup = ((d.setup as Rec | undefined) ?? (d.setup = { id: "setup" })) as Rec;
    const was = sharingOf(d);
    const next: Sharing = { ...was, ...patch };
    if (next.basis !== undefined && !next.basis.trim()) delete next.basis;
    if (next.others === "off") {
      delete next.allowedAt;
      delete next.allowedBy;
    } else if (was.others === "off") {
      next.allowedAt = ctx.now.toISOString();
      next.allowedBy = ctx.me;
    }
    if (JSON.stringify(next) === JSON.stringify(was)) return { ok: false };
    setup.insights = next;
    return { ok: true };
  },
});
