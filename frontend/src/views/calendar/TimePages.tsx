// The activity page and the working-time page beside the grid.
import { Pause, Play, Square, Trash2, X } from "lucide-react";

import { translate as t } from "../../frame/texts/texte";
import { confirmAction, toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import { undoThis, useAppState, type AppState, type Rec } from "../../state/store";
import { deleteActivity, deleteWork, moveActivity, moveWork, restartActivity, setActivityWork, stopActivity } from "../../model/calendar/ops";
import { ms } from "../../model/calendar/records";
import { atTime, dayOf, fmtDate, fmtHours, fmtRange, hhmmOf, retime, type Draft } from "./entries";
import { DateField, ProjectSelect, TaskSelect, TimeField } from "./fields";

const undo = () => ({ label: t("cv.undo"), run: undoThis() });
const nameOf = (s: AppState, id: string) => String(s.people.find((p) => p.id === id)?.name ?? id);
const done = (r: { ok: boolean; reason?: string }, label?: string) => (r.ok ? label && toast(label, undo()) : r.reason && toast(r.reason));

function Head({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <header className="cv-side-head">
      <h3>{title}</h3>
      <button className="icon-btn" aria-label={t("cv.close")} onClick={onClose}>
        <X size={16} />
      </button>
    </header>
  );
}

// Day, start and (unless running) end of a time record.
function TimeRange({ rec, onChange }: { rec: Rec; onChange: (start: string, end?: string) => void }) {
  const a = ms(rec.start);
  const z = rec.end ? ms(rec.end) : Date.now();
  const set = (change: Parameters<typeof retime>[2]) => {
    const r = rec.end ? retime(a, z, change) : { start: atTime(change.day ?? dayOf(a), change.start ?? hhmmOf(a)), end: z };
    if ("kept" in r && r.kept) toast(t("cal.err.endKept"));
    onChange(new Date(r.start).toISOString(), rec.end ? new Date(r.end).toISOString() : undefined);
  };
  return (
    <div className="cv-row">
      <DateField label={t("cv.f.day")} value={dayOf(a)} onChange={(v) => set({ day: v })} />
      <TimeField label={t("cv.f.start")} value={hhmmOf(a)} onChange={(v) => set({ start: v })} />
      {rec.end ? <TimeField label={t("cv.f.end")} value={hhmmOf(z)} onChange={(v) => set({ end: v })} /> : <span className="cv-muted small">{t("cv.running")}</span>}
      <span className="cv-field">
        <span>{t("cv.duration")}</span>
        <span>{fmtHours(z - a)}</span>
      </span>
    </div>
  );
}

export function ActivityPage({ id, onClose }: { id: string; onClose: () => void }) {
  const s = useAppState();
  const a = s.activities.find((x) => x.id === id);
  if (!a) return <aside className="cv-side"><p className="cv-muted">{t("cv.notFound")}</p></aside>;
  const work = a.workIntervalId ? s.work.find((w) => w.id === a.workIntervalId) : undefined;
  const mine = a.userId === s.me;
  return (
    <aside className="cv-side" data-testid="cv-activity">
      <Head title={t("cv.act.heading")} onClose={onClose} />
      <ProjectSelect value={a.projectId ?? ""} empty={t("cal.err.pickProject")} onChange={(v) => done(runOp(setActivityWork, { id, projectId: v, taskId: a.taskId }), t("cal.label.activityChanged"))} />
      <TaskSelect projectId={a.projectId} value={a.taskId ?? ""} onChange={(v) => done(runOp(setActivityWork, { id, projectId: a.projectId, taskId: v || undefined }), t("cal.label.activityChanged"))} />
      <TimeRange rec={a} onChange={(start, end) => done(runOp(moveActivity, { id, start, end }), t("cal.label.activityMoved"))} />
      <p className="cv-muted small">
        {t("cv.person")}: {nameOf(s, a.userId)}
        {work ? ` · ${t("cv.work.heading")} ${fmtRange({ start: ms(work.start), end: work.end ? ms(work.end) : Date.now() })}` : ""}
      </p>
      <footer className="cv-side-foot">
        {mine && !a.end && (
          <>
            <button onClick={() => done(runOp(stopActivity, { id, pause: true }), t("cal.label.paused"))}>
              <Pause size={14} /> {t("cal.label.paused")}
            </button>
            <button onClick={() => done(runOp(stopActivity, { id }), t("cal.label.stopped"))}>
              <Square size={14} /> {t("cv.stop")}
            </button>
          </>
        )}
        {mine && a.end && (
          <button onClick={() => done(runOp(restartActivity, { id }), t("cal.label.restarted"))}>
            <Play size={14} /> {t("cv.restart")}
          </button>
        )}
        {a.end && (
          <button className="danger" onClick={() => (done(runOp(deleteActivity, { id }), t("cal.label.activityDeleted")), onClose())}>
            <Trash2 size={14} /> {t("cv.delete")}
          </button>
        )}
      </footer>
    </aside>
  );
}

// The activities inside a working time and the gaps between them.
export function partsOf(s: AppState, w: Rec, now = Date.now()): { acts: Rec[]; gaps: { start: number; end: number }[] } {
  const w0 = ms(w.start);
  const w1 = w.end ? ms(w.end) : now;
  const acts = s.activities.filter((a) => a.workIntervalId === w.id || (a.userId === w.userId && ms(a.start) < w1 && (a.end ? ms(a.end) : now) > w0)).sort((x, y) => ms(x.start) - ms(y.start));
  const gaps: { start: number; end: number }[] = [];
  let at = w0;
  for (const a of acts) {
    const a0 = Math.max(w0, ms(a.start));
    if (a0 - at >= 60_000) gaps.push({ start: at, end: a0 });
    at = Math.max(at, Math.min(w1, a.end ? ms(a.end) : now));
  }
  if (w1 - at >= 60_000) gaps.push({ start: at, end: w1 });
  return { acts, gaps };
}

export function WorkPage({ id, onClose, onAssign }: { id: string; onClose: () => void; onAssign: (d: Draft) => void }) {
  const s = useAppState();
  const w = s.work.find((x) => x.id === id);
  if (!w) return <aside className="cv-side"><p className="cv-muted">{t("cv.notFound")}</p></aside>;
  const { acts, gaps } = partsOf(s, w);
  const project = (pid: string) => s.doraduza.find((p) => p.id === pid)?.name ?? t("cv.kind.activity");
  const remove = () =>
    confirmAction(t("cv.work.deleteQ"), t("cv.delete"), () => done(runOp(deleteWork, { id }), t("cal.label.workDeleted")), {
      danger: true,
      ...(acts.length ? { body: t("cv.work.deleteActs", { count: acts.length }) } : {}),
    });
  return (
    <aside className="cv-side" data-testid="cv-work">
      <Head title={t("cv.work.heading")} onClose={onClose} />
      <TimeRange rec={w} onChange={(start, end) => done(runOp(moveWork, { id, start, end }), t("cal.label.workMoved"))} />
      <p className="cv-muted small">
        {t("cv.person")}: {nameOf(s, w.userId)}
        {w.closedBy ? ` · ${t(w.closedBy === "pause" ? "cv.work.byPause" : "cv.work.byClockOut")}` : ""}
      </p>
      <section>
        {acts.map((a) => (
          <div key={a.id} className="cv-att">
            <span className="grow">{project(a.projectId)}</span>
            <small className="cv-muted">{fmtHours((a.end ? ms(a.end) : Date.now()) - ms(a.start))}</small>
          </div>
        ))}
        {gaps.map((g) => (
          <div key={g.start} className="cv-att" data-testid="cv-gap">
            <span className="grow cv-muted">
              {t("cv.work.gap")} {fmtRange(g)}
            </span>
            <button className="link small" onClick={() => onAssign({ start: g.start, end: g.end, ownerId: w.userId, time: true })}>
              {t("cv.work.assign")}
            </button>
          </div>
        ))}
      </section>
      <p className="cv-muted small">{fmtDate(dayOf(w.start))}</p>
      {w.end && (
        <footer className="cv-side-foot">
          <button className="danger" onClick={remove}>
            <Trash2 size={14} /> {t("cv.delete")}
          </button>
        </footer>
      )}
    </aside>
  );
}
