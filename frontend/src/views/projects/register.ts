// What the project area puts into the frame at start: its dialogs, the sidebar's project pane,
// the properties panel and the tab counts.
import { setProjectMover, setProjectPicker } from "../../frame/dnd/tabs";
import { registerScreens } from "../../frame/screens";
import { registerDialog, registerSlots } from "../../frame/slots";
import type { Route } from "../../frame/route";
import { openDialog } from "../../frame/ui";
import { listRead, type AppState } from "../../state/store";
import { isOpen, type Status } from "../../model/tasks/records";
import { scopedTasks } from "../../model/tasks/groups";

registerDialog("new-project", () => import("./NewProjectDialog"));
registerDialog("project-settings", () => import("./SettingsDialog"));
registerDialog("file-into", () => import("./DropDialog"));
registerDialog("project-pick", () => import("./Picker"));
registerDialog("company-setup", () => import("./WorkSettings"));
registerDialog("project-folders", () => import("./FoldersDialog"));

// The project a drop or "send to" needs, when the place gives none: the picker answers, or null
// when it is closed without a pick.
setProjectPicker(
  (o) =>
    new Promise((resolve) => {
      let picked = false;
      openDialog({
        type: "project-pick",
        clear: false,
        title: o.title,
        subtitle: o.subtitle,
        exclude: o.exclude,
        onPick: (id: string | null) => ((picked = true), resolve(id)),
        // the pick follows the closing
        onClose: () => setTimeout(() => picked || resolve(null), 0),
      });
    }),
);
setProjectMover((drag, projectId) => void import("./rowdrops").then((m) => m.moveToProject(drag, projectId)));

// Counted over the routed project, else over every project that is not archived.
function inPlace(s: AppState, route: Route): (projectId: string | undefined) => boolean {
  if (route.projectId) return (id) => id === route.projectId;
  const live = new Set(s.doraduza.filter((p) => !p.archived).map((p) => p.id));
  return (id) => !!id && live.has(id);
}

export function tabCount(s: AppState, tab: string, route: Route): number | null {
  if (tab !== "tasks" && tab !== "calendar") return null;
  if (tab === "tasks") {
    // the open ones of what the tab shows: in the personal area mine, not the company's
    const statuses = new Map((s.buckets as unknown as Status[]).map((b) => [b.id, b]));
    let n = 0;
    for (const x of scopedTasks(s, route.scope, route.projectId)) if (isOpen(x, statuses.get(x.bucketId))) n++;
    return n;
  }
  const here = inPlace(s, route);
  // counted once the start has read the events, not by reading them in one piece at the first drawing
  if (!listRead(s, "events")) return null;
  const now = new Date().toISOString();
  return s.events.filter((e) => here(e.projectId) && String(e.end ?? e.start ?? "") > now).length;
}

registerSlots({
  sidebarPane: () => import("./SidebarPane"),
  peek: () => import("./Peek"),
  personalSections: () => import("./WorkSettings").then((m) => ({ default: m.PersonalWorkSections })),
  tabCount,
});

registerScreens(() => import("./e2e_screens"));
