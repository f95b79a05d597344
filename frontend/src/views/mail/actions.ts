// The view's way to run a mail operation: one labelled change, a toast with undo or the reason.
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { runOp, type Op, type OpResult } from "../../state/op";
import { getState, undoThis } from "../../state/store";

export function act<I>(op: Op<I>, input: I): OpResult {
  const r = runOp(op, input);
  if (!r.ok) {
    if (r.reason) toast(r.reason);
    return r;
  }
  toast(op.label(input, getState()), op.undoable === false ? null : { label: t("mv.undo"), run: undoing(op.reverted?.(input)) });
  return r;
}

// The undo of the newest change, for a toast's button; `said`, when given, tells it was undone.
export function undoing(said?: string): () => void {
  const revert = undoThis();
  return () => {
    const before = getState();
    revert();
    if (said && getState() !== before) toast(said);
  };
}
