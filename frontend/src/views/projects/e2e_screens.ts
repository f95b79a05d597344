// The test mode's screen tour (a state carrying `e2eScreens`, a list of screen names): each
// screen is opened, reported as "[e2e] screen <name> <lang>" and held for the screenshot.
import { prefs } from "../../frame/prefs";
import { navigate } from "../../frame/route";
import { currentLanguage } from "../../frame/texts/texte";
import { closeDialog, openDialog, setPropsPeek } from "../../frame/ui";
import { getState } from "../../state/store";

const HOLD_MS = 3000;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

async function shown(selector: string): Promise<boolean> {
  for (let i = 0; i < 100; i++) {
    if (document.querySelector(selector)) return true;
    await sleep(100);
  }
  return false;
}

const SCREENS: Record<string, { open: () => void; wait: string; also?: string }> = {
  "projects-table": { open: () => (prefs().set("tolvenar:projects-view", "table"), navigate({ scope: "company", projectId: null, tab: "projects" })), wait: "[data-testid=project-row]", also: ".pv-groups .chip-count" },
  "projects-board": { open: () => (prefs().set("tolvenar:projects-view", "board"), navigate({ scope: "company", projectId: null, tab: "projects" })), wait: "[data-testid=project-card]" },
  "new-project": { open: () => openDialog({ type: "new-project" }), wait: "[data-testid=np-name]" },
  "project-settings": { open: () => openDialog({ type: "project-settings", projectId: "p1", section: "statuses" }), wait: "[data-testid=status-row]" },
  "company-settings": { open: () => openDialog({ type: "company-setup" }), wait: "[data-testid=ws-share]" },
  peek: { open: () => (navigate({ scope: "company", projectId: "p1", tab: "tasks" }), setPropsPeek(true)), wait: "[data-testid=project-peek]" },
  picker: { open: () => openDialog({ type: "project-pick", onPick: () => undefined }), wait: ".pick-item" },
  "file-into": {
    open: () => openDialog({ type: "file-into", projectId: "p1", filing: { files: [new File(["neu\n"], "plan.txt", { type: "text/plain" })], copy: true } }),
    wait: "[data-testid=drop-clash]",
  },
  "tasks-board": { open: () => (setPropsPeek(false), prefs().set("tasks:mode:project", "board"), navigate({ scope: "company", projectId: "p1", tab: "tasks" })), wait: "[data-testid=task-card]" },
  "tasks-table": { open: () => (prefs().set("tasks:mode:company", "table"), navigate({ scope: "company", projectId: null, tab: "tasks" })), wait: "[data-testid=task-row]" },
};

export async function runScreens(report: (line: string) => void): Promise<void> {
  const names = getState().e2eScreens as string[];
  for (const name of names) {
    const s = SCREENS[name];
    if (!s) {
      report(`screen-unknown ${name}`);
      continue;
    }
    closeDialog();
    await frames();
    s.open();
    const ok = (await shown(s.wait)) && (!s.also || (await shown(s.also)));
    await sleep(400);
    await frames();
    report(ok ? `screen ${name} ${currentLanguage()}` : `screen-missing ${name}`);
    await sleep(HOLD_MS);
  }
  closeDialog();
  report("screens done");
}
