// The sample company's screens of the test mode's screen tour: the first one starts the demo,
// as the welcome page's choice does.
import { navigate } from "../frame/route";
import type { Screen } from "../frame/screens";
import { setPropsPeek } from "../frame/ui";
import { getState, store } from "../state/store";

let started = false;
const demo = (tab: string, item: string | null = null, scope: "company" | "personal" = "company") => () => {
  if (!started) {
    started = true;
    store.startDemo();
  }
  setPropsPeek(false);
  navigate({ scope, projectId: null, tab, item });
};

// The contacts the sample learned from its mail: the whole list, and a project with its suggestion open.
const learned = (number: string | null) => () => {
  demo("contacts")();
  const s = getState();
  const project = number ? s.doraduza.find((p) => p.number === number) : undefined;
  const c = s.contacts.find((x) => x.status === "suggested" && (!project || (x.projectIds as string[]).includes(project.id)));
  navigate({ scope: project ? "company" : "personal", projectId: project?.id ?? null, tab: "contacts", item: c?.id ?? null });
};

export const SCREENS: Record<string, Screen> = {
  "demo-projects": { open: demo("projects"), wait: "[data-testid=project-row]" },
  "demo-tasks": { open: demo("tasks"), wait: "[data-testid=task-row], [data-testid=task-card]" },
  "demo-contacts": { open: learned(null), wait: "[data-testid=contact-row] .ct-suggested", also: "[data-testid=contact-page]" },
  "demo-contacts-project": { open: learned("26-021"), wait: "[data-testid=contact-row] .ct-suggested", also: "[data-testid=contact-page]" },
  "demo-calendar": { open: demo("calendar", null, "personal"), wait: "[data-testid=cv-dayhead]" },
  "demo-insights": { open: demo("insights", null, "personal"), wait: "[data-testid=iv-days]" },
  "demo-mail": { open: demo("mail", "conv-gnss"), wait: "[data-testid=mail-row]", also: "[data-testid=mail-card]" },
};
