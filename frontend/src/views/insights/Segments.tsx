// The insights' list of segments: grouped by day with the day's sum, narrowed to what was clicked
// (a bar, a bin, a day, a person), editing of one's own ended segments, and a selection of several
// that takes a service, a billability, billing or deletion at once.
import { Pencil, Trash2, X } from "lucide-react";
import { useMemo, useState } from "react";

import { IconButton } from "../../frame/primitives/primitives";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import type { AppState } from "../../state/store";
import { deleteSegmentsOp, editSegmentOp, markBilledOp, mayBill, setSegmentsBillingOp } from "../../model/time/ops";
import { billingOf, hoursOf, localDay, type Activity } from "../../model/time/records";
import { act } from "../contacts/actions";
import { dayLabel, dayValue, readSpan, timeValue } from "./dates";

// What the list is narrowed to, and how it is named.
export interface Focus {
  label: string;
  ids: Set<string>;
}

const MAX_SHOWN = 500;
const num = (v: number) => new Intl.NumberFormat(currentLocaleTag(), { maximumFractionDigits: 1, minimumFractionDigits: 1 }).format(v);
const clock = (iso: string) => new Date(iso).toLocaleTimeString(currentLocaleTag(), { hour: "2-digit", minute: "2-digit" });

// The edit row of one of the user's own ended segments: day, from and to (a new start keeps the
// duration unless the end changes too).
function SegmentEdit({ a, onDone }: { a: Activity; onDone: () => void }) {
  const was = { day: dayValue(new Date(a.start)), from: timeValue(new Date(a.start)), to: timeValue(new Date(a.end!)) };
  const [day, setDay] = useState(was.day);
  const [from, setFrom] = useState(was.from);
  const [to, setTo] = useState(was.to);
  const save = () => {
    const span = readSpan(day, from, to);
    if (!span) return toast(t("iv.badTime"));
    // the fields show minutes: only a field the user changed counts
    const moved = day !== was.day || from !== was.from;
    const ended = to !== was.to;
    if (!moved && !ended) return onDone();
    const r = act(editSegmentOp, { id: a.id, ...(moved ? { start: span.start.toISOString() } : {}), ...(ended ? { end: span.end.toISOString() } : {}) });
    if (r.ok) onDone();
  };
  return (
    <form className="iv-edit" onSubmit={(e) => (e.preventDefault(), save())} data-testid="iv-edit">
      <input type="date" aria-label={t("iv.col.day")} value={day} onChange={(e) => setDay(e.target.value)} />
      <input type="time" aria-label={t("iv.col.start")} value={from} onChange={(e) => setFrom(e.target.value)} />
      <input type="time" aria-label={t("iv.col.end")} value={to} onChange={(e) => setTo(e.target.value)} />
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

export function Segments({ s, segments, hidden, focus, onFocus, now }: { s: AppState; segments: Activity[]; hidden: number; focus: Focus | null; onFocus: (f: Focus | null) => void; now: Date }) {
  const [editing, setEditing] = useState<string | null>(null);
  const [picked, setPicked] = useState<Set<string>>(() => new Set());
  const days = useMemo(() => {
    const list = (focus ? segments.filter((a) => focus.ids.has(a.id)) : segments).slice().sort((a, b) => b.start.localeCompare(a.start)).slice(0, MAX_SHOWN);
    const out: { day: string; hours: number; list: Activity[] }[] = [];
    for (const a of list) {
      const day = localDay(new Date(a.start));
      if (out[out.length - 1]?.day !== day) out.push({ day, hours: 0, list: [] });
      const d = out[out.length - 1];
      d.list.push(a);
      d.hours += hoursOf(a, now);
    }
    return out;
  }, [segments, focus, now]);
  const mayPick = (a: Activity) => (a.userId === s.me && !!a.end) || mayBill(s, s.me);
  const chosen = segments.filter((a) => picked.has(a.id));
  const toggle = (ids: string[], on: boolean) => {
    const next = new Set(picked);
    for (const id of ids) on ? next.add(id) : next.delete(id);
    setPicked(next);
  };
  const projectName = (a: Activity) => (a.projectId ? String(s.doraduza.find((p) => p.id === a.projectId)?.name ?? t("iv.deletedProject")) : t("iv.unassigned"));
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
      {days.length === 0 && <p className="hint">{t("tm.noSegments")}</p>}
      {days.map((d) => {
        const pickable = d.list.filter(mayPick).map((a) => a.id);
        return (
          <div key={d.day} className="iv-segday" data-testid="iv-segday">
            <div className="iv-segday-head">
              {pickable.length > 0 && (
                <input type="checkbox" aria-label={t("iv.sel.day", { day: dayLabel(new Date(`${d.day}T12:00:00`)) })} checked={pickable.every((id) => picked.has(id))} onChange={(e) => toggle(pickable, e.target.checked)} />
              )}
              <strong>{dayLabel(new Date(`${d.day}T12:00:00`))}</strong>
              <span className="hint" data-testid="iv-daysum">
                {t("iv.h", { value: num(d.hours) })}
              </span>
            </div>
            <ul>
              {d.list.map((a) => (
                <li key={a.id} data-testid="iv-segment">
                  {mayPick(a) ? <input type="checkbox" aria-label={t("iv.sel.one")} checked={picked.has(a.id)} onChange={(e) => toggle([a.id], e.target.checked)} data-testid="iv-pick" /> : <span />}
                  <span>
                    {clock(a.start)}–{a.end ? clock(a.end) : "…"}
                  </span>
                  <span className="truncate">{projectName(a)}</span>
                  <span className="hint truncate">{String(s.people.find((p) => p.id === a.userId)?.name ?? "")}</span>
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
                  {editing === a.id && <SegmentEdit a={a} onDone={() => setEditing(null)} />}
                </li>
              ))}
            </ul>
          </div>
        );
      })}
      {hidden > 0 && <p className="hint">{t("iv.othersTotals", { count: hidden })}</p>}
    </section>
  );
}
