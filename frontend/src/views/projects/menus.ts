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
import { getState, type AppState } from "../../state/store";
import { projectsOf, setupOf, type Project } from "../../model/projects/records";
import { setCompanySettingOp } from "../../model/projects/ops";
import { compareText } from "../../frame/dates/format";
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

// The date column's menu: which date property of a project is its due date, for the company. The
// first date property of each project unless one is chosen; every date property of a listed
// project or a template is offered (the chosen one too when no project has it any more).
export function dueColumnMenu(s: AppState): MenuItem[] {
  const chosen = setupOf(s).deadlineVariable ?? "";
  const offered = new Map<string, string>();
  const seen = (vars: readonly { key: string; label?: string; type?: string }[] | undefined) => {
    for (const v of vars ?? []) if (v.type === "date" && !offered.has(v.key)) offered.set(v.key, v.label || v.key);
  };
  for (const p of projectsOf(s)) if (!p.archived) seen(p.variables);
  for (const tpl of s.templates) seen(tpl.variables as { key: string; label?: string; type?: string }[] | undefined);
  if (chosen && !offered.has(chosen)) offered.set(chosen, chosen);
  const pick = (key: string) => () => {
    const name = t("prj.col.due");
    if (runOp(setCompanySettingOp, { field: "deadlineVariable", value: key || undefined, name }).ok) toast(t("prj.work.changed", { name }), undoAction());
  };
  const props = [...offered].sort((a, b) => compareText(a[1], b[1]));
  return [
    { label: t("prj.due.first"), checked: !chosen, run: pick("") },
    ...(props.length ? [{ divider: true }] : []),
    ...props.map(([key, label]) => ({ label, checked: key === chosen, run: pick(key) })),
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
