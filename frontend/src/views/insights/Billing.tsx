// The billing settings (services, rates, cost centres, the default billability) and a project's
// budget editor. Everyone may look; the operations refuse changes by others than team owners and
// global administrators, and the controls say so beforehand.
import { Plus, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { Dialog, IconButton } from "../../frame/primitives/primitives";
import { DayInput } from "../../frame/primitives/dayFields";
import { translate as t } from "../../frame/texts/texte";
import { dayLabel, decimal as hours, money } from "./dates";
import { closeDialog, toast, type DialogRequest } from "../../frame/ui";
import { useAppState, type AppState } from "../../state/store";
import { addCostCenterOp, changeRateOp, changeServiceOp, removeRateOp, setBudgetOp, setDefaultBillableOp, setSharingOp } from "../../model/time/billing";
import { addRateOp, addServiceOp, mayBill, removeServiceOp } from "../../model/time/ops";
import { billingOf, budgetOf, sharingOf, type Budget, type Rate, type Sharing } from "../../model/time/records";
import { act } from "../contacts/actions";
import "./texts";

const numberOf = (text: string): number | undefined => (text.trim() === "" ? undefined : Number(text.replace(",", ".")));
// A number field left: empty clears it, an unreadable entry is refused and shows the old value.
function onNumber(was: number | undefined, apply: (v: number | undefined) => void) {
  return (e: { target: HTMLInputElement }) => {
    const v = numberOf(e.target.value);
    if (v !== undefined && !(Number.isFinite(v) && v >= 0)) {
      toast(t("tm.err.badAmount"));
      e.target.value = was === undefined ? "" : String(was);
      return;
    }
    if (v !== was) apply(v);
  };
}

function Select(p: { label: string; value: string; options: [string, string][]; onChange: (v: string) => void; disabled?: boolean; empty?: string }) {
  return (
    <select aria-label={p.label} value={p.value} disabled={p.disabled} onChange={(e) => p.onChange(e.target.value)}>
      {p.empty !== undefined && <option value="">{p.empty}</option>}
      {p.options.map(([v, l]) => (
        <option key={v} value={v}>
          {l}
        </option>
      ))}
    </select>
  );
}

function Head({ cols, prefix }: { cols: string[]; prefix: string }) {
  return (
    <thead>
      <tr>
        {cols.map((c) => (
          <th key={c}>{c && t(`${prefix}${c}`)}</th>
        ))}
      </tr>
    </thead>
  );
}

function AddButton(p: { label: string; locked: boolean; onClick: () => void; testId: string }) {
  return (
    <button className="btn" disabled={p.locked} onClick={p.onClick} data-testid={p.testId}>
      <Plus size={14} /> {p.label}
    </button>
  );
}

function RemoveCell(p: { label: string; locked: boolean; onClick: () => void }) {
  return (
    <td>
      <IconButton label={p.label} disabled={p.locked} onClick={p.onClick}>
        <Trash2 size={14} />
      </IconButton>
    </td>
  );
}

function RateRow({ s, r, locked }: { s: AppState; r: Rate; locked: boolean }) {
  const b = billingOf(s);
  const change = (patch: Partial<Omit<Rate, "id">>) => act(changeRateOp, { id: r.id, patch });
  return (
    <tr data-testid="bill-rate">
      <td>
        <Select label={t("iv.bill.kind")} value={r.kind} disabled={locked} options={[["sell", t("iv.bill.sell")], ["cost", t("iv.bill.cost")]]} onChange={(v) => change({ kind: v as Rate["kind"] })} />
      </td>
      <td>
        <input aria-label={t("iv.bill.amount")} className="bill-num" disabled={locked} key={r.amount} defaultValue={String(r.amount)} onBlur={onNumber(r.amount, (v) => change({ amount: v ?? 0 }))} />
      </td>
      <td>
        <DayInput aria-label={t("iv.bill.validFrom")} disabled={locked} value={r.validFrom} onChange={(v) => change({ validFrom: v })} />
      </td>
      <td>
        <Select label={t("iv.bill.project")} value={r.projectId ?? ""} disabled={locked} empty={t("iv.bill.any")} options={s.doraduza.filter((p) => !p.deleted).map((p) => [String(p.id), String(p.name)])} onChange={(v) => change({ projectId: v })} />
      </td>
      <td>
        <Select label={t("iv.bill.person")} value={r.personId ?? ""} disabled={locked} empty={t("iv.bill.any")} options={s.people.filter((p) => !p.hidden).map((p) => [String(p.id), String(p.name)])} onChange={(v) => change({ personId: v })} />
      </td>
      <td>
        <input aria-label={t("iv.bill.role")} disabled={locked} key={r.role ?? ""} defaultValue={r.role ?? ""} placeholder={t("iv.bill.any")} onBlur={(e) => e.target.value.trim() !== (r.role ?? "") && change({ role: e.target.value })} />
      </td>
      <td>
        <Select label={t("iv.bill.service")} value={r.serviceTypeId ?? ""} disabled={locked} empty={t("iv.bill.any")} options={b.serviceTypes.filter((x) => !x.archived).map((x) => [x.id, x.name])} onChange={(v) => change({ serviceTypeId: v })} />
      </td>
      <RemoveCell label={t("iv.bill.removeRate")} locked={locked} onClick={() => act(removeRateOp, { id: r.id })} />
    </tr>
  );
}

// Whose time others see and who sees it; switching it on records who allowed it and when.
function SharingSettings({ s, locked }: { s: AppState; locked: boolean }) {
  const sh = sharingOf(s);
  const set = (patch: Partial<Pick<Sharing, "others" | "viewers" | "viewerIds" | "basis">>) => act(setSharingOp, { patch });
  const by = sh.allowedBy ? String(s.people.find((p) => p.id === sh.allowedBy)?.name ?? sh.allowedBy) : "";
  return (
    <section data-testid="bill-sharing">
      <h3>{t("iv.sharing.title")}</h3>
      <div className="bill-row">
        <label className="field">
          <span>{t("iv.sharing.others")}</span>
          <Select label={t("iv.sharing.others")} value={sh.others} disabled={locked} options={[["off", t("iv.sharing.off")], ["doraduza", t("iv.sharing.doraduza")], ["people", t("iv.sharing.perPerson")]]} onChange={(v) => set({ others: v as Sharing["others"] })} />
        </label>
        <label className="field">
          <span>{t("iv.sharing.viewers")}</span>
          <Select label={t("iv.sharing.viewers")} value={sh.viewers} disabled={locked} options={[["owners", t("iv.sharing.owners")], ["selected", t("iv.sharing.selected")], ["members", t("iv.sharing.members")]]} onChange={(v) => set({ viewers: v as Sharing["viewers"] })} />
        </label>
        <label className="field">
          <span>{t("iv.sharing.basisLabel")}</span>
          <input className="bill-basis" aria-label={t("iv.sharing.basisLabel")} disabled={locked} key={sh.basis ?? ""} defaultValue={sh.basis ?? ""} onBlur={(e) => e.target.value.trim() !== (sh.basis ?? "") && set({ basis: e.target.value.trim() })} />
        </label>
      </div>
      {sh.viewers === "selected" && (
        <fieldset className="bill-chips" aria-label={t("iv.sharing.viewerIds")}>
          {s.people
            .filter((p) => !p.hidden)
            .map((p) => (
              <label key={p.id} className="switch">
                <input type="checkbox" disabled={locked} checked={sh.viewerIds.includes(p.id)} onChange={(e) => set({ viewerIds: e.target.checked ? [...sh.viewerIds, p.id] : sh.viewerIds.filter((x) => x !== p.id) })} />
                {String(p.name)}
              </label>
            ))}
        </fieldset>
      )}
      {sh.allowedAt && <p className="hint">{t("iv.sharing.allowed", { name: by, day: dayLabel(new Date(sh.allowedAt)) })}</p>}
    </section>
  );
}

export function BillingSettings({ s }: { s: AppState }) {
  const b = billingOf(s);
  const locked = !mayBill(s, s.me);
  const [center, setCenter] = useState("");
  const addCenter = () => {
    if (act(addCostCenterOp, { name: center }).ok) setCenter("");
  };
  return (
    <div className="bill" data-testid="billing">
      {locked && <p className="hint bill-locked">{t("tm.err.billingRights")}</p>}
      <label className="switch">
        <input type="checkbox" checked={b.defaultBillable} disabled={locked} onChange={(e) => act(setDefaultBillableOp, { billable: e.target.checked })} />
        {t("iv.bill.defaultBillable")}
      </label>
      <SharingSettings s={s} locked={locked} />
      <section>
        <h3>{t("iv.bill.services")}</h3>
        {b.serviceTypes.length === 0 && <p className="hint">{t("iv.bill.noServices")}</p>}
        <table className="bill-table">
          {b.serviceTypes.length > 0 && (
            <Head cols={["name", "code", "billable", "costCenter", ""]} prefix="iv.bill." />
          )}
          <tbody>
            {b.serviceTypes.map((x) => (
              <tr key={x.id} className={x.archived ? "archived" : undefined} data-testid="bill-service">
                <td>
                  <input aria-label={t("iv.bill.name")} disabled={locked} key={x.name} defaultValue={x.name} onBlur={(e) => e.target.value.trim() !== x.name && act(changeServiceOp, { id: x.id, patch: { name: e.target.value } })} />
                  {x.archived && <span className="hint"> {t("iv.bill.archived")}</span>}
                </td>
                <td>
                  <input aria-label={t("iv.bill.code")} className="bill-code" disabled={locked} key={x.code ?? ""} defaultValue={x.code ?? ""} onBlur={(e) => e.target.value.trim() !== (x.code ?? "") && act(changeServiceOp, { id: x.id, patch: { code: e.target.value } })} />
                </td>
                <td>
                  <input type="checkbox" aria-label={t("iv.bill.billable")} disabled={locked} checked={x.billable !== false} onChange={(e) => act(changeServiceOp, { id: x.id, patch: { billable: e.target.checked } })} />
                </td>
                <td>
                  <Select label={t("iv.bill.costCenter")} value={x.costCenter ?? ""} disabled={locked} empty="–" options={b.costCenters.map((c) => [c, c])} onChange={(v) => act(changeServiceOp, { id: x.id, patch: { costCenter: v } })} />
                </td>
                <RemoveCell label={t("iv.bill.removeService")} locked={locked} onClick={() => act(removeServiceOp, { id: x.id })} />
              </tr>
            ))}
          </tbody>
        </table>
        <AddButton label={t("iv.bill.addService")} locked={locked} onClick={() => act(addServiceOp, {})} testId="bill-add-service" />
      </section>
      <section>
        <h3>{t("iv.bill.rates")}</h3>
        {b.rates.length === 0 && <p className="hint">{t("iv.bill.noRates")}</p>}
        {b.rates.length > 0 && (
          <table className="bill-table bill-rates">
            <Head cols={["kind", "amount", "validFrom", "project", "person", "role", "service", ""]} prefix="iv.bill." />
            <tbody>
              {b.rates.map((r) => (
                <RateRow key={r.id} s={s} r={r} locked={locked} />
              ))}
            </tbody>
          </table>
        )}
        <AddButton label={t("iv.bill.addRate")} locked={locked} onClick={() => act(addRateOp, {})} testId="bill-add-rate" />
      </section>
      <section>
        <h3>{t("iv.bill.costCenters")}</h3>
        <p className="bill-chips">{b.costCenters.length ? b.costCenters.map((c) => <span key={c} className="chip">{c}</span>) : <span className="hint">{t("iv.bill.noCostCenters")}</span>}</p>
        <form className="bill-add" onSubmit={(e) => (e.preventDefault(), addCenter())}>
          <input aria-label={t("iv.bill.costCenter")} disabled={locked} value={center} placeholder={t("iv.bill.newCostCenter")} onChange={(e) => setCenter(e.target.value)} />
          <button className="btn" type="submit" disabled={locked || !center.trim()}>
            {t("iv.bill.add")}
          </button>
        </form>
      </section>
    </div>
  );
}

// Opened for the sharing, the dialog starts at its section.
export default function BillingDialog({ request }: { request: DialogRequest }) {
  const s = useAppState();
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (request.section === "sharing") body.current?.querySelector("[data-testid=bill-sharing]")?.scrollIntoView({ block: "start" });
  }, [request.section]);
  return (
    <Dialog title={t("iv.bill.title")} width={900} onClose={closeDialog} closeLabel={t("common.close")} footer={<button className="btn primary" onClick={closeDialog}>{t("common.close")}</button>}>
      <div ref={body}>
        <BillingSettings s={s} />
      </div>
    </Dialog>
  );
}

// A project's budget: hours, amount, billability, cost centre and positions by service with what
// the project's segments used of each.
export function BudgetEditor({ s, projectId, usage, currency }: { s: AppState; projectId: string; usage: Record<string, { hours: number; amount?: number | null }>; currency: string }) {
  const project = s.doraduza.find((p) => p.id === projectId);
  if (!project) return null;
  const own = project.budget as Budget | undefined;
  const budget: Budget = own ?? budgetOf(s, projectId) ?? {};
  const locked = !mayBill(s, s.me);
  const b = billingOf(s);
  const save = (next: Budget, costCenter?: string | null) => act(setBudgetOp, { projectId, budget: next, ...(costCenter !== undefined ? { costCenter } : {}) });
  const used = (serviceTypeId?: string) => usage[serviceTypeId ?? ""] ?? { hours: 0 };
  const positions = budget.positions ?? [];
  const setPosition = (i: number, patch: Record<string, unknown>) => save({ ...budget, positions: positions.map((x, j) => (j === i ? { ...x, ...patch } : x)) });
  return (
    <section className="bill-budget" data-testid="budget">
      <h3>{t("iv.bud.title")}</h3>
      {locked && <p className="hint bill-locked">{t("tm.err.billingRights")}</p>}
      {!own && project.templateId && budgetOf(s, projectId) && <p className="hint">{t("iv.bud.fromTemplate")}</p>}
      <div className="bill-row">
        <label className="field">
          <span>{t("iv.bud.hours")}</span>
          <input className="bill-num" disabled={locked} key={`h${budget.hours}`} defaultValue={budget.hours ?? ""} onBlur={onNumber(budget.hours, (v) => save({ ...budget, hours: v }))} data-testid="budget-hours" />
        </label>
        <label className="field">
          <span>{t("iv.bud.amount", { currency })}</span>
          <input className="bill-num" disabled={locked} key={`a${budget.amount}`} defaultValue={budget.amount ?? ""} onBlur={onNumber(budget.amount, (v) => save({ ...budget, amount: v }))} />
        </label>
        <label className="field">
          <span>{t("iv.bill.costCenter")}</span>
          <Select label={t("iv.bill.costCenter")} value={String(project.costCenter ?? "")} disabled={locked} empty="–" options={b.costCenters.map((c) => [c, c])} onChange={(v) => save(budget, v || null)} />
        </label>
        <label className="switch">
          <input type="checkbox" disabled={locked} checked={budget.billable !== false} onChange={(e) => save({ ...budget, billable: e.target.checked ? undefined : false })} />
          {t("iv.bud.billable")}
        </label>
      </div>
      <table className="bill-table">
        <Head cols={["name", "service", "hours", "amount", "used", ""]} prefix="iv.bud.col." />
        <tbody>
          {positions.map((x, i) => {
            const u = used(x.serviceTypeId);
            return (
              <tr key={x.id} data-testid="budget-position">
                <td>
                  <input aria-label={t("iv.bud.col.name")} disabled={locked} key={x.name} defaultValue={x.name} onBlur={(e) => e.target.value.trim() !== x.name && setPosition(i, { name: e.target.value })} />
                </td>
                <td>
                  <Select label={t("iv.bud.col.service")} value={x.serviceTypeId ?? ""} disabled={locked} empty={t("iv.f.noService")} options={b.serviceTypes.filter((v) => !v.archived || v.id === x.serviceTypeId).map((v) => [v.id, v.name])} onChange={(v) => setPosition(i, { serviceTypeId: v || undefined })} />
                </td>
                <td>
                  <input aria-label={t("iv.bud.col.hours")} className="bill-num" disabled={locked} key={`h${x.hours}`} defaultValue={x.hours ?? ""} onBlur={onNumber(x.hours, (v) => setPosition(i, { hours: v }))} />
                </td>
                <td>
                  <input aria-label={t("iv.bud.col.amount")} className="bill-num" disabled={locked} key={`a${x.amount}`} defaultValue={x.amount ?? ""} onBlur={onNumber(x.amount, (v) => setPosition(i, { amount: v }))} />
                </td>
                <td className={x.hours && u.hours > x.hours ? "warn" : undefined}>
                  {t("iv.h", { value: hours(u.hours) })}
                  {x.hours ? ` / ${t("iv.h", { value: hours(x.hours) })}` : ""} · {money(u.amount, currency)}
                </td>
                <RemoveCell label={t("iv.bud.remove")} locked={locked} onClick={() => save({ ...budget, positions: positions.filter((_, j) => j !== i) })} />
              </tr>
            );
          })}
        </tbody>
      </table>
      <AddButton label={t("iv.bud.add")} locked={locked} onClick={() => save({ ...budget, positions: [...positions, { id: "", name: "" }] })} testId="budget-add" />
    </section>
  );
}
