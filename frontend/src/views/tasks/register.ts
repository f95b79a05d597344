// What the tasks area puts into the frame at start: what a drop on the tasks tab does.
import "./texts";
import { projectForDrop, registerTabDrop } from "../../frame/dnd/tabs";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import { getState, undoThis } from "../../state/store";
import { fileIntoNewTask, taskFromFilesOp } from "../../model/tasks/ops";

registerTabDrop("tasks", (drag) => {
  if (drag.kind === "os")
    return {
      label: t("dnd.newTaskWithAttachment"),
      effect: "copy",
      run: async (d) => {
        // the list is taken while the drop lasts
        const files = Array.from(d.data?.files ?? []);
        const projectId = await projectForDrop(getState(), d);
        if (!projectId) return;
        const { readFiles } = await import("./interop");
        const r = await fileIntoNewTask(projectId, await readFiles(files));
        if (r.ok) toast(t("dnd.taskWithAttachmentCreated"), { label: t("tv.undo"), run: undoThis() });
        else if (r.reason) toast(r.reason);
      },
    };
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
