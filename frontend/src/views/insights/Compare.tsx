// The company page's comparison of all active projects (time in the period, all-time total,
// budget, its usage meter, unbilled amount, open tasks), and the usage meter itself. Only the rows
// in sight are made.
import { translate as t } from "../../frame/texts/texte";
import type { CompareRow } from "../../model/time/figures";
import { decimal as num, money } from "./dates";
import { useRowsInSight } from "./rows";

const ROW = 29;
const SHOWN_ROWS = 12;
const HEIGHT = (SHOWN_ROWS + 1) * ROW + 2;

// A budget's used share: warns from 80 %, over budget above 100 %.
export function Meter({ use }: { use: number }) {
  return (
    <span className={`iv-meter${use > 1 ? " over" : use >= 0.8 ? " warn" : ""}`} role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(use * 100)}>
      <span style={{ width: `${Math.min(100, use * 100)}%` }} />
    </span>
  );
}

const COLS = ["project", "period", "total", "budget", "use", "unbilled", "open"];

export function Comparison({ rows, currency, onOpen }: { rows: CompareRow[]; currency: string; onOpen: (projectId: string, label: string) => void }) {
  const v = useRowsInSight(rows.length, ROW, HEIGHT, 8);
  if (!rows.length) return null;
  const top = v.startOf(v.first);
  const bottom = v.total - v.startOf(v.last + 1);
  return (
    <section className="iv-compare" aria-label={t("iv.cmp.title")} data-testid="iv-compare">
      <h3>
        {t("iv.cmp.title")} <span className="hint">· {t("iv.cmp.count", { count: rows.length })}</span>
      </h3>
      <div className="iv-compare-scroll" onScroll={v.onScroll} style={{ maxHeight: HEIGHT }}>
        <table className="iv-days">
          <thead>
            <tr>
              {COLS.map((c) => (
                <th key={c}>{t(`iv.cmp.${c}`)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {top > 0 && <tr style={{ height: top }} aria-hidden />}
            {rows.slice(v.first, v.last + 1).map((r) => (
              <tr key={r.id} style={{ height: ROW }} onClick={() => onOpen(r.id, r.name)} data-testid="iv-compare-row">
                <td className="truncate">{r.name}</td>
                <td>{t("iv.h", { value: num(r.period) })}</td>
                <td>{t("iv.h", { value: num(r.total) })}</td>
                <td>{r.budgetHours ? t("iv.h", { value: num(r.budgetHours) }) : "–"}</td>
                <td>{r.use === null ? "–" : <Meter use={r.use} />}</td>
                <td>{money(r.unbilled, currency)}</td>
                <td>{r.open}</td>
              </tr>
            ))}
            {bottom > 0 && <tr style={{ height: bottom }} aria-hidden />}
          </tbody>
        </table>
      </div>
    </section>
  );
}
