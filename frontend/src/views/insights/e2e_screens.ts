// The insights screens of the test mode's screen tour.
import { navigate } from "../../frame/route";
import type { Screen } from "../../frame/screens";

export const SCREENS: Record<string, Screen> = {
  "insights-personal": { open: () => navigate({ scope: "personal", projectId: null, tab: "insights", item: null }), wait: "[data-testid=iv-days]" },
  "insights-company": { open: () => navigate({ scope: "company", projectId: null, tab: "insights", item: null }), wait: "[data-testid=iv-bar]" },
  "insights-project": { open: () => navigate({ scope: "company", projectId: "p1", tab: "insights", item: null }), wait: "[data-testid=iv-bar]" },
  "time-bar": { open: () => navigate({ scope: "personal", projectId: null, tab: "insights", item: null }), wait: "[data-testid=time-bar]" },
};
