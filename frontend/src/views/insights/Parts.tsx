// Parts of the insights pages: the filter toolbar, the history chart, utilisation per person and
// the "Zuordnen" inbox (own segments without project, and the time notices).
import { RotateCcw, X } from "lucide-react";
import { useState, type ReactNode } from "react";

import { translate as t } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { MORE, type Bin, type Utilisation } from "../../model/time/history";
import { hideTimeNoticeOp, restoreTimeNoticeOp, timeNoticesOf } from "../../model/time/notices";
import { editSegmentOp } from "../../model/time/ops";
import { billingOf, type Activity, type SegmentFilter } from "../../model/time/records";
import { act } from "../contacts/actions";
import { decimal as h1, momentLabel } from "./dates";
import { extent } from "../../frame/lists";

const COLORS = ["blue", "orange", "green", "purple", "yellow", "pink"];

// A choice of one of many projects: until it is first pressed or reached by key only the chosen
// one is made, so a visit of the page does not make an option per project in every choice (a
// company's hundreds of projects in 50 inbox rows were tens of thousands at once).
export function ProjectChoice(p: { label: string; value: string; projects: { id: unknown; name?: unknown }[]; onChange: (id: string) => void; children?: ReactNode }) {
  const [choosing, setChoosing] = useState(false);
  const choose = () => setChoosing(true);
  const shown = choosing ? p.projects : p.projects.filter((x) => String(x.id) === p.value);
  return (
    <select aria-label={p.label} value={p.value} onChange={(e) => p.onChange(e.target.value)} onPointerDown={choose} onFocus={choose}>
      {p.children}
      {shown.map((x) => (
        <option key={String(x.id)} value={String(x.id)}>
          {String(x.name)}
        </option>
      ))}
    </select>
  );
}

export function Filters({ s, filter, onChange, people }: { s: AppState; filter: SegmentFilter; onChange: (f: SegmentFilter) => void; people: boolean }) {
  const set = (k: keyof SegmentFilter, v: string) => {
    const next = { ...filter };
    if (v === "") delete next[k];
    else (next as Record<string, unknown>)[k] = k === "billable" || k === "billed" ? v === "yes" : v;
    onChange(next);
  };
  const yn = (v: boolean | undefined) => (v === undefined ? "" : v ? "yes" : "no");
  return (
    <div className="iv-filters" data-testid="iv-filters">
      <ProjectChoice label={t("iv.f.project")} value={filter.projectId ?? ""} projects={s.doraduza.filter((p) => !p.archived)} onChange={(v) => set("projectId", v)}>
        <option value="">{t("iv.f.allProjects")}</option>
        <option value="unassigned">{t("iv.unassigned")}</option>
      </ProjectChoice>
      {people && (
        <select aria-label={t("iv.f.person")} value={filter.personId ?? ""} onChange={(e) => set("personId", e.target.value)}>
          <option value="">{t("iv.f.allPeople")}</option>
          {s.people.map((p) => (
            <option key={p.id} value={p.id}>
              {String(p.name)}
            </option>
          ))}
        </select>
      )}
      <select aria-label={t("iv.f.service")} value={filter.serviceTypeId ?? ""} onChange={(e) => set("serviceTypeId", e.target.value)}>
        <option value="">{t("iv.f.allServices")}</option>
        <option value="none">{t("iv.f.noService")}</option>
        {billingOf(s).serviceTypes.filter((x) => !x.archived).map((x) => (
          <option key={x.id} value={x.id}>
            {x.name}
          </option>
        ))}
      </select>
      <select aria-label={t("iv.f.billable")} value={yn(filter.billable)} onChange={(e) => set("billable", e.target.value)}>
        <option value="">{t("iv.f.billableAll")}</option>
        <option value="yes">{t("iv.f.billableYes")}</option>
        <option value="no">{t("iv.f.billableNo")}</option>
      </select>
      <select aria-label={t("iv.f.billing")} value={yn(filter.billed)} onChange={(e) => set("billed", e.target.value)}>
        <option value="">{t("iv.f.billingAll")}</option>
        <option value="yes">{t("iv.f.billed")}</option>
        <option value="no">{t("iv.f.open")}</option>
      </select>
    </div>
  );
}

// The history chart; a bin opens its segments.
export function History({ history: h, settled, personal, label, onBin }: { history: { top: string[]; bins: Bin[] }; settled: boolean; personal: boolean; label: (key: string) => string; onBin: (b: Bin) => void }) {
  const max = Math.max(1e-9, extent(h.bins.map((b) => Math.max(b.hours + b.idleHours, b.targetHours)))?.[1] ?? 0);
  const keys = [...h.top, MORE];
  return (
    <section className="iv-history" aria-label={t("iv.history")} aria-busy={!settled} data-testid="iv-history">
      <div className="iv-chart">
        {h.bins.map((b) => (
          <button type="button" key={b.from.toISOString()} className="iv-bin" title={`${b.label}: ${t("iv.h", { value: h1(b.hours + b.idleHours) })}`} aria-label={t("iv.binOpen", { label: b.label })} disabled={!settled} onClick={() => onBin(b)} data-testid="iv-bin" data-from={b.from.toISOString()} data-to={b.to.toISOString()}>
            <span className="iv-stack">
              {personal && b.idleHours > 0 && <span className="iv-part idle" style={{ height: `${(b.idleHours / max) * 100}%` }} />}
              {keys.map((k, i) => (b.parts[k] ? <span key={k} className={`iv-part c-${k === MORE ? "grey" : COLORS[i]}`} style={{ height: `${(b.parts[k] / max) * 100}%` }} /> : null))}
              {b.targetHours > 0 && <span className="iv-target" style={{ bottom: `${(b.targetHours / max) * 100}%` }} />}
            </span>
            <span className="iv-bin-label">{b.label}</span>
          </button>
        ))}
      </div>
      <div className="iv-legend">
        {keys.map((k, i) => (h.bins.some((b) => b.parts[k]) ? <span key={k} className={`iv-key c-${k === MORE ? "grey" : COLORS[i]}`}>{k === MORE ? t("iv.more") : label(k)}</span> : null))}
        {personal && <span className="iv-key idle">{t("iv.noActivity")}</span>}
      </div>
    </section>
  );
}

// Utilisation per person; a person opens their segments.
export function UtilisationTable({ s, rows, onPerson }: { s: AppState; rows: Utilisation[]; onPerson: (personId: string, name: string) => void }) {
  if (!rows.length) return null;
  const name = (id: string) => String(s.people.find((p) => p.id === id)?.name ?? id);
  return (
    <section className="iv-compare" aria-label={t("iv.utilisation")}>
      <h3>{t("iv.utilisation")}</h3>
      <table className="iv-days" data-testid="iv-utilisation">
        <thead>
          <tr>
            {["person", "worked", "target", "assigned", "billable"].map((c) => (
              <th key={c}>{t(`iv.u.${c}`)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={r.personId} onClick={() => onPerson(r.personId, name(r.personId))} data-testid="iv-person">
              <td>{name(r.personId)}</td>
              <td>{t("iv.h", { value: h1(r.workedHours) })}</td>
              <td>{t("iv.h", { value: h1(r.targetHours) })}</td>
              <td>{t("iv.h", { value: h1(r.assignedHours) })}</td>
              <td>{r.workedHours ? `${h1(Math.min(100, (r.billableHours / r.workedHours) * 100))} %` : "–"}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

// One of the first 30 tasks of a project, or none.
export function TaskChoice({ s, projectId, value, onChange }: { s: AppState; projectId: string; value?: string; onChange: (taskId: string) => void }) {
  const tasks = s.tasks.filter((x) => x.projectId === projectId && !x.deleted).slice(0, 30);
  return (
    <select aria-label={t("iv.inbox.task")} {...(value === undefined ? { defaultValue: "" } : { value })} onChange={(e) => onChange(e.target.value)}>
      <option value="">{t("iv.inbox.noTask")}</option>
      {tasks.map((x) => (
        <option key={x.id} value={x.id}>
          {String(x.title)}
        </option>
      ))}
    </select>
  );
}

function AssignRow({ s, a }: { s: AppState; a: Activity }) {
  const [projectId, setProjectId] = useState("");
  return (
    <li className="iv-inbox-row" data-testid="iv-inbox-segment">
      <span>{momentLabel(a.start)}</span>
      <ProjectChoice label={t("iv.f.project")} value={projectId} projects={s.doraduza.filter((p) => !p.archived)} onChange={setProjectId}>
        <option value="">{t("iv.inbox.pick")}</option>
      </ProjectChoice>
      {projectId && <TaskChoice s={s} projectId={projectId} onChange={(taskId) => act(editSegmentOp, { id: a.id, projectId, taskId: taskId || null })} />}
      <button className="btn" disabled={!projectId} onClick={() => act(editSegmentOp, { id: a.id, projectId })}>
        {t("iv.inbox.assign")}
      </button>
    </li>
  );
}

export function Inbox({ s, segments }: { s: AppState; segments: Activity[] }) {
  const open = segments.filter((a) => a.userId === s.me && !a.projectId && a.end);
  const notices = timeNoticesOf(s);
  if (!open.length && !notices.length) return null;
  return (
    <section className="iv-inbox" aria-label={t("iv.inbox")} data-testid="iv-inbox">
      <h3>{t("iv.inbox")}</h3>
      <ul>
        {open.slice(0, 50).map((a) => (
          <AssignRow key={a.id} s={s} a={a} />
        ))}
        {notices.map((n) => (
          <li key={n.id} className="iv-inbox-row" data-testid="iv-notice">
            <span className="truncate">{n.text}</span>
            {(n.activity || n.work) && (
              <button className="icon-btn" aria-label={t("iv.inbox.restore")} data-tip={t("iv.inbox.restore")} onClick={() => act(restoreTimeNoticeOp, { id: n.id })}>
                <RotateCcw size={14} />
              </button>
            )}
            <button className="icon-btn" aria-label={t("iv.inbox.hide")} data-tip={t("iv.inbox.hide")} onClick={() => act(hideTimeNoticeOp, { id: n.id })}>
              <X size={14} />
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
