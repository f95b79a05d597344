// The insights' list of segments: grouped by day with the day's sum, narrowed to what was clicked
// (a bar, a bin, a day, a person), editing of one's own ended segments, and a selection of several
// that takes a service, a billability, billing or deletion at once.
import { Pencil, Trash2, X } from "lucide-react";
import { useMemo, useState } from "react";

import { IconButton } from "../../frame/primitives/primitives";
import { DayInput, TimeInput } from "../../frame/primitives/dayFields";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import type { AppState } from "../../state/store";
import { deleteSegmentsOp, editSegmentOp, markBilledOp, mayBill, setSegmentsBillingOp } from "../../model/time/ops";
import { billingOf, type Activity } from "../../model/time/records";
import { act } from "../contacts/actions";
import { TaskChoice } from "./Parts";
import { clockLabel as clock, dayLabel, dayValue, decimal as num, readSpan, timeValue } from "./dates";
import { useRowsInSight } from "./rows";

// What the list is narrowed to, and how it is named: positions in the list, ascending.
export interface Focus {
  label: string;
  at: readonly number[];
}


// The edit row of one of the user's own ended segments: day, from and to (a new start keeps the
// duration unless the end changes too), the project with one of its first 30 tasks, the note.
function SegmentEdit({ s, a, onDone }: { s: AppState; a: Activity; onDone: () => void }) {
  const was = { day: dayValue(new Date(a.start)), from: timeValue(new Date(a.start)), to: timeValue(new Date(a.end!)), projectId: a.projectId ?? "", taskId: a.taskId ?? "", title: a.title ?? "" };
  const [day, setDay] = useState(was.day);
  const [from, setFrom] = useState(was.from);
  const [to, setTo] = useState(was.to);
  const [projectId, setProjectId] = useState(was.projectId);
  const [taskId, setTaskId] = useState(was.taskId);
  const [title, setTitle] = useState(was.title);
  const projects = s.doraduza.filter((p) => !p.archived || p.id === was.projectId);
  const save = () => {
    const span = readSpan(day, from, to);
    if (!span) return toast(t("iv.badTime"));
    // the fields show minutes: only a field the user changed counts
    const moved = day !== was.day || from !== was.from;
    const ended = to !== was.to;
    const assigned = projectId !== was.projectId || taskId !== was.taskId;
    const noted = title.trim() !== was.title;
    if (!moved && !ended && !assigned && !noted) return onDone();
    const r = act(editSegmentOp, {
      id: a.id,
      ...(moved ? { start: span.start.toISOString() } : {}),
      ...(ended ? { end: span.end.toISOString() } : {}),
      ...(assigned ? { projectId, taskId: taskId || null } : {}),
      ...(noted ? { title } : {}),
    });
    if (r.ok) onDone();
  };
  return (
    <form className="iv-edit" onSubmit={(e) => (e.preventDefault(), save())} data-testid="iv-edit">
      <DayInput className="iv-day" aria-label={t("iv.col.day")} value={day} onChange={setDay} />
      <TimeInput className="iv-time" aria-label={t("iv.col.start")} value={from} onChange={setFrom} />
      <TimeInput className="iv-time" aria-label={t("iv.col.end")} value={to} onChange={setTo} />
      <select aria-label={t("iv.f.project")} value={projectId} onChange={(e) => (setProjectId(e.target.value), setTaskId(""))}>
        <option value="">{t("iv.unassigned")}</option>
        {projects.map((p) => (
          <option key={p.id} value={p.id}>
            {String(p.name)}
          </option>
        ))}
      </select>
      {projectId && <TaskChoice s={s} projectId={projectId} value={taskId} onChange={setTaskId} />}
      <input aria-label={t("iv.note")} placeholder={t("iv.note")} value={title} onChange={(e) => setTitle(e.target.value)} />
      <button className="btn primary" type="submit">
        {t("iv.save")}
      </button>
      <button className="btn ghost" type="button" onClick={onDone}>
        {t("common.cancel")}
      </button>
    </form>
  );
}

// The actions on the selected segments; billing needs the right to bill, deletion one's own ended ones.
function SelectionBar({ s, picked, onClear }: { s: AppState; picked: Activity[]; onClear: () => void }) {
  const billing = mayBill(s, s.me);
  const services = billingOf(s).serviceTypes.filter((x) => !x.archived);
  const ids = picked.map((a) => a.id);
  const own = picked.filter((a) => a.userId === s.me && a.end).map((a) => a.id);
  return (
    <div className="iv-selbar" data-testid="iv-selbar">
      <strong>{t("iv.sel.count", { count: picked.length })}</strong>
      {billing && (
        <>
          <select aria-label={t("iv.sel.service")} value="" onChange={(e) => e.target.value && act(setSegmentsBillingOp, { ids, serviceTypeId: e.target.value === "-" ? null : e.target.value })} data-testid="iv-sel-service">
            <option value="">{t("iv.sel.service")}</option>
            <option value="-">{t("iv.f.noService")}</option>
            {services.map((x) => (
              <option key={x.id} value={x.id}>
                {x.name}
              </option>
            ))}
          </select>
          <select aria-label={t("iv.sel.billable")} value="" onChange={(e) => e.target.value && act(setSegmentsBillingOp, { ids, billable: e.target.value === "default" ? null : e.target.value === "yes" })} data-testid="iv-sel-billable">
            <option value="">{t("iv.sel.billable")}</option>
            <option value="yes">{t("iv.sel.yes")}</option>
            <option value="no">{t("iv.sel.no")}</option>
            <option value="default">{t("iv.sel.default")}</option>
          </select>
          <button className="btn" onClick={() => act(markBilledOp, { ids, billed: true })} data-testid="iv-sel-billed">
            {t("iv.sel.billed")}
          </button>
          <button className="btn" onClick={() => act(markBilledOp, { ids, billed: false })} data-testid="iv-sel-open">
            {t("iv.sel.open")}
          </button>
        </>
      )}
      {own.length > 0 && (
        <button className="btn" onClick={() => (act(deleteSegmentsOp, { ids: own }), onClear())} data-testid="iv-sel-delete">
          <Trash2 size={14} /> {t("iv.sel.delete", { count: own.length })}
        </button>
      )}
      <span className="spacer" />
      <IconButton label={t("iv.sel.clear")} onClick={onClear}>
        <X size={14} />
      </IconButton>
    </div>
  );
}

// The listed segments as lines, narrowed to the focus: a head per day with the day's sum, then the
// day's segments. Only the days' bounds are kept; a line is found when it is drawn.
interface Lines {
  count: number;
  // positions in the list, newest first: the focus's, else every position
  at: readonly number[] | null;
  // per day: its first line, first index in `at`, its length and sum
  days: { line: number; first: number; n: number; day: string; hours: number }[];
}
type Line = { kind: "day"; day: string; hours: number; of: Lines["days"][number] } | { kind: "segment"; day: string; a: Activity };

const positionOf = (l: Lines, k: number) => (l.at ? l.at[k] : k);

function linesOf(listed: Activity[], days: string[], hours: Float64Array, focus: Focus | null): Lines {
  const heads: Lines["days"] = [];
  let head = null as Lines["days"][number] | null;
  const at = focus ? focus.at : null;
  const n = at ? at.length : listed.length;
  for (let k = 0; k < n; k++) {
    const i = at ? at[k] : k;
    if (head?.day !== days[i]) heads.push((head = { line: k + heads.length, first: k, n: 0, day: days[i], hours: 0 }));
    head.n++;
    head.hours += hours[i];
  }
  return { count: n + heads.length, at, days: heads };
}

function dayOfLine(l: Lines, i: number): Lines["days"][number] {
  let lo = 0;
  let hi = l.days.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (l.days[mid].line <= i) lo = mid;
    else hi = mid - 1;
  }
  return l.days[lo];
}

function lineAt(l: Lines, listed: Activity[], i: number): Line {
  const d = dayOfLine(l, i);
  if (i === d.line) return { kind: "day", day: d.day, hours: d.hours, of: d };
  return { kind: "segment", day: d.day, a: listed[positionOf(l, d.first + (i - d.line - 1))] };
}

// The line of a segment, or -1: one pass over the lines' positions, made when an edit opens.
function lineOf(l: Lines, listed: Activity[], id: string | null): number {
  if (id === null) return -1;
  let k = 0;
  const n = l.count - l.days.length;
  while (k < n && listed[positionOf(l, k)].id !== id) k++;
  if (k === n) return -1;
  const d = l.days.find((x) => k >= x.first && k < x.first + x.n)!;
  return d.line + 1 + (k - d.first);
}

const LINE = 30;
const EDIT = 44;
const SHOWN = 480;

// `listed` runs newest first with the local day of each in `days`; only the lines in sight are made.
export function Segments({ s, listed, days, hours, hidden, focus, onFocus }: { s: AppState; listed: Activity[]; days: string[]; hours: Float64Array; hidden: number; focus: Focus | null; onFocus: (f: Focus | null) => void }) {
  const [editing, setEditing] = useState<string | null>(null);
  const [picked, setPicked] = useState<Set<string>>(() => new Set());
  const billing = mayBill(s, s.me);
  const mayPick = (a: Activity) => (a.userId === s.me && !!a.end) || billing;
  const lines = useMemo(() => linesOf(listed, days, hours, focus), [listed, days, hours, focus]);
  const line = (i: number) => lineAt(lines, listed, i);
  // fixed heights: measuring each line would lay out the page once per line
  const edited = useMemo(() => lineOf(lines, listed, editing), [lines, listed, editing]);
  const v = useRowsInSight(lines.count, LINE, SHOWN, 12, edited, EDIT);
  const chosen = useMemo(() => (picked.size ? listed.filter((a) => picked.has(a.id)) : []), [listed, picked]);
  const toggle = (ids: string[], on: boolean) => {
    const next = new Set(picked);
    for (const id of ids) on ? next.add(id) : next.delete(id);
    setPicked(next);
  };
  const projects = useMemo(() => new Map(s.doraduza.map((p) => [String(p.id), String(p.name ?? "")])), [s.doraduza]);
  const people = useMemo(() => new Map(s.people.map((p) => [String(p.id), String(p.name ?? "")])), [s.people]);
  const projectName = (a: Activity) => (a.projectId ? projects.get(a.projectId) ?? t("iv.deletedProject") : t("iv.unassigned"));
  const draw = (l: Line) => {
    if (l.kind === "day") {
      const pickable: string[] = [];
      for (let k = l.of.first; k < l.of.first + l.of.n; k++) {
        const a = listed[positionOf(lines, k)];
        if (mayPick(a)) pickable.push(a.id);
      }
      return (
        <div className="iv-segday-head" data-testid="iv-segday">
          {pickable.length > 0 && (
            <input type="checkbox" aria-label={t("iv.sel.day", { day: dayLabel(new Date(`${l.day}T12:00:00`)) })} checked={pickable.every((id) => picked.has(id))} onChange={(e) => toggle(pickable, e.target.checked)} />
          )}
          <strong>{dayLabel(new Date(`${l.day}T12:00:00`))}</strong>
          <span className="hint" data-testid="iv-daysum">
            {t("iv.h", { value: num(l.hours) })}
          </span>
        </div>
      );
    }
    const a = l.a;
    return (
      <div className="iv-segline" data-testid="iv-segment">
        {mayPick(a) ? <input type="checkbox" aria-label={t("iv.sel.one")} checked={picked.has(a.id)} onChange={(e) => toggle([a.id], e.target.checked)} data-testid="iv-pick" /> : <span />}
        <span>
          {clock(a.start)}–{a.end ? clock(a.end) : "…"}
        </span>
        <span className="truncate">{projectName(a)}</span>
        <span className="hint truncate">{people.get(a.userId) ?? ""}</span>
        {a.userId === s.me && a.end ? (
          <span className="iv-actions">
            <IconButton label={t("iv.editSegment")} onClick={() => setEditing(editing === a.id ? null : a.id)}>
              <Pencil size={14} />
            </IconButton>
            <IconButton label={t("iv.deleteSegment")} onClick={() => act(deleteSegmentsOp, { ids: [a.id] })}>
              <Trash2 size={14} />
            </IconButton>
          </span>
        ) : (
          <span />
        )}
        {editing === a.id && <SegmentEdit s={s} a={a} onDone={() => setEditing(null)} />}
      </div>
    );
  };
  return (
    <section className="iv-segments" aria-label={t("iv.segments")} data-testid="iv-segments">
      <h3>
        {focus ? t("iv.focus", { label: focus.label }) : t("iv.segments")}
        {focus && (
          <button className="btn ghost" onClick={() => onFocus(null)} data-testid="iv-focus-close">
            {t("iv.focus.all")}
          </button>
        )}
      </h3>
      {chosen.length > 0 && <SelectionBar s={s} picked={chosen} onClear={() => setPicked(new Set())} />}
      {lines.count === 0 && <p className="hint">{t("tm.noSegments")}</p>}
      <div className="iv-seglist" onScroll={v.onScroll} style={{ height: Math.min(v.total + 2, SHOWN) }}>
        <div style={{ height: v.total, position: "relative" }}>
          {Array.from({ length: Math.max(0, v.last - v.first + 1) }, (_, k) => {
            const i = v.first + k;
            const l = line(i);
            return (
              <div key={l.kind === "day" ? `day ${l.day}` : l.a.id} data-day={l.day} style={{ position: "absolute", top: 0, left: 0, right: 0, height: v.sizeOf(i), transform: `translateY(${v.startOf(i)}px)` }}>
                {draw(l)}
              </div>
            );
          })}
        </div>
      </div>
      {hidden > 0 && <p className="hint">{t("iv.othersTotals", { count: hidden })}</p>}
    </section>
  );
}
