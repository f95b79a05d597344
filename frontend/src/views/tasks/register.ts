// What the tasks area puts into the frame at start: what a drop on the tasks tab does (files make
// a task with them attached, events a task each).
import "./texts";
import type { Drag } from "../../frame/dnd";
import { projectForDrop, registerTabDrop } from "../../frame/dnd/tabs";
import { absoluteLink, itemPath, resolveItem } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import { getState, undoThis } from "../../state/store";
import { createTasksOp, taskFromFilesOp } from "../../model/tasks/ops";

// An event becomes a task titled by it, its notes the kind word and the event's link.
async function tasksFromEvents(d: Drag): Promise<void> {
  const projectId = await projectForDrop(getState(), d);
  if (!projectId) return;
  const s = getState();
  const r = runOp(createTasksOp, { projectId, tasks: d.items.map((i) => ({ title: i.title, notes: `${t("common.event")}: ${absoluteLink(itemPath("event", i.id, resolveItem(s, "event", i.id) ?? {}))}` })) });
  if (r.ok) toast(t(r.ids!.length === 1 ? "tk.label.created" : "tk.label.createdMany", { count: r.ids!.length }), { label: t("tv.undo"), run: undoThis() });
  else toast(r.reason ?? t("dnd.noTaskCreated"));
}

registerTabDrop("tasks", (drag) => {
  if (drag.kind === "event" && drag.items.length) return { label: t("common.newTask"), run: tasksFromEvents };
  if (drag.kind !== "file" || !drag.items.length || drag.items.some((i) => i.folder)) return null;
  return {
    label: t("dnd.newTaskWithAttachment"),
    run: async (d) => {
      const projectId = await projectForDrop(getState(), d);
      if (!projectId) return;
      const r = runOp(taskFromFilesOp, { projectId, fileIds: d.items.map((i) => i.id) });
      if (r.ok) toast(t("dnd.taskWithAttachmentCreated"), { label: t("tv.undo"), run: undoThis() });
      else toast(r.reason ?? t("dnd.noTaskCreated"));
    },
  };
});
