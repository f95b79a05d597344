// The sample company's screens of the test mode's screen tour: the first one starts the demo,
// as the welcome page's choice does.
import { navigate } from "../frame/route";
import type { Screen } from "../frame/screens";
import { setPropsPeek } from "../frame/ui";
import { store } from "../state/store";

let started = false;
const demo = (tab: string, item: string | null = null) => () => {
  if (!started) {
    started = true;
    store.startDemo();
  }
  setPropsPeek(false);
  navigate({ scope: "company", projectId: null, tab, item });
};

export const SCREENS: Record<string, Screen> = {
  "demo-projects": { open: demo("projects"), wait: "[data-testid=project-row]" },
  "demo-tasks": { open: demo("tasks"), wait: "[data-testid=task-row], [data-testid=task-card]" },
  "demo-mail": { open: demo("mail", "conv-gnss"), wait: "[data-testid=mail-row]", also: "[data-testid=mail-card]" },
};
