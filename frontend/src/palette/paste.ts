// A path or link pasted onto the workspace (not into a field, with no dialog open, not taken by
// a view) or dropped as text on the sidebar leads to its project and folder.
import { getState } from "../state/store";
import { getUI } from "../frame/ui";
import { goToLocation, looksLikeLocation } from "./locate";

const editable = (t: EventTarget | null) => {
  const e = t as HTMLElement | null;
  return !!e && (e.tagName === "INPUT" || e.tagName === "TEXTAREA" || !!e.isContentEditable || !!e.closest?.("[contenteditable=true]"));
};

export function onLocationPaste(e: ClipboardEvent): void {
  const data = e.clipboardData;
  const ui = getUI();
  if (e.defaultPrevented || !data || editable(e.target) || ui.dialog || ui.palette || (data.files && data.files.length > 0)) return;
  const text = data.getData("text/plain");
  if (!looksLikeLocation(text)) return;
  e.preventDefault();
  goToLocation(getState(), text);
}

// The text a drop carries: the first address of a URI list that is not a comment, else the plain
// text; nothing for files or the page's own drags.
export function droppedText(d: Pick<DataTransfer, "types" | "getData">): string | null {
  const types = [...d.types];
  if (types.includes("Files") || types.some((t) => t.startsWith("application/x-tolvenar"))) return null;
  const uri = d.getData("text/uri-list").split(/\r?\n/).find((l) => l.trim() && !l.startsWith("#"));
  const text = uri?.trim() || d.getData("text/plain");
  return text && looksLikeLocation(text) ? text : null;
}

// A text drag, not files nor the page's own: the sidebar takes it.
export function dropsText(e: { defaultPrevented: boolean; dataTransfer: DataTransfer | null; preventDefault: () => void }): void {
  const types = [...(e.dataTransfer?.types ?? [])];
  if (e.defaultPrevented || types.includes("Files") || types.some((t) => t.startsWith("application/x-tolvenar"))) return;
  if (types.includes("text/plain") || types.includes("text/uri-list")) e.preventDefault();
}

export function onTextDrop(e: { defaultPrevented: boolean; dataTransfer: DataTransfer | null; preventDefault: () => void }): void {
  const text = !e.defaultPrevented && e.dataTransfer ? droppedText(e.dataTransfer) : null;
  if (!text) return;
  e.preventDefault();
  goToLocation(getState(), text);
}

export function installLocationPaste(): () => void {
  window.addEventListener("paste", onLocationPaste);
  return () => window.removeEventListener("paste", onLocationPaste);
}
