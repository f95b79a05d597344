// Task changes the views make: drops on columns, the selection's actions, quick-add. Several
// tasks at once are one labelled change; failures are summarised in one toast.
import type { MenuItem } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { confirmAction, toast } from "../../frame/ui";
import { contextFor, runOp, type OpContext, type OpResult } from "../../state/op";
import { getState, mutate, undoThis, type AppState } from "../../state/store";
import { isoDay } from "../../model/tasks/records";
import { completeTaskOp, createStatusAndMoveOp, deleteTaskOp, dropTasksOp, setDueOp } from "../../model/tasks/ops";
import { dropColumn, type Column } from "./columns";

const undo = () => ({ label: t("tv.undo"), run: undoThis() });

// Runs `step` for every id inside one change; reports what changed and why the rest did not.
function batch(label: string, ids: string[], step: (d: AppState, id: string, ctx: OpContext) => OpResult | null): void {
  const ctx = contextFor(getState());
  const reasons: string[] = [];
  const notes: string[] = [];
  let changed = 0;
  mutate(label, (d) => {
    for (const id of ids) {
      const r = step(d as AppState, id, ctx);
      if (!r) continue;
      if (r.ok) changed++;
      if (r.ok && r.reason) notes.push(r.reason);
      if (!r.ok && r.reason) reasons.push(r.reason);
    }
  });
  if (reasons.length && ids.length > 1) toast(t("tk.err.notChanged", { count: reasons.length, reason: reasons[0] }), changed ? undo() : null);
  else if (reasons.length) toast(reasons[0]);
  else if (notes.length) toast(notes[0], undo());
  else if (changed) toast(label, undo());
}

// A drop of `ids` on a column; `place` gives the neighbours at the drop point.
export function dropOn(ids: string[], col: Column, from?: Column, place: { beforeId?: string | null; afterId?: string | null } = {}): void {
  const r = runOp(dropTasksOp, { taskIds: ids, column: dropColumn(col, from, ids.length === 1 ? place : {}) });
  if (r.missing && !r.changed) {
    const m = r.missing;
    toast(r.reason ?? "", {
      label: t("tv.createAndMove", { name: m.name }),
      run: () => {
        const made = runOp(createStatusAndMoveOp, { taskIds: ids, projectId: m.projectId, name: m.name, kind: m.kind });
        if (made.ok) toast(t("tk.label.moved"), undo());
        else if (made.reason) toast(made.reason);
      },
    });
    return;
  }
  if (r.ok) toast(r.reason ?? t("tk.label.moved"), undo());
  else if (r.reason) toast(r.reason);
}

export function deleteTasks(ids: string[]): void {
  const go = () => batch(t("tk.label.deleted"), ids, (d, id, ctx) => deleteTaskOp.perform(d, { id }, ctx));
  if (ids.length > 20) confirmAction(t("tv.deleteMany", { count: ids.length }), t("tv.delete"), go, { danger: true });
  else go();
}

export function completeTasks(ids: string[]): void {
  batch(t("tk.label.completed"), ids, (d, id, ctx) => completeTaskOp.perform(d, { id }, ctx));
}

export function dueTasks(ids: string[], due: string | null): void {
  batch(t("tk.label.due"), ids, (d, id, ctx) => setDueOp.perform(d, { id, due }, ctx));
}

const plus = (n: number) => {
  const d = new Date();
  d.setDate(d.getDate() + n);
  return isoDay(d);
};

// The menu of one task or of a selection.
export function taskMenu(ids: string[], cleared: () => void = () => undefined): MenuItem[] {
  return [
    { label: t("tv.complete"), run: () => completeTasks(ids) },
    {
      label: t("tv.dueMenu"),
      items: [
        { label: t("tv.dueToday"), run: () => dueTasks(ids, plus(0)) },
        { label: t("tv.dueTomorrow"), run: () => dueTasks(ids, plus(1)) },
        { label: t("tv.dueWeek"), run: () => dueTasks(ids, plus(7)) },
        { label: t("tv.dueRemove"), run: () => dueTasks(ids, null) },
      ],
    },
    { divider: true },
    { label: t("tv.delete"), danger: true, run: () => (deleteTasks(ids), cleared()) },
  ] as MenuItem[];
}
