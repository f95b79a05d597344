// What the project views do through the model's operations, with the toasts that report them.
import "./texts";
import { translate as t } from "../../frame/texts/texte";
import { confirmAction, toast } from "../../frame/ui";
import { contextFor, runOp, type Op, type OpResult } from "../../state/op";
import { getState, mutate, undoThis, type AppState, type Rec } from "../../state/store";
import { projectById, type Project } from "../../model/projects/records";
import { archiveProjectOp, assignNumberOp, releaseProjectOp, suggestNumber } from "../../model/projects/ops";

export { isPinned, pinnedIds, togglePin } from "../../model/projects/pins";

export const undoAction = () => ({ label: t("prj.undo"), run: undoThis() });

// One operation over several inputs as one labelled change; how many took effect.
export function runMany<I>(op: Op<I, OpResult>, inputs: I[]): number {
  if (inputs.length === 1) return runOp(op, inputs[0]).ok ? 1 : 0;
  const state = getState();
  const ctx = contextFor(state);
  let n = 0;
  mutate(op.label(inputs[0], state), (d) => {
    for (const i of inputs) if (op.perform(d as AppState, i, ctx).ok) n++;
  }, { undoable: op.undoable !== false });
  return n;
}

export function archive(ids: string[], archived: boolean): void {
  const names = ids.map((id) => projectById(getState(), id)?.name ?? "");
  const n = runMany(archiveProjectOp, ids.map((id) => ({ id, archived })));
  if (!n) return;
  const text = ids.length === 1 ? t(archived ? "prj.archivedToast" : "prj.restoredToast", { name: names[0] }) : t(archived ? "pj.label.archived" : "pj.label.restored");
  toast(text, undoAction());
}

export const canAssignNumber = (p: Project) => !p.number && suggestNumber(getState(), p.templateId) !== null;
export function assignNumber(id: string): void {
  if (runOp(assignNumberOp, { id }).ok) toast(t("pj.label.numbered"), undoAction());
}

export function confirmRelease(ids: string[], done?: () => void): void {
  const s = getState();
  const set = new Set(ids);
  const count = (l: Rec[]) => l.filter((x) => x.projectId && set.has(x.projectId) && !x.deleted).length;
  confirmAction(
    t("prj.releaseTitle"),
    t("prj.menu.release"),
    () => {
      if (runMany(releaseProjectOp, ids.map((id) => ({ id })))) toast(t("pj.label.deleted"), undoAction());
      done?.();
    },
    {
      danger: true,
      body: t("prj.releaseBody"),
      items: [
        t("prj.releaseItems.tasks", { count: count(s.tasks) }),
        t("prj.releaseItems.mails", { count: count(s.mails) }),
        t("prj.releaseItems.events", { count: count(s.events) }),
        t("prj.releaseItems.channel", { count: count(s.chat) }),
      ],
    },
  );
}
