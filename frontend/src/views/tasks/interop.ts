// Tasks with the rest of the workspace: task elements as drag sources and drop targets of the
// frame's drag engine, and the clip target that copies, cuts and pastes them.
import "./texts";
import { itemLinks, useClipTarget, type Clip, type Foreign } from "../../frame/clip";
import { startPointerDrag, useDropTarget, type Drag, type DropOffer } from "../../frame/dnd";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import { getState, undoThis } from "../../state/store";
import type { Incoming } from "../../model/files/ops";
import type { Task } from "../../model/tasks/records";
import { attachFilesOp, fileAndAttach, pasteTasksOp, pasteTextOp, type PasteTarget } from "../../model/tasks/ops";
import { pinMailsToTaskOp } from "../../model/mail/ops";
import { dropOn } from "./actions";
import type { Column } from "./columns";

// Every task element carries these; the clipboard and the drops find the task by them.
export const taskAttrs = (id: string) => ({ "data-clip-kind": "task", "data-clip-id": id, tabIndex: 0 });

const undo = () => ({ label: t("tv.undo"), run: undoThis() });
const taskOf = (id: string) => (getState().tasks as unknown as Task[]).find((x) => x.id === id && !x.deleted);

export function taskDrag(ids: string[]): Drag | null {
  const items = ids.map(taskOf).filter((x): x is Task => !!x).map((x) => ({ kind: "task", id: x.id, title: x.title }));
  return items.length ? { kind: "task", items, copy: false } : null;
}

// A frame drag of the given tasks from a press (table rows; the board hands its drag over here).
export function startTaskDrag(e: Parameters<typeof startPointerDrag>[0], ids: string[]): void {
  startPointerDrag(e, () => taskDrag(ids));
}

function pasteResult(r: { ok: boolean; reason?: string; ids?: string[] }): boolean {
  if (r.ok) toast(t("tk.label.many", { count: r.ids?.length ?? 0 }), undo());
  else if (r.reason) toast(r.reason);
  return r.ok;
}

function attach(task: Task, drag: Drag): void {
  attached(task, runOp(attachFilesOp, { taskId: task.id, fileIds: drag.items.map((i) => i.id) }));
}

function attached(task: Task, r: { ok: boolean; reason?: string; count?: number }): void {
  if (!r.ok) return void toast(r.reason ?? t("dnd.alreadyAttached"));
  toast(r.count === 1 ? t("dnd.attachmentTo", { title: task.title }) : t("dnd.attachmentsTo", { count: r.count, title: task.title }), undo());
}

// Files from the operating system: filed into the task's project storage, then attached. The
// list is taken while the drop lasts; a dropped folder cannot be read and is left out.
async function attachDropped(task: Task, drag: Drag): Promise<void> {
  const incoming = await readFiles(Array.from(drag.data?.files ?? []));
  if (!incoming.length) return;
  attached(task, await fileAndAttach(task.id, incoming));
}

// The bytes of dropped files; a folder cannot be read and is left out.
export async function readFiles(files: File[]): Promise<Incoming[]> {
  const out: Incoming[] = [];
  for (const f of files) await f.arrayBuffer().then((b) => out.push({ name: f.name, type: f.type, data: new Uint8Array(b) }), () => undefined);
  return out;
}

function pinMails(task: Task, drag: Drag): void {
  const r = runOp(pinMailsToTaskOp, { taskId: task.id, mailIds: drag.items.map((i) => i.id) });
  toast(r.ok ? t("dnd.pinnedTo", { title: task.title }) : (r.reason ?? t("dnd.alreadyPinned")), r.ok ? undo() : undefined);
}

// What a drag offers over one task: tasks land right after it (in its status and project), files
// (not folders) become its attachments, files of the system are filed first, mails are pinned to it.
export function taskOffer(el: Element, drag: Drag): DropOffer | null {
  const id = el.getAttribute("data-clip-id")!;
  const task = taskOf(id);
  if (!task) return null;
  const key = `task:${id}`;
  if (drag.kind === "task" && !drag.items.some((i) => i.id === id))
    return { key, label: t("tv.drop.here"), run: (d) => void pasteResult(runOp(pasteTasksOp, { taskIds: d.items.map((i) => i.id), target: { afterTaskId: id }, cut: true })) };
  if (drag.kind === "file" && drag.items.length && drag.items.every((i) => !i.folder)) return { key, label: t("common.addAsAttachment"), run: (d) => attach(task, d) };
  if (drag.kind === "os") return { key, label: t("common.addAsAttachment"), effect: "copy", run: (d) => attachDropped(task, d) };
  if (drag.kind === "mail" && drag.items.length) return { key, label: t("dnd.pinAsNote"), effect: "link", run: (d) => pinMails(task, d) };
  return null;
}

// The drop target of a board or table: a task under the pointer, else a column.
export function useTaskDrops(columns: Column[]): (el: HTMLElement | null) => void {
  return useDropTarget({
    resolve: (under, drag) => {
      const el = under.closest("[data-clip-kind=task]");
      if (el) return taskOffer(el, drag);
      const colEl = under.closest<HTMLElement>("[data-col]");
      const col = colEl && columns.find((c) => c.key === colEl.dataset.col);
      if (!col || drag.kind !== "task") return null;
      return { key: `col:${col.key}`, label: t("tv.drop.here"), el: colEl, run: (d) => dropOn(d.items.map((i) => i.id), col) };
    },
  });
}

// The clip target of the tasks view: the selection, texts with links for other programs, and
// pastes after the focused task (else into the shown project's start status).
export function useTaskClip(o: { selected: () => string[]; projectId: string | null; personal: boolean }): void {
  useClipTarget({
    kinds: ["task"],
    from: "tasks",
    selection: () => {
      const ids = o.selected();
      return ids.length ? { kind: "task", ids } : null;
    },
    describe: (_k, ids) => {
      const items = ids.map(taskOf).filter((x): x is Task => !!x).map((x) => ({ kind: "task", id: x.id, title: x.title }));
      if (!items.length) return null;
      const s = getState();
      return { label: items.length === 1 ? `„${items[0].title}“` : t("tv.clip.many", { count: items.length }), ...itemLinks(s, { kind: "task", items }) };
    },
    paste: (clip: Clip | null, foreign: Foreign) => {
      const focused = document.activeElement?.closest?.("[data-clip-kind=task]")?.getAttribute("data-clip-id");
      const target: PasteTarget = { ...(focused ? { afterTaskId: focused } : {}), ...(o.projectId ? { projectId: o.projectId } : {}), personal: o.personal };
      if (clip?.kind === "task") return pasteResult(runOp(pasteTasksOp, { taskIds: clip.ids, target, cut: clip.mode === "cut" }));
      if (clip) return false;
      // foreign content: only its text, one task per line
      if (!foreign.text.trim()) return false;
      return pasteResult(runOp(pasteTextOp, { text: foreign.text, target }));
    },
  });
}
