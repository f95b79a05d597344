// The row menu of a project and the menu of a selection.
import "./texts";
import "../templates/texts";
import type { MenuItem } from "../../frame/primitives/primitives";
import { copyText } from "../../frame/clip";
import { mod } from "../../frame/shared";
import { absoluteLink, openProject } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { platform } from "../../frame/platform";
import { openDialog, toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import { pauseActivityOp, startActivityOp } from "../../model/time/ops";
import { getState } from "../../state/store";
import type { Project } from "../../model/projects/records";
import { archive, assignNumber, canAssignNumber, confirmRelease, isPinned, togglePin, undoAction } from "./actions";

// The project's Teams channel in Teams, once Microsoft 365 knows it.
function channelAddress(p: Project): string | null {
  const url = getState().channels.find((c) => c.id === p.teamsChannelId)?.graph?.webUrl;
  return typeof url === "string" && /^https:\/\//.test(url) ? url : null;
}

// My running activity on the project: paused, else one started on it (the time bar's record).
export const timingOn = (projectId: string): boolean => {
  const s = getState();
  return s.activities.some((a) => a.userId === s.me && !a.end && a.projectId === projectId);
};
export function toggleActivity(projectId: string): void {
  const r = timingOn(projectId) ? runOp(pauseActivityOp, {}) : runOp(startActivityOp, { projectId });
  if (r.ok) toast(t(timingOn(projectId) ? "tm.label.start" : "tm.label.pauseActivity"), undoAction());
  else if (r.reason) toast(r.reason);
}
export const copyProjectLink = (id: string) => void copyText(absoluteLink(`/project/${id}/files`), "common.linkCopied");

export function rowMenu(p: Project): MenuItem[] {
  const channel = channelAddress(p);
  return [
    { label: t("prj.menu.open"), run: () => openProject(p.id) },
    { label: t(timingOn(p.id) ? "prj.menu.pauseActivity" : "prj.menu.startActivity"), run: () => toggleActivity(p.id) },
    { label: t(isPinned(p.id) ? "prj.menu.unpin" : "prj.menu.pin"), run: () => togglePin(p.id) },
    { label: t("prj.menu.properties"), opens: true, run: () => openDialog({ type: "project-settings", projectId: p.id, section: "properties" }) },
    { label: t("prj.menu.settings"), opens: true, run: () => openDialog({ type: "project-settings", projectId: p.id, section: "general" }) },
    ...(canAssignNumber(p) ? [{ label: t("prj.menu.assignNumber"), run: () => assignNumber(p.id) }] : []),
    { label: t("prj.menu.saveTemplate"), opens: true, run: () => openDialog({ type: "save-template", projectId: p.id }) },
    ...(channel ? [{ label: t("prj.menu.openChannel"), run: () => void platform.openUrl(channel) }] : []),
    { label: t("tv2.word.menu"), opens: true, run: () => openDialog({ type: "word-template", projectId: p.id }) },
    { label: t("common.copyLink"), shortcut: `${mod}C`, run: () => copyProjectLink(p.id) },
    { divider: true },
    { label: t(p.archived ? "prj.menu.restore" : "prj.menu.archive"), run: () => archive([p.id], !p.archived) },
    { label: t("prj.menu.release"), opens: true, danger: true, run: () => confirmRelease([p.id]) },
  ] as MenuItem[];
}

export function selectionMenu(ids: string[], cleared: () => void): MenuItem[] {
  return [
    { label: t("prj.menu.archive"), run: () => (archive(ids, true), cleared()) },
    { label: t("prj.menu.restore"), run: () => (archive(ids, false), cleared()) },
    { divider: true },
    { label: t("prj.menu.release"), opens: true, danger: true, run: () => confirmRelease(ids, cleared) },
  ] as MenuItem[];
}
