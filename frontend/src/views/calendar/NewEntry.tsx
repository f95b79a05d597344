// The new entry after drawing or clicking a slot: an event (title, time, all-day, location,
// Teams, attendees, project, with the slot's conflict check) or tracked time (project, task).
import { X } from "lucide-react";
import { useState } from "react";

import { holidayOn } from "../../frame/dates";
import { selectItem } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import { undoThis, useAppState } from "../../state/store";
import { createEvent, trackTime } from "../../model/calendar/ops";
import { checkSlot, regionOf } from "../../model/calendar/records";
import { atTime, dayOf, hhmmOf, retime, type Draft } from "./entries";
import { DateField, ProjectSelect, TaskSelect, TimeField } from "./fields";

const undo = () => ({ label: t("cv.undo"), run: undoThis() });

export function NewEntry(p: { draft: Draft; projectId: string | null; onChange: (d: Draft) => void; onClose: () => void }) {
  const s = useAppState();
  const [kind, setKind] = useState<"event" | "time">(p.draft.time ? "time" : "event");
  const [title, setTitle] = useState("");
  const [location, setLocation] = useState("");
  const [online, setOnline] = useState(false);
  const [attendees, setAttendees] = useState<string[]>(p.draft.attendeeIds ?? []);
  const [projectId, setProjectId] = useState(p.projectId ?? p.draft.projectId ?? "");
  const [taskId, setTaskId] = useState("");
  const d = p.draft;
  const day = dayOf(d.start);
  const set = (change: Parameters<typeof retime>[2]) => {
    const r = retime(d.start, d.end, change);
    if (r.kept) toast(t("cal.err.endKept"));
    p.onChange({ ...d, start: r.start, end: r.end });
  };
  const check = kind === "event" ? checkSlot(s, { ownerId: d.ownerId, start: new Date(d.start).toISOString(), end: new Date(d.end).toISOString(), allDay: d.allDay }) : null;
  const holiday = holidayOn(day, regionOf(s));
  const colleagues = s.people.filter((x) => x.id !== d.ownerId);

  const save = () => {
    if (kind === "event") {
      const r = runOp(createEvent, {
        ownerId: d.ownerId,
        title,
        start: new Date(d.start).toISOString(),
        end: new Date(d.end).toISOString(),
        allDay: d.allDay,
        location: location.trim() || undefined,
        online,
        attendeeIds: attendees,
        ...(d.external?.length ? { external: d.external } : {}),
        projectId: projectId || undefined,
      });
      if (!r.ok) return void (r.reason && toast(r.reason));
      toast(t("cal.label.created"), undo());
      p.onClose();
      if (r.id) selectItem(r.id);
      return;
    }
    const r = runOp(trackTime, { userId: d.ownerId, projectId, taskId: taskId || undefined, start: new Date(d.start).toISOString(), end: new Date(d.end).toISOString() });
    if (!r.ok) return void (r.reason && toast(r.reason));
    toast(t("cal.label.tracked"), undo());
    p.onClose();
  };

  return (
    <aside className="cv-side" data-testid="cv-new">
      <header className="cv-side-head">
        <h3>{t("cv.new.heading")}</h3>
        <button className="icon-btn" aria-label={t("cv.close")} onClick={p.onClose}>
          <X size={16} />
        </button>
      </header>
      <div className="cv-seg" role="tablist">
        <button role="tab" aria-selected={kind === "event"} className={kind === "event" ? "on" : ""} onClick={() => setKind("event")}>
          {t("cv.new.event")}
        </button>
        <button role="tab" aria-selected={kind === "time"} className={kind === "time" ? "on" : ""} onClick={() => setKind("time")} data-testid="cv-new-time">
          {t("cv.new.time")}
        </button>
      </div>
      {kind === "event" && (
        <label className="cv-field">
          <span>{t("cv.f.title")}</span>
          <input autoFocus value={title} placeholder={t("cal.newEvent")} onChange={(e) => setTitle(e.target.value)} onKeyDown={(e) => e.key === "Enter" && save()} data-testid="cv-new-title" />
        </label>
      )}
      <div className="cv-row">
        <DateField label={t("cv.f.day")} value={day} onChange={(v) => set({ day: v })} />
        {!d.allDay && <TimeField label={t("cv.f.start")} value={hhmmOf(d.start)} onChange={(v) => set({ start: v })} testId="cv-new-start" />}
        {!d.allDay && <TimeField label={t("cv.f.end")} value={hhmmOf(d.end)} onChange={(v) => set({ end: v })} testId="cv-new-end" />}
        {kind === "event" && (
          <label className="cv-check">
            <input
              type="checkbox"
              checked={!!d.allDay}
              onChange={(e) => p.onChange({ ...d, allDay: e.target.checked, start: atTime(day, e.target.checked ? "00:00" : "09:00"), end: atTime(day, e.target.checked ? "23:59" : "10:00") })}
            />
            {t("cv.f.allDay")}
          </label>
        )}
      </div>
      {kind === "event" && (
        <>
          <label className="cv-field">
            <span>{t("cv.f.location")}</span>
            <input value={location} onChange={(e) => setLocation(e.target.value)} />
          </label>
          <label className="cv-check">
            <input type="checkbox" checked={online} onChange={(e) => setOnline(e.target.checked)} />
            {t("cv.f.online")}
          </label>
          {colleagues.length + (d.external?.length ?? 0) > 0 && (
            <fieldset className="cv-pick">
              <legend>{t("cv.f.attendees")}</legend>
              {(d.external ?? []).map((x) => (
                <label key={x.email} className="cv-check" data-testid="cv-new-external">
                  <input type="checkbox" checked onChange={() => p.onChange({ ...d, external: d.external!.filter((y) => y.email !== x.email) })} />
                  {x.name || x.email} <small className="cv-muted">{x.email}</small>
                </label>
              ))}
              {colleagues.map((c) => (
                <label key={c.id} className="cv-check">
                  <input type="checkbox" checked={attendees.includes(c.id)} onChange={(e) => setAttendees((a) => (e.target.checked ? [...a, c.id] : a.filter((x) => x !== c.id)))} />
                  {String(c.name ?? c.id)}
                </label>
              ))}
            </fieldset>
          )}
        </>
      )}
      <ProjectSelect value={projectId} empty={kind === "time" ? t("cal.err.pickProject") : t("cv.f.noProject")} onChange={(v) => (setProjectId(v), setTaskId(""))} testId="cv-new-project" />
      {kind === "time" && projectId && <TaskSelect projectId={projectId} value={taskId} onChange={setTaskId} />}
      {check && (
        <div className="cv-check-result" data-testid="cv-conflict">
          {check.overlaps.map((o) => (
            <p key={o.id} className="cv-warn">
              {t("cv.conflict.overlap", { title: o.title })}
            </p>
          ))}
          {check.outside === "holiday" && holiday && <p className="cv-warn">{t("cv.conflict.holiday", { name: t(holiday.key) })}</p>}
          {check.outside && check.outside !== "holiday" && <p className="cv-warn">{t(`cv.conflict.${check.outside}`)}</p>}
          {!check.overlaps.length && !check.outside && <p className="cv-muted">{t("cv.conflict.none")}</p>}
        </div>
      )}
      <footer className="cv-side-foot">
        <button className="primary" onClick={save} data-testid="cv-new-save">
          {kind === "event" ? t("cv.new.create") : t("cv.new.track")}
        </button>
      </footer>
    </aside>
  );
}
