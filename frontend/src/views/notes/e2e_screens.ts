// The notes screens of the test mode's screen tour.
import { navigate } from "../../frame/route";
import type { Screen } from "../../frame/screens";

export const SCREENS: Record<string, Screen> = {
  "notes-page": { open: () => navigate({ scope: "company", projectId: null, tab: "notes", item: "pg-1" }), wait: "[data-testid=note-page] .nb-todo" },
  "notes-project": { open: () => navigate({ scope: "company", projectId: "p1", tab: "notes", item: "pg-2" }), wait: "[data-testid=note-page]" },
  "notes-empty": { open: () => navigate({ scope: "company", projectId: "p3", tab: "notes", item: null }), wait: "[data-testid=note-create-notebook]" },
};
