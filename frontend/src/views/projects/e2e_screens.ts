// The project and task screens of the test mode's screen tour.
import { prefs } from "../../frame/prefs";
import { navigate } from "../../frame/route";
import type { Screen } from "../../frame/screens";
import { openDialog, setPropsPeek } from "../../frame/ui";
import { goToLocation } from "../../palette/locate";
import { currentLanguage } from "../../frame/texts/texte";
import { getState, mutate, type Rec } from "../../state/store";

// Parent folders for the sidebar's tree: a second base and the second project in a nested group,
// taken back when the screen closes.
function withFolders(on: boolean): void {
  const en = currentLanguage() === "en";
  mutate(
    "e2e folders",
    (d) => {
      d.projectGroups = on
        ? [
            { id: "pg-e2e-hoch", baseId: "main", path: "Hochbau", name: en ? "Buildings" : "Hochbau", parentId: null },
            { id: "pg-e2e-schule", baseId: "main", path: "Hochbau/Schulen", name: en ? "Schools" : "Schulen", parentId: "pg-e2e-hoch" },
          ]
        : [];
      d.projectBases = on ? [{ id: "pb-e2e", ownerId: d.me, label: en ? "Archive drive" : "Archivlaufwerk", storage: { kind: "network", site: "", library: "", path: "", url: "\\\\nas\\archiv" }, createdAt: "" }] : [];
      const place: Record<string, Partial<Rec>> = { p1: { groupId: "pg-e2e-hoch" }, p2: { groupId: "pg-e2e-schule" }, p5: { baseId: "pb-e2e" } };
      for (const p of d.doraduza) {
        delete p.groupId;
        delete p.baseId;
        if (on) Object.assign(p, place[p.id] ?? {});
      }
    },
    { undoable: false },
  );
}

// A whole OneDrive as the main storage, a concurrent change of p1's lead and a date typed into
// p1's first property; each taken back when its screen closes.
let kept: unknown;
function storageNotices(on: boolean): void {
  mutate(
    "e2e storage",
    (d) => {
      const setup = ((d as Record<string, any>).setup ??= { id: "setup" });
      if (on) {
        kept = setup.doraduzaStorage;
        setup.doraduzaStorage = { kind: "onedrive", site: "", library: "Dokumente", path: "", url: "https://firma-my.sharepoint.com/personal/anna/Documents" };
      } else if (kept === undefined) delete setup.doraduzaStorage;
      else setup.doraduzaStorage = kept;
    },
    { undoable: false },
  );
}
function leadConflict(on: boolean): void {
  mutate(
    "e2e conflict",
    (d) => {
      const p = d.doraduza.find((x) => x.id === "p1") as Rec | undefined;
      if (!p) return;
      if (on) p.conflicts = { ownerId: { u2: { value: "u2", by: "u2", byName: "Jonas Keller" } } };
      else delete p.conflicts;
    },
    { undoable: false },
  );
}

export const SCREENS: Record<string, Screen> = {
  "projects-notices": {
    open: () => (storageNotices(true), navigate({ scope: "company", projectId: null, tab: "projects" })),
    wait: "[data-testid=whole-onedrive-notice]",
    also: "[data-testid=project-row]",
    close: () => storageNotices(false),
  },
  "project-properties": { open: () => openDialog({ type: "project-settings", projectId: "p1", section: "properties" }), wait: ".ps-row input[placeholder]" },
  "project-roles": {
    open: () => (leadConflict(true), openDialog({ type: "project-settings", projectId: "p1", section: "roles" })),
    wait: "[data-testid=conflict-notice]",
    close: () => leadConflict(false),
  },
  "my-settings": { open: () => openDialog({ type: "personal-setup" }), wait: "[data-testid=ws-downloads]", also: "[data-testid=follow-choice]" },
  "projects-table": { open: () => (prefs().set("tolvenar:projects-view", "table"), navigate({ scope: "company", projectId: null, tab: "projects" })), wait: "[data-testid=project-row]", also: ".pj-groups .chip-count" },
  "projects-board": {
    open: () => (prefs().set("tolvenar:projects-view", "board"), navigate({ scope: "company", projectId: null, tab: "projects" })),
    wait: "[data-testid=project-card]",
    close: () => prefs().set("tolvenar:projects-view", "table"),
  },
  "new-project": { open: () => openDialog({ type: "new-project" }), wait: ".np-choices" },
  "project-settings": { open: () => openDialog({ type: "project-settings", projectId: "p1", section: "statuses" }), wait: "[data-testid=status-row]" },
  "company-settings": { open: () => openDialog({ type: "company-setup" }), wait: "[data-testid=ws-share]", apart: "[data-testid=ws-country-time] > *" },
  peek: { open: () => (navigate({ scope: "company", projectId: "p1", tab: "tasks" }), setPropsPeek(true)), wait: "[data-testid=project-peek]" },
  picker: { open: () => openDialog({ type: "project-pick", onPick: () => undefined }), wait: ".pick-item" },
  "file-into": {
    open: () => openDialog({ type: "file-into", projectId: "p1", filing: { files: [new File(["neu\n"], "plan.txt", { type: "text/plain" })], copy: true } }),
    wait: "[data-testid=drop-clash]",
  },
  "tasks-board": { open: () => (setPropsPeek(false), prefs().set("tasks:mode:project", "board"), navigate({ scope: "company", projectId: "p1", tab: "tasks" })), wait: "[data-testid=task-card]" },
  // the project list with the title bar at a phone's width: its account button stays whole
  "titlebar-phone": {
    open: () => {
      document.documentElement.classList.add("e2e-phone-frame");
      navigate({ scope: "company", projectId: null, tab: "projects" });
    },
    wait: "html.e2e-phone-frame [data-testid=account-button]",
    also: "[data-testid=project-row]",
    close: () => document.documentElement.classList.remove("e2e-phone-frame"),
  },
  "sidebar-tree": {
    open: () => {
      withFolders(true);
      const p2 = getState().doraduza.find((p) => p.id === "p2");
      goToLocation(getState(), `${p2?.name} › ${getState().files.find((f) => f.id === "f1-out")?.name}`);
    },
    wait: ".sb-row.active[data-id=p2]",
    also: "[data-testid=sidebar-folder][aria-expanded=true]",
    close: () => withFolders(false),
  },
  // a task's own page: its notes and comments
  "task-page": { open: () => (prefs().set("tasks:mode:project", "board"), navigate({ scope: "company", projectId: "p1", tab: "tasks", item: "t1" })), wait: "[data-testid=task-page]" },
  "tasks-table": { open: () => (prefs().set("tasks:mode:company", "table"), navigate({ scope: "company", projectId: null, tab: "tasks" })), wait: "[data-testid=task-row]" },
};
