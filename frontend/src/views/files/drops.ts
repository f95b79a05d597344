// What a drop on the files tab does: OS files are uploaded, rows of the list move or copy into a
// folder (the storage and the keys decide which); the tab in the tab bar takes OS files too.
import type { Drag } from "../../frame/dnd";
import { filesTabRefusal } from "../../frame/dnd/tabs";
import type { Route } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { isInsideAny, type Target } from "../../model/files/ops";
import { moveOrCopy } from "../../model/files/paths";
import type { FileNode, FileRoot } from "../../model/files/records";

export type DropPlan = { kind: "upload"; label: string } | { kind: "place"; label: string; ids: string[]; mode: "move" | "copy" };

// `keyOf` gives a root's storage key: moves stay within one storage, else a drop copies.
export function planDrop(s: AppState, drag: Drag, into: Target | null, keyOf: (rootId: string) => string): DropPlan | null {
  if (!into) return null;
  if (drag.kind === "os") return { kind: "upload", label: t("dnd.uploadToStorage") };
  if (drag.kind !== "file") return null;
  const files = s.files as FileNode[];
  const moving = drag.items.map((i) => files.find((f) => f.id === i.id && !f.trashedAt)).filter((f): f is FileNode => !!f);
  if (!moving.length || isInsideAny(s, into.folderId, moving.map((m) => m.id))) return null;
  const same = moving.every((m) => keyOf(m.rootId) === keyOf(into.rootId));
  const mode = moveOrCopy({ ctrlKey: drag.copy }, false, same);
  if (mode === "move" && moving.every((m) => m.rootId === into.rootId && m.parentId === into.folderId)) return null;
  return { kind: "place", label: t(mode === "move" ? "files.moveHere" : "files.copyHere"), ids: moving.map((m) => m.id), mode };
}

// The tab's target: the project's first root, else the person's own.
export function tabTarget(s: AppState, place: Pick<Route, "scope" | "projectId">): Target | null {
  const roots = s.fileRoots as FileRoot[];
  const root = place.projectId ? roots.find((r) => r.kind === "project" && r.projectId === place.projectId) : roots.find((r) => r.kind === "personal" && (!r.ownerId || r.ownerId === s.me));
  return root ? { rootId: root.id, folderId: null } : null;
}

export function tabDropOffer(s: AppState, drag: Drag, place: Pick<Route, "scope" | "projectId">): { label: string; target?: Target } | null {
  if (drag.kind !== "os") return null;
  const refused = filesTabRefusal(s, place);
  if (refused) return refused;
  const target = tabTarget(s, place);
  return target ? { label: t("dnd.uploadToStorage"), target } : null;
}
