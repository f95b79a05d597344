// Task changes the views make: drops on columns, the selection's actions, quick-add. Several
// tasks at once are one labelled change; failures are summarised in one toast.
import { clipEntries, copyText } from "../../frame/clip";
import type { MenuItem } from "../../frame/primitives/primitives";
import { absoluteLink, itemPath } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { confirmAction, toast } from "../../frame/ui";
import { runOp, type Op, type OpResult } from "../../state/op";
import { getState, undoThis } from "../../state/store";
import { PALETTE } from "../../model/projects/records";
import { isDone, projectStatuses, taskById, type Task } from "../../model/tasks/records";
import { assignOp, bulkTasksOp, createStatusAndMoveOp, deleteQuestion, dropTasksOp, reopenTaskOp, taskTimerOp, timerRunsOn, type BulkAction } from "../../model/tasks/ops";
import { dropColumn, type Column } from "./columns";
import { append } from "../../frame/lists";
import { compareText } from "../../frame/dates/format";

const undo = () => ({ label: t("tv.undo"), run: undoThis() });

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

// A change through the multi-selection's operation, told as one toast; more than 20 deletions ask.
export function bulk(ids: string[], action: BulkAction): void {
  const go = () => {
    const r = runOp(bulkTasksOp, { taskIds: ids, action });
    if (r.changed) toast(r.reason ?? (ids.length === 1 ? t(ACTION_LABEL[action.kind]) : t("tk.label.many", { count: r.changed })), undo());
    else if (r.reason) toast(r.reason);
  };
  const ask = action.kind === "delete" ? deleteQuestion(ids.length) : null;
  if (ask) confirmAction(ask, t("tv.delete"), go, { danger: true });
  else go();
}
const ACTION_LABEL: Record<BulkAction["kind"], string> = {
  complete: "tk.label.completed",
  status: "tk.label.moved",
  assign: "tk.label.assigned",
  due: "tk.label.due",
  color: "tk.label.changed",
  delete: "tk.label.deleted",
};

function runOne<I>(op: Op<I, OpResult>, input: I): void {
  const r = runOp(op, input);
  if (r.ok) toast(r.reason ?? op.label(input, getState()), undo());
  else if (r.reason) toast(r.reason);
}

export interface MenuHooks {
  // opens the task's page; `rename` puts the cursor into its title
  open?: (id: string, rename?: boolean) => void;
  // called after a deletion, so the view can drop the selection
  cleared?: () => void;
}

const colourItems = (ids: string[], current?: string): MenuItem[] =>
  PALETTE.map((c) => ({ label: t(`tv.color.${c}`), checked: current === c, run: () => bulk(ids, { kind: "color", color: c }) }));

// The menu of one task or of a selection: open and rename (one task), complete, move to a status
// of the same project, assign, due date, colour, timer (one task), copy and cut, copy link, delete.
export function taskMenu(ids: string[], hooks: MenuHooks = {}): MenuItem[] {
  const s = getState();
  const tasks = ids.map((id) => taskById(s, id)).filter((x): x is Task => !!x && !x.deleted);
  if (!tasks.length) return [];
  const one = tasks.length === 1 ? tasks[0] : null;
  const list = tasks.map((x) => x.id);
  const projects = new Set(tasks.map((x) => x.projectId));
  const statuses = projects.size === 1 ? projectStatuses(s, tasks[0].projectId) : [];
  const items: MenuItem[] = [];
  if (one && hooks.open) {
    items.push({ label: t("common.open2"), shortcut: "Enter", run: () => hooks.open!(one.id) });
    items.push({ label: t("tv.rename"), shortcut: "F2", run: () => hooks.open!(one.id, true) });
    items.push({ divider: true });
  }
  const doneNow = one ? isDone(one, statuses.find((b) => b.id === one.bucketId)) : false;
  items.push(doneNow ? { label: t("tv.reopen"), run: () => runOne(reopenTaskOp, { id: one!.id }) } : { label: t("tv.complete"), run: () => bulk(list, { kind: "complete" }) });
  items.push({
    label: t("tv.moveTo"),
    disabled: !statuses.length,
    hint: statuses.length ? undefined : t("tv.moveTo.sameProject"),
    items: statuses.map((b) => ({ label: b.name, checked: !!one && one.bucketId === b.id, run: () => bulk(list, { kind: "status", bucketId: b.id }) })),
  });
  const people = [...s.people].sort((a, b) => (a.id === s.me ? -1 : b.id === s.me ? 1 : compareText(String(a.name), String(b.name))));
  items.push({
    label: t("tv.assign"),
    items: [
      ...people.map((p) => {
        const has = !!one && one.assigneeIds.includes(p.id);
        const name = p.id === s.me ? `${String(p.name)} (${t("tv.me")})` : String(p.name);
        return one
          ? { label: name, checked: has, run: () => runOne(assignOp, { id: one.id, assigneeIds: has ? one.assigneeIds.filter((x) => x !== p.id) : [...one.assigneeIds, p.id] }) }
          : { label: name, run: () => bulk(list, { kind: "assign", personId: p.id }) };
      }),
      { divider: true },
      { label: t("tk.group.unassigned"), checked: !!one && !one.assigneeIds.length, run: () => bulk(list, { kind: "assign", personId: "none" }) },
    ],
  });
  items.push({
    label: t("tv.dueMenu"),
    items: [
      { label: t("tv.dueToday"), run: () => bulk(list, { kind: "due", when: "today" }) },
      { label: t("tv.dueTomorrow"), run: () => bulk(list, { kind: "due", when: "tomorrow" }) },
      { label: t("tv.dueWeek"), run: () => bulk(list, { kind: "due", when: "week" }) },
      { label: t("tv.dueRemove"), run: () => bulk(list, { kind: "due", when: "none" }) },
    ],
  });
  items.push({ label: t("tv.color"), items: colourItems(list, one?.color ?? (one ? "default" : undefined)) });
  if (one) {
    const timing = timerRunsOn(s, one.id);
    items.push({ label: t(timing ? "tv.sheet.timerStop" : "tv.sheet.timerStart"), run: () => runOne(taskTimerOp, { id: one.id }) });
  }
  items.push({ divider: true });
  append(items, clipEntries("task", list, { duplicate: false }));
  if (one) items.push({ label: t("common.copyLink"), run: () => void copyText(absoluteLink(itemPath("task", one.id, { projectId: one.projectId })), "common.linkCopied") });
  items.push({ divider: true });
  items.push({ label: t("tv.delete"), shortcut: t("tv.key.delete"), danger: true, run: () => (bulk(list, { kind: "delete" }), hooks.cleared?.()) });
  return items;
}
