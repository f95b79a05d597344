// The phone's task sheet: title, project and status, the quick actions (done or reopen, due
// date, assign, time tracking), the project's statuses to move to, and the full task menu.
import "./texts";
import { openMenu } from "../../frame/shared";
import { DayInput } from "../../frame/primitives/dayFields";
import { Dialog } from "../../frame/primitives/primitives";
import { PersonSelect } from "../../frame/primitives/PersonSelect";
import { translate as t } from "../../frame/texts/texte";
import { closeDialog, toast, type DialogRequest } from "../../frame/ui";
import { runOp, type Op, type OpResult } from "../../state/op";
import { getState, undoThis, useAppState } from "../../state/store";
import { assignOp, completeTaskOp, moveTaskOp, reopenTaskOp, setDueOp, taskContext, taskTimerOp, timerRunsOn } from "../../model/tasks/ops";
import { isDone, projectStatuses } from "../../model/tasks/records";
import { taskMenu } from "./actions";

function run<I>(op: Op<I, OpResult>, input: I): void {
  const r = runOp(op, input);
  if (r.ok) toast(r.reason ?? op.label(input, getState()), { label: t("tv.undo"), run: undoThis() });
  else if (r.reason) toast(r.reason);
}

export default function TaskSheet({ request }: { request: DialogRequest }) {
  const s = useAppState();
  const id = String(request.taskId ?? "");
  const c = taskContext(s, id);
  if (!c || c.task.deleted) return null;
  const { task, status, project } = c;
  const done = isDone(task, status);
  const timing = timerRunsOn(s, id);
  return (
    <Dialog title={task.title} onClose={closeDialog} closeLabel={t("common.close")}>
      <div className="tv-sheet" data-testid="task-sheet">
        <p className="hint">{[project ? [project.number, project.name].filter(Boolean).join(" ") : "", status?.name ?? ""].filter(Boolean).join(" · ")}</p>
        <div className="tv-sheet-actions">
          <button className="btn" data-testid="sheet-done" onClick={() => run(done ? reopenTaskOp : completeTaskOp, { id })}>
            {t(done ? "tv.reopen" : "tv.complete")}
          </button>
          <label className="field">
            <span>{t("tv.sheet.due")}</span>
            <DayInput optional value={task.due ?? ""} onChange={(v) => run(setDueOp, { id, due: v || null })} data-testid="sheet-due" />
          </label>
          <label className="field">
            <span>{t("tv.sheet.assign")}</span>
            <PersonSelect people={s.people} value={task.assigneeIds[0] ?? ""} nobody={t("tv.sheet.nobody")} onChange={(who) => run(assignOp, { id, assigneeIds: who ? [who] : [] })} testId="sheet-assign" />
          </label>
          <button className="btn" data-testid="sheet-timer" onClick={() => run(taskTimerOp, { id })}>
            {t(timing ? "tv.sheet.timerStop" : "tv.sheet.timerStart")}
          </button>
        </div>
        <h4>{t("tv.moveTo")}</h4>
        <div className="tv-sheet-statuses" role="group" aria-label={t("tv.moveTo")}>
          {projectStatuses(s, task.projectId).map((b) => (
            <button key={b.id} className={`chip${b.id === task.bucketId ? " on" : ""}`} aria-pressed={b.id === task.bucketId} onClick={() => b.id !== task.bucketId && run(moveTaskOp, { id, bucketId: b.id })}>
              {b.name}
            </button>
          ))}
        </div>
        <button
          className="btn ghost"
          data-testid="sheet-all"
          onClick={(e) => {
            const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
            openMenu(taskMenu([id], { cleared: closeDialog }), r.left, r.top);
          }}
        >
          {t("tv.sheet.all")}
        </button>
      </div>
    </Dialog>
  );
}
