// Events with the rest of the workspace: a block dragged out of the grid becomes the frame's drag
// of that event, for project rows, tabs and other windows.
import { startPointerDrag, type Drag } from "../../frame/dnd";
import type { AppState } from "../../state/store";
import { findEntry, type Block } from "../../model/calendar/records";

// The user's own copy of a merged block when there is one, else the first owner's.
export function eventDrag(s: AppState, b: Block): Drag | null {
  if (b.kind !== "event" || !b.event) return null;
  const id = b.ids.find((x) => findEntry(s, x)?.ownerId === s.me) ?? b.ids[0];
  return { kind: "event", items: [{ kind: "event", id, title: b.title }], copy: false };
}

export function startEventDrag(s: AppState, b: Block, at: { x: number; y: number; pointerId: number }): void {
  startPointerDrag({ button: 0, clientX: at.x, clientY: at.y, pointerType: "mouse", pointerId: at.pointerId, target: null, currentTarget: null }, () => eventDrag(s, b));
}
