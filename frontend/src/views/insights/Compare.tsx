// The company page's comparison of all active projects (time in the period, all-time total,
// budget, its usage meter, unbilled amount, open tasks), and the usage meter itself.
import { useMemo, useState } from "react";

import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { budgetUse, type Period } from "../../model/time/insights";
import { activitiesOf, budgetOf } from "../../model/time/records";
import { pricedOf } from "../../model/time/warm";
import { isOpen, statusesOf, type Task } from "../../model/tasks/records";

const FIRST_ROWS = 12;
const num = (v: number) => new Intl.NumberFormat(currentLocaleTag(), { maximumFractionDigits: 1, minimumFractionDigits: 1 }).format(v);
const money = (v: number, currency: string) => new Intl.NumberFormat(currentLocaleTag(), { style: "currency", currency }).format(v);

// A budget's used share: warns from 80 %, over budget above 100 %.
export function Meter({ use }: { use: number }) {
  return (
    <span className={`iv-meter${use > 1 ? " over" : use >= 0.8 ? " warn" : ""}`} role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(use * 100)}>
      <span style={{ width: `${Math.min(100, use * 100)}%` }} />
    </span>
  );
}

interface Row {
  id: string;
  name: string;
  period: number;
  total: number;
  amount: number;
  unbilled: number;
  budgetHours?: number;
  use: number | null;
  open: number;
}

export function Comparison({ s, period, now, currency, onOpen }: { s: AppState; period: Period; now: Date; currency: string; onOpen: (projectId: string, label: string) => void }) {
  const [all, setAll] = useState(false);
  const rows = useMemo(() => {
    const from = period.from.getTime();
    const to = period.to.getTime();
    const by = new Map<string, Row>();
    for (const p of s.doraduza) if (!p.archived) by.set(String(p.id), { id: String(p.id), name: String(p.name ?? ""), period: 0, total: 0, amount: 0, unbilled: 0, use: null, open: 0 });
    for (const a of activitiesOf(s)) {
      const r = by.get(a.projectId);
      if (!r) continue;
      const pr = pricedOf(s, a, now);
      r.total += pr.hours;
      r.amount += pr.amount ?? 0;
      if (pr.billable && a.end && a.billing?.status !== "billed") r.unbilled += pr.amount ?? 0;
      const at = Date.parse(a.start);
      if (at >= from && at < to) r.period += pr.hours;
    }
    const statuses = new Map(statusesOf(s).map((x) => [x.id, x]));
    for (const task of s.tasks as unknown as Task[]) {
      const r = by.get(task.projectId);
      if (r && !task.deleted && isOpen(task, statuses.get(task.bucketId))) r.open++;
    }
    for (const r of by.values()) {
      const b = budgetOf(s, r.id);
      const hours = b?.hours ?? ((b?.positions ?? []).reduce((n, x) => n + (x.hours ?? 0), 0) || undefined);
      if (hours) r.budgetHours = hours;
      r.use = budgetUse(r.total, r.amount, b);
    }
    return [...by.values()].sort((x, y) => y.period - x.period || y.total - x.total);
  }, [s, period.from, period.to, now]);
  if (!rows.length) return null;
  const shown = all ? rows : rows.slice(0, FIRST_ROWS);
  return (
    <section className="iv-compare" aria-label={t("iv.cmp.title")} data-testid="iv-compare">
      <h3>{t("iv.cmp.title")}</h3>
      <table className="iv-days">
        <thead>
          <tr>
            {["project", "period", "total", "budget", "use", "unbilled", "open"].map((c) => (
              <th key={c}>{t(`iv.cmp.${c}`)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {shown.map((r) => (
            <tr key={r.id} onClick={() => onOpen(r.id, r.name)} data-testid="iv-compare-row">
              <td className="truncate">{r.name}</td>
              <td>{t("iv.h", { value: num(r.period) })}</td>
              <td>{t("iv.h", { value: num(r.total) })}</td>
              <td>{r.budgetHours ? t("iv.h", { value: num(r.budgetHours) }) : "–"}</td>
              <td>{r.use === null ? "–" : <Meter use={r.use} />}</td>
              <td>{money(r.unbilled, currency)}</td>
              <td>{r.open}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {!all && rows.length > FIRST_ROWS && (
        <button className="btn ghost" onClick={() => setAll(true)} data-testid="iv-compare-all">
          {t("iv.cmp.all", { count: rows.length })}
        </button>
      )}
    </section>
  );
}
