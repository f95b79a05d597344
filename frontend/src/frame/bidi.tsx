// Names from outside (files, attachments) shown as they are: their direction controls made
// visible, so "Rechnung\u202Efdp.exe" cannot pass for a PDF, and the name isolated from the text
// around it.
const CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export const visibleControls = (name: string): string => name.replace(CONTROLS, "\uFFFD");

// For texts (dialogs, titles): the name between first-strong isolate marks.
export const isolated = (name: string): string => `\u2068${visibleControls(name)}\u2069`;

// For a whole line that may carry a name (a dialog's title or question): overrides and embeddings
// made visible, the isolates `isolated` put around names kept.
export const shownLine = (text: string): string => text.replace(/[\u061C\u200E\u200F\u202A-\u202E\u2066\u2067]/g, "\uFFFD");

export function Name({ name }: { name: string }) {
  return <bdi>{visibleControls(name)}</bdi>;
}
