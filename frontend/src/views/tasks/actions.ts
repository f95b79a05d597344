// Task changes the views make: drops on columns, the selection's actions, quick-add. Several
// tasks at once are one labelled change; failures are summarised in one toast.
import { translate as t } from "../../frame/texts/texte";
import { confirmAction, toast } from "../../frame/ui";
import { contextFor, type OpContext, type OpResult } from "../../state/op";
import { getState, mutate, undoThis, type AppState } from "../../state/store";
import { projectStatuses, type StatusKind, type Task } from "../../model/tasks/records";
import {
  assignOp,
  completeTaskOp,
  createStatusOp,
  deleteTaskOp,
  moveTaskOp,
  reopenTaskOp,
  setDueOp,
  setExternalsOp,
} from "../../model/tasks/ops";
import { dropPlan, type Column, type DropPlan } from "./columns";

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

function perform(d: AppState, plan: DropPlan, task: Task, ctx: OpContext, place: { beforeId?: string | null; afterId?: string | null }): OpResult | null {
  switch (plan.kind) {
    case "move":
      return moveTaskOp.perform(d, { id: task.id, bucketId: plan.bucketId, ...place }, ctx);
    case "complete":
      return completeTaskOp.perform(d, { id: task.id }, ctx);
    case "due": {
      if (plan.reopen) {
        const r = reopenTaskOp.perform(d, { id: task.id }, ctx);
        if (!r.ok) return r;
      }
      const r = setDueOp.perform(d, { id: task.id, due: plan.due }, ctx);
      return plan.reopen ? { ok: true } : r;
    }
    case "assign": {
      const a = assignOp.perform(d, { id: task.id, assigneeIds: plan.assigneeIds }, ctx);
      if (!plan.externalIds) return a;
      const e = setExternalsOp.perform(d, { id: task.id, contactIds: plan.externalIds }, ctx);
      return { ok: a.ok || e.ok };
    }
    case "refuse":
      return { ok: false, reason: plan.reason };
    default:
      return null;
  }
}

// A drop of `ids` on a column; `place` gives the neighbours at the drop point.
export function dropOn(ids: string[], col: Column, today: Date, from?: Column, place: { beforeId?: string | null; afterId?: string | null } = {}): void {
  const s = getState();
  const tasks = ids.map((id) => s.tasks.find((x) => x.id === id) as Task | undefined).filter((x): x is Task => !!x);
  if (!tasks.length) return;
  const plans = tasks.map((x) => dropPlan(s, x, col, today, from));
  const missing = plans.find((p) => p.kind === "missing");
  if (missing && missing.kind === "missing" && tasks.length === 1) {
    toast(t("tk.err.missingBucket", { name: missing.projectName, title: missing.title }), {
      label: t("tv.createAndMove", { name: missing.title }),
      run: () => createAndMove(tasks[0], missing.title, missing.statusKind),
    });
    return;
  }
  const refuse = plans.find((p) => p.kind === "refuse");
  if (refuse && refuse.kind === "refuse" && plans.every((p) => p.kind === "refuse")) return void toast(refuse.reason);
  const one = tasks.length === 1 ? place : {};
  batch(t("tk.label.moved"), tasks.map((x) => x.id), (d, id, ctx) => {
    const i = tasks.findIndex((x) => x.id === id);
    const plan = plans[i];
    if (plan.kind === "missing") return { ok: false, reason: t("tk.err.missingBucket", { name: plan.projectName, title: plan.title }) };
    return perform(d, plan, tasks[i], ctx, one);
  });
}

// "„{name}“ anlegen und verschieben": the status goes before the done statuses.
function createAndMove(task: Task, name: string, kind: StatusKind): void {
  const ctx = contextFor(getState());
  mutate(t("tk.label.moved"), (d) => {
    const list = projectStatuses(d as AppState, task.projectId);
    const i = list.findIndex((b) => b.kind === "done");
    const afterId = i > 0 ? list[i - 1].id : i < 0 ? list[list.length - 1]?.id : undefined;
    const made = createStatusOp.perform(d as AppState, { projectId: task.projectId, kind, name, afterId }, ctx);
    if (made.ok && made.id) moveTaskOp.perform(d as AppState, { id: task.id, bucketId: made.id }, ctx);
  });
  toast(t("tk.label.moved"), undo());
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
