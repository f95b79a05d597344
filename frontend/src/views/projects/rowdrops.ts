// Project rows as targets of the frame's drags (sidebar and project list): projects pin or reorder
// the pinned ones, tasks and events move into the project, mails assign their conversations, files
// open the filing popover; rows spring open.
import "./texts";
import { startPointerDrag, useDropTarget, type Drag, type DropOffer, type Point } from "../../frame/dnd";
import { prefs } from "../../frame/prefs";
import { openProject } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import { getState } from "../../state/store";
import { projectById } from "../../model/projects/records";
import { moveTasksToProjectOp } from "../../model/tasks/ops";
import { moveEventsToProject } from "../../model/calendar/ops";
import { assignConversationsOp, conversationsOfMails } from "../../model/mail/ops";
import { undoAction, pinnedIds } from "./actions";
import { undoing } from "../mail/actions";
import { dropFiles } from "./drop";

export const ROW_ATTR = "data-drop-project";

// The pinned list after dropping `ids` on the row `on`: before or after it, else at the end.
export function pinsAfterDrop(pins: string[], ids: string[], on: string, after: boolean): string[] {
  const moving = ids.filter((x) => x !== on);
  const rest = pins.filter((x) => !moving.includes(x));
  const at = rest.indexOf(on);
  if (at < 0) return [...rest, ...moving];
  const k = after ? at + 1 : at;
  return [...rest.slice(0, k), ...moving, ...rest.slice(k)];
}

function pinDrop(drag: Drag, on: string, after: boolean): void {
  const before = pinnedIds();
  const next = pinsAfterDrop(before, drag.items.map((i) => i.id), on, after);
  if (next.join() === before.join()) return;
  prefs().set("doraduza:pinned", next);
  toast(t(before.includes(on) ? "sidebar.movedHere" : "sidebar.pinned"), { label: t("prj.undo"), run: () => prefs().set("doraduza:pinned", before) });
}

// Tasks (the kind this area moves between projects) into a project, with the toast.
export function moveToProject(drag: Drag, projectId: string): void {
  if (drag.kind === "task") taskDrop(drag, projectId);
  else if (drag.kind === "event") eventDrop(drag, projectId);
}

function taskDrop(drag: Drag, projectId: string): void {
  const s = getState();
  const name = projectById(s, projectId)?.name ?? "";
  const moving = drag.items.filter((i) => s.tasks.some((x) => x.id === i.id && !x.deleted && x.projectId !== projectId));
  const r = runOp(moveTasksToProjectOp, { taskIds: drag.items.map((i) => i.id), projectId });
  if (!r.ok) return void toast(t("common.alreadyIn", { name }));
  const what = moving.length === 1 ? `„${moving[0].title}“` : t("dnd.items", { count: moving.length });
  toast(`${what} → ${name}`, undoAction());
}

function eventDrop(drag: Drag, projectId: string): void {
  const name = projectById(getState(), projectId)?.name ?? "";
  const r = runOp(moveEventsToProject, { ids: drag.items.map((i) => i.id), projectId });
  if (!r.ok) return void toast(r.reason ?? t("common.alreadyIn", { name }));
  const moved = r.moved ?? [];
  const what = moved.length === 1 ? `„${moved[0]}“` : t("dnd.items", { count: moved.length });
  toast(`${what} → ${name}`, undoAction());
}

function mailDrop(drag: Drag, projectId: string): void {
  const ids = drag.items.map((i) => i.id);
  const convs = conversationsOfMails(getState(), ids);
  const name = projectById(getState(), projectId)?.name ?? "";
  const r = runOp(assignConversationsOp, { mailIds: ids, projectId });
  if (!r.ok) return void toast(r.reason ?? t("common.alreadyIn", { name }));
  const what = convs.length === 1 ? `„${convs[0].name}“` : t("mail.conversations", { count: r.count ?? 0 });
  toast(t("mail.assignedTo", { what, name }), { label: t("prj.undo"), run: undoing(assignConversationsOp.reverted?.({ mailIds: ids, projectId })) });
}

export function rowOffer(row: HTMLElement, drag: Drag, at: Point): DropOffer | null {
  const id = row.getAttribute(ROW_ATTR)!;
  const key = `project:${id}`;
  const spring = () => openProject(id);
  switch (drag.kind) {
    case "project": {
      if (drag.items.every((i) => i.id === id)) return null;
      const box = row.getBoundingClientRect();
      const after = at.y > box.top + box.height / 2;
      return { key, label: t(pinnedIds().includes(id) ? "sidebar.moveHere" : "sidebar.pinHere"), run: (d) => pinDrop(d, id, after) };
    }
    case "task":
      return { key, label: t("dnd.moveToThisProject"), spring, run: (d) => taskDrop(d, id) };
    case "event":
      return { key, label: t("dnd.moveToThisProject"), spring, run: (d) => eventDrop(d, id) };
    case "mail":
      return { key, label: t("common.assign"), effect: "move", spring, run: (d) => mailDrop(d, id) };
    case "file":
      return { key, label: t("shell.file"), spring, run: (d) => dropFiles(id, { nodeIds: d.items.map((i) => i.id), copy: d.copy }) };
    case "os":
      return {
        key,
        label: t("shell.file"),
        effect: "copy",
        spring,
        run: (d) => {
          const files = [...(d.data?.files ?? [])];
          if (files.length) dropFiles(id, { files, copy: true });
        },
      };
  }
  return { key, label: t("dnd.openProject"), spring };
}

// The target for a list of rows; each row carries the project id in ROW_ATTR.
export function useProjectRowDrops(): (el: HTMLElement | null) => void {
  return useDropTarget({
    doraduza: true,
    resolve: (under, drag, at) => {
      const row = under.closest<HTMLElement>(`[${ROW_ATTR}]`);
      return row ? rowOffer(row, drag, at) : null;
    },
  });
}

// A press on a row may start a drag of that project (or of the selection holding it).
export function startProjectDrag(e: React.PointerEvent, ids: string[]): void {
  startPointerDrag(
    e,
    () => {
      const s = getState();
      const items = ids.map((id) => ({ kind: "project", id, title: projectById(s, id)?.name ?? "" }));
      return items.length ? { kind: "project", items, copy: false } : null;
    },
    { allowInteractive: true },
  );
}
